// The real engines from the development engine pack, run on the machine's
// Vulkan device (lavapipe runs them on the CPU), through kavo-cmd.
#include <gtest/gtest.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/resample.h"
#include "base/json.h"
#include "support/kavo_cmd.h"

using namespace kavo;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh root with the engine pack linked in as its engines folder, and is skipped
// when no Vulkan device is listed.
class RealEngines : public ::testing::Test {
protected:
    test::CmdRoot program{false};
    const fs::path& root_path() const { return program.dir.path(); }

    void SetUp() override {
        // A missing pack fails SetUp instead of skipping, so a machine without the fetched engines
        // does not pass silently.
        const fs::path pack = KAVO_ENGINE_PACK_DIR;
        ASSERT_TRUE(fs::exists(pack / "waifu2x/waifu2x-ncnn-vulkan") &&
                    fs::exists(pack / "realesrgan/realesrgan-ncnn-vulkan"))
            << "the engine pack is missing: run scripts/fetch-engines " << pack;
        // The whole engines folder is one link to the pack, so a test that changes engine files
        // must first replace this link.
        fs::create_directory_symlink(pack, program.dir / "engines");
        // An empty gpus list means no device; GTEST_SKIP in SetUp skips the test body as well.
        auto gpus = cmd("engine_list_gpus", R"({"engineId":"waifu2x"})");
        if (gpus.find("\"gpus\":[]") != std::string::npos)
            GTEST_SKIP() << "no Vulkan device on this machine (install mesa-vulkan-drivers): " << gpus;
    }

    // Every command must exit 0; only the output text is returned, and callers find success or
    // error in it.
    std::string cmd(const std::string& name, const std::string& args = "{}") {
        auto r = program.cmd(name, args);
        EXPECT_EQ(r.exit_code, 0);
        return r.out;
    }

    // A 24×20 picture with soft, varied transparency.
    fs::path write_source() {
        // Columns x < 4 are fully transparent; the others get alpha (x*11 + y*7) mod 256, e.g.
        // x=23, y=19 gives 253+133 = 386, mod 256 = 130; red falls from 200 to 62 and never wraps.
        const uint32_t w = 24, h = 20;
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = static_cast<uint8_t>(200 - x * 6);
                p[1] = static_cast<uint8_t>(y * 12);
                p[2] = static_cast<uint8_t>((x * y) % 256);
                p[3] = static_cast<uint8_t>(x < 4 ? 0 : (x * 11 + y * 7) % 256);
            }
        auto png = image::encode_png(px.data(), w, h, 4, image::PngPreset::Fast);
        EXPECT_TRUE(png.ok());
        // The name holds a space, so the run passes a path with a space in it.
        test::write_file(program.dir / "in put.png", *png);
        return program.dir / "in put.png";
    }

    // With `names_taken`, files of the user's already sit at both temporary
    // names, so the engine works on the run's own unique names instead.
    void upscale_and_check(const std::string& engine, const std::string& model, bool names_taken = false) {
        const fs::path src = write_source();
        const fs::path out = program.dir / "cache" / ("result-" + engine + ".png");
        const fs::path taken_in = program.dir / "cache" / ("result-" + engine + ".rgb-in.png");
        const fs::path taken_out = program.dir / "cache" / ("result-" + engine + ".rgb-out.png");
        if (names_taken) {
            fs::create_directories(out.parent_path());
            test::write_file(taken_in, "the user's own file");
            test::write_file(taken_out, "another file of the user's");
        }
        std::string req = R"({"req":{"engineId":")" + engine + R"(","modelId":")" + model +
                          R"(","scale":2,"denoise":0,"inputPath":")" + src.string() + R"(","outputPath":")" +
                          out.string() + R"(","outputFormat":"png"}})";
        const std::string answer = cmd("engine_run", req);
        // rfind(..., 0) == 0 checks that the answer starts with the success prefix and the exact
        // output path.
        ASSERT_EQ(answer.rfind(R"({"ok":{"success":true,"cancelled":false,"outputPath":")" + out.string() + "\"", 0),
                  0u)
            << answer;
        // The source is decoded as RGBA8, so its alpha is every fourth byte; the result must
        // already be 8-bit RGBA.
        auto source = image::decode_file(src, image::Want::Rgba8);
        auto result = image::decode_file(out);
        ASSERT_TRUE(source.ok() && result.ok());
        ASSERT_EQ(result->layout, image::Layout::Rgba);
        ASSERT_EQ(result->depth, image::Depth::U8);
        ASSERT_EQ(result->width, 48u);
        ASSERT_EQ(result->height, 40u);
        // The expected alpha is the source's alpha plane resized from 24×20 to 48×40 with
        // Lanczos-3 on one channel; each result alpha byte must match exactly, so the result's
        // alpha comes from this resample and not from the engine.
        std::vector<uint8_t> plane(24 * 20), expected(48 * 40);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = source->pixels.data()[i * 4 + 3];
        image::lanczos3_resample(plane.data(), 24, 20, expected.data(), 48, 40, 1, 48);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(result->pixels.data()[i * 4 + 3], expected[i]) << "alpha at " << i;
        if (names_taken) {
            EXPECT_EQ(test::read_file(taken_in), "the user's own file");
            EXPECT_EQ(test::read_file(taken_out), "another file of the user's");
            // Nothing else of this run is left: no temporaries of its own.
            size_t ours = 0;
            // Every name in the cache starts with "result-"; files left by the earlier engine in
            // the same test pass this check but are not counted below.
            for (const auto& f : fs::directory_iterator(out.parent_path())) {
                const std::string name = f.path().filename().string();
                EXPECT_EQ(name.rfind("result-", 0), 0u) << name;
                ours += name.rfind("result-" + engine + ".", 0) == 0;
            }
            // Three: the output and the two user files, so none of the run's own temporaries
            // remain.
            EXPECT_EQ(ours, 3u);
        } else {
            // Without user files at those names, the run's temporaries are gone afterwards.
            EXPECT_FALSE(fs::exists(taken_in));
            EXPECT_FALSE(fs::exists(taken_out));
        }
    }
};

}  // namespace

