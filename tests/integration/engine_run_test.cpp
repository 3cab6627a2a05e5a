// Engine runs end to end against stand-in engines: every branch of the
// supervisor and every result shape. Runs go through run_engine directly so
// cancel and short limits can be exercised; the command wrapper is covered by
// the kavo-cmd tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/orientation.h"
#include "core/image/save.h"
#include "base/json.h"
#include "engine/gpu.h"
#include "engine/run.h"
#include "support/exif_jpeg.h"
#include "support/icc_fixtures.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using test::write_rgba_source;

namespace {

struct EngineRoot {
    test::TempDir dir;
    ProcessState state;
    PathEnv env;

    EngineRoot() {
        fs::create_directories(dir / "engines");
        env.exe = dir / "kavo";
        env.resource_dir = dir.path();
    }

    // A manifest engine "fake" whose executable is the stand-in engine.
    fs::path add_fake(const std::string& mode, bool alpha, const std::string& id = "fake") {
        fs::path folder = dir / "engines" / id;
        fs::create_directories(folder / "models");
        write_file(folder / "engine.json",
                   R"({"id":")" + id + R"(","models":[{"id":"m","scales":[2,4]}],"cli":{"exe":"fake-engine",)"
                   R"("args":["-i","{input}","-o","{output}","-s","{scale}"],"alpha":)" +
                       (alpha ? "true" : "false") + "}}");
        fs::create_symlink(KAVO_FAKE_ENGINE_PATH, folder / "fake-engine");
        write_file(folder / "fake.mode", mode);
        return folder;
    }

    ProcessRequest request(const std::string& engine = "fake", uint32_t scale = 2) const {
        ProcessRequest r;
        r.engineId = engine;
        r.modelId = "m";
        r.scale = scale;
        r.denoise = 0;
        r.inputPath = (dir / "src.png").string();
        r.outputPath = (dir / "cache" / "result-1.png").string();
        r.outputFormat = "png";
        return r;
    }

