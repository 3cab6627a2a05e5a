// Alpha split and restore around a stand-in engine: the RGB copy, the
// temporaries, the resampled alpha plane and every failure with its log line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/resample.h"
#include "engine/alpha.h"
#include "image_helpers.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
using ti::operator""_b;
using kavo::test::LogCapture;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace kavo::test {
std::vector<uint8_t> reference_lanczos3(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh);
}

namespace {

void write_png(const fs::path& p, const std::string& px, uint32_t w, uint32_t h, int ch) {
    write_file(p, *encode_png(reinterpret_cast<const uint8_t*>(px.data()), w, h, ch, PngPreset::Fast));
}

// The stand-in engine: reads the RGB copy and writes it enlarged `scale`
// times by pixel repetition, as an RGB PNG.
std::string run_engine(const engine::AlphaJob& job, uint32_t scale) {
    auto in = decode_file(job.rgbIn);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in->layout, Layout::Rgb);
    const uint32_t w = in->width * scale, h = in->height * scale;
    std::string out(static_cast<size_t>(w) * h * 3, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<char>(in->pixels.data()[((y / scale) * in->width + x / scale) * 3 + c]);
    write_png(job.rgbOut, out, w, h, 3);
    return out;
}

// What a folder holds: each name with its content, or the target of a link
// (links are never followed).
std::map<std::string, std::string> folder_state(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        out[name] = e.is_symlink()     ? "link to " + fs::read_symlink(e.path()).string()
                    : e.is_directory() ? "folder"
                                       : read_file(e.path());
    }
    return out;
}

