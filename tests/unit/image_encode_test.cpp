// The writers: the parallel PNG writer must produce valid PNGs (checked by
// decoding them with libspng) with only the chunks we mean to write.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <set>

#include "core/image/encode.h"
#include "core/image/icc.h"
#include "platform/file.h"
#include "core/image/image.h"
#include "image_helpers.h"
#include "support/icc_fixtures.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;

namespace {

uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
           static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]);
}

struct Parsed {
    std::vector<std::string> types;
    std::string idat;
    int colour_type = -1;
};

Parsed parse_chunks(const std::string& png) {
    Parsed p;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (p.types.empty() || p.types.back() != type) p.types.push_back(type);
        if (type == "IDAT") p.idat += png.substr(at + 8, len);
        if (type == "IHDR") p.colour_type = static_cast<uint8_t>(png[at + 8 + 9]);
        at += 12 + len;
    }
    return p;
}

}  // namespace

TEST(PngWriter, RoundTripsThroughLibspng) {
    struct Case {
        uint32_t w, h;
        int ch;
    };
    // From one pixel to pictures split into many strips.
    const Case cases[] = {{1, 1, 3}, {1, 1, 4}, {5, 3, 3}, {3, 700, 4}, {640, 480, 3}, {1000, 900, 4}, {4000, 300, 3}};
    for (const auto& c : cases)
        for (auto preset : {PngPreset::Fast, PngPreset::Default, PngPreset::Best}) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.ch << " preset " << int(preset));
            const std::string px = ti::pattern(c.w, c.h, c.ch, c.w + c.h);
            auto png = encode_png(reinterpret_cast<const uint8_t*>(px.data()), c.w, c.h, c.ch, preset);
            ASSERT_TRUE(png.ok()) << png.error();
            auto img = decode_memory(Codec::Png, *png);
            ASSERT_TRUE(img.ok()) << img.error();
            EXPECT_EQ(img->layout, c.ch == 4 ? Layout::Rgba : Layout::Rgb);
            EXPECT_EQ(img->width, c.w);
            EXPECT_EQ(img->height, c.h);
            EXPECT_TRUE(ti::bytes_of(*img) == px);
            const Parsed p = parse_chunks(*png);
            EXPECT_EQ(p.types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
            EXPECT_EQ(p.colour_type, c.ch == 4 ? 6 : 2);
        }
}

TEST(PngWriter, PresetsAndAdaptiveFilters) {
    const uint32_t w = 300, h = 200;
    const std::string px = ti::pattern(w, h, 4);
    std::map<PngPreset, std::string> out;
    for (auto preset : {PngPreset::Fast, PngPreset::Default, PngPreset::Best}) {
        auto png = encode_png(reinterpret_cast<const uint8_t*>(px.data()), w, h, 4, preset);
        ASSERT_TRUE(png.ok());
        out[preset] = parse_chunks(*png).idat;
    }
    // The zlib header names the level class of each preset.
    EXPECT_EQ(static_cast<uint8_t>(out[PngPreset::Fast][1]), 0x01);
    EXPECT_EQ(static_cast<uint8_t>(out[PngPreset::Default][1]), 0x9C);
    EXPECT_EQ(static_cast<uint8_t>(out[PngPreset::Best][1]), 0xDA);
    EXPECT_LE(out[PngPreset::Best].size(), out[PngPreset::Fast].size());

    // Rows pick their filters one by one: this picture uses several.
    std::string raw((w * 4 + 1) * h, '\0');
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                         reinterpret_cast<const Bytef*>(out[PngPreset::Fast].data()), out[PngPreset::Fast].size()),
              Z_OK);
    std::set<int> filters;
    for (uint32_t y = 0; y < h; ++y) filters.insert(static_cast<uint8_t>(raw[y * (w * 4 + 1)]));
    EXPECT_GE(filters.size(), 2u);
    for (int f : filters) EXPECT_LE(f, 4);
}

namespace {

// write_png_rows into a file, its rows copied from `px`: `read` hands out
// the colour with the alpha bytes spoiled, `complete` puts the alpha back,
// so the file equals write_png's only when every row reached the writer
// completed. `log` records each read's rows.
Result<std::string> write_by_rows(const std::string& px, uint32_t w, uint32_t h, int ch, PngPreset preset,
                                  std::vector<std::pair<uint32_t, uint32_t>>& log, uint32_t fail_at = UINT32_MAX) {
    const size_t row_bytes = size_t(w) * ch;
    PngRows rows;
    rows.read = [&](uint32_t y0, uint32_t y1, uint8_t* dst) -> Status {
        log.emplace_back(y0, y1);
        if (y1 > fail_at) return err("the source gave out");
        std::memcpy(dst, px.data() + y0 * row_bytes, (y1 - y0) * row_bytes);
        if (ch == 4)
            for (size_t i = 3; i < (y1 - y0) * row_bytes; i += 4) dst[i] = 0x5a;
        return {};
    };
    if (ch == 4)
        rows.complete = [&](uint32_t y0, uint32_t y1, uint8_t* dst) {
            for (size_t i = 3; i < (y1 - y0) * row_bytes; i += 4) dst[i] = px[y0 * row_bytes + i];
        };
    test::TempDir dir;
    auto st = platform::write_file_atomic(dir / "out.png", [&](int fd) { return write_png_rows(fd, w, h, ch, preset, rows); });
    if (!st) return err(st.error());
    return test::read_file(dir / "out.png");
}

}  // namespace