    // Waits (up to 5 s) until a run has put its engine into the slot; the
    // engine's pid, or -1 when none came.
    int wait_for_engine() {
        for (int i = 0; i < 500; ++i) {
            if (auto pid = state.engine_pid()) return *pid;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    ProcessResult run(const ProcessRequest& r, std::chrono::milliseconds limit = kRunLimit) {
        auto res = run_engine(state, env, r, limit, 20ms);
        EXPECT_TRUE(res.ok()) << res.error();
        return res.ok() ? *res : ProcessResult{};
    }
};

std::string shape(const ProcessResult& r) { return json::to_compact(to_json(r)); }

// Whether the process is gone or only a zombie, waiting up to `patience` for it.
bool process_ended(const std::string& pid, std::chrono::milliseconds patience = 0ms) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const std::string stat = read_file("/proc/" + pid + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

TEST(EngineRun, EarlyErrorsEndBeforeAnyEngineRuns) {
    struct Case {
        const char* name;
        std::function<void(EngineRoot&)> setup;
        std::function<ProcessRequest(EngineRoot&)> req;
        std::string code;
        std::function<std::string(EngineRoot&)> message;
    } cases[] = {
        {"unknown engine", [](EngineRoot&) {}, [](EngineRoot& e) { return e.request("nope"); }, "UNKNOWN_ENGINE",
         [](EngineRoot&) { return std::string("未知引擎: nope"); }},
        {"missing executable",
         [](EngineRoot& e) {
             e.add_fake("", false);
             fs::remove(e.dir / "engines/fake/fake-engine");
         },
         [](EngineRoot& e) { return e.request(); }, "ENGINE_NOT_FOUND",
         [](EngineRoot& e) { return "引擎程序缺失: " + (e.dir / "engines/fake/fake-engine").string(); }},
        {"executable path is a folder",
         [](EngineRoot& e) {
             e.add_fake("", false);
             fs::remove(e.dir / "engines/fake/fake-engine");
             fs::create_directory(e.dir / "engines/fake/fake-engine");
         },
         [](EngineRoot& e) { return e.request(); }, "SPAWN_FAILED",
         [](EngineRoot&) { return std::string("无法启动引擎: Permission denied (os error 13)"); }},
        {"adapter refusal", [](EngineRoot& e) { e.add_fake("output=copy", false); },
         [](EngineRoot& e) { return e.request("fake", 3); }, "INVALID_PARAMS",
         [](EngineRoot&) { return std::string("模型 m 不支持 3x 倍数"); }},
        {"model id reaching out of the models folder", [](EngineRoot& e) { e.add_fake("output=copy", false); },
         [](EngineRoot& e) {
             ProcessRequest r = e.request();
             r.modelId = "../../elsewhere";
             return r;
         },
         "INVALID_PARAMS", [](EngineRoot&) { return std::string("模型名不合法: ../../elsewhere（含有目录分隔符）"); }},
        {"unreadable source with the alpha split, executable missing too",
         [](EngineRoot& e) {
             e.add_fake("", true);
             fs::remove(e.dir / "engines/fake/fake-engine");
             write_file(e.dir / "src.png", "not a png");
         },
         [](EngineRoot& e) { return e.request(); }, "PROCESS_FAILED",
         [](EngineRoot&) { return std::string("读取图片失败: "); }},
        // The restore would refuse these names only after the engine's work.
        {"an output format the final write cannot take, with the split",
         [](EngineRoot& e) {
             e.add_fake("argv=1\noutput=copy", true);
             write_rgba_source(e.dir / "src.png");
         },
         [](EngineRoot& e) {
             ProcessRequest r = e.request();
             r.outputPath = (e.dir / "cache/result-1.gif").string();
             return r;
         },
         "PROCESS_FAILED",
         [](EngineRoot&) { return std::string("写入最终结果失败: The image format Gif is not supported"); }},
        {"an output name without an extension, with the split",
         [](EngineRoot& e) {
             e.add_fake("argv=1\noutput=copy", true);
             write_rgba_source(e.dir / "src.png");
         },
         [](EngineRoot& e) {
             ProcessRequest r = e.request();
             r.outputPath = (e.dir / "cache/result-1").string();
             return r;
         },
         "PROCESS_FAILED", [](EngineRoot&) {
             return std::string("写入最终结果失败: The image format could not be determined (the file name has no extension)");
         }},
    };
    for (auto& c : cases) {
        EngineRoot e;
        c.setup(e);
        e.state.raise_cancel();  // a raised flag is cleared by the reset
        ProcessResult r = e.run(c.req(e));
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.errorCode.value_or(""), c.code) << c.name;
        EXPECT_EQ(r.error.value_or("").rfind(c.message(e), 0), 0u) << c.name << ": " << r.error.value_or("");
        EXPECT_EQ(r.durationMs, 0u) << c.name;
        EXPECT_EQ(r.stderrText, "") << c.name;
        EXPECT_FALSE(e.state.cancelled()) << c.name;
        EXPECT_TRUE(fs::is_directory(e.dir / "cache")) << c.name;  // the output folder is made first
        // No temporaries are left behind.
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-in.png")) << c.name;
        EXPECT_FALSE(fs::exists(e.dir / "engines/fake/argv.txt")) << c.name << ": the engine ran";
    }
}

TEST(EngineRun, ExitShapes) {
    // What an engine prints for a .param it could not read: as the fake
    // engine's mode spells it, and as the run reads it back.
    const std::string not_loaded_mode =
        "output=copy\nstderr=parse magic failed\\nnetwork graph not ready\\nfind_blob_index_by_name data failed\\n";
    const std::string not_loaded = "parse magic failed\nnetwork graph not ready\nfind_blob_index_by_name data failed\n";
    // What already stands at the output path before the run.
    enum class Older {
        None,
        Other,        // an older result of another size
        SamePicture,  // the very bytes the engine writes, an hour old
    };
    struct Case {
        const char* name;
        std::string mode;
        bool alpha;
        bool success;
        std::string code;
        std::string message;  // exact
        std::string stderr_text;
        bool output_is_folder = false;  // a folder already stands at the output path
        Older older = Older::None;
    } cases[] = {
        {"success without the split", "output=copy\nstderr=progress 100%\\n", false, true, "", "",
         "progress 100%\n"},
        {"exit 0 without output", "stderr=[0 llvmpipe]\\n", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试", "[0 llvmpipe]\n"},
        {"exit 0 with an empty file and the split", "output=empty", true, false, "PROCESS_FAILED",
         "读取引擎输出失败: ", ""},
        {"exit 0 without output and the split", "", true, false, "PROCESS_FAILED", "读取引擎输出失败: ", ""},
        {"exit 0 with an empty file without the split", "output=empty", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试", ""},
        {"non-zero exit without output", "exit=3", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试（引擎异常退出，代码 3）", ""},
        {"non-zero exit with an excerpt line", "exit=1\nstdout=loading\\n\nstderr=decode image failed\\n50.00%\\n",
         false, false, "PROCESS_FAILED", "引擎处理失败，请检查图片或调整参数后重试（引擎输出：decode image failed）",
         "decode image failed\n50.00%\n"},
        {"killed by a signal", "signal=9", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试（引擎异常退出，代码 未知）", ""},
        {"classified output", "exit=255\nstderr=vkCreateInstance failed: no Vulkan ICD\\n", false, false, "NO_VULKAN_DEVICE", "",
         "vkCreateInstance failed: no Vulkan ICD\n"},
        {"output that is not UTF-8 counts as empty", "badutf8=1\nexit=2", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试（引擎异常退出，代码 2）", ""},
        {"exit 0 with a folder at the output path", "", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试", "", true},
        // An older result under the output's name is not this run's result.
        {"exit 0 without output over an older result", "", false, false, "PROCESS_FAILED",
         "引擎处理失败，请检查图片或调整参数后重试", "", false, Older::Other},
        {"a source the engine cannot read, exit 0, over an older result", "stderr=decode image src.txt failed\\n",
         false, false, "PROCESS_FAILED", "引擎处理失败，请检查图片或调整参数后重试（引擎输出：decode image src.txt failed）",
         "decode image src.txt failed\n", false, Older::Other},
        // A model whose .param did not load: the engines still write a
        // (black) picture and exit 0.
        {"a model that did not load, exit 0 with a picture", not_loaded_mode, false, false, "MODEL_NOT_FOUND", "",
         not_loaded},
        {"a model that did not load, with the split", not_loaded_mode, true, false, "MODEL_NOT_FOUND", "", not_loaded},
        {"an older result replaced", "output=copy", false, true, "", "", "", false, Older::Other},
        {"the same picture written again into the older file", "output=copy\ninplace=1", false, true, "", "", "",
         false, Older::SamePicture},
        {"an older result replaced with the split", "output=copy", true, true, "", "", "", false, Older::Other},
    };
    for (const auto& c : cases) {
        EngineRoot e;
        e.add_fake(c.mode, c.alpha);
        write_rgba_source(e.dir / "src.png");
        const fs::path output = e.request().outputPath;
        if (c.output_is_folder) fs::create_directories(output);
        std::string older;
        if (c.older == Older::Other) older = "an older result";
        if (c.older == Older::SamePicture) {
            auto src = image::decode_file(e.dir / "src.png", image::Want::Rgb8);
            ASSERT_TRUE(src.ok());
            auto png = image::encode_png(src->pixels.data(), src->width, src->height, 3, image::PngPreset::Fast);
            ASSERT_TRUE(png.ok());
            older = *png;
        }
        struct stat before {};
        if (!older.empty()) {
            write_file(output, older);
            fs::last_write_time(output, fs::last_write_time(output) - 1h);
            ASSERT_EQ(::stat(output.c_str(), &before), 0);
        }
        ProcessResult r = e.run(e.request());
        EXPECT_EQ(r.success, c.success) << c.name << " " << shape(r);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.errorCode.value_or(""), c.code) << c.name << " " << shape(r);
        if (!c.message.empty() && c.message.back() == ' ') {
            EXPECT_EQ(r.error.value_or("").rfind(c.message, 0), 0u) << c.name << " " << shape(r);
        } else if (!c.message.empty()) {
            EXPECT_EQ(r.error.value_or(""), c.message) << c.name;
        } else if (!c.code.empty()) {
            EXPECT_TRUE(r.error.has_value()) << c.name;
        }
        EXPECT_EQ(r.stderrText, c.stderr_text) << c.name;
        EXPECT_EQ(r.outputPath.has_value(), c.success) << c.name;
        if (c.success) {
            EXPECT_EQ(*r.outputPath, e.request().outputPath);
            EXPECT_TRUE(image::decode_file(output).ok()) << c.name;
            if (c.older == Older::SamePicture) {  // only the time tells this run's writing
                struct stat after {};
                ASSERT_EQ(::stat(output.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(read_file(output), older);
            }
        } else if (!older.empty()) {
            EXPECT_EQ(read_file(output), older) << c.name << ": the older result is the user's";
        }
        // Without a result, the output's name holds only what stood there
        // before: never an empty or partial picture the engine left.
        EXPECT_EQ(fs::exists(output), c.success || !older.empty() || c.output_is_folder) << c.name;
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-in.png")) << c.name;
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-out.png")) << c.name;
        EXPECT_TRUE(fs::exists(e.dir / "src.png"));
    }
}

TEST(EngineRun, AlphaSurvivesTheRoundTrip) {
    for (const char* mode : {"output=copy", "output=scale2"}) {
        EngineRoot e;
        e.add_fake(mode, true);
        write_rgba_source(e.dir / "src.png");
        const std::string before = read_file(e.dir / "src.png");
        ProcessResult r = e.run(e.request());
        ASSERT_TRUE(r.success) << mode << " " << shape(r);
        auto src = image::decode_file(e.dir / "src.png", image::Want::Rgba8);
        auto out = image::decode_file(e.request().outputPath);
        ASSERT_TRUE(src.ok() && out.ok());
        EXPECT_EQ(out->layout, image::Layout::Rgba) << mode;
        const uint32_t k = std::string(mode) == "output=copy" ? 1 : 2;
        EXPECT_EQ(out->width, src->width * k);
        EXPECT_EQ(out->height, src->height * k);
        if (k == 1) {
            // Equal sizes keep the plane unchanged.
            for (size_t i = 0; i < size_t(src->width) * src->height; ++i)
                ASSERT_EQ(out->pixels.data()[i * 4 + 3], src->pixels.data()[i * 4 + 3]) << i;
        }
        EXPECT_EQ(read_file(e.dir / "src.png"), before);  // the source is never touched
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-in.png"));
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-out.png"));
    }
}

// The web view colour-manages a JPEG or PNG source that carries a profile:
// the result gets the same one, whatever the engine was given to read, so
// both sides of the comparison are shown alike. The view shows a WebP
// unmanaged, profile or not, and a source without a usable profile gives the
// result it always gave.
TEST(EngineRun, TheResultCarriesTheSourcesColourProfile) {
    const std::string profile = test::icc::profile();
    // The stand-in source picture in the format the name asks for.
    auto source = [](const std::string& name) {
        test::TempDir d;
        write_rgba_source(d / "s.png");
        auto img = image::decode_file(d / "s.png", image::Want::Rgba8);
        if (name.ends_with(".webp")) return *image::encode_webp_lossless(img->pixels.data(), img->width, img->height);
        if (name.ends_with(".jpg")) {
            auto rgb = image::to_rgb8(std::move(*img));
            return *image::encode_jpeg(rgb.pixels.data(), rgb.width, rgb.height, 90);
        }
        return read_file(d / "s.png");
    };
    struct Case {
        const char* name;
        const char* file;
        bool alpha;  // the engine gets the split's RGB copy, not the user's file
        std::string mode;
        std::function<std::string(const std::string&)> tag;
        bool carried;
    } cases[] = {
        {"a tagged JPEG read by the engine itself", "src.jpg", false, "output=copy",
         [&](const std::string& b) { return test::icc::jpeg_with(b, profile); }, true},
        {"a tagged JPEG through the RGB copy", "src.jpg", true, "output=scale2",
         [&](const std::string& b) { return test::icc::jpeg_with(b, profile); }, true},
        {"a tagged PNG with alpha through the RGB copy", "src.png", true, "output=scale2",
         [&](const std::string& b) { return test::icc::png_with(b, profile); }, true},
        {"a tagged WebP", "src.webp", true, "output=copy",
         [&](const std::string& b) { return test::icc::webp_with(b, profile); }, false},
        {"a profile with a piece missing", "src.jpg", false, "output=copy",
         [&](const std::string& b) { return test::icc::jpeg_insert(b, {test::icc::app2(1, 2, profile)}); }, false},
        {"a grey profile", "src.jpg", true, "output=scale2",
         [&](const std::string& b) { return test::icc::jpeg_with(b, test::icc::profile("grey", "GRAY")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same picture with and without the profile.
        std::string results[2];
        for (int tagged = 0; tagged < 2; ++tagged) {
            EngineRoot e;
            e.add_fake(c.mode, c.alpha);
            const std::string plain = source(c.file);
            const std::string bytes = tagged ? c.tag(plain) : plain;
            ASSERT_NE(bytes, "");
            write_file(e.dir / c.file, bytes);
            ProcessRequest req = e.request();
            req.inputPath = (e.dir / c.file).string();
            ProcessResult r = e.run(req);
            ASSERT_TRUE(r.success) << shape(r);
            results[tagged] = read_file(req.outputPath);
            EXPECT_TRUE(read_file(e.dir / c.file) == bytes) << "the source is never touched";
        }
        EXPECT_EQ(test::icc::summary(test::icc::png_profile(results[1])),
                  c.carried ? test::icc::summary(profile) : "none");
        EXPECT_EQ(test::icc::summary(test::icc::png_profile(results[0])), "none");
        if (!c.carried) {
            EXPECT_TRUE(results[1] == results[0]) << "a profile left behind changes nothing";
        }
        auto with = image::decode_memory(image::Codec::Png, results[1]);
        auto without = image::decode_memory(image::Codec::Png, results[0]);
        ASSERT_TRUE(with.ok() && without.ok());
        EXPECT_EQ(with->layout, without->layout);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(with->pixels.data()), with->pixels.size()),
                  std::string_view(reinterpret_cast<const char*>(without->pixels.data()), without->pixels.size()));
    }
}

// Files of the user's that sit where the run's temporaries would go, and an
// output name with no room for a suffix: whatever way the run ends, the
// output folder holds what it held before, plus the result on success.
TEST(EngineRun, TemporariesNeverTouchTheUsersFiles) {
    struct Case {
        const char* name;
        std::string mode;
        std::string output_name;
        bool plant;
        bool success;
    } cases[] = {
        {"success beside the user's files", "output=scale2", "result-1.png", true, true},
        {"engine failure beside the user's files", "exit=3", "result-1.png", true, false},
        {"exit 0 without output beside the user's files", "", "result-1.png", true, false},
        {"an output name of 248 characters", "output=scale2", std::string(244, 'r') + ".png", false, true},
    };
    auto listing = [](const fs::path& dir) {
        std::map<std::string, std::string> out;
        for (const auto& f : fs::directory_iterator(dir))
            out[f.path().filename().string()] =
                f.is_symlink() ? "link to " + fs::read_symlink(f.path()).string() : read_file(f.path());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRoot e;
        e.add_fake(c.mode, true);
        write_rgba_source(e.dir / "src.png");
        write_file(e.dir / "victim.png", "must stay as it is");
        const fs::path cache = e.dir / "cache";
        fs::create_directories(cache);
        if (c.plant) {
            write_file(cache / "result-1.rgb-in.png", "the user's own picture");
            fs::create_symlink(e.dir / "victim.png", cache / "result-1.rgb-out.png");
        }
        const auto before = listing(cache);
        ProcessRequest req = e.request();
        req.outputPath = (cache / c.output_name).string();
        ProcessResult r = e.run(req);
        EXPECT_EQ(r.success, c.success) << shape(r);
        auto after = listing(cache);
        if (c.success) {
            EXPECT_TRUE(after.erase(c.output_name));
            auto out = image::decode_file(req.outputPath);
            ASSERT_TRUE(out.ok()) << out.error();
            EXPECT_EQ(out->layout, image::Layout::Rgba);
            EXPECT_EQ(out->width, 32u);
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(e.dir / "victim.png"), "must stay as it is");
    }
}

TEST(EngineRun, MegabytesOnBothPipes) {
    EngineRoot e;
    e.add_fake("bytes=3000000\noutput=copy", false);
    write_rgba_source(e.dir / "src.png");
    ProcessResult r = e.run(e.request());
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.stderrText.size(), 3000000u);
}

TEST(EngineRun, CancelStopsTheEngineAndRemovesOnlyWhatTheRunWrote) {
    for (bool alpha : {false, true}) {
        EngineRoot e;
        e.add_fake("output=copy\nhang=1", alpha);
        write_rgba_source(e.dir / "src.png");
        const std::string before = read_file(e.dir / "src.png");
        auto fut = std::async(std::launch::async, [&] { return e.run(e.request()); });
        // Wait until the engine has written its output, then cancel. (The
        // engine's name is held by an empty file from before the engine
        // starts.)
        const fs::path written = alpha ? e.dir / "cache/result-1.rgb-out.png" : e.dir / "cache/result-1.png";
        auto has_bytes = [&] {
            std::error_code ec;
            return fs::file_size(written, ec) > 0 && !ec;
        };
        for (int i = 0; i < 500 && !has_bytes(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(has_bytes());
        request_cancel(e.state);
        ProcessResult r = fut.get();
        EXPECT_EQ(shape(r), R"({"success":false,"cancelled":true,"outputPath":null,"durationMs":)" +
                                std::to_string(r.durationMs) + R"(,"errorCode":"CANCELLED","error":null,"stderr":""})");
        EXPECT_GT(r.durationMs, 0u);
        EXPECT_FALSE(fs::exists(written));
        EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-in.png"));
        EXPECT_EQ(read_file(e.dir / "src.png"), before);
        EXPECT_FALSE(e.state.engine_pid().has_value());
    }
}

TEST(EngineRun, CancelNeverRemovesTheSourceEvenWhenItIsTheOutput) {
    EngineRoot e;
    e.add_fake("hang=1", false);
    write_rgba_source(e.dir / "src.png");
    ProcessRequest req = e.request();
    req.outputPath = req.inputPath;
    auto fut = std::async(std::launch::async, [&] { return e.run(req); });
    std::this_thread::sleep_for(200ms);
    request_cancel(e.state);
    EXPECT_TRUE(fut.get().cancelled);
    EXPECT_TRUE(fs::exists(e.dir / "src.png"));
}

TEST(EngineRun, TimeOutStopsTheEngine) {
    EngineRoot e;
    e.add_fake("output=copy\nhang=1", true);
    write_rgba_source(e.dir / "src.png");
    ProcessResult r = e.run(e.request(), 400ms);
    EXPECT_EQ(shape(r), R"({"success":false,"cancelled":false,"outputPath":null,"durationMs":0,"errorCode":"TIMEOUT",)"
                        R"("error":"处理超时，建议调小分块(tile)或更换轻量模型","stderr":""})");
    EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-out.png"));
    EXPECT_FALSE(fs::exists(e.dir / "cache/result-1.rgb-in.png"));
    EXPECT_TRUE(fs::exists(e.dir / "src.png"));
}

// A camera's JPEG that says it is turned a quarter right: stored 32×16 with
// red, green / blue, yellow quadrants, shown 16×32 as blue, red / yellow,
// green. The engine gets the picture as shown, and however the run ends it
// leaves nothing of that copy behind.
TEST(EngineRun, ATurnedSourceReachesTheEngineUpright) {
    using Rgb = std::array<int, 3>;
    const Rgb red{220, 30, 30}, green{30, 200, 30}, blue{30, 30, 220}, yellow{230, 230, 30};
    std::vector<uint8_t> stored(32 * 16 * 3);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const Rgb& c = y < 8 ? (x < 16 ? red : green) : (x < 16 ? blue : yellow);
            for (int k = 0; k < 3; ++k) stored[(y * 32 + x) * 3 + k] = static_cast<uint8_t>(c[k]);
        }
    const std::string turned = test::turned_jpeg(stored.data(), 32, 16, 6);
    // The same picture announced at 30000×30000: the header reads, the
    // pixels exceed the decoding allowance.
    std::string oversized = turned;
    const size_t sof = oversized.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    oversized.replace(sof + 5, 4, "\x75\x30\x75\x30");

    enum class End { Success, Failure, Cancel, TimeOut, Refused };
    struct Case {
        const char* name;
        std::string mode;
        bool alpha;
        End end;
        uint32_t scale = 1;
        const std::string* source = nullptr;
        std::string error = "";
    } cases[] = {
        {"copied", "output=copy", false, End::Success},
        {"enlarged", "output=scale2", false, End::Success, 2},
        {"copied through the alpha split", "output=copy", true, End::Success},
        {"enlarged through the alpha split", "output=scale2", true, End::Success, 2},
        {"engine failure", "output=copy\nexit=3", false, End::Failure},
        {"engine failure with the alpha split", "exit=3", true, End::Failure},
        {"cancelled", "hang=1", false, End::Cancel},
        {"cancelled with the alpha split", "hang=1", true, End::Cancel},
        {"timed out", "hang=1", false, End::TimeOut},
        {"timed out with the alpha split", "hang=1", true, End::TimeOut},
        {"too large to turn", "output=copy", false, End::Refused, 1, &oversized, "读取图片失败: Memory limit exceeded"},
        {"no folder to write the copy in", "output=copy", false, End::Refused, 1, nullptr,
         "写入临时图片失败: Not a directory (os error 20)"},
    };
    auto near = [](const image::Image& img, uint32_t x, uint32_t y, const Rgb& want) {
        const uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
        for (int k = 0; k < 3; ++k)
            if (std::abs(p[k] - want[k]) > 12) return false;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRoot e;
        e.add_fake(c.mode, c.alpha);
        ProcessRequest req = e.request();
        req.inputPath = (e.dir / "IMG_0001.jpg").string();
        write_file(req.inputPath, c.source ? *c.source : turned);
        const fs::path cache = e.dir / "cache";
        if (c.error.find("Not a directory") != std::string::npos) {
            write_file(cache, "a file where the output's folder would be");
            req.outputPath = (cache / "result-1.png").string();
        }
        ProcessResult r;
        if (c.end == End::Cancel) {
            auto fut = std::async(std::launch::async, [&] { return e.run(req); });
            ASSERT_NE(e.wait_for_engine(), -1);
            EXPECT_TRUE(fs::exists(cache / "result-1.upright-in.png")) << "the engine's picture is the upright copy";
            request_cancel(e.state);
            r = fut.get();
            EXPECT_TRUE(r.cancelled) << shape(r);
        } else {
            r = e.run(req, c.end == End::TimeOut ? 400ms : kRunLimit);
        }
        EXPECT_EQ(r.success, c.end == End::Success) << shape(r);
        if (c.end == End::TimeOut) {
            EXPECT_EQ(r.errorCode.value_or(""), "TIMEOUT");
        }
        if (c.end == End::Refused) {
            EXPECT_EQ(r.errorCode.value_or(""), "PROCESS_FAILED");
            EXPECT_EQ(r.error.value_or("").rfind(c.error, 0), 0u) << shape(r);
        }
        EXPECT_EQ(read_file(req.inputPath), c.source ? *c.source : turned);

        std::vector<std::string> left;
        if (fs::is_directory(cache))
            for (const auto& f : fs::directory_iterator(cache)) left.push_back(f.path().filename().string());
        EXPECT_EQ(left, c.end == End::Success ? std::vector<std::string>{"result-1.png"} : std::vector<std::string>{});
        if (c.end != End::Success) continue;

        auto out = image::decode_file(req.outputPath, image::Want::Rgb8);
        ASSERT_TRUE(out.ok()) << out.error();
        const uint32_t k = c.scale;
        ASSERT_EQ(out->width, 16 * k);
        ASSERT_EQ(out->height, 32 * k);
        // The middle of each quadrant of the picture as shown.
        EXPECT_TRUE(near(*out, 4 * k, 8 * k, blue));
        EXPECT_TRUE(near(*out, 12 * k, 8 * k, red));
        EXPECT_TRUE(near(*out, 4 * k, 24 * k, yellow));
        EXPECT_TRUE(near(*out, 12 * k, 24 * k, green));
        // The result is upright in itself: saved as a JPEG it says so, or
        // nothing, and every viewer shows it as the window did.
        const fs::path saved = e.dir / "saved.jpg";
        ASSERT_TRUE(image::save_result({req.outputPath, saved.string(), "jpg", 95, 1}).ok());
        EXPECT_EQ(image::read_orientation(saved), image::Orientation::Upright);
    }
}

// A file that stood at the output path before the run is the user's: a
// stopped run leaves it, whether or not the engine had begun to write it.
TEST(EngineRun, CancelAndTimeOutLeaveAFileThatStoodThereBefore) {
    struct Case {
        const char* name;
        std::string mode;
        bool cancel;  // else the limit ends the run
    } cases[] = {
        {"cancel, nothing written", "hang=1", true},
        {"cancel after the engine wrote over it", "output=copy\nhang=1", true},
        {"time-out, nothing written", "hang=1", false},
        {"time-out after the engine wrote over it", "output=copy\nhang=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRoot e;
        e.add_fake(c.mode, false);
        write_rgba_source(e.dir / "src.png");
        ProcessRequest req = e.request();
        req.outputPath = (e.dir / "keep.png").string();
        write_file(req.outputPath, "keep me");
        ProcessResult r;
        if (c.cancel) {
            auto fut = std::async(std::launch::async, [&] { return e.run(req); });
            ASSERT_NE(e.wait_for_engine(), -1);
            const bool writes = c.mode.find("output=copy") != std::string::npos;
            for (int i = 0; writes && i < 500 && read_file(req.outputPath) == "keep me"; ++i)
                std::this_thread::sleep_for(10ms);
            request_cancel(e.state);
            r = fut.get();
            EXPECT_TRUE(r.cancelled) << shape(r);
        } else {
            r = e.run(req, 400ms);
            EXPECT_EQ(r.errorCode.value_or(""), "TIMEOUT") << shape(r);
        }
        EXPECT_TRUE(fs::exists(req.outputPath));
        if (c.mode == "hang=1") {
            EXPECT_EQ(read_file(req.outputPath), "keep me");
        }
    }
}

// The run clears the flag before any step that takes time: here it waits
// for the run before it to finish cleaning up, and has touched nothing yet. A
// cancel sent now is this run's, and ends it.
TEST(EngineRun, ACancelSentAsTheRunBeginsIsKept) {
    EngineRoot e;
    e.add_fake("output=copy", false);
    write_rgba_source(e.dir / "src.png");
    ProcessRequest req = e.request();
    req.outputPath = (e.dir / "out/result.png").string();
    request_cancel(e.state);  // left over from before: the reset clears it
    auto earlier = std::make_optional(e.state.hold_live_run());  // a run before this one is still cleaning up
    auto fut = std::async(std::launch::async, [&] { return e.run(req); });
    for (int i = 0; i < 500 && e.state.next_run_id() == 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(e.state.next_run_id(), 2u);
    EXPECT_FALSE(e.state.cancelled());
    EXPECT_FALSE(fs::exists(e.dir / "out")) << "the output folder was made before the reset";
    EXPECT_FALSE(fs::exists(e.dir / "config")) << "the paths were resolved before the reset";
    request_cancel(e.state);
    earlier.reset();
    ProcessResult r = fut.get();
    EXPECT_TRUE(r.cancelled) << shape(r);
    EXPECT_FALSE(fs::exists(req.outputPath));
}

// Helpers that let go of the pipes are not waited for, yet they never
// outlive the run, however it ends.
TEST(EngineRun, HelpersAnEngineLeftEndWithTheRun) {
    for (const char* mode : {"output=copy\ndetach=1", "exit=3\ndetach=1"}) {
        SCOPED_TRACE(mode);
        EngineRoot e;
        const fs::path folder = e.add_fake(mode, false);
        write_rgba_source(e.dir / "src.png");
        ProcessResult r = e.run(e.request(), 30000ms);
        const std::string pid_text = read_file(folder / "detach.pid");
        struct Reap {  // never leave the helper behind, whatever fails
            const std::string& pid;
            ~Reap() {
                if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
            }
        } reap{pid_text};
        EXPECT_EQ(r.success, std::string(mode).find("exit=3") == std::string::npos) << shape(r);
        ASSERT_FALSE(pid_text.empty());
        EXPECT_TRUE(process_ended(pid_text, 1000ms));
    }
}

TEST(EngineRun, CancelRaisedBeforeTheRunOrAfterTheExitChangesNothing) {
    EngineRoot e;
    e.add_fake("output=copy", false);
    write_rgba_source(e.dir / "src.png");
    request_cancel(e.state);
    ProcessResult r = e.run(e.request());
    EXPECT_TRUE(r.success);
    request_cancel(e.state);  // after the exit: the result stands, the flag stays raised
    EXPECT_TRUE(e.state.cancelled());
    EXPECT_TRUE(fs::exists(e.request().outputPath));
}

TEST(EngineRun, ANewRunStopsTheOneBeforeIt) {
    EngineRoot e;
    e.add_fake("hang=1", false, "slow");
    e.add_fake("output=copy", false, "fast");
    write_rgba_source(e.dir / "src.png");
    ProcessRequest slow = e.request("slow");
    slow.outputPath = (e.dir / "cache/slow.png").string();
    auto first = std::async(std::launch::async, [&] { return e.run(slow, 30000ms); });
    const int slow_pid = e.wait_for_engine();
    ASSERT_NE(slow_pid, -1);
    ProcessResult second = e.run(e.request("fast"));
    EXPECT_TRUE(second.success) << shape(second);
    ProcessResult r = first.get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(process_ended(std::to_string(slow_pid)));
}

// The run that was stopped cleans up after itself; with the same output
// name that clean-up must not take the new run's files with it.
TEST(EngineRun, ANewRunWithTheSameNamesKeepsItsFiles) {
    EngineRoot e;
    e.add_fake("hang=1", true, "slow");
    e.add_fake("output=copy", true, "fast");
    write_rgba_source(e.dir / "src.png");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove(e.dir / "cache/result-1.png");
        auto first = std::async(std::launch::async, [&] { return e.run(e.request("slow"), 30000ms); });
        e.wait_for_engine();
        ProcessResult second = e.run(e.request("fast"));
        EXPECT_TRUE(first.get().cancelled);
        ASSERT_TRUE(second.success) << shape(second);
        auto out = image::decode_file(e.dir / "cache/result-1.png", image::Want::Rgba8);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->width, 16u);  // the stand-in copies its input
    }
}

// An engine that ends but leaves a helper holding its pipes: the run waits
// for the pipes, yet the flag, the limit, a newer run and the program's end
// still end it, and the helper is stopped with it.
TEST(EngineRun, AHelperLeftHoldingThePipesDoesNotHoldTheRun) {
    enum class End { Cancel, Limit, NewerRun, ProgramEnds };
    for (End end : {End::Cancel, End::Limit, End::NewerRun, End::ProgramEnds}) {
        SCOPED_TRACE(static_cast<int>(end));
        EngineRoot e;
        const fs::path folder = e.add_fake("output=copy\nlinger=1", false, "lingering");
        e.add_fake("output=copy", false, "fast");
        write_rgba_source(e.dir / "src.png");
        // Bounded even where the limit is not what ends the run, so a fault
        // here fails the test instead of hanging it.
        const auto limit = end == End::Limit ? 3000ms : 30000ms;
        std::string pid_text;
        struct Reap {  // never leave the helper behind, whatever fails
            const std::string& pid;
            ~Reap() {
                if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
            }
        } reap{pid_text};
        auto first = std::async(std::launch::async, [&] { return e.run(e.request("lingering"), limit); });
        for (int i = 0; i < 500 && pid_text.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            pid_text = read_file(folder / "linger.pid");
        }
        ASSERT_FALSE(pid_text.empty());
        // The run has seen the engine itself end (and let go of it) and now
        // waits for the pipes alone: what each end below is about. A fixed
        // pause was not enough on a busy machine, where the end then came
        // before the run had seen the exit and took the run as overtaken;
        // nor is an empty slot, which is empty too while a run descheduled
        // after the start has yet to put its engine into it (the helper's
        // pid can be written by then).
        for (int i = 0; i < 3000 && !e.state.ended_group(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(e.state.ended_group()) << "the run never saw the engine end";
        EXPECT_FALSE(e.state.engine_pid());
        if (end != End::Limit) {  // on a slow machine the limit may already have passed
            EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout) << "the run did not wait for the pipes";
        }

        std::optional<ProcessResult> second;
        if (end == End::Cancel) request_cancel(e.state);
        if (end == End::NewerRun) second = e.run(e.request("fast"));
        if (end == End::ProgramEnds) stop_running_engine(e.state);
        ASSERT_EQ(first.wait_for(40s), std::future_status::ready);
        ProcessResult r = first.get();
        switch (end) {
            case End::Limit: EXPECT_EQ(r.errorCode, std::optional<std::string>("TIMEOUT")) << shape(r); break;
            case End::ProgramEnds: EXPECT_TRUE(r.success) << shape(r); break;  // the pipes close; the engine had succeeded
            default: EXPECT_TRUE(r.cancelled) << shape(r); break;
        }
        if (second) {
            EXPECT_TRUE(second->success) << shape(*second);
        }
        EXPECT_EQ(fs::exists(e.request().outputPath), end == End::NewerRun || end == End::ProgramEnds);
        EXPECT_TRUE(process_ended(pid_text, 1000ms));
    }
}

// A run still getting ready (here: splitting a large source) when a newer
// run begins never starts its engine into the slot: it ends as cancelled and
// the newer run goes ahead at once.
TEST(EngineRun, ARunOvertakenWhileGettingReadyNeverTakesTheSlot) {
    EngineRoot e;
    e.add_fake("hang=1", true, "slow");
    e.add_fake("output=copy", false, "fast");
    write_rgba_source(e.dir / "src.png", 2400, 1800);
    auto first = std::async(std::launch::async, [&] { return e.run(e.request("slow"), 20000ms); });
    // Begin the newer run while the first is live but has no engine yet.
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
        if (e.state.engine_pid()) break;
        caught = e.state.live_runs() == 1;
        if (!caught) std::this_thread::sleep_for(100us);
    }
    ProcessRequest fast = e.request("fast");
    fast.outputPath = (e.dir / "cache/fast.png").string();
    const auto begun = std::chrono::steady_clock::now();
    ProcessResult second = e.run(fast);
    EXPECT_TRUE(second.success) << shape(second);
    // Had the first taken the slot, the newer run would have waited for its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 15s);
    EXPECT_TRUE(first.get().cancelled);
    if (!caught) GTEST_LOG_(INFO) << "the first run had started its engine already; only the ordinary hand-over ran";
}

TEST(EngineRun, StoppingTheProgramStopsTheEngine) {
    EngineRoot e;
    e.add_fake("hang=1", false);
    write_rgba_source(e.dir / "src.png");
    auto fut = std::async(std::launch::async, [&] { return e.run(e.request()); });
    e.wait_for_engine();
    stop_running_engine(e.state);
    EXPECT_TRUE(fut.get().cancelled);
}

TEST(EngineRun, RequestRecordForms) {
    struct Case {
        const char* json;
        const char* error;  // empty: accepted
    } cases[] = {
        {R"({"engineId":"e","modelId":"m","scale":2,"denoise":-1,"inputPath":"a","outputPath":"b","outputFormat":"png"})",
         ""},
        {R"(["e","m",2,0,"a","b","png"])", ""},
        {R"(["e","m",2,0,"a","b","png",{"tta":true}])", ""},
        {R"(["e","m",2,0,"a","b"])", "invalid length 6, expected struct ProcessRequest with 8 elements"},
        {R"(["e","m",2,0,"a","b","png",{},1])", "invalid length 9, expected fewer elements in array"},
        {R"({"engineId":"e","modelId":"m","scale":2,"denoise":0,"inputPath":"a","outputPath":"b","outputFormat":"png","options":null})",
         "invalid type: null, expected a map"},
        {R"({"engineId":"e","modelId":"m","scale":2,"denoise":0,"inputPath":"a","outputPath":"b"})",
         "missing field `outputFormat`"},
        {R"({"engineId":"e","engineId":"f","modelId":"m","scale":2,"denoise":0,"inputPath":"a","outputPath":"b","outputFormat":"png"})",
         "duplicate field `engineId`"},
        {R"("x")", "invalid type: string \"x\", expected struct ProcessRequest"},
        {R"(["e","m",-2,0,"a","b","png"])", "invalid value: integer `-2`, expected u32"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v.ok());
        auto r = read_process_request(*v);
        if (std::string(c.error).empty())
            EXPECT_TRUE(r.ok()) << c.json << " " << r.error();
        else
            EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.json;
    }
}

TEST(EngineRun, LogLinesOfEachEnd) {
    struct Line {
        std::string_view target, level;
        std::function<std::string(EngineRoot&, const ProcessResult&)> text;
    };
    const auto fixed = [](std::string t) { return [t](EngineRoot&, const ProcessResult&) { return t; }; };
    const auto start = [](EngineRoot& e, const ProcessResult&) {
        const ProcessRequest r = e.request();
        return "[process] 开始处理：引擎=fake 模型=m 倍数=2x 降噪=0 输入=" + r.inputPath + " 输出=" + r.outputPath +
               " 格式=png";
    };
    struct Case {
        const char* name;
        std::string mode;  // empty: no engine installed
        bool alpha;
        std::function<ProcessRequest(EngineRoot&)> req;
        std::vector<Line> lines;
    } cases[] = {
        {"unknown engine", "", false, [](EngineRoot& e) { return e.request("nope"); },
         {{"vexlar_lib::engine::process", "ERROR", fixed("[process] 未知引擎：nope")}}},
        {"success", "output=copy", false, [](EngineRoot& e) { return e.request(); },
         {{"vexlar_lib::engine::process", "INFO", start},
          {"vexlar_lib::engine::process", "DEBUG",
           [](EngineRoot& e, const ProcessResult&) {
               const ProcessRequest r = e.request();
               return "[process] 命令行：" + (e.dir / "engines/fake/fake-engine").string() + " -i " + r.inputPath +
                      " -o " + r.outputPath + " -s 2";
           }},
          {"vexlar_lib::engine::process", "INFO",
           [](EngineRoot& e, const ProcessResult& r) {
               return "[process] 处理成功：输出=" + e.request().outputPath + " 耗时=" + std::to_string(r.durationMs) +
                      "ms";
           }}}},
        {"refused request", "output=copy", false, [](EngineRoot& e) { return e.request("fake", 3); },
         {{"vexlar_lib::engine::generic", "WARN", fixed("[generic] 模型 m 不支持 3x 倍数（可用：[2, 4]）")},
          {"vexlar_lib::engine::process", "ERROR", fixed("[process] 参数校验失败：模型 m 不支持 3x 倍数")}}},
        {"engine failure, logged before the suffix", "exit=3", false, [](EngineRoot& e) { return e.request(); },
         {{"vexlar_lib::engine::process", "ERROR",
           fixed("[process] 处理失败：code=PROCESS_FAILED message=引擎处理失败，请检查图片或调整参数后重试")}}},
        {"a source named like the run's temporary file", "output=copy", true,
         [](EngineRoot& e) {
             ProcessRequest r = e.request();
             r.inputPath = (e.dir / "cache/result-1.rgb-out.png").string();
             write_rgba_source(r.inputPath);
             return r;
         },
         {{"vexlar_lib::engine::alpha", "ERROR",
           [](EngineRoot& e, const ProcessResult&) {
               return "[alpha] 写入临时 RGB 失败：临时文件与原图同名：" +
                      (e.dir / "cache/result-1.rgb-out.png").string();
           }}}},
        {"an output format the final write cannot take", "output=copy", true,
         [](EngineRoot& e) {
             ProcessRequest r = e.request();
             r.outputPath = (e.dir / "cache/result-1.gif").string();
             return r;
         },
         {{"vexlar_lib::engine::alpha", "ERROR", fixed("[alpha] 写入最终结果失败：The image format Gif is not supported")},
          {"vexlar_lib::engine::process", "ERROR",
           fixed("[process] alpha 还原失败：写入最终结果失败: The image format Gif is not supported")}}},
    };
    for (auto& c : cases) {
        EngineRoot e;
        if (!c.mode.empty()) e.add_fake(c.mode, c.alpha);
        write_rgba_source(e.dir / "src.png");
        fs::create_directories(e.dir / "cache");
        const ProcessRequest req = c.req(e);
        test::LogCapture logs;
        const ProcessResult r = e.run(req);
        for (const auto& l : c.lines) {
            const std::string want = l.text(e, r);
            EXPECT_TRUE(test::has_line(logs, l.target, l.level, want)) << c.name << ": " << want << "\n" << logs.text();
        }
    }
}

TEST(GpuProbe, ReadsDeviceLinesFromBothPipes) {
    EngineRoot e;
    e.add_fake("stdout=[1 Card One]  queueC=0[1]\\n[x not a device]\\n\nstderr=[0 Card Zero]\\n[1 Late Dup]\\n"
               "decode image failed\\n\nexit=255\nargv=1",
               false);
    auto paths = resolve_app_paths(e.env);
    ASSERT_TRUE(paths.ok());
    fs::create_directories(e.dir / "tmp");
    test::LogCapture logs;
    auto r = list_gpus(*paths, "fake", e.dir / "tmp");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json::to_compact(to_json(*r)),
              R"({"gpus":[{"id":"1","name":"Card One"},{"id":"0","name":"Card Zero"}],"supportsCpu":false})");
    const std::string argv = read_file(e.dir / "engines/fake/argv.txt");
    const std::string probe = argv.substr(3, argv.find("/__kavo_gpu_probe_in__.png") - 3);
    EXPECT_EQ(fs::path(probe).parent_path(), e.dir / "tmp");
    EXPECT_EQ(argv, "-i\n" + probe + "/__kavo_gpu_probe_in__.png\n-o\n" + probe + "/__kavo_gpu_probe_out__.png\n");
    const std::string log = logs.text();
    EXPECT_NE(log.find("[vexlar_lib::engine::gpu][DEBUG] [gpu] 探测引擎 fake 的 GPU 设备（启动引擎进程）"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG] [gpu] 引擎 fake 枚举到 GPU 2 个"), std::string::npos) << log;
}

// Anyone can create files in the shared temporary folder: an image planted
// under the probe's input name must not be upscaled, and a link planted under
// its output name must not be written through (an engine that opens its
// output plainly, or one that replaces it, alike).
TEST(GpuProbe, PlantedProbeFilesAreNeverUsed) {
    for (const char* output : {"output=copy", "output=empty"}) {
        EngineRoot e;
        e.add_fake(std::string(output) + "\nargv=1\noutdir=1\nexit=1", false);
        const fs::path tmp = e.dir / "tmp";
        write_rgba_source(tmp / "__kavo_gpu_probe_in__.png");
        const std::string planted = read_file(tmp / "__kavo_gpu_probe_in__.png");
        write_file(e.dir / "victim.png", "the user's file");
        fs::create_symlink(e.dir / "victim.png", tmp / "__kavo_gpu_probe_out__.png");
        auto paths = resolve_app_paths(e.env);
        ASSERT_TRUE(paths.ok());

        auto r = list_gpus(*paths, "fake", tmp);
        ASSERT_TRUE(r.ok()) << output << ": " << r.error();
        EXPECT_EQ(read_file(e.dir / "victim.png"), "the user's file") << output;
        EXPECT_TRUE(fs::is_symlink(tmp / "__kavo_gpu_probe_out__.png")) << output;
        EXPECT_EQ(read_file(tmp / "__kavo_gpu_probe_in__.png"), planted) << output;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"__kavo_gpu_probe_in__.png", "__kavo_gpu_probe_out__.png"}))
            << output;

        // The engine saw the fixed names inside a folder of the probe's own,
        // which only the user could enter and which is gone afterwards.
        const std::string argv = read_file(e.dir / "engines/fake/argv.txt");
        const fs::path probe_in = argv.substr(3, argv.find('\n', 3) - 3);
        EXPECT_EQ(probe_in.filename(), "__kavo_gpu_probe_in__.png") << output;
        EXPECT_EQ(probe_in.parent_path().parent_path(), tmp) << output;
        EXPECT_EQ(read_file(e.dir / "engines/fake/outdir.txt"), "700") << output;
        EXPECT_FALSE(fs::exists(probe_in.parent_path())) << output;
    }
}

TEST(GpuProbe, FailuresAndSilence) {
    struct Case {
        const char* name;
        std::string mode;  // empty: no executable
        std::string engine;
        std::string error;  // prefix; empty: succeeds with no GPUs
        bool has_tmp = true;
    } cases[] = {
        {"silent engine", "exit=1", "fake", ""},
        {"unknown engine", "exit=1", "nope", "未知引擎: nope"},
        {"missing executable", "", "fake", "引擎程序缺失: "},
        {"a probe that never exits", "hang=1", "fake", "枚举 GPU 超时: 引擎在 0 秒内未结束，已终止"},
        {"no temporary folder to probe in", "exit=1", "fake",
         "无法启动引擎以枚举 GPU: No such file or directory (os error 2)", false},
    };
    for (const auto& c : cases) {
        EngineRoot e;
        e.add_fake(c.mode, false);
        if (c.mode.empty()) fs::remove(e.dir / "engines/fake/fake-engine");
        auto paths = resolve_app_paths(e.env);
        const fs::path tmp = e.dir / "tmp";
        if (c.has_tmp) fs::create_directories(tmp);
        test::LogCapture logs;
        // Only the probe that never exits is meant to meet the limit; the
        // others end by themselves and get room for a busy machine.
        const auto limit = c.mode == "hang=1" ? std::chrono::milliseconds(300) : std::chrono::milliseconds(30000);
        auto r = list_gpus(*paths, c.engine, tmp, limit);
        // The probe's folder goes, also when the probe fails or is stopped.
        if (c.has_tmp)
            EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
        else
            EXPECT_TRUE(test::has_line(logs, "vexlar_lib::engine::gpu", "ERROR",
                                       "[gpu] 启动引擎以枚举 GPU 失败：No such file or directory (os error 2)"))
                << logs.text();
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << " " << r.error();
            EXPECT_TRUE(r->gpus.empty());
            EXPECT_NE(logs.text().find("[WARN] [gpu] 引擎 fake 未枚举到任何 GPU 设备（可能缺少 Vulkan 驱动）"),
                      std::string::npos);
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
        }
    }
}

// The program's end does not wait out the probe's limit: the probe is told,
// stops its engine and removes its folder at once.
TEST(GpuProbe, StopsItsEngineWhenTheProgramEnds) {
    EngineRoot e;
    e.add_fake("argv=1\nhang=1", false);
    auto paths = resolve_app_paths(e.env);
    ASSERT_TRUE(paths.ok());
    const fs::path tmp = e.dir / "tmp";
    fs::create_directories(tmp);
    std::atomic<bool> ending = false;
    auto probe = std::async(std::launch::async, [&] {
        return list_gpus(*paths, "fake", tmp, kGpuProbeLimit, [&] { return ending.load(); });
    });
    for (int i = 0; i < 1000 && !fs::exists(e.dir / "engines/fake/argv.txt"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(e.dir / "engines/fake/argv.txt")) << "the probe's engine never started";
    ending = true;
    ASSERT_EQ(probe.wait_for(10s), std::future_status::ready) << "the probe waited for its limit";
    auto r = probe.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "枚举 GPU 已停止: 程序正在退出");
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(EngineRun, PathsWithANulByteAreRefusedBeforeAnythingHappens) {
    EngineRoot e;
    e.add_fake("output=copy\nhang=1", false);
    write_rgba_source(e.dir / "src.png");
    write_file(e.dir / "victim.txt", "keep me");
    ProcessRequest out_nul = e.request();
    out_nul.outputPath = (e.dir / "victim.txt").string() + std::string("\0.png", 5);
    ProcessRequest in_nul = e.request();
    in_nul.inputPath = (e.dir / "src.png").string() + std::string("\0x", 2);
    for (const ProcessRequest& r : {out_nul, in_nul}) {
        auto res = run_engine(e.state, e.env, r, kRunLimit, 20ms);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error(), "file name contained an unexpected NUL byte");
        EXPECT_FALSE(e.state.engine_pid().has_value());
    }
    EXPECT_EQ(read_file(e.dir / "victim.txt"), "keep me");
}