// An engine that writes its result a row at a time, as the real ones do,
// so the test itself never holds a picture larger than the decode
// allowance: 8-bit RGB, every row filtered with "none".
void write_png_by_rows(const fs::path& p, uint32_t w, uint32_t h,
                       const std::function<void(uint32_t y, uint8_t* row)>& row_at) {
    std::ofstream file(p, std::ios::binary);
    auto put = [&](const char* type, const std::string& data) {
        std::string chunk;
        ti::png_chunk(chunk, type, data);
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    };
    file.write("\x89PNG\r\n\x1a\n", 8);
    put("IHDR", ti::ihdr(w, h, 2, 8));
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<uint8_t> row(size_t(w) * 3 + 1), buf(1 << 20);
    for (uint32_t y = 0; y < h; ++y) {
        row[0] = 0;
        row_at(y, row.data() + 1);
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&z, flush);
            if (z.avail_out < buf.size())
                put("IDAT", std::string(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    put("IEND", "");
}

bool has_line(const LogCapture& log, const std::string& text) {
    for (const auto& l : log.lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(AlphaTemporaries, NamesBesideTheOutput) {
    struct Case {
        std::string output;
        std::string in, out;
    };
    const Case cases[] = {
        {"/c/result-261012-083005.png", "/c/result-261012-083005.rgb-in.png", "/c/result-261012-083005.rgb-out.png"},
        {"/c/a.b.png", "/c/a.b.rgb-in.png", "/c/a.b.rgb-out.png"},
        {"result.png", "./result.rgb-in.png", "./result.rgb-out.png"},
        {"/c/noext", "/c/noext.rgb-in.png", "/c/noext.rgb-out.png"},
        {"/c/\xff\xfe.png", "/c/tmp.rgb-in.png", "/c/tmp.rgb-out.png"},
        {"/c/..", "/c/tmp.rgb-in.png", "/c/tmp.rgb-out.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto [in, out] = engine::alpha_temp_paths(c.output);
        EXPECT_EQ(in.string(), c.in);
        EXPECT_EQ(out.string(), c.out);
    }
}

// Files that already sit where the temporaries would go, and output names
// too long to add a suffix to: the run works beside them with names of its
// own, and the folder ends up holding what it held plus the result.
TEST(AlphaTemporaries, NeverTouchFilesAlreadyThere) {
    struct Case {
        const char* name;
        std::string output_name;
        std::function<void(const fs::path& folder, const fs::path& victim)> plant;
        bool described_in, described_out;  // the described names are used
    };
    const auto user_file = [](const fs::path& p) { write_file(p, "the user's own " + p.filename().string()); };
    const Case cases[] = {
        {"both names free", "photo.png", [](const fs::path&, const fs::path&) {}, true, true},
        {"both names taken", "photo.png",
         [&](const fs::path& d, const fs::path&) {
             user_file(d / "photo.rgb-in.png");
             user_file(d / "photo.rgb-out.png");
         },
         false, false},
        {"only the engine's name taken", "photo.png",
         [&](const fs::path& d, const fs::path&) { user_file(d / "photo.rgb-out.png"); }, true, false},
        {"links planted at both names", "photo.png",
         [](const fs::path& d, const fs::path& victim) {
             fs::create_symlink(victim, d / "photo.rgb-in.png");
             fs::create_symlink(d / "nowhere.png", d / "photo.rgb-out.png");
         },
         false, false},
        {"a folder at the copy's name", "photo.png",
         [](const fs::path& d, const fs::path&) { fs::create_directory(d / "photo.rgb-in.png"); }, false, true},
        // 255 bytes with ".rgb-in.png", one too many with ".rgb-out.png".
        {"an output name of 248 characters", std::string(244, 'n') + ".png",
         [](const fs::path&, const fs::path&) {}, true, false},
        {"an output name of 255 characters", std::string(251, 'n') + ".png",
         [](const fs::path&, const fs::path&) {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const uint32_t w = 9, h = 7;
        write_file(dir / "src.png", ti::png(w, h, 6, 8, ti::pattern(w, h, 4, 3)));
        write_file(dir / "victim.png", "must stay as it is");
        const fs::path folder = dir / "out";
        fs::create_directories(folder);
        c.plant(folder, dir / "victim.png");
        const auto before = folder_state(folder);
        const fs::path output = folder / c.output_name;

        auto job = engine::prepare_alpha(dir / "src.png", output);
        ASSERT_TRUE(job.ok()) << job.error();
        const std::string stem = fs::path(c.output_name).stem().string();
        EXPECT_EQ(job->rgbIn == folder / (stem + ".rgb-in.png"), c.described_in) << job->rgbIn;
        EXPECT_EQ(job->rgbOut == folder / (stem + ".rgb-out.png"), c.described_out) << job->rgbOut;
        for (const fs::path& p : {job->rgbIn, job->rgbOut}) {
            EXPECT_EQ(p.parent_path(), folder);
            EXPECT_EQ(p.extension(), ".png");
            EXPECT_FALSE(before.count(p.filename().string())) << p;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
        }
        // The engine's name is held by an empty file of the run's own until
        // the engine writes over it.
        std::error_code ec;
        EXPECT_EQ(fs::file_size(job->rgbOut, ec), 0u);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(decode_file(job->rgbIn)->layout, Layout::Rgb);

        run_engine(*job, 2);
        ASSERT_TRUE(engine::restore_alpha(*job, dir / "src.png").ok());
        auto final_img = decode_file(output);
        ASSERT_TRUE(final_img.ok()) << final_img.error();
        EXPECT_EQ(final_img->width, 2 * w);

        auto after = folder_state(folder);
        EXPECT_TRUE(after.erase(c.output_name));
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(dir / "victim.png"), "must stay as it is");
    }
}

// A transparent picture through prepare, a copying engine and restore: the
// colour is the engine's, the alpha plane is the source's resampled by
// Lanczos3 exactly as the reference computes it.
TEST(AlphaRoundTrip, TransparentSourceKeepsItsAlpha) {
    struct Case {
        const char* name;
        int colour_type;  // 6 RGBA, 4 grey + alpha
        uint32_t scale;
    };
    const Case cases[] = {{"rgba 2x", 6, 2}, {"rgba 3x", 6, 3}, {"rgba 1x copies the plane", 6, 1},
                          {"grey alpha 4x", 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture log;
        const uint32_t w = 23, h = 17;
        const int ch = c.colour_type == 6 ? 4 : 2;
        const std::string src_px = ti::pattern(w, h, ch, 7);
        write_file(dir / "src.png", ti::png(w, h, c.colour_type, 8, src_px));
        const fs::path output = dir / "out" / "result.png";
        fs::create_directories(output.parent_path());

        auto job = engine::prepare_alpha(dir / "src.png", output);
        ASSERT_TRUE(job.ok()) << job.error();
        EXPECT_TRUE(job->hasAlpha);
        EXPECT_EQ(job->rgbIn, dir / "out" / "result.rgb-in.png");
        EXPECT_EQ(job->rgbOut, dir / "out" / "result.rgb-out.png");
        EXPECT_EQ(job->finalOutput, output);
        EXPECT_TRUE(has_line(log, "[vexlar_lib::engine::alpha][DEBUG] [alpha] 准备 RGB 预处理：" + (dir / "src.png").string()));

        // The RGB copy: grey spread to three channels, alpha dropped, colour
        // under transparent pixels kept.
        auto copy = decode_file(job->rgbIn);
        ASSERT_TRUE(copy.ok());
        EXPECT_EQ(copy->layout, Layout::Rgb);
        std::vector<uint8_t> alpha(w * h);
        for (size_t i = 0; i < alpha.size(); ++i) {
            alpha[i] = static_cast<uint8_t>(src_px[i * ch + ch - 1]);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(copy->pixels.data()[i * 3 + k], static_cast<uint8_t>(src_px[i * ch + (ch == 4 ? k : 0)]));
        }

        const std::string engine_rgb = run_engine(*job, c.scale);
        ASSERT_TRUE(engine::restore_alpha(*job, dir / "src.png").ok());

        auto final_img = decode_file(output);
        ASSERT_TRUE(final_img.ok());
        ASSERT_EQ(final_img->layout, Layout::Rgba);
        const uint32_t dw = w * c.scale, dh = h * c.scale;
        ASSERT_EQ(final_img->width, dw);
        const auto expected_alpha =
            c.scale == 1 ? alpha : kavo::test::reference_lanczos3(alpha, w, h, dw, dh);
        size_t colour_mismatch = 0, alpha_mismatch = 0;
        for (size_t i = 0; i < size_t(dw) * dh; ++i) {
            for (int k = 0; k < 3; ++k)
                colour_mismatch += final_img->pixels.data()[i * 4 + k] != static_cast<uint8_t>(engine_rgb[i * 3 + k]);
            alpha_mismatch += final_img->pixels.data()[i * 4 + 3] != expected_alpha[i];
        }
        EXPECT_EQ(colour_mismatch, 0u);
        EXPECT_EQ(alpha_mismatch, 0u);
        EXPECT_FALSE(fs::exists(job->rgbIn));
        EXPECT_FALSE(fs::exists(job->rgbOut));
    }
}

// A 4x result whose RGB form alone is larger than the decode allowance
// (13600 x 13200) is still restored: nothing of it is held whole.
TEST(AlphaRoundTrip, ResultLargerThanTheDecodeAllowance) {
    TempDir dir;
    const uint32_t w = 3400, h = 3300, dw = 4 * w, dh = 4 * h;
    ASSERT_FALSE(check_decode_limit(dw, dh, 3).ok());
    std::string src(size_t(w) * h * 4, '\0');
    std::vector<uint8_t> alpha(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            src[i * 4] = static_cast<char>(x);
            alpha[i] = static_cast<uint8_t>(x % 400 < 40 ? 0 : (x * 7 + y * 3) % 256);
            src[i * 4 + 3] = static_cast<char>(alpha[i]);
        }
    write_png(dir / "src.png", src, w, h, 4);
    src = {};
    const fs::path output = dir / "result.png";
    auto job = engine::prepare_alpha(dir / "src.png", output);
    ASSERT_TRUE(job.ok()) << job.error();
    // The engine's colour: one shade per row.
    auto shade = [](uint32_t y) {
        return std::array<uint8_t, 3>{uint8_t(y % 251), uint8_t(y * 7 % 253), uint8_t(y / 256)};
    };
    write_png_by_rows(job->rgbOut, dw, dh, [&](uint32_t y, uint8_t* row) {
        const auto c = shade(y);
        for (uint32_t x = 0; x < dw; ++x) std::memcpy(row + size_t(x) * 3, c.data(), 3);
    });
    auto st = engine::restore_alpha(*job, dir / "src.png");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_FALSE(fs::exists(job->rgbIn));
    EXPECT_FALSE(fs::exists(job->rgbOut));

    std::vector<uint8_t> expected(size_t(dw) * dh);
    lanczos3_resample(alpha.data(), w, h, expected.data(), dw, dh, 1, dw);
    auto out = RowReader::open(output, Want::Rgba8, RowLimit::Band);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->has_alpha());
    ASSERT_EQ(out->width(), dw);
    ASSERT_EQ(out->height(), dh);
    std::vector<uint8_t> row(size_t(dw) * 4);
    size_t colour_mismatch = 0, alpha_mismatch = 0;
    for (uint32_t y = 0; y < dh; ++y) {
        ASSERT_TRUE(out->read(row.data(), 1).ok()) << y;
        const auto c = shade(y);
        const uint8_t* a = expected.data() + size_t(y) * dw;
        for (uint32_t x = 0; x < dw; ++x) {
            colour_mismatch += std::memcmp(&row[size_t(x) * 4], c.data(), 3) != 0;
            alpha_mismatch += row[size_t(x) * 4 + 3] != a[x];
        }
    }
    EXPECT_EQ(colour_mismatch, 0u);
    EXPECT_EQ(alpha_mismatch, 0u);
}

// Final paths whose extension chooses another writer get the whole picture
// at once; their pixels are the same as a PNG's.
TEST(AlphaRoundTrip, FinalOutputsInOtherLosslessFormats) {
    TempDir dir;
    const uint32_t w = 13, h = 9;
    const std::string src_px = ti::pattern(w, h, 4, 5);
    write_file(dir / "src.png", ti::png(w, h, 6, 8, src_px));
    std::vector<uint8_t> alpha(size_t(w) * h);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(src_px[i * 4 + 3]);
    const auto expected_alpha = kavo::test::reference_lanczos3(alpha, w, h, 3 * w, 3 * h);
    for (const char* name : {"r.webp", "r.bmp"}) {
        SCOPED_TRACE(name);
        auto job = engine::prepare_alpha(dir / "src.png", dir / name);
        ASSERT_TRUE(job.ok()) << job.error();
        const std::string rgb = run_engine(*job, 3);
        ASSERT_TRUE(engine::restore_alpha(*job, dir / "src.png").ok());
        auto out = decode_file(dir / name, Want::Rgba8);
        ASSERT_TRUE(out.ok()) << out.error();
        ASSERT_EQ(out->width, 3 * w);
        ASSERT_EQ(out->height, 3 * h);
        size_t mismatch = 0;
        for (size_t i = 0; i < expected_alpha.size(); ++i) {
            mismatch += std::memcmp(out->pixels.data() + i * 4, rgb.data() + i * 3, 3) != 0;
            mismatch += out->pixels.data()[i * 4 + 3] != expected_alpha[i];
        }
        EXPECT_EQ(mismatch, 0u);
        EXPECT_FALSE(fs::exists(job->rgbIn));
        EXPECT_FALSE(fs::exists(job->rgbOut));
    }
}

TEST(AlphaRoundTrip, SourcesWithoutAlphaStayRgb) {
    TempDir dir;
    const std::string px = ti::pattern(8, 5, 3);
    write_png(dir / "rgb.png", px, 8, 5, 3);
    write_file(dir / "photo.jpg", *encode_jpeg(reinterpret_cast<const uint8_t*>(px.data()), 8, 5, 90));
    // An opaque RGBA source still counts as having alpha.
    write_file(dir / "opaque.png", ti::png(8, 5, 6, 8, std::string(8 * 5 * 4, '\xff')));
    struct Case {
        const char* src;
        bool alpha;
    };
    for (const Case c : {Case{"rgb.png", false}, Case{"photo.jpg", false}, Case{"opaque.png", true}}) {
        SCOPED_TRACE(c.src);
        auto job = engine::prepare_alpha(dir / c.src, dir / "r.png");
        ASSERT_TRUE(job.ok()) << job.error();
        EXPECT_EQ(job->hasAlpha, c.alpha);
        EXPECT_EQ(decode_file(job->rgbIn)->layout, Layout::Rgb);
        const std::string rgb = run_engine(*job, 2);
        ASSERT_TRUE(engine::restore_alpha(*job, dir / c.src).ok());
        auto out = decode_file(dir / "r.png");
        ASSERT_TRUE(out.ok());
        if (c.alpha) {
            ASSERT_EQ(out->layout, Layout::Rgba);
            for (size_t i = 0; i < rgb.size() / 3; ++i) ASSERT_EQ(out->pixels.data()[i * 4 + 3], 255);
        } else {
            EXPECT_EQ(out->layout, Layout::Rgb);
            EXPECT_TRUE(ti::bytes_of(*out) == rgb);
        }
    }
}

TEST(AlphaFailures, MessagesAndLogLines) {
    TempDir dir;
    write_file(dir / "src.png", ti::png(2, 2, 6, 8, ti::pattern(2, 2, 4)));
    write_file(dir / "rgb.png", ti::png(2, 2, 2, 8, ti::pattern(2, 2, 3)));
    write_file(dir / "blocker", "a file where a folder should be");
    const std::string enoent = "No such file or directory (os error 2)";
    {
        LogCapture log;
        auto job = engine::prepare_alpha(dir / "missing.png", dir / "r.png");
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error(), "读取图片失败: " + enoent);
        EXPECT_TRUE(has_line(log, "[ERROR] [alpha] 读取图片失败：" + enoent));
    }
    {
        LogCapture log;
        auto job = engine::prepare_alpha(dir / "src.png", dir / "blocker" / "r.png");
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error(), "写入临时 RGB 失败: Not a directory (os error 20)");
        EXPECT_TRUE(has_line(log, "[ERROR] [alpha] 写入临时 RGB 失败：Not a directory (os error 20)"));
    }
    {
        // The engine exited with 0 but wrote nothing.
        LogCapture log;
        auto job = engine::prepare_alpha(dir / "src.png", dir / "a.png");
        ASSERT_TRUE(job.ok());
        auto st = engine::restore_alpha(*job, dir / "src.png");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "读取引擎输出失败: " + enoent);
        EXPECT_TRUE(has_line(log, "[ERROR] [alpha] 读取引擎输出失败：" + enoent));
        EXPECT_TRUE(fs::exists(job->rgbIn));
    }
    {
        // The source vanished during the run: no log line, temporaries stay.
        write_file(dir / "gone.png", read_file(dir / "src.png"));
        auto job = engine::prepare_alpha(dir / "gone.png", dir / "b.png");
        ASSERT_TRUE(job.ok());
        run_engine(*job, 2);
        fs::remove(dir / "gone.png");
        LogCapture log;
        auto st = engine::restore_alpha(*job, dir / "gone.png");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "重读原图失败: " + enoent);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(fs::exists(job->rgbIn));
        EXPECT_TRUE(fs::exists(job->rgbOut));
    }
    {
        // The source's image data ends part way: the names taken for the
        // run are given back.
        const std::string whole = ti::png(40, 300, 6, 8, ti::pattern(40, 300, 4));
        fs::create_directories(dir / "cut");
        write_file(dir / "cut" / "src.png", whole.substr(0, whole.size() / 2));
        LogCapture log;
        auto job = engine::prepare_alpha(dir / "cut" / "src.png", dir / "cut" / "r.png");
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error().rfind("读取图片失败: PNG: ", 0), 0u) << job.error();
        EXPECT_TRUE(has_line(log, "[ERROR] [alpha] 读取图片失败：PNG: "));
        EXPECT_EQ(folder_state(dir / "cut").size(), 1u);
    }
    {
        // The engine's result ends part way: the final output that was
        // already there stays as it was, and no partial file is left.
        fs::create_directories(dir / "part");
        auto job = engine::prepare_alpha(dir / "src.png", dir / "part" / "r.png");
        ASSERT_TRUE(job.ok());
        const std::string result = ti::png(300, 400, 2, 8, ti::pattern(300, 400, 3));
        write_file(job->rgbOut, result.substr(0, result.size() / 2));
        write_file(dir / "part" / "r.png", "an earlier result");
        const auto before = folder_state(dir / "part");
        LogCapture log;
        auto st = engine::restore_alpha(*job, dir / "src.png");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().rfind("读取引擎输出失败: PNG: ", 0), 0u) << st.error();
        EXPECT_TRUE(has_line(log, "[ERROR] [alpha] 读取引擎输出失败：PNG: "));
        EXPECT_EQ(folder_state(dir / "part"), before);
    }
    for (bool alpha : {true, false}) {
        // The final output cannot be written: a folder stands in its place.
        SCOPED_TRACE(alpha);
        const fs::path src = dir / (alpha ? "src.png" : "rgb.png");
        const fs::path out = dir / (alpha ? "final-a.png" : "final-b.png");
        auto job = engine::prepare_alpha(src, out);
        ASSERT_TRUE(job.ok());
        run_engine(*job, 1);
        fs::create_directories(out);
        LogCapture log;
        auto st = engine::restore_alpha(*job, src);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "写入最终结果失败: Is a directory (os error 21)");
        EXPECT_TRUE(has_line(log, alpha ? "[ERROR] [alpha] 写入最终结果（含 alpha）失败：Is a directory (os error 21)"
                                        : "[ERROR] [alpha] 写入最终结果失败：Is a directory (os error 21)"));
    }
}

