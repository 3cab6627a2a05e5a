/*
 * Checks the settings record's two text forms, the parser's accepted and refused inputs with their
 * exact error texts, and the file functions built on them. Most read cases start from the defaults
 * in compact form and swap one member's value through record_with, so each case differs from a
 * good record in a single place. Load tests cover a missing file, unreadable text moved to a .bak
 * file, and paths that are not regular files. Write tests cover the temporary file, failures
 * carrying the system's error text, and concurrent saves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/config.h"
#include "support/test_support.h"

using namespace kavo;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

// A complete record in the file's text form, with one member replaced.
std::string record_with(const std::string& key, const std::string& value_json) {
    json::Value v = to_json(default_app_config());
    std::string text = json::to_compact(v);
    // The first occurrence of the quoted key followed by a colon is taken; the compact form puts
    // no space before the value.
    const std::string needle = "\"" + key + "\":";
    size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << key;
    size_t start = at + needle.size();
    // The default value ends at the next top-level comma or brace.
    int depth = 0;
    size_t end = start;
    // Brackets raise the depth, so commas inside an object or array are passed over. For "ui", the
    // last member, the scan passes the object's own closing brace and stops at the record's.
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
    }
    // The replacement is pasted in raw, so a case can append extra members after the value, as the
    // unknown-key and duplicate-field cases do.
    return text.substr(0, start) + value_json + text.substr(end);
}

const char* kDefaultPretty =
    "{\n"
    "  \"theme\": \"dark\",\n"
    "  \"locale\": \"zh-CN\",\n"
    "  \"windowTitle\": \"KAVO-无损放大工具\",\n"
    "  \"engineId\": \"realesrgan\",\n"
    "  \"modelId\": \"realesrgan-x4plus\",\n"
    "  \"scale\": 4,\n"
    "  \"denoise\": 0,\n"
    "  \"output\": {\n"
    "    \"outputMode\": \"source\",\n"
    "    \"customDir\": null,\n"
    "    \"nameSuffix\": \"_${scale}x\",\n"
    "    \"format\": \"source\",\n"
    "    \"jpegQuality\": 90,\n"
    "    \"pngCompression\": 1\n"
    "  },\n"
    "  \"engineAdvanced\": {},\n"
    "  \"ui\": {\n"
    "    \"sidePanelCollapsed\": false,\n"
    "    \"sidePanelWidth\": 320\n"
    "  }\n"
    "}";

}  // namespace

TEST(ConfigForms, DefaultsInBothFormsToTheByte) {
    const AppConfig d = default_app_config();
    EXPECT_EQ(config_to_pretty(d), kDefaultPretty);
    // The pretty form has a two-space indent and no final newline. Both sizes count the title's
    // multi-byte UTF-8 characters.
    EXPECT_EQ(config_to_pretty(d).size(), 449u);
    EXPECT_EQ(config_to_json(d).size(), 354u);
    EXPECT_EQ(config_to_json(d),
              R"({"theme":"dark","locale":"zh-CN","windowTitle":"KAVO-无损放大工具","engineId":"realesrgan",)"
              R"("modelId":"realesrgan-x4plus","scale":4,"denoise":0,"output":{"outputMode":"source",)"
              R"("customDir":null,"nameSuffix":"_${scale}x","format":"source","jpegQuality":90,"pngCompression":1},)"
              R"("engineAdvanced":{},"ui":{"sidePanelCollapsed":false,"sidePanelWidth":320}})");
}

TEST(ConfigRead, AcceptedValues) {
    // Each case pairs a record text with checks on the parsed result. Among the uncommented cases:
    // a 5-element output array defaults pngCompression to 1, scale accepts the u32 maximum
    // 4294967295, any string is a theme, and ui takes a 2-element array.
    struct Case {
        std::string text;
        std::function<void(const AppConfig&)> check;
    } cases[] = {
        {record_with("denoise", "-1"), [](const AppConfig& c) { EXPECT_EQ(c.denoise, -1); }},
        {record_with("output", R"({"outputMode":"custom","jpegQuality":0,"nameSuffix":"","format":"png"})"),
         [](const AppConfig& c) {
             // Members missing from an object take their defaults, so customDir stays empty even
             // with outputMode "custom". jpegQuality 0 is within u8.
             EXPECT_EQ(c.output.jpegQuality, 0);
             EXPECT_FALSE(c.output.customDir.has_value());
             EXPECT_EQ(c.output.pngCompression, 1);
         }},
        {record_with("output", R"(["remember","/x","_s","jpg",255,2])"),
         [](const AppConfig& c) {
             // The array form lists the output members in declaration order, and 255 is the u8
             // maximum.
             EXPECT_EQ(*c.output.customDir, "/x");
             EXPECT_EQ(c.output.jpegQuality, 255);
             EXPECT_EQ(c.output.pngCompression, 2);
         }},
        {record_with("output", R"(["source",null,"_s","png",90])"),
         [](const AppConfig& c) { EXPECT_EQ(c.output.pngCompression, 1); }},
        {record_with("theme", R"("blue")"), [](const AppConfig& c) { EXPECT_EQ(c.theme, "blue"); }},
        {record_with("scale", "4294967295"), [](const AppConfig& c) { EXPECT_EQ(c.scale, 4294967295u); }},
        {record_with("ui", "[true,0]"), [](const AppConfig& c) { EXPECT_TRUE(c.ui.sidePanelCollapsed); }},
        // Keys that name no member are skipped, whatever their value; letter case matters.
        {record_with("theme", R"("light","Theme":5,"extra":{"x":[1,2]})"),
         [](const AppConfig& c) { EXPECT_EQ(c.theme, "light"); }},
        // A repeated engine id or parameter key keeps its last value.
        {record_with("engineAdvanced", R"({"w":{"tta":true,"gpuId":"0","tta":false},"a":{},"w":{"z":1}})"),
         [](const AppConfig& c) {
             // The second "w" replaces the first entirely, so tta and gpuId are gone. "a" remains
             // as an empty map, which makes two engines.
             ASSERT_EQ(c.engineAdvanced.size(), 2u);
             ASSERT_EQ(c.engineAdvanced.at("w").size(), 1u);
             EXPECT_EQ(json::to_compact(c.engineAdvanced.at("w").at("z")), "1");
         }},
        // Parameter values of every JSON kind are held and written back sorted.
        {record_with("engineAdvanced", R"({"waifu2x":{"tta":true,"gpuId":"0","o":{"b":1.0,"a":[0,0.0]}}})"),
         [](const AppConfig& c) {
             // Index 8 is engineAdvanced in member order, counting theme as 0. Keys are written
             // sorted at every depth, and 1.0 and 0.0 keep their decimal points.
             EXPECT_EQ(json::to_compact(to_json(c).as_object()[8].second),
                       R"({"waifu2x":{"gpuId":"0","o":{"a":[0,0.0],"b":1.0},"tta":true}})");
         }},
    };
    for (const auto& c : cases) {
        auto r = parse_app_config(c.text);
        ASSERT_TRUE(r.ok()) << c.text << "\n" << r.error();
        c.check(*r);
    }
}

TEST(ConfigRead, AbsentOptionalMembersTakeTheirDefaults) {
    // Only engineAdvanced, customDir and pngCompression may be left out; the refused cases show
    // every other member is required.
    auto r = parse_app_config(
        R"({"theme":"dark","locale":"en-US","windowTitle":"t","engineId":"e","modelId":"m","scale":2,"denoise":1,)"
        R"("output":{"outputMode":"source","nameSuffix":"_x","format":"png","jpegQuality":80},)"
        R"("ui":{"sidePanelCollapsed":true,"sidePanelWidth":300}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->output.customDir.has_value());
    EXPECT_EQ(r->output.pngCompression, 1);
    EXPECT_TRUE(r->engineAdvanced.empty());
}

TEST(ConfigRead, RefusedRecordsNameTheFirstProblem) {
    json::Value d = to_json(default_app_config());
    json::Array list;
    // The defaults' values in member order, as a bare array. Ten elements parse (checked at the
    // end), while nine or eleven give length errors.
    for (auto& [k, v] : d.as_object()) list.push_back(v);
    std::string list10 = json::to_compact(json::Value(list));
    json::Array nine(list.begin(), list.end() - 1);
    json::Array eleven = list;
    eleven.push_back(json::Value(1));

    // Errors name the first problem in member order; for example, a record holding only theme
    // reports locale. Integers must fit their exact type, so 4.0 is refused for u32 though whole.
    // Output arrays need 5 or 6 elements. Field keys given twice are refused, unlike repeated
    // engine ids.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{}", "missing field `theme`"},
        {R"({"theme":"dark"})", "missing field `locale`"},
        {record_with("ui", "null"), "invalid type: null, expected struct UiConfig"},
        {record_with("scale", "4.0"), "invalid type: floating point `4.0`, expected u32"},
        {record_with("scale", "4.5"), "invalid type: floating point `4.5`, expected u32"},
        {record_with("scale", "-1"), "invalid value: integer `-1`, expected u32"},
        {record_with("scale", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {record_with("scale", R"("4")"), R"(invalid type: string "4", expected u32)"},
        {record_with("denoise", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {record_with("denoise", "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
        {record_with("theme", "5"), "invalid type: integer `5`, expected a string"},
        {record_with("theme", "null"), "invalid type: null, expected a string"},
        {record_with("output", "null"), "invalid type: null, expected struct OutputConfig"},
        {record_with("output", R"({"outputMode":"s","nameSuffix":"","format":"png","jpegQuality":256})"),
         "invalid value: integer `256`, expected u8"},
        {record_with("output", R"({"outputMode":"s","customDir":5,"nameSuffix":"","format":"p","jpegQuality":1})"),
         "invalid type: integer `5`, expected a string"},
        {record_with("output", R"(["s",null,"_","png"])"),
         "invalid length 4, expected struct OutputConfig with 6 elements"},
        {record_with("output", R"(["s",null,"_","png",90,1,7])"),
         "invalid length 7, expected fewer elements in array"},
        {record_with("ui", "[true]"), "invalid length 1, expected struct UiConfig with 2 elements"},
        {record_with("ui", R"({"sidePanelCollapsed":"no","sidePanelWidth":1})"),
         R"(invalid type: string "no", expected a boolean)"},
        {record_with("engineAdvanced", "[]"), "invalid type: sequence, expected a map"},
        {record_with("engineAdvanced", "null"), "invalid type: null, expected a map"},
        {record_with("engineAdvanced", R"({"waifu2x":5})"), "invalid type: integer `5`, expected a map"},
        {json::to_compact(json::Value(nine)), "invalid length 9, expected struct AppConfig with 10 elements"},
        {json::to_compact(json::Value(eleven)), "invalid length 11, expected fewer elements in array"},
        {"\"dark\"", R"(invalid type: string "dark", expected struct AppConfig)"},
        // Member keys given twice in the file's text are refused, at every level.
        {record_with("theme", R"("dark","theme":"light")"), "duplicate field `theme`"},
        {record_with("ui", R"({"sidePanelCollapsed":true,"sidePanelWidth":1,"sidePanelWidth":2})"),
         "duplicate field `sidePanelWidth`"},
    };
    for (const auto& c : cases) {
        auto r = parse_app_config(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_TRUE(parse_app_config(list10).ok());
}

TEST(ConfigRead, FileTextMustHoldOneRecordAndNothingElse) {
    const std::string good = config_to_pretty(default_app_config());
    // The refused texts are: a byte-order mark, a comment, text after the record, a second record,
    // a missing closing brace, and a trailing comma. The good text ends in "  }\n}", so cutting 2
    // bytes and adding ",\n}" leaves a comma after ui.
    const std::string bad[] = {
        "\xEF\xBB\xBF" + good, "// settings\n" + good, good + "x", good + "{}", good.substr(0, good.size() - 1),
        good.substr(0, good.size() - 2) + ",\n}",  // trailing comma
    };
    for (const auto& t : bad) EXPECT_FALSE(parse_app_config(t).ok()) << t;
    // Spaces, tabs, CR and LF around the record are allowed.
    EXPECT_TRUE(parse_app_config(" \r\n\t" + good + "\n\r\t ").ok());
}

TEST(ConfigFile, PrettyFormKeepsFloatsAndRawText) {
    AppConfig c = default_app_config();
    // The quote, the backslash and control byte 0x01 must be escaped; the non-ASCII characters
    // stay as raw UTF-8.
    c.windowTitle = "放大 \"x\"\\ \x01";
    c.output.customDir = "D:/out";
    c.engineAdvanced["waifu2x"]["tta"] = json::Value(true);
    c.engineAdvanced["waifu2x"]["gpuId"] = json::Value("0");
    c.engineAdvanced["gen"]["f"] = json::Value(1.0);
    c.engineAdvanced["gen"]["l"] = json::Value(json::Array{json::Value(1), json::Value(1.5e-7)});
    const std::string text = config_to_pretty(c);
    EXPECT_NE(text.find("\"windowTitle\": \"放大 \\\"x\\\"\\\\ \\u0001\","), std::string::npos) << text;
    // Floats keep their written form, 1.0 and 1.5e-7, and arrays put one element per line at a
    // deeper indent.
    EXPECT_NE(text.find("    \"gen\": {\n      \"f\": 1.0,\n      \"l\": [\n        1,\n        1.5e-7\n      ]\n    },"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"gpuId\": \"0\",\n      \"tta\": true"), std::string::npos) << text;
    // Lines end in LF only, and no newline follows the closing brace.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // And it reads back to the same record.
    auto back = parse_app_config(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c);
}

TEST(ConfigFile, LoadMissingGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(load_config(dir / "config.json"), default_app_config());
    // Loading a missing file creates neither a settings file nor a backup.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ConfigFile, UnreadableTextIsMovedAsideReplacingAnOlderBackup) {
    const std::string unreadable[] = {"{}", "{\"theme\":", "\xEF\xBB\xBF{}", std::string("\xFF\xFE{}", 4)};
    for (const auto& text : unreadable) {
        TempDir dir;
        write_file(dir / "config.json.bak", "old backup");
        write_file(dir / "config.json", text);
        // Each unreadable file is renamed to config.json.bak, overwriting the older backup, and
        // the defaults are returned.
        EXPECT_EQ(load_config(dir / "config.json"), default_app_config());
        EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
        EXPECT_EQ(read_file(dir / "config.json.bak"), text);
    }
}

// A device or a folder in the file's place gives the defaults and stays
// where it is; an oversized file is text that is no record and goes aside.
TEST(ConfigFile, WhatIsNoSettingsFileGivesTheDefaults) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool moved_aside;
    };
    const Case cases[] = {
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, false},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }, false},
        {"oversized", [](const fs::path& p) { write_file(p, std::string((1 << 20) + 1, ' ')); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "config.json";
        c.make(file);
        EXPECT_EQ(load_config(file), default_app_config());
        // symlink_status looks at the link itself, so the device case sees its symlink still in
        // place.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.moved_aside);
        EXPECT_EQ(fs::exists(dir / "config.json.bak"), c.moved_aside);
    }
}

TEST(ConfigFile, WriteReplacesThroughTheTemporaryFile) {
    TempDir dir;
    const auto path = dir / "sub" / "config.json";
    AppConfig c = default_app_config();
    c.theme = "light";
    // A stale temporary from an earlier failed save is emptied and reused.
    write_file(dir / "sub" / "config.json.tmp", std::string(5000, 'x'));
    ASSERT_TRUE(write_config(path, c).ok());
    EXPECT_EQ(read_file(path), config_to_pretty(c));
    // A successful save renames the temporary onto the target, leaving no .tmp file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "config.json.tmp"));
}

TEST(ConfigFile, FailedMoveLeavesTheOldFileAndTheTemporary) {
    TempDir dir;
    // A folder where the file should be: the move over it fails.
    std::filesystem::create_directories(dir / "config.json" / "inner");
    auto st = write_config(dir / "config.json", default_app_config());
    ASSERT_FALSE(st.ok());
    // The message carries the system's code in the form "(os error N)".
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json" / "inner"));
    // The temporary holds the full text, so it was written completely before the move failed.
    EXPECT_EQ(read_file(dir / "config.json.tmp"), config_to_pretty(default_app_config()));
}

TEST(ConfigFile, UncreatableFolderFailsWithTheSystemText) {
    TempDir dir;
    write_file(dir / "blocker", "a file where a folder should be");
    // The parent is a regular file, so the folder for the settings file cannot be created.
    auto st = write_config(dir / "blocker" / "config.json", default_app_config());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
}

TEST(ConfigFile, OverlappingSavesLeaveAWellFormedFile) {
    TempDir dir;
    const auto path = dir / "config.json";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // Thread t writes a title of 100 + 300·t copies of one letter, from 100 'a's up to 2200
        // 'h's. Mixing two saves' bytes would then show as mixed letters or as text that fails to
        // parse.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                AppConfig c = default_app_config();
                c.windowTitle = std::string(static_cast<size_t>(100 + t * 300), static_cast<char>('a' + t));
                c.ui.sidePanelWidth = static_cast<uint32_t>(i);
                if (!write_config(path, c).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    auto back = parse_app_config(read_file(path));
    ASSERT_TRUE(back.ok()) << back.error();
    // The title must be one repeated letter: whichever save landed last, it landed whole.
    EXPECT_EQ(back->windowTitle.find_first_not_of(back->windowTitle[0]), std::string::npos);
}
