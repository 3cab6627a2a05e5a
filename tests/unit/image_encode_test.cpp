// The writers: the parallel PNG writer must produce valid PNGs (checked by
// decoding them with libspng) with only the chunks we mean to write.
#include <gtest/gtest.h>

#include <zlib.h>

#include <set>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "image_helpers.h"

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