// The program's end does not wait for a large restore: asked between strips,
// the restore stops there, without a log line, and the final name keeps what
// it held (no half-written picture beside it). The temporaries stay for the
// run to remove.
TEST(AlphaRestore, StopsBetweenStripsWhenTheProgramEnds) {
    TempDir dir;
    write_file(dir / "src.png", ti::png(300, 400, 6, 8, ti::pattern(300, 400, 4)));
    fs::create_directories(dir / "out");
    auto job = engine::prepare_alpha(dir / "src.png", dir / "out" / "r.png");
    ASSERT_TRUE(job.ok()) << job.error();
    run_engine(*job, 2);  // 800 rows: many strips
    write_file(dir / "out" / "r.png", "an earlier result");
    const auto before = folder_state(dir / "out");
    int asked = 0;
    LogCapture log;
    auto st = engine::restore_alpha(*job, dir / "src.png", [&] { return ++asked >= 3; });
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(folder_state(dir / "out"), before);
    // Not ending: the same job restores in full.
    ASSERT_TRUE(engine::restore_alpha(*job, dir / "src.png", [] { return false; }).ok());
    EXPECT_EQ(decode_file(dir / "out" / "r.png")->height, 800u);
}

// The split stops as the restore does: asked while the source is opened
// and before each strip of its copy, it stops at the first ask told so,
// without an error line, and gives back both names it took.
TEST(AlphaSplit, StopsBetweenStripsWhenTheProgramEnds) {
    TempDir dir;
    write_file(dir / "src.png", ti::png(300, 800, 6, 8, ti::pattern(300, 800, 4)));  // many strips
    fs::create_directories(dir / "out");
    for (int stop_at : {1, 2, 4}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        LogCapture log;
        auto job = engine::prepare_alpha(dir / "src.png", dir / "out" / "r.png", [&] { return ++asked >= stop_at; });
        EXPECT_FALSE(job.ok());
        EXPECT_EQ(asked, stop_at);
        EXPECT_FALSE(has_line(log, "[ERROR]")) << log.text();
        EXPECT_EQ(folder_state(dir / "out"), (std::map<std::string, std::string>{}));
    }
    // Not ending: the same source is split in full.
    auto job = engine::prepare_alpha(dir / "src.png", dir / "out" / "r.png", [] { return false; });
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(decode_file(job->rgbIn)->height, 800u);
}
