// Files that are not what their name says (a FIFO, a device, a folder, a file
// too large to hold) refused through kavo-cmd with a clear message. Every run
// has a time limit, so a read that blocks fails the test instead of hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/json.h"
#include "support/kavo_cmd.h"

using namespace kavo;
namespace fs = std::filesystem;
using kavo::test::read_file;
using kavo::test::RunResult;
using kavo::test::write_file;

namespace {

using Root = test::CmdRoot;
// Alias so each expected refusal reads as rejected(message) and is compared against the whole
// output of a run.
const auto rejected = test::err_line;
using test::js;

// kavo-cmd as CmdRoot runs it, killed when it has not answered in time
// (exit code 137 then).
RunResult guarded(const Root& r, const std::string& name, const std::string& args = "") {
    // /usr/bin/timeout sends KILL after 20 seconds, so a read that blocks on a FIFO or an endless
    // device ends the child and not the test run; the command name follows --root and the scratch
    // folder.
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", "20", KAVO_CMD_PATH, "--root",
                                  r.dir.path().string(), name};
    // Commands called without arguments, such as config_get and engine_list, get no empty argument
    // after the name.
    if (!args.empty()) argv.push_back(args);
    // The config and cache homes point under r.user, so the run reads and writes no settings
    // outside the test's own folders.
    return test::run_program(argv, {"XDG_CONFIG_HOME=" + (r.user / "config").string(),
                                    "XDG_CACHE_HOME=" + (r.user / "cache").string()});
}

// Parent folders are made first because mkfifo creates none; an ASSERT in a void helper returns
// only from the helper, so the calling test goes on and fails later.
void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// Sorted so that a comparison with an expected list does not depend on the directory's order; the
// iterator throws if dir does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Prefixes of the three refusing steps: the probe, the decode before re-encoding (format png), and
// the byte copy (format source); the cause follows each one.
constexpr std::string_view kProbe = "无法读取图片（格式不支持或文件损坏）: ";
constexpr std::string_view kDecode = "读取结果图失败: ";
constexpr std::string_view kCopy = "保存失败: ";
// Cause expected for the FIFO and for links to a character device; a std::string so that it joins
// other strings with +.
const std::string kNotRegular = "不是普通文件";

}  // namespace

TEST(HostileFiles, ImagesThatAreNoRegularFilesAreRefused) {
    Root r;
    const fs::path in = r.dir / "in";
    fs::create_directories(in);
    // A FIFO: opening it for reading blocks until a writer comes, which the time limit turns into
    // a failure.
    make_fifo(in / "x.png");
    // The link names an endless character device, yet it is refused as not regular, so the check
    // judges a link by its target.
    fs::create_symlink("/dev/zero", in / "x.jpg");
    fs::create_symlink("/dev/zero", in / "z.png");
    // A folder with an image name gets the operating system's own error text as its cause, not
    // kNotRegular.
    fs::create_directories(in / "x.webp");
    {
        // Sparse: 600 MiB on paper, nothing on the disk.
        write_file(in / "x.bmp", "BM");
        // 600u << 20 = 629145600 bytes, above the limit 536870912 (512 << 20) named in too_large;
        // resize_file extends the file without writing any data.
        fs::resize_file(in / "x.bmp", 600u << 20);
    }
    const std::string too_large = "文件过大（629145600 字节，上限 536870912 字节）";
    const std::string is_dir = "Is a directory (os error 21)";
    struct Case {
        const char* name;
        std::string cause;
        bool copy;  // also saved byte for byte (not for the large file: that would copy it)
    };
    const Case cases[] = {
        {"x.png", kNotRegular, true},
        {"x.jpg", kNotRegular, true},
        {"z.png", kNotRegular, true},
        {"x.webp", is_dir, true},
        {"x.bmp", too_large, false},
    };
    const fs::path out = r.dir / "out";
    fs::create_directories(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = (in / c.name).string();
        auto probe = guarded(r, "image_probe", "{\"path\":" + js(src) + "}");
        EXPECT_EQ(probe.exit_code, 0);
        EXPECT_EQ(probe.out, rejected(std::string(kProbe) + c.cause));

        // Every save targets out/o.png with the same quality and compression, so only the format
        // decides between decoding (png) and copying (source).
        auto save = [&](const std::string& format) {
            return guarded(r, "save_result",
                           "{\"req\":{\"src\":" + js(src) + ",\"dest\":" + js((out / "o.png").string()) +
                               ",\"format\":" + js(format) + ",\"quality\":90,\"pngCompression\":1}}");
        };
        auto decoded = save("png");
        EXPECT_EQ(decoded.exit_code, 0);
        EXPECT_EQ(decoded.out, rejected(std::string(kDecode) + c.cause));
        if (c.copy) {
            auto copied = save("source");
            EXPECT_EQ(copied.exit_code, 0);
            EXPECT_EQ(copied.out, rejected(std::string(kCopy) + c.cause));
        }
        // Checked after each case: a refused save leaves no result or temporary file in out.
        EXPECT_TRUE(names_in(out).empty());
    }
    // The inputs stay as they were: the FIFO is not replaced and the sparse file keeps its
    // 629145600 bytes.
    EXPECT_TRUE(fs::is_fifo(in / "x.png"));
    EXPECT_EQ(fs::file_size(in / "x.bmp"), 600u << 20);
}

TEST(HostileFiles, SettingsFileThatIsAFifoGivesTheDefaultsAndStays) {
    Root r;
    make_fifo(r.dir / "config/config.json");
    auto res = guarded(r, "config_get");
    EXPECT_EQ(res.exit_code, 0);
    // A second, untouched root gives the default answer to compare against, so the test holds no
    // copy of the defaults.
    Root fresh;
    EXPECT_EQ(res.out, fresh.cmd("config_get").out);
    EXPECT_TRUE(fs::is_fifo(r.dir / "config/config.json"));
    // Only config.json is in the folder: nothing was written beside the FIFO.
    EXPECT_EQ(names_in(r.dir / "config"), std::vector<std::string>{"config.json"});
}

TEST(HostileFiles, EngineManifestThatIsAFifoSkipsTheEngine) {
    Root r;
    const fs::path file = r.dir / "engines/pkg/engine.json";
    make_fifo(file);
    auto res = guarded(r, "engine_list");
    EXPECT_EQ(res.exit_code, 0);
    // The engine with an unreadable manifest is left out, so the answer is an empty list and not
    // an error.
    EXPECT_EQ(res.out, "{\"ok\":[]}\n");
    const std::string log = read_file(r.dir / "logs/app.log");
    // The warning names the manifest's path and the cause, joined by " -> ".
    EXPECT_NE(log.find("[vexlar_lib::engine::manifest][WARN] [manifest] 引擎清单解析失败：" + file.string() + " -> " +
                       kNotRegular),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_fifo(file));
}
