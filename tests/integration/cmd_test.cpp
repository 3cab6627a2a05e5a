// The command surface end to end: kavo-cmd against a temporary program root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "core/image/image.h"
#include "support/kavo_cmd.h"

using namespace kavo;
namespace fs = std::filesystem;
using kavo::test::read_file;
using kavo::test::run_program;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

using Root = test::CmdRoot;
const auto ok = test::ok_line;
const auto rejected = test::err_line;

}  // namespace

// Each argument list is wrong in a different way: no command, a root but no command, a misspelt
// option, and arguments that are not JSON. Each must exit with 2 and print nothing on standard
// output.
TEST(KavoCmd, UsageErrorsExitWithTwo) {
    Root r;
    for (auto argv : std::vector<std::vector<std::string>>{
             {KAVO_CMD_PATH},
             {KAVO_CMD_PATH, "--root", r.dir.path().string()},
             {KAVO_CMD_PATH, "--rot", r.dir.path().string(), "path_exists"},
             {KAVO_CMD_PATH, "--root", r.dir.path().string(), "path_exists", "{bad json"},
         }) {
        auto res = run_program(argv, {});
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(res.out, "");
    }
}

// Every returned path is derived from --root, and the fields are checked in their exact order,
// with "/" as the separator.
TEST(KavoCmd, GetAppPathsAndItsLogLine) {
    Root r;
    auto res = r.cmd("get_app_paths");
    EXPECT_EQ(res.exit_code, 0);
    const std::string root = r.dir.path().string();
    EXPECT_EQ(res.out, ok(R"({"root":")" + root + R"(","engines":")" + root + R"(/engines","assets":")" + root +
                          R"(/assets","configDir":")" + root + R"(/config","configFile":")" + root +
                          R"(/config/config.json","cacheDir":")" + root + R"(/cache","logsDir":")" + root +
                          R"(/logs","webviewDir":")" + root + R"(/webview-data","sep":"/"})"));
    // Log records go to the file, not to standard output.
    r.cmd("get_app_paths");
    const std::string log = read_file(r.dir / "logs/app.log");
    // The second search starts at first+1, so it can only match a later record. Two calls must
    // leave two records, which shows the log is appended to rather than rewritten.
    size_t first = log.find("[vexlar_lib::paths][INFO] [paths] 程序根目录=" + root);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("[paths] 程序根目录=", first + 1), std::string::npos);
}

TEST(KavoCmd, SettingsRoundTrip) {
    Root r;
    auto got = r.cmd("config_get");
    // Only the length of the defaults is pinned: the {"ok":} frame plus 354 bytes of the default
    // record. Any change to a default setting changes this number.
    EXPECT_EQ(got.out.size(), std::string("{\"ok\":}\n").size() + 354);
    EXPECT_FALSE(fs::exists(r.dir / "config/config.json"));  // config_get never writes

    // output and ui are given here as short lists. The expected record shows them expanded into
    // named fields, with pngCompression filled in as 1 and the engineAdvanced keys reordered
    // (gpuId before tta).
    auto set = r.cmd("config_set", R"({"config":{"theme":"light","locale":"zh-CN","windowTitle":"放大",)"
                                   R"("engineId":"waifu2x","modelId":"cunet","scale":2,"denoise":-1,)"
                                   R"("output":["custom","/out","_${scale}x","webp",0],)"
                                   R"("engineAdvanced":{"waifu2x":{"tta":true,"gpuId":"0"}},)"
                                   R"("ui":[true,280]}})");
    const std::string expected =
        R"({"theme":"light","locale":"zh-CN","windowTitle":"放大","engineId":"waifu2x","modelId":"cunet",)"
        R"("scale":2,"denoise":-1,"output":{"outputMode":"custom","customDir":"/out","nameSuffix":"_${scale}x",)"
        R"("format":"webp","jpegQuality":0,"pngCompression":1},"engineAdvanced":{"waifu2x":{"gpuId":"0",)"
        R"("tta":true}},"ui":{"sidePanelCollapsed":true,"sidePanelWidth":280}})";
    EXPECT_EQ(set.out, ok(expected));
    EXPECT_EQ(r.cmd("config_get").out, ok(expected));
    const std::string file = read_file(r.dir / "config/config.json");
    // The file on disk is the pretty form, indented two spaces per level, so the nested waifu2x
    // object sits at four spaces and its keys at six.
    EXPECT_NE(file.find("\n    \"waifu2x\": {\n      \"gpuId\": \"0\",\n      \"tta\": true\n    }\n"),
              std::string::npos)
        << file;

    // A record missing any field, here locale, is refused whole, and the next line checks that the
    // file on disk is byte for byte unchanged.
    EXPECT_EQ(r.cmd("config_set", R"({"config":{"theme":"dark"}})").out,
              rejected("invalid args `config` for command `config_set`: missing field `locale`"));
    EXPECT_EQ(read_file(r.dir / "config/config.json"), file);
    EXPECT_EQ(r.cmd("config_set", R"({})").out,
              rejected("invalid args `config` for command `config_set`: command config_set missing required key config"));
}