TEST_F(RealEngines, Waifu2xKeepsTransparency) { upscale_and_check("waifu2x", "cunet"); }

TEST_F(RealEngines, RealEsrganKeepsTransparency) { upscale_and_check("realesrgan", "realesr-animevideov3"); }

TEST_F(RealEngines, BothEnginesWorkBesideFilesAtTheTemporaryNames) {
    upscale_and_check("waifu2x", "cunet", true);
    upscale_and_check("realesrgan", "realesr-animevideov3", true);
}

// Device 0 is listed first, and the answer ends with supportsCpu true.
TEST_F(RealEngines, GpuListShowsTheVulkanDevice) {
    const std::string answer = cmd("engine_list_gpus", R"({"engineId":"waifu2x"})");
    EXPECT_NE(answer.find(R"({"ok":{"gpus":[{"id":"0","name":")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("supportsCpu":true}})"), std::string::npos) << answer;
}

TEST_F(RealEngines, SelfCheckReportsWhatThePackLacks) {
    // The pack carries two of the three built-in waifu2x models.
    EXPECT_EQ(cmd("system_self_check"), R"({"ok":{"ok":false,"missing":[")" + root_path().string() +
                                            R"(/engines/waifu2x/models/models-upconv_7_photo"]}})" + "\n");
}

// An empty or garbage .param leaves the engine's network empty: it still
// writes a black picture and exits 0, which is no result.
TEST_F(RealEngines, AModelThatDoesNotLoadGivesNoResult) {
    // The pack's files are linked one by one; the broken .param is this
    // root's own file in place of its link.
    const fs::path engines = program.dir / "engines";
    // Removing the link removes only the link, not the pack it points to.
    fs::remove(engines);
    const fs::path pack = KAVO_ENGINE_PACK_DIR;
    fs::create_directory(engines);
    // A folder is visited before its contents, so its copy exists before links are made inside it.
    for (const auto& e : fs::recursive_directory_iterator(pack)) {
        const fs::path here = engines / fs::relative(e.path(), pack);
        if (e.is_directory()) fs::create_directories(here);
        else fs::create_symlink(e.path(), here);
    }
    const fs::path src = write_source();
    struct Case {
        std::string engine, model;
        fs::path param;
    } cases[] = {
        {"waifu2x", "cunet", engines / "waifu2x/models/models-cunet/noise0_scale2.0x_model.param"},
        {"realesrgan", "realesr-animevideov3", engines / "realesrgan/models/realesr-animevideov3-x2.param"},
    };
    for (const auto& c : cases) {
        for (const std::string content : {"", "not a model \x01\x02\xFF\n7767517\n"}) {
            // The link is removed first: writing through it would change the pack's own file for
            // every other root.
            fs::remove(c.param);
            test::write_file(c.param, content);
            const fs::path out = program.dir / "cache" / ("result-" + c.engine + ".png");
            const std::string answer =
                cmd("engine_run", R"({"req":{"engineId":")" + c.engine + R"(","modelId":")" + c.model +
                                      R"(","scale":2,"denoise":0,"inputPath":")" + src.string() +
                                      R"(","outputPath":")" + out.string() + R"(","outputFormat":"png"}})");
            const std::string what = c.engine + (content.empty() ? ", empty .param: " : ", garbage .param: ") + answer;
            // Both an empty and a garbage .param must give a failed run with no output path and
            // the error code MODEL_NOT_FOUND.
            EXPECT_EQ(answer.rfind(R"({"ok":{"success":false,"cancelled":false,"outputPath":null,)", 0), 0u) << what;
            EXPECT_NE(answer.find(R"("errorCode":"MODEL_NOT_FOUND")"), std::string::npos) << what;
            // Nothing of the run is left: no black result, no temporaries.
            EXPECT_TRUE(fs::is_empty(out.parent_path())) << what;
        }
    }
}