// Rows supplied in order make the very file the whole picture makes, over
// pictures of one strip, many strips, short rows (strips that look back
// over many rows) and rows longer than the compressor's window.
TEST(PngWriter, RowsSuppliedInOrderMakeTheSameFile) {
    struct Case {
        uint32_t w, h;
        int ch;
    };
    const Case cases[] = {{1, 1, 3}, {5, 3, 4}, {3, 700, 4}, {640, 480, 3}, {1000, 900, 4}, {9000, 40, 4}, {20, 5000, 3}};
    for (const auto& c : cases)
        for (auto preset : {PngPreset::Fast, PngPreset::Best}) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.ch << " preset " << int(preset));
            const std::string px = ti::pattern(c.w, c.h, c.ch, c.w * 3 + c.h);
            std::vector<std::pair<uint32_t, uint32_t>> reads;
            auto streamed = write_by_rows(px, c.w, c.h, c.ch, preset, reads);
            ASSERT_TRUE(streamed.ok()) << streamed.error();
            auto whole = encode_png(reinterpret_cast<const uint8_t*>(px.data()), c.w, c.h, c.ch, preset);
            ASSERT_TRUE(whole.ok());
            EXPECT_TRUE(*streamed == *whole);
            // One call at a time, top to bottom, each where the last ended.
            uint32_t next = 0;
            for (auto [y0, y1] : reads) {
                EXPECT_EQ(y0, next);
                EXPECT_GT(y1, y0);
                next = y1;
            }
            EXPECT_EQ(next, c.h);
        }
}

// A profile goes out with the header as the file is written: the file is
// byte for byte the picture with the profile put in afterwards, and it
// gives back the same profile and the same pixels.
TEST(PngWriter, AProfileChunkIsWrittenRightAfterTheHeader) {
    namespace icc = kavo::test::icc;
    const uint32_t w = 300, h = 200;
    for (const std::string& profile : {icc::profile(), icc::profile("KAVO test large", "RGB ", 150000)})
        for (int ch : {3, 4}) {
            SCOPED_TRACE(::testing::Message() << profile.size() << " bytes, " << ch << " channels");
            const std::string px = ti::pattern(w, h, ch);
            const auto* data = reinterpret_cast<const uint8_t*>(px.data());
            auto chunk = iccp_chunk(profile);
            ASSERT_TRUE(chunk.ok()) << chunk.error();
            test::TempDir dir;
            auto st = platform::write_file_atomic(
                dir / "out.png", [&](int fd) { return write_png(fd, data, w, h, ch, PngPreset::Default, *chunk); });
            ASSERT_TRUE(st.ok()) << st.error();
            const std::string written = test::read_file(dir / "out.png");
            auto plain = encode_png(data, w, h, ch, PngPreset::Default);
            ASSERT_TRUE(plain.ok());
            auto added = with_icc_profile(Codec::Png, *plain, profile);
            ASSERT_TRUE(added.ok());
            EXPECT_TRUE(written == *added);
            EXPECT_EQ(icc::summary(icc::png_profile(written)), icc::summary(profile));
            auto decoded = decode_memory(Codec::Png, written);
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(ti::bytes_of(*decoded), px);
        }
}

TEST(PngWriter, AFailingRowSourceEndsTheWritingWithItsText) {
    const uint32_t w = 300, h = 2000;
    const std::string px = ti::pattern(w, h, 4);
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    auto r = write_by_rows(px, w, h, 4, PngPreset::Fast, reads, 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the source gave out");
    // Nothing is asked of the source once it has failed.
    ASSERT_FALSE(reads.empty());
    EXPECT_GT(reads.back().second, 1000u);
    for (size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_LE(reads[i].second, 1000u);
}

TEST(EncoderSettings, PresetAndQualityMapping) {
    const std::pair<uint8_t, PngPreset> presets[] = {
        {0, PngPreset::Fast}, {1, PngPreset::Default}, {2, PngPreset::Best}, {3, PngPreset::Default},
        {7, PngPreset::Default}, {255, PngPreset::Default}};
    for (auto [in, want] : presets) EXPECT_EQ(png_preset_for(in), want) << int(in);
    const std::pair<uint8_t, int> qualities[] = {{0, 1}, {1, 1}, {50, 50}, {100, 100}, {101, 100}, {255, 100}};
    for (auto [in, want] : qualities) EXPECT_EQ(jpeg_quality_for(in), want) << int(in);
}

TEST(Writers, RefuseWhatTheirFormatCannotHold) {
    const std::string px(16384 * 4, '\x7f');
    auto webp = encode_webp_lossless(reinterpret_cast<const uint8_t*>(px.data()), 16384, 1);
    ASSERT_FALSE(webp.ok());
    EXPECT_EQ(webp.error().rfind("WebP: ", 0), 0u);
    auto png = encode_png(reinterpret_cast<const uint8_t*>(px.data()), 0, 1, 4, PngPreset::Fast);
    EXPECT_FALSE(png.ok());
}