// A trailing comma makes the file unreadable. config_get still answers with the defaults, renames
// the file to config.json.bak and writes no new config.json.
TEST(KavoCmd, UnreadableSettingsAreMovedAsideByConfigGet) {
    Root r;
    write_file(r.dir / "config/config.json", "{\"theme\":\"dark\",}");
    auto res = r.cmd("config_get");
    EXPECT_EQ(res.out.size(), std::string("{\"ok\":}\n").size() + 354);
    EXPECT_FALSE(fs::exists(r.dir / "config/config.json"));
    EXPECT_EQ(read_file(r.dir / "config/config.json.bak"), "{\"theme\":\"dark\",}");
}

// clear_cache also removes subfolders and ignores any arguments it is given. An empty path counts
// as not existing, while a path of the wrong type is refused.
TEST(KavoCmd, DesktopServices) {
    Root r;
    write_file(r.dir / "cache/result-1.png", "x");
    write_file(r.dir / "cache/sub/a.png", "x");
    EXPECT_EQ(r.cmd("clear_cache").out, ok("null"));
    EXPECT_TRUE(fs::is_empty(r.dir / "cache"));
    EXPECT_EQ(r.cmd("clear_cache", R"({"anything":1})").out, ok("null"));

    EXPECT_EQ(r.cmd("path_exists", R"({"path":")" + r.dir.path().string() + R"("})").out, ok("true"));
    EXPECT_EQ(r.cmd("path_exists", R"({"path":""})").out, ok("false"));
    EXPECT_EQ(r.cmd("path_exists", R"({"path":5})").out,
              rejected("invalid args `path` for command `path_exists`: invalid type: integer `5`, expected a string"));
    EXPECT_EQ(r.cmd("Engine_List_Gpus").out, rejected("Command Engine_List_Gpus not found"));
}

