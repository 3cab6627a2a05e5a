/*
 * Tests the engine manifest layer. parse_manifest reads engine.json text in an object form or a
 * positional list form and refuses bad input with fixed error wording. find_engine_dir picks the
 * one folder under the engines root that serves an id, by manifest id or legacy folder name, and
 * reads the folders again on every call. load_manifest reads and parses one folder's manifest and
 * logs why it could not. manifest_models turns the serving manifest's models into listed entries
 * with derived keys, default scale and resolved preview paths.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/paths.h"
#include "engine/manifest.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::engine;
using kavo::test::has_line;
using kavo::test::LogCapture;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

struct ParseCase {
    const char* what;
    std::string text;
    std::string error;  // empty: must parse; "*": any error
};

// Scales are u32 and refuse a written 2.0, negatives and 4294967296 (2^32); denoise levels are
// i32, allow −1 and refuse 2147483648. A preview accepts a string, a list of strings or null, and
// every other shape gives kUntaggedPreview. A byte-order mark, trailing text or a second value is
// refused, while blanks around the value are allowed.
TEST(ManifestParse, FormsAndRefusals) {
    // Each record also reads as a list in field order. The first field is required and the rest
    // may be left off, so ["foo"] parses while [] and a seventh value fail. A known key given
    // twice is refused, but a repeated unknown key is ignored. Optional fields take null, while
    // models and advanced may only be left out, never set to null.
    const ParseCase cases[] = {
        {"object, id only", R"({"id":"foo"})", ""},
        {"list with the id only", R"(["foo"])", ""},
        {"unknown keys ignored, whatever their values", R"({"id":"foo","extra":[1,{"x":null}]})", ""},
        {"cli null means none", R"({"id":"foo","cli":null})", ""},
        {"nullable strings take null", R"({"id":"foo","name":null,"nameKey":null})", ""},
        {"list form stops after optional values", R"(["foo","Foo",null,[],[]])", ""},
        {"empty object", "{}", "missing field `id`"},
        {"empty list", "[]", "invalid length 0, expected struct EngineManifest with 6 elements"},
        {"seven values", R"(["foo",null,null,[],[],null,1])", "invalid length 7, expected fewer elements in array"},
        {"duplicate id", R"({"id":"foo","id":"bar"})", "duplicate field `id`"},
        {"duplicate unknown key is still ignored", R"({"id":"foo","x":1,"x":2})", ""},
        {"models null", R"({"id":"foo","models":null})", "invalid type: null, expected a sequence"},
        {"advanced null", R"({"id":"foo","advanced":null})", "invalid type: null, expected a sequence"},
        {"id not a string", R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {"a string instead of a record", R"("foo")", "invalid type: string \"foo\", expected struct EngineManifest"},
        {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"foo\"}", "*"},
        {"trailing text", R"({"id":"foo"} x)", "*"},
        {"two values", R"({"id":"foo"}{"id":"bar"})", "*"},
        {"surrounded by blanks, tabs and line breaks", " \t\r\n{\"id\":\"foo\"}\r\n", ""},
        // CliSpec
        {"cli with exe only", R"({"id":"f","cli":{"exe":"x"}})", ""},
        {"cli without exe", R"({"id":"f","cli":{}})", "missing field `exe`"},
        {"cli as a short list", R"({"id":"f","cli":[]})", "invalid length 0, expected struct CliSpec with 6 elements"},
        {"cli as a full list", R"({"id":"f","cli":["x","m",["a"],["b"],true,false]})", ""},
        {"cli modelFiles null", R"({"id":"f","cli":{"exe":"x","modelFiles":null}})", "*"},
        {"cli supportsCpu null", R"({"id":"f","cli":{"exe":"x","supportsCpu":null}})",
         "invalid type: null, expected a boolean"},
        {"cli args holding a number", R"({"id":"f","cli":{"exe":"x","args":[1]}})",
         "invalid type: integer `1`, expected a string"},
        {"cli duplicate key", R"({"id":"f","cli":{"exe":"x","exe":"y"}})", "duplicate field `exe`"},
        // ModelSpec
        {"model with id only", R"({"id":"f","models":[{"id":"m"}]})", ""},
        {"model without id", R"({"id":"f","models":[{}]})", "missing field `id`"},
        {"scale written 2.0", R"({"id":"f","models":[{"id":"m","scales":[2.0]}]})",
         "invalid type: floating point `2.0`, expected u32"},
        {"defaultScale written 2.0", R"({"id":"f","models":[{"id":"m","defaultScale":2.0}]})", "*"},
        {"negative scale", R"({"id":"f","models":[{"id":"m","scales":[-1]}]})", "*"},
        {"scale past u32", R"({"id":"f","models":[{"id":"m","scales":[4294967296]}]})", "*"},
        {"negative denoise", R"({"id":"f","models":[{"id":"m","denoiseLevels":[-1,0],"defaultDenoise":-1}]})", ""},
        {"denoise past i32", R"({"id":"f","models":[{"id":"m","denoiseLevels":[2147483648]}]})", "*"},
        {"defaultScale null", R"({"id":"f","models":[{"id":"m","defaultScale":null}]})", ""},
        {"model as a list of 12", R"({"id":"f","models":[["m",null,null,null,null,null,[],[],null,null,null,1]]})",
         "invalid length 12, expected fewer elements in array"},
        {"model as an empty list", R"({"id":"f","models":[[]]})",
         "invalid length 0, expected struct ModelSpec with 11 elements"},
        // PreviewSpec
        {"preview string", R"({"id":"f","models":[{"id":"m","preview":"p"}]})", ""},
        {"preview list", R"({"id":"f","models":[{"id":"m","preview":["a","b"]}]})", ""},
        {"preview empty list", R"({"id":"f","models":[{"id":"m","preview":[]}]})", ""},
        {"preview null", R"({"id":"f","models":[{"id":"m","preview":null}]})", ""},
        {"preview number", R"({"id":"f","models":[{"id":"m","preview":5}]})", std::string(kUntaggedPreview)},
        {"preview list with a number", R"({"id":"f","models":[{"id":"m","preview":["a",1]}]})",
         std::string(kUntaggedPreview)},
        {"preview object", R"({"id":"f","models":[{"id":"m","preview":{}}]})", std::string(kUntaggedPreview)},
        // ParamSpec / ParamOption
        {"param with key only", R"({"id":"f","advanced":[{"key":"k"}]})", ""},
        {"param without key", R"({"id":"f","advanced":[{"arg":"-k"}]})", "missing field `key`"},
        {"param min 2.5 and step 1", R"({"id":"f","advanced":[{"key":"k","min":2.5,"step":1}]})", ""},
        {"param min as a string", R"({"id":"f","advanced":[{"key":"k","min":"1"}]})",
         "invalid type: string \"1\", expected f64"},
        {"param type null", R"({"id":"f","advanced":[{"key":"k","type":null}]})", "*"},
        {"param as a list of 16", R"({"id":"f","advanced":[["k","s","l",null,null,null,null,null,null,[],null,null,false,null,null,1]]})",
         "invalid length 16, expected fewer elements in array"},
        {"option without value", R"({"id":"f","advanced":[{"key":"k","options":[{"label":"a"}]}]})",
         "missing field `value`"},
        {"option with null value", R"({"id":"f","advanced":[{"key":"k","options":[{"label":"a","value":null}]}]})", ""},
        {"option as a list of one", R"({"id":"f","advanced":[{"key":"k","options":[["a"]]}]})",
         "invalid length 1, expected struct ParamOption with 2 elements"},
        {"option duplicate value", R"({"id":"f","advanced":[{"key":"k","options":[{"label":"a","value":1,"value":2}]}]})",
         "duplicate field `value`"},
    };
    // Cases marked "*" only need to fail; the others compare the whole message.
    for (const auto& c : cases) {
        auto r = parse_manifest(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            if (c.error != "*") {
                EXPECT_EQ(r.error(), c.error) << c.what;
            }
        }
    }
}

// Mixes the list and object forms in one manifest to check where each value lands and what absent
// fields default to.
TEST(ManifestParse, ValuesAndDefaults) {
    auto r = parse_manifest(R"({
        "id":"foo","name":"Foo","nameKey":"",
        "models":[["m1","sub","Name"], {"id":"m2","scales":[2,4],"denoiseLevels":[-1,3],"defaultScale":3,
                   "defaultDenoise":-1,"preview":"p"}],
        "advanced":[{"key":"k"},
                    {"key":"t","type":"int","label":"L","hint":"h","default":{"b":1,"a":2},"arg":"-t","min":0,
                     "max":2.5,"step":1,"options":[{"label":"x","value":null},["y",2]],"optionsFrom":"gpus",
                     "placeholder":"ph","omitDefault":true,"minNonZero":32,"pattern":"^x$"}],
        "cli":["exe"]})");
    ASSERT_TRUE(r.ok()) << r.error();
    const EngineManifest& m = *r;
    EXPECT_EQ(m.id, "foo");
    EXPECT_EQ(m.name, "Foo");
    EXPECT_EQ(m.nameKey, "");
    ASSERT_EQ(m.models.size(), 2u);
    // The list form puts modelDir second and name third.
    EXPECT_EQ(m.models[0].id, "m1");
    // An empty nameKey is kept as given rather than treated as absent.
    EXPECT_EQ(m.models[0].modelDir, "sub");
    EXPECT_EQ(m.models[0].name, "Name");
    EXPECT_FALSE(m.models[0].preview);
    EXPECT_EQ(m.models[1].scales, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(m.models[1].denoiseLevels, (std::vector<int32_t>{-1, 3}));
    EXPECT_EQ(m.models[1].defaultScale, 3u);
    EXPECT_EQ(m.models[1].defaultDenoise, -1);
    ASSERT_TRUE(m.models[1].preview);
    // A single preview string becomes a list of one entry.
    EXPECT_EQ(m.models[1].preview->entries, (std::vector<std::string>{"p"}));

    // A ParamSpec with only its key gets type "string", an empty label, a null default,
    // omitDefault false and no arg.
    const ParamSpec& plain = m.advanced[0];
    EXPECT_EQ(plain.type, "string");
    EXPECT_EQ(plain.label, "");
    EXPECT_TRUE(plain.defaultValue.is_null());
    EXPECT_FALSE(plain.omitDefault);
    EXPECT_FALSE(plain.arg);
    const ParamSpec& t = m.advanced[1];
    // Integer limits are read as doubles: min 0 becomes 0.0 and minNonZero 32 becomes 32.0.
    EXPECT_EQ(t.min, 0.0);
    EXPECT_EQ(t.max, 2.5);
    EXPECT_EQ(t.minNonZero, 32.0);
    ASSERT_EQ(t.options.size(), 2u);
    EXPECT_TRUE(t.options[0].value.is_null());
    EXPECT_EQ(t.options[1].label, "y");
    // The default object comes back with its keys sorted, a before b, whatever order they were
    // written in.
    EXPECT_EQ(json::to_compact(t.defaultValue), R"({"a":2,"b":1})");

    // cli given as a one-element list holds only exe, and every other field takes its default.
    ASSERT_TRUE(m.cli);
    EXPECT_EQ(m.cli->exe, "exe");
    EXPECT_FALSE(m.cli->modelDir);
    EXPECT_TRUE(m.cli->args.empty());
    EXPECT_FALSE(m.cli->supportsCpu);
    EXPECT_FALSE(m.cli->alpha);
}

// to_json writes all fifteen keys of a ParamSpec, with absent values as null, empty options as []
// and omitDefault as false.
TEST(ManifestParse, ParamSpecWrittenWithEveryKey) {
    auto r = parse_manifest(R"({"id":"f","advanced":[{"key":"k"},{"key":"n","min":2,"max":2.5,"default":0.0}]})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::to_compact(to_json(r->advanced[0])),
              R"({"key":"k","type":"string","label":"","hint":null,"default":null,"arg":null,"min":null,)"
              R"("max":null,"step":null,"options":[],"optionsFrom":null,"placeholder":null,"omitDefault":false,)"
              R"("minNonZero":null,"pattern":null})");
    // Limits are floating-point numbers whatever way they were written.
    const std::string n = json::to_compact(to_json(r->advanced[1]));
    // A default written 0.0 stays a float, and a min written as 2 comes out as 2.0.
    EXPECT_NE(n.find(R"("default":0.0,)"), std::string::npos) << n;
    EXPECT_NE(n.find(R"("min":2.0,"max":2.5,)"), std::string::npos) << n;
}

// Only the three exact spellings map to ids; other letter case, a trailing space, a longer name
// and the empty string give nothing.
TEST(LegacyEngineId, WholeNameCaseSensitive) {
    const std::pair<const char*, const char*> cases[] = {
        {"Upscayl", "upscayl"}, {"waifu2x", "waifu2x"}, {"Real-ESRGAN", "realesrgan"}, {"real-esrgan", nullptr},
        {"upscayl", nullptr},   {"Waifu2x", nullptr},   {"waifu2x ", nullptr},         {"Real-ESRGAN-x", nullptr},
        {"", nullptr},
    };
    for (const auto& [name, id] : cases) {
        auto r = legacy_engine_id(name);
        if (id) {
            EXPECT_EQ(r, std::optional<std::string>(id)) << name;
        } else {
            EXPECT_FALSE(r) << name;
        }
    }
}

// As in the catalogue tests, root() stays absent until a helper writes under it.
class EngineFolders : public ::testing::Test {
protected:
    fs::path root() const { return tmp_.path() / "engines"; }
    void manifest(const std::string& folder, const std::string& text) {
        write_file(root() / folder / "engine.json", text);
    }
    void folder(const std::string& name) { fs::create_directories(root() / name); }

    TempDir tmp_;
};

// A valid manifest decides the id even in a folder with a legacy spelling, so that folder no
// longer answers to waifu2x.
TEST_F(EngineFolders, ManifestIdWinsOverFolderName) {
    manifest("waifu2x", R"({"id":"foo"})");
    EXPECT_EQ(find_engine_dir(root(), "foo"), root() / "waifu2x");
    EXPECT_FALSE(find_engine_dir(root(), "waifu2x"));
}

// An unparsable manifest falls back to the folder's legacy name; the lower-case "real-esrgan"
// never counts as legacy.
TEST_F(EngineFolders, LegacyNameWhenManifestIsInvalid) {
    LogCapture cap;
    manifest("Real-ESRGAN", "{not json");
    folder("real-esrgan");
    EXPECT_EQ(find_engine_dir(root(), "realesrgan"), root() / "Real-ESRGAN");
    // The warning names the manifest path followed by " -> " and the parser's message, which is
    // not compared.
    const std::string file = display(root() / "Real-ESRGAN" / "engine.json");
    bool warned = false;
    for (const auto& l : cap.lines())
        if (l.find("[vexlar_lib::engine::manifest][WARN] [manifest] 引擎清单解析失败：" + file + " -> ") !=
            std::string::npos)
            warned = true;
    EXPECT_TRUE(warned) << cap.text();
    // Only the exact legacy spelling answers.
    fs::remove_all(root() / "Real-ESRGAN");
    // With the exact spelling gone, the lower-case folder alone answers nothing.
    EXPECT_FALSE(find_engine_dir(root(), "realesrgan"));
}

// Several folders answering to one id: the folder named by the id serves it,
// else the one whose name sorts first byte for byte, however the folders were
// made and whatever order the file system lists them in.
TEST(EngineFolderChoice, TheFolderNamedByTheIdThenByteOrder) {
    // In the case of the named folder answering to another id, its manifest says foo, so it drops
    // out and aaa beats zzz. 'R' precedes 'a', so Real-ESRGAN wins. The ASCII "z" sorts before
    // names whose first byte is 0x80 or above. A folder named foo with neither manifest nor legacy
    // spelling serves nothing.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const char*>> folders;  // name, manifest id (nullptr: none)
        std::string id;
        std::string want;  // empty: nothing
    } cases[] = {
        {"a manifest claiming the id of a legacy folder", {{"aaa", "waifu2x"}, {"waifu2x", nullptr}}, "waifu2x",
         "waifu2x"},
        {"a manifest claiming the id of a manifest folder", {{"aaa", "waifu2x"}, {"waifu2x", "waifu2x"}}, "waifu2x",
         "waifu2x"},
        {"none named by the id", {{"b", "dup"}, {"c", "dup"}, {"a", "dup"}}, "dup", "a"},
        {"the named folder answers to another id", {{"waifu2x", "foo"}, {"zzz", "waifu2x"}, {"aaa", "waifu2x"}},
         "waifu2x", "aaa"},
        {"upper case sorts first", {{"a", "realesrgan"}, {"Real-ESRGAN", nullptr}}, "realesrgan", "Real-ESRGAN"},
        {"bytes, not characters", {{"\xC3\xA9", "x"}, {"z", "x"}, {"\xE4\xB8\xAD", "x"}}, "x", "z"},
        {"a named folder that does not answer is no choice", {{"foo", nullptr}}, "foo", ""},
    };
    for (const auto& c : cases) {
        // Made in the order given and in the reverse order.
        for (bool reversed : {false, true}) {
            // Each run gets a fresh temporary folder, so the reversed build starts empty.
            TempDir tmp;
            const fs::path root = tmp.path() / "engines";
            auto folders = c.folders;
            if (reversed) std::reverse(folders.begin(), folders.end());
            for (const auto& [name, id] : folders) {
                fs::create_directories(root / name);
                // The manifest holds only the id.
                if (id) write_file(root / name / "engine.json", std::string(R"({"id":")") + id + "\"}");
            }
            auto got = find_engine_dir(root, c.id);
            if (c.want.empty()) {
                EXPECT_FALSE(got) << c.what;
            } else {
                EXPECT_EQ(got, root / c.want) << c.what << (reversed ? " (reversed)" : "");
            }
        }
    }
}

// A missing root and a plain file with the legacy name both answer nothing, and manifest_models
// gives none either.
TEST_F(EngineFolders, FilesAndMissingRootAnswerNothing) {
    EXPECT_FALSE(find_engine_dir(root(), "waifu2x"));
    EXPECT_FALSE(manifest_models(root(), "waifu2x"));
    write_file(root() / "waifu2x", "a file, not a folder");
    EXPECT_FALSE(find_engine_dir(root(), "waifu2x"));
}

// A directory symlink counts as an engine folder, and the path returned is the link's, not its
// target's.
TEST_F(EngineFolders, LinkedFolderCounts) {
    fs::create_directories(root());
    write_file(tmp_.path() / "pkg" / "engine.json", R"({"id":"linked"})");
    fs::create_directory_symlink(tmp_.path() / "pkg", root() / "ln");
    EXPECT_EQ(find_engine_dir(root(), "linked"), root() / "ln");
}

// A missing manifest and one that is not valid UTF-8 count as read failures, logged at DEBUG with
// the system or stream message. A byte-order mark or a bad preview gets past reading and fails
// parsing, logged at WARN. Every one of these returns nothing.
TEST_F(EngineFolders, LoadManifestLogLines) {
    LogCapture cap;
    folder("none");
    EXPECT_FALSE(load_manifest(root() / "none"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::manifest", "DEBUG",
                         "[manifest] 读取引擎清单失败（将回退）：" + display(root() / "none" / "engine.json") +
                             " -> No such file or directory (os error 2)"))
        << cap.text();

    write_file(root() / "bad-utf8" / "engine.json", "{\"id\":\"\xFF\"}");
    EXPECT_FALSE(load_manifest(root() / "bad-utf8"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::manifest", "DEBUG",
                         "[manifest] 读取引擎清单失败（将回退）：" + display(root() / "bad-utf8" / "engine.json") +
                             " -> stream did not contain valid UTF-8"));

    manifest("bom", "\xEF\xBB\xBF{\"id\":\"x\"}");
    EXPECT_FALSE(load_manifest(root() / "bom"));
    manifest("badpreview", R"({"id":"x","models":[{"id":"m","preview":1}]})");
    EXPECT_FALSE(load_manifest(root() / "badpreview"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::manifest", "WARN",
                         "[manifest] 引擎清单解析失败：" + display(root() / "badpreview" / "engine.json") + " -> " +
                             std::string(kUntaggedPreview)));
    bool bom_warned = false;
    for (const auto& l : cap.lines())
        if (l.find("[WARN] [manifest] 引擎清单解析失败：" + display(root() / "bom" / "engine.json")) != std::string::npos)
            bom_warned = true;
    EXPECT_TRUE(bom_warned);
}

// A rewritten manifest takes effect on the next lookup without any reset.
TEST_F(EngineFolders, EditedManifestIsSeenNextTime) {
    manifest("e", R"({"id":"one"})");
    EXPECT_TRUE(find_engine_dir(root(), "one"));
    manifest("e", R"({"id":"two"})");
    EXPECT_FALSE(find_engine_dir(root(), "one"));
    EXPECT_TRUE(find_engine_dir(root(), "two"));
}

// nameKey and descKey take name and desc first, then the key fields, then the model id, and empty
// strings are kept as given. defaultScale keeps a given value even outside the scales (3 with
// [2]); otherwise it gives 2 for [2,3], 4 for [1,4] and 4 with no scales. defaultDenoise defaults
// to 0.
TEST_F(EngineFolders, ManifestModelsKeysDefaultsAndPreviews) {
    manifest("bar", R"({"id":"e","models":[
        {"id":"both","name":"N","nameKey":"NK","desc":"D","descKey":"DK","scales":[2,3]},
        {"id":"keys","nameKey":"NK","descKey":"DK","scales":[1,4]},
        {"id":"none"},
        {"id":"empty","name":"","desc":""},
        {"id":"given","scales":[2],"defaultScale":3,"defaultDenoise":7,"modelDir":"sub"},
        {"id":"p1","preview":"previews/foo"},
        {"id":"p2","preview":["/abs/x","D:\\samples\\a","C:/s","\\\\srv\\share\\x","rel\\win"]}]})");
    auto models = manifest_models(root(), "e");
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 7u);
    const auto& m = *models;
    EXPECT_EQ(m[0].nameKey, "N");
    EXPECT_EQ(m[0].descKey, "D");
    EXPECT_EQ(m[0].defaultScale, 2u);
    EXPECT_EQ(m[1].nameKey, "NK");
    EXPECT_EQ(m[1].descKey, "DK");
    EXPECT_EQ(m[1].defaultScale, 4u);
    EXPECT_EQ(m[2].nameKey, "none");
    EXPECT_EQ(m[2].descKey, "none");
    EXPECT_EQ(m[2].defaultScale, 4u);
    EXPECT_EQ(m[2].defaultDenoise, 0);
    EXPECT_TRUE(m[2].preview.empty());
    EXPECT_EQ(m[3].nameKey, "");
    EXPECT_EQ(m[3].descKey, "");
    EXPECT_EQ(m[4].defaultScale, 3u);
    EXPECT_EQ(m[4].defaultDenoise, 7);
    EXPECT_EQ(m[4].modelDir, "sub");
    // Relative previews are joined onto the engine folder with forward slashes, their own
    // backslashes included. Absolute Unix, drive and UNC forms are kept, with backslashes turned
    // to forward slashes.
    const std::string dir = display(root() / "bar");
    EXPECT_EQ(m[5].preview, (std::vector<std::string>{dir + "/previews/foo"}));
    EXPECT_EQ(m[6].preview,
              (std::vector<std::string>{"/abs/x", "D:/samples/a", "C:/s", "//srv/share/x", dir + "/rel/win"}));

    // The JSON writes preview as [] when empty and writes modelDir only when it is set.
    EXPECT_EQ(json::to_compact(to_json(m[2])),
              R"({"id":"none","nameKey":"none","descKey":"none","scales":[],"denoiseLevels":[],"defaultScale":4,)"
              R"("defaultDenoise":0,"preview":[]})");
    EXPECT_EQ(json::to_compact(to_json(m[4])),
              R"({"id":"given","nameKey":"given","descKey":"given","scales":[2],"denoiseLevels":[],)"
              R"("defaultScale":3,"defaultDenoise":7,"preview":[],"modelDir":"sub"})");
}

// A legacy folder has no manifest and so no list at all, unlike a manifest without models, which
// gives an empty list.
TEST_F(EngineFolders, ManifestModelsWithoutManifestOrModels) {
    folder("waifu2x");
    EXPECT_FALSE(manifest_models(root(), "waifu2x"));  // legacy folder, no manifest
    manifest("m", R"({"id":"nomodels"})");
    auto r = manifest_models(root(), "nomodels");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(manifest_models(root(), "absent"));
}

TEST(PreviewPaths, WindowsAbsoluteForms) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\x", true},  {"c:/x", true},       {"\\\\server\\share", true}, {"\\\\?\\C:\\x", true},
        {"C:", false},    {"C:x", false},       {"\\x", false},              {"x\\y", false},
        {"1:\\x", false}, {"previews", false}, {"", false},
    };
    for (const auto& [text, abs] : cases) EXPECT_EQ(is_windows_absolute(text), abs) << text;
    // An engine folder written the Windows way still gets forward slashes.
    EXPECT_EQ(preview_path(fs::path("D:\\app\\engines\\bar"), "previews/foo"), "D:/app/engines/bar/previews/foo");
}

}  // namespace