TEST(KavoCmd, OpenInFileManagerStartsTheDesktopTools) {
    Root r;
    TempDir bin;
    // Stand-ins for the desktop's tools record their arguments.
    for (const char* tool : {"xdg-open", "gdbus"}) {
        write_file(bin / tool, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"));
        ::chmod((bin / tool).c_str(), 0755);
    }
    write_file(r.dir / "a b/c.png", "x");
    const std::string env_path = "PATH=" + bin.path().string() + ":/usr/bin:/bin";
    // Polls up to 200 × 10 ms, about two seconds, for the file to appear, then waits another 20 ms
    // so a file that was only just created is read complete.
    auto wait_for = [](const fs::path& p) {
        for (int i = 0; i < 200 && !fs::exists(p); ++i) usleep(10000);
        usleep(20000);
        return read_file(p);
    };

    // A folder, or a path that names nothing, goes to xdg-open as the file
    // URI of the absolute path: never as text that it would read as an
    // option or as a URL to hand to a browser.
    const std::string cwd = fs::current_path().string();
    // The expected URIs join cwd as it is. A space, "%", "#", "?" or ":" in cwd would come out
    // percent-encoded and break every expectation.
    ASSERT_EQ(cwd.find_first_of(" %#?:"), std::string::npos) << "the expectations below take " << cwd << " as it is";
    // Relative inputs, even ones that look like options or URLs, are resolved against cwd. Space,
    // "%", "?", "=", "#" and ":" are percent-encoded, as are the UTF-8 bytes of "中", while "/" is
    // kept.
    const std::pair<std::string, std::string> opened[] = {
        {(r.dir / "a b").string(), "file://" + r.dir.path().string() + "/a%20b"},
        {"--manual", "file://" + cwd + "/--manual"},
        {"-", "file://" + cwd + "/-"},
        {"https://example.com/x?y=1#z", "file://" + cwd + "/https%3A//example.com/x%3Fy%3D1%23z"},
        {"/nowhere/a b%c", "file:///nowhere/a%20b%25c"},
        {"/nowhere/中", "file:///nowhere/%E4%B8%AD"},
    };
    for (const auto& [path, uri] : opened) {
        // Removing the old record first makes wait_for see only what this call writes.
        fs::remove(bin / "xdg-open.args");
        EXPECT_EQ(r.cmd("open_in_explorer", R"({"path":)" + json::to_compact(json::Value(path)) + "}", {env_path}).out,
                  ok("null"))
            << path;
        EXPECT_EQ(wait_for(bin / "xdg-open.args"), uri + "\n") << path;
    }
    // An empty path names nothing that can be made absolute.
    EXPECT_EQ(r.cmd("open_in_explorer", R"({"path":""})", {env_path}).out,
              rejected("无法打开资源管理器: Invalid argument (os error 22)"));

    // A path that names an existing file goes to the file manager's ShowItems call through gdbus
    // rather than to xdg-open.
    EXPECT_EQ(r.cmd("open_in_explorer", R"({"path":")" + (r.dir / "a b/c.png").string() + R"("})", {env_path}).out,
              ok("null"));
    const std::string gdbus = wait_for(bin / "gdbus.args");
    EXPECT_NE(gdbus.find("org.freedesktop.FileManager1.ShowItems\n['file://" + r.dir.path().string() +
                         "/a%20b/c.png']\n"),
              std::string::npos)
        << gdbus;

    // A path that the system would read only up to its NUL byte is refused.
    EXPECT_EQ(r.cmd("open_in_explorer", R"({"path":")" + (r.dir / "a b/c.png").string() + R"(\u0000x"})", {env_path}).out,
              rejected("无法打开资源管理器: file name contained an unexpected NUL byte"));
    // path_exists answers false for a path holding a NUL byte, where open_in_explorer refuses it
    // with an error.
    EXPECT_EQ(r.cmd("path_exists", R"({"path":")" + (r.dir / "a b/c.png").string() + R"(\u0000x"})").out, ok("false"));

    // Nothing to start at all.
    TempDir empty;
    // With PATH naming an empty folder no tool can be found, and the failure is reported as error
    // 2.
    EXPECT_EQ(r.cmd("open_in_explorer", R"({"path":"/nowhere"})", {"PATH=" + empty.path().string()}).out,
              rejected("无法打开资源管理器: No such file or directory (os error 2)"));
}

// The engine runs in its own folder: a run's relative paths still mean the
// caller's working folder, in either form of the request.
TEST(KavoCmd, RelativePathsOfARunMeanTheWorkingFolder) {
    struct Case {
        const char* name;
        bool alpha;
        bool list;  // the request as a list of its fields
        // Both paths are relative to work. The second case leaves work and re-enters it through
        // "../work".
        std::string input, output;  // as typed in `work`
    } cases[] = {
        {"a record", false, false, "src.png", "out/result.png"},
        {"a record, with the alpha split", true, false, "./src.png", "../work/result.png"},
        {"a list, with the alpha split", true, true, "src.png", "out/result.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        const fs::path engine = r.dir / "engines" / "fake";
        fs::create_directories(engine / "models");
        write_file(engine / "engine.json",
                   R"({"id":"fake","models":[{"id":"m","scales":[2]}],"cli":{"exe":"fake-engine",)"
                   R"("args":["-i","{input}","-o","{output}","-s","{scale}"],"alpha":)" +
                       std::string(c.alpha ? "true" : "false") + "}}");
        // The engine is linked into its own folder, so it reads fake.mode from there. output=copy
        // makes it write the decoded -i image to the -o path.
        fs::create_symlink(KAVO_FAKE_ENGINE_PATH, engine / "fake-engine");
        write_file(engine / "fake.mode", "output=copy");
        const fs::path work = r.dir / "work";
        fs::create_directories(work);
        test::write_rgba_source(work / "src.png");

        // The list form gives the fields in this order: engine, model, scale, denoise, input,
        // output, format.
        const std::string req =
            c.list ? R"(["fake","m",2,0,)" + test::js(c.input) + "," + test::js(c.output) + R"(,"png"])"
                   : R"({"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" + test::js(c.input) +
                         R"(,"outputPath":)" + test::js(c.output) + R"(,"outputFormat":"png"})";
        // env -C starts kavo-cmd in work, which makes work the caller's working folder. The XDG
        // variables point the configuration and cache folders into r.user.
        auto res = run_program({"/usr/bin/env", "-C", work.string(), KAVO_CMD_PATH, "--root", r.dir.path().string(),
                                "engine_run", R"({"req":)" + req + "}"},
                               {"XDG_CONFIG_HOME=" + (r.user / "config").string(),
                                "XDG_CACHE_HOME=" + (r.user / "cache").string()});
        EXPECT_EQ(res.exit_code, 0) << res.err;
        const fs::path output = work / c.output;
        // rfind at position 0 is a prefix test. The reported outputPath must be work joined with
        // the path as typed, with no normalisation, e.g. ".../work/../work/result.png" for the
        // second case.
        EXPECT_EQ(res.out.rfind(R"({"ok":{"success":true,"cancelled":false,"outputPath":)" + test::js(output.string()),
                                0),
                  0u)
            << res.out;
        // The file must really be an image at the path the caller meant, not merely a path that
        // was reported.
        EXPECT_TRUE(image::decode_file(output).ok()) << output;
    }
}
