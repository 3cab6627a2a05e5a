// Reading image files: the extension rule, the decoding allowance and the
// pixel layouts the decoders deliver.
#include <gtest/gtest.h>

#include <cstring>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "image_helpers.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
using ti::operator""_b;

namespace {

// The refusal for a path without a usable extension, as opposed to a known but unsupported format.
constexpr std::string_view kUndetermined = "The image format could not be determined";

}  // namespace

// Only the text after the last dot of the file name counts, compared without case: a name whose
// only dot is its first character, a dot in a directory name, a trailing dot or a space inside the
// extension all leave the format undetermined.
TEST(ImageExtension, ChoosesTheDecoderByLowerCasedExtensionOnly) {
    struct Case {
        const char* path;
        std::optional<Codec> codec;
        const char* error_part;  // a text the refusal contains
    };
    const Case cases[] = {
        {"a.png", Codec::Png, nullptr},
        {"dir/A.PNG", Codec::Png, nullptr},
        {"x.apng", Codec::Png, nullptr},
        {"a.b.png", Codec::Png, nullptr},
        {"a.jpg", Codec::Jpeg, nullptr},
        {"a.JPEG", Codec::Jpeg, nullptr},
        {"a.jfif", Codec::Jpeg, nullptr},
        {"a.WebP", Codec::Webp, nullptr},
        {"a.bmp", Codec::Bmp, nullptr},
        {"a.gif", std::nullopt, "The image format Gif is not supported"},
        {"a.TIF", std::nullopt, "The image format Tiff is not supported"},
        {"a.exr", std::nullopt, "The image format OpenExr is not supported"},
        {"a.pgm", std::nullopt, "The image format Pnm is not supported"},
        {"a.qoi", std::nullopt, "The image format Qoi is not supported"},
        {".png", std::nullopt, kUndetermined.data()},
        {"dir.png/name", std::nullopt, kUndetermined.data()},
        {"a.", std::nullopt, kUndetermined.data()},
        {"noext", std::nullopt, kUndetermined.data()},
        {"a.txt", std::nullopt, kUndetermined.data()},
        {"a.png.", std::nullopt, kUndetermined.data()},
        {"a.pn g", std::nullopt, kUndetermined.data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = codec_for_path(c.path);
        if (c.codec) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.codec);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
    // raw_extension keeps the case and tells an empty extension after a trailing dot apart from
    // none at all; a name whose only dot is its first character has none.
    EXPECT_EQ(raw_extension("a."), std::optional<std::string>(""));
    EXPECT_EQ(raw_extension(".png"), std::nullopt);
    EXPECT_EQ(raw_extension("a.b.PNG"), std::optional<std::string>("PNG"));
}

// A real PNG saved under .jpg goes to the JPEG decoder and fails with its prefix; the content
// rescues it neither for decoding nor for the header probe.
TEST(ImageExtension, ContentNeverChoosesTheDecoder) {
    test::TempDir dir;
    const std::string png = ti::png(2, 1, 2, 8, std::string(6, '\x10'));
    test::write_file(dir / "real.png", png);
    test::write_file(dir / "png-inside.jpg", png);
    EXPECT_TRUE(decode_file(dir / "real.png").ok());
    auto as_jpeg = decode_file(dir / "png-inside.jpg");
    ASSERT_FALSE(as_jpeg.ok());
    EXPECT_EQ(as_jpeg.error().rfind("JPEG:", 0), 0u) << as_jpeg.error();
    EXPECT_FALSE(read_header(dir / "png-inside.jpg").ok());
}

// The allowance is 536,870,912 bytes (2^29) for w x h x bytes per pixel, inclusive: 8192 x 16384 x
// 4 is exactly 2^29 and passes, one more row fails. Both sizes at 0xffffffff must be refused
// without the product wrapping, and zero width passes whatever the height, since the product is
// zero.
TEST(ImageLimit, ArithmeticAtTheBoundary) {
    struct Case {
        uint64_t w, h, bpp;
        bool ok;
    };
    const Case cases[] = {
        {8192, 16384, 4, true},         // exactly 536,870,912 bytes
        {8192, 16385, 4, false},        // one more row
        {134217728, 1, 4, true},        // 2^27 RGBA pixels in one row
        {134217729, 1, 4, false},
        {8192, 8192, 8, true},          // 16-bit RGBA
        {8192, 8193, 8, false},
        {536870912, 1, 1, true},
        {536870913, 1, 1, false},
        {0xffffffff, 0xffffffff, 8, false},  // would overflow 64 bits when multiplied naively
        {0xffffffff, 0xffffffff, 1, false},
        {0, 0xffffffff, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bpp);
        EXPECT_EQ(check_decode_limit(c.w, c.h, c.bpp).ok(), c.ok);
    }
}

// Headers that announce a picture at or just over the allowance, with the
// data cut off: an accepted size fails later on the data, a refused one with
// the allowance message — before any pixel buffer exists.
TEST(ImageLimit, DecodersCheckTheHeaderBeforeAllocating) {
    // refused says whether the error must be the allowance one rather than a failure on the
    // missing data.
    struct Case {
        const char* name;
        Codec codec;
        std::string bytes;
        bool refused;
    };
    // Sizes trace the allowance: grey 8 is 32768 x 16384 x 1 = 2^29; rgba16 counts 8 bytes a
    // pixel, 8192 x 8192 x 8 = 2^29; a palette PNG counts 3, so 16384 x 10923 x 3 = 536,887,296 is
    // over. The bmp cases give a negative, top-down height and are judged by its magnitude.
    const Case cases[] = {
        {"png rgba8 at the limit", Codec::Png, ti::png_truncated(8192, 16384, 6, 8), false},
        {"png rgba8 one row over", Codec::Png, ti::png_truncated(8192, 16385, 6, 8), true},
        {"png rgba16 at the limit", Codec::Png, ti::png_truncated(8192, 8192, 6, 16), false},
        {"png rgba16 one row over", Codec::Png, ti::png_truncated(8192, 8193, 6, 16), true},
        {"png grey8 at the limit", Codec::Png, ti::png_truncated(32768, 16384, 0, 8), false},
        {"png grey8 one row over", Codec::Png, ti::png_truncated(32768, 16385, 0, 8), true},
        {"png palette counts as rgb", Codec::Png, ti::png_truncated(16384, 10923, 3, 8), true},
        {"webp rgba at the limit", Codec::Webp, ti::webp_truncated(16384, 8192, true), false},
        {"webp rgba one row over", Codec::Webp, ti::webp_truncated(16384, 8193, true), true},
        {"bmp rgba at the limit", Codec::Bmp,
         ti::bmp_file(ti::dib_v5({8192, -16384, 32, 3, 0xff0000, 0xff00, 0xff, 0xff000000}), 124), false},
        {"bmp rgba one row over", Codec::Bmp,
         ti::bmp_file(ti::dib_v5({8192, -16385, 32, 3, 0xff0000, 0xff00, 0xff, 0xff000000}), 124), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every header reads even when the picture is too large; the allowance is enforced only
        // when decoding.
        ASSERT_TRUE(read_header_memory(c.codec, c.bytes).ok());
        auto r = decode_memory(c.codec, c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().find("Memory limit exceeded") != std::string::npos, c.refused) << r.error();
    }
}

// The JPEG is encoded at 8 x 8 and its frame size then rewritten, so the header claims far more
// than the bytes hold.
TEST(ImageLimit, JpegHeaderOverTheLimitIsRefused) {
    std::string rgb(8 * 8 * 3, '\x40');
    auto jpeg = encode_jpeg(reinterpret_cast<const uint8_t*>(rgb.data()), 8, 8, 80);
    ASSERT_TRUE(jpeg.ok());
    std::string bytes = *jpeg;
    // Patch the frame header to 65500 x 65500.
    const size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // 65500 is the largest size the JPEG library accepts.
    bytes[sof + 5] = bytes[sof + 7] = '\xff';
    // 0xFFDC is 65500; 65500 x 65500 x 3 is 12,870,750,000 bytes, far over the allowance, yet the
    // header still reads.
    bytes[sof + 6] = bytes[sof + 8] = '\xdc';
    auto h = read_header_memory(Codec::Jpeg, bytes);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->width, 65500u);
    auto r = decode_memory(Codec::Jpeg, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Memory limit exceeded"), std::string::npos) << r.error();
}

// Decodes each PNG in its native layout and compares every sample; 16-bit samples are read as
// native uint16 values, so 0x1234 stored big-endian as 12 34 must come out as 0x1234 in host
// order.
TEST(ImageLayout, PngLayoutsAsDecoded) {
    const std::string grey16 = "\x12\x34\xff\xff"_b;
    struct Case {
        const char* name;
        std::string file;
        Layout layout;
        Depth depth;
        std::vector<unsigned> samples;  // the decoded samples, in order
    };
    // A 1-bit grey row 0x80 holds pixels 1 and 0, scaled to 255 and 0. With tRNS on grey the pixel
    // equal to the key gets alpha 0 and the others full alpha: key 0x80 clears the second pixel,
    // key 5 in 16 bits gives sample 5 alpha 0 and 0x100 alpha 0xFFFF. A one-entry palette tRNS
    // gives entry 0 alpha 0x40, and entry 1, having none, stays 255.
    const Case cases[] = {
        {"grey 8", ti::png(2, 1, 0, 8, "\x00\x80"_b), Layout::Grey, Depth::U8, {0, 0x80}},
        {"grey 1 bit scaled to 8", ti::png(2, 1, 0, 1, "\x80"_b), Layout::Grey, Depth::U8, {255, 0}},
        {"grey 16", ti::png(2, 1, 0, 16, grey16), Layout::Grey, Depth::U16, {0x1234, 0xffff}},
        {"grey + tRNS gains alpha", ti::png(2, 1, 0, 8, "\x00\x80"_b, "", "\x00\x80"_b),
         Layout::GreyAlpha, Depth::U8, {0, 255, 0x80, 0}},
        {"grey 16 + tRNS gains alpha", ti::png(2, 1, 0, 16, "\x00\x05\x01\x00"_b, "", "\x00\x05"_b),
         Layout::GreyAlpha, Depth::U16, {5, 0, 0x100, 0xffff}},
        {"grey alpha 8", ti::png(1, 1, 4, 8, "\x10\x20"_b), Layout::GreyAlpha, Depth::U8, {0x10, 0x20}},
        {"grey alpha 16", ti::png(1, 1, 4, 16, "\x10\x00\x20\x00"_b), Layout::GreyAlpha, Depth::U16, {0x1000, 0x2000}},
        {"rgb 8", ti::png(1, 1, 2, 8, "\x01\x02\x03"_b), Layout::Rgb, Depth::U8, {1, 2, 3}},
        {"rgb 16", ti::png(1, 1, 2, 16, "\x01\x00\x02\x00\x03\x00"_b), Layout::Rgb, Depth::U16,
         {0x100, 0x200, 0x300}},
        {"rgb + tRNS gains alpha", ti::png(2, 1, 2, 8, "\x01\x02\x03\x04\x05\x06"_b, "",
                                           "\x00\x01\x00\x02\x00\x03"_b),
         Layout::Rgba, Depth::U8, {1, 2, 3, 0, 4, 5, 6, 255}},
        {"rgba 8", ti::png(1, 1, 6, 8, "\x01\x02\x03\x04"_b), Layout::Rgba, Depth::U8, {1, 2, 3, 4}},
        {"rgba 16", ti::png(1, 1, 6, 16, "\x01\x00\x02\x00\x03\x00\x04\x00"_b), Layout::Rgba,
         Depth::U16, {0x100, 0x200, 0x300, 0x400}},
        {"palette is rgb", ti::png(2, 1, 3, 8, "\x00\x01"_b, "\x0a\x0b\x0c\x0d\x0e\x0f"_b), Layout::Rgb,
         Depth::U8, {10, 11, 12, 13, 14, 15}},
        {"palette + tRNS is rgba", ti::png(2, 1, 3, 8, "\x00\x01"_b, "\x0a\x0b\x0c\x0d\x0e\x0f"_b, "\x40"_b),
         Layout::Rgba, Depth::U8, {10, 11, 12, 0x40, 13, 14, 15, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode_memory(Codec::Png, c.file);
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(img->layout, c.layout);
        EXPECT_EQ(img->depth, c.depth);
        EXPECT_EQ(img->has_alpha(), has_alpha(c.layout));
        std::vector<unsigned> got;
        // Sample count: bytes divided by one or two per sample.
        const size_t n = img->pixels.size() / bytes_per_sample(img->depth);
        for (size_t i = 0; i < n; ++i) {
            if (img->depth == Depth::U8) {
                got.push_back(img->pixels.data()[i]);
            } else {
                uint16_t v;
                // memcpy avoids an unaligned read from the byte buffer.
                std::memcpy(&v, img->pixels.data() + 2 * i, 2);
                got.push_back(v);
            }
        }
        EXPECT_EQ(got, c.samples);
        // The header probe must report the layout the decoder actually delivers, tRNS included.
        auto h = read_header_memory(Codec::Png, c.file);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h->layout, c.layout);
    }
}

TEST(ImageLayout, ConversionsTo8BitRgbAndRgba) {
    // grey 16 with alpha: values reduce by rounding, grey spreads to R, G, B.
    auto img = decode_memory(Codec::Png, ti::png(2, 1, 4, 16, "\xff\xff\x80\x80\x00\x00\x01\x00"_b));
    ASSERT_TRUE(img.ok());
    auto rgba = to_rgba8(std::move(*img));
    // Trace of the reduction: 0xFFFF gives 0xFF, 0x8080 gives 0x80, and 0x0100 is 256/257 of a
    // step, which rounds to 1 instead of truncating to 0.
    EXPECT_EQ(ti::bytes_of(rgba), "\xff\xff\xff\x80\x00\x00\x00\x01"_b);
    EXPECT_TRUE(rgba.has_alpha());
    // to_rgb8 drops the alpha samples and keeps the spread grey.
    auto rgb = to_rgb8(std::move(rgba));
    EXPECT_EQ(ti::bytes_of(rgb), "\xff\xff\xff\x00\x00\x00"_b);
    // Opaque alpha is added to RGB; asking a decoder for RGBA8 directly gives
    // the same bytes as converting afterwards.
    const std::string file = ti::png(2, 1, 0, 8, "\x05\x06"_b);
    auto direct = decode_memory(Codec::Png, file, Want::Rgba8);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(ti::bytes_of(*direct), "\x05\x05\x05\xff\x06\x06\x06\xff"_b);
    // has_alpha follows the source, not the buffer: a grey PNG delivered as RGBA8 still reports
    // none, and a WebP with alpha delivered as RGB8 below still reports it.
    EXPECT_FALSE(direct->has_alpha());
}

// JPEG is lossy, so only its layout and size are checked; lossless WebP must return the pixels
// byte for byte.
TEST(ImageLayout, JpegAndWebpLayouts) {
    const std::string rgb = ti::pattern(16, 8, 3);
    auto jpeg = encode_jpeg(reinterpret_cast<const uint8_t*>(rgb.data()), 16, 8, 95);
    ASSERT_TRUE(jpeg.ok());
    auto j = decode_memory(Codec::Jpeg, *jpeg);
    ASSERT_TRUE(j.ok()) << j.error();
    EXPECT_EQ(j->layout, Layout::Rgb);
    EXPECT_EQ(j->width, 16u);

    const std::string rgba = ti::pattern(13, 7, 4);
    auto webp = encode_webp_lossless(reinterpret_cast<const uint8_t*>(rgba.data()), 13, 7);
    ASSERT_TRUE(webp.ok()) << webp.error();
    auto w = decode_memory(Codec::Webp, *webp);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->layout, Layout::Rgba);
    EXPECT_EQ(ti::bytes_of(*w), rgba);
    auto wr = decode_memory(Codec::Webp, *webp, Want::Rgb8);
    ASSERT_TRUE(wr.ok());
    EXPECT_TRUE(wr->has_alpha());
    EXPECT_EQ(wr->layout, Layout::Rgb);
}

// Each decoder's refusal starts with its own prefix, whatever the damage.
TEST(ImageDecode, DamagedFilesFailWithTheDecodersWords) {
    const std::string good = ti::png(4, 4, 2, 8, ti::pattern(4, 4, 3));
    struct Case {
        const char* name;
        Codec codec;
        std::string bytes;
        const char* prefix;
    };
    const Case cases[] = {
        {"empty png", Codec::Png, "", "PNG:"},
        {"png cut in the data", Codec::Png, good.substr(0, good.size() - 20), "PNG:"},
        {"png with a bad signature", Codec::Png, "GIF89a" + good.substr(6), "PNG:"},
        {"empty jpeg", Codec::Jpeg, "", "JPEG:"},
        {"text as jpeg", Codec::Jpeg, "hello world", "JPEG:"},
        {"empty webp", Codec::Webp, "", "WebP:"},
        {"webp header only", Codec::Webp, ti::webp_truncated(4, 4, false), "WebP:"},
        {"empty bmp", Codec::Bmp, "", "BMP:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_memory(c.codec, c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    }
}

// The header check reads everything before the image data, so a file cut
// short there is refused by the probe for every colour type alike.
TEST(ImageDecode, PngHeaderReadsUpToTheImageData) {
    struct Case {
        const char* name;
        int colour_type;
        size_t channels;
    };
    const Case cases[] = {{"grey", 0, 1}, {"rgb", 2, 3}, {"grey alpha", 4, 2}, {"rgba", 6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = ti::png(1, 1, c.colour_type, 8, std::string(c.channels, '\x40'));
        EXPECT_TRUE(read_header_memory(Codec::Png, good).ok());
        // Only the signature and an IHDR chunk, with no IDAT or IEND after them.
        std::string cut("\x89PNG\r\n\x1a\n", 8);
        ti::png_chunk(cut, "IHDR", ti::ihdr(1, 1, c.colour_type, 8));
        EXPECT_FALSE(read_header_memory(Codec::Png, cut).ok());
        EXPECT_FALSE(decode_memory(Codec::Png, cut).ok());
    }
}

namespace {

// Filters rows with the filter type y % 5 (a plain reference encoder), so
// every filter is undone by the reader.
std::string filtered_png(uint32_t w, uint32_t h, int ch, const std::string& px, size_t idat_piece,
                         const std::string& extra_chunk_type = "", int bad_filter_row = -1) {
    // n is the bytes in one row at 8 bits, ch being 3 or 4 bytes per pixel.
    const size_t n = static_cast<size_t>(w) * ch;
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Row y gets filter y % 5, so rows 0 to 4 use none, sub, up, average and Paeth; the chosen
        // bad row carries type 5 instead, which no reader accepts, while its bytes are predicted
        // as with none.
        const int f = bad_filter_row == static_cast<int>(y) ? 5 : static_cast<int>(y % 5);
        raw.push_back(static_cast<char>(f));
        for (size_t i = 0; i < n; ++i) {
            const int x = static_cast<uint8_t>(px[y * n + i]);
            // a is the byte one pixel to the left, b the one above and c the one above-left; each
            // is 0 off the edge, as the PNG filters require.
            const int a = i >= static_cast<size_t>(ch) ? static_cast<uint8_t>(px[y * n + i - ch]) : 0;
            const int b = y ? static_cast<uint8_t>(px[(y - 1) * n + i]) : 0;
            const int c = y && i >= static_cast<size_t>(ch) ? static_cast<uint8_t>(px[(y - 1) * n + i - ch]) : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Paeth picks whichever of a, b and c lies closest to a + b - c, ties going to a, then
            // to b.
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int pred[5] = {0, a, b, (a + b) / 2, paeth};
            // Average uses floor((a + b) / 2), and the difference wraps modulo 256 when cast to
            // char.
            raw.push_back(static_cast<char>(x - pred[f % 5]));
        }
    }
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    z.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    ti::png_chunk(out, "IHDR", ti::ihdr(w, h, ch == 4 ? 6 : 2, 8));
    if (!extra_chunk_type.empty()) ti::png_chunk(out, extra_chunk_type.c_str(), "some text");
    // Cuts the zlib stream into IDAT chunks of idat_piece bytes, the last one shorter; a piece at
    // least the stream's size yields a single chunk.
    for (size_t at = 0; at < z.size(); at += idat_piece) ti::png_chunk(out, "IDAT", z.substr(at, idat_piece));
    ti::png_chunk(out, "IEND", "");
    return out;
}

}  // namespace

// 37 x 23 keeps the rows odd-sized; 7-byte pieces cut the zlib stream in awkward places while 1
// MiB keeps it whole, and the tEXt chunk before the data must be skipped.
TEST(PngReader, EveryFilterAnyChunkSplit) {
    for (int ch : {3, 4})
        for (size_t piece : {size_t{7}, size_t{100}, size_t{1} << 20}) {
            SCOPED_TRACE(::testing::Message() << ch << " channels, IDAT pieces of " << piece);
            const uint32_t w = 37, h = 23;
            const std::string px = ti::pattern(w, h, ch, 5);
            const std::string file = filtered_png(w, h, ch, px, piece, "tEXt");
            auto native = decode_memory(Codec::Png, file);
            ASSERT_TRUE(native.ok()) << native.error();
            EXPECT_EQ(ti::bytes_of(*native), px);
            // Converted while reading: RGB gains opaque alpha, RGBA loses it.
            auto other = decode_memory(Codec::Png, file, ch == 3 ? Want::Rgba8 : Want::Rgb8);
            ASSERT_TRUE(other.ok());
            const std::string conv = ti::bytes_of(*other);
            for (size_t i = 0; i < size_t(w) * h; ++i)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(conv[i * (7 - ch) + k], px[i * ch + k]);
            EXPECT_EQ(other->has_alpha(), ch == 4);
        }
}

TEST(PngReader, DamagedImageData) {
    const uint32_t w = 16, h = 16;
    const std::string px = ti::pattern(w, h, 3);
    const std::string good = filtered_png(w, h, 3, px, 50);
    // first_idat is the offset of the chunk type; the data starts 4 bytes later and, with 50-byte
    // pieces, the CRC 50 bytes after that.
    const size_t first_idat = good.find("IDAT");
    std::string bad_crc = good;
    bad_crc[first_idat + 4 + 50] ^= 0x55;  // the first IDAT chunk's CRC
    // Damaged deflate data whose chunk CRC is right.
    std::string bad_data = good;
    {
        // The flipped body is wrapped anew by png_chunk, so only the deflate stream is damaged;
        // the rest of the file resumes after the old chunk's CRC.
        std::string body = bad_data.substr(first_idat + 4, 50);
        body[5] ^= 0xff;
        body[6] ^= 0xff;
        std::string rebuilt("\x89PNG\r\n\x1a\n", 8);
        ti::png_chunk(rebuilt, "IHDR", ti::ihdr(w, h, 2, 8));
        ti::png_chunk(rebuilt, "IDAT", body);
        bad_data = rebuilt + good.substr(first_idat + 4 + 50 + 4);
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // first_idat + 30 cuts inside the first chunk's data. The last case drops everything from the
    // first IDAT's length field onwards and appends an empty IEND chunk, so only the PNG prefix is
    // required.
    const Case cases[] = {
        {"chunk CRC", bad_crc, "PNG: IDAT chunk CRC mismatch"},
        {"deflate data", bad_data, "PNG: damaged image data"},
        {"filter type 5", filtered_png(w, h, 3, px, 50, "", 3), "PNG: invalid filter type"},
        {"cut in the data", good.substr(0, first_idat + 30), "PNG: unexpected end of file"},
        {"no data after the header", good.substr(0, first_idat - 4) + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12),
         "PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_memory(Codec::Png, c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
}

// Inputs the fuzzers found. Each must decode only when its header reads
// (a probe and a decoding never disagree), and never crash.
TEST(FuzzRegressions, HeaderAndDecodingAgree) {
    // Turns pairs of hex digits into bytes; a lone trailing digit is ignored.
    auto unhex = [](std::string_view h) {
        std::string out;
        for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        return out;
    };
    struct Case {
        const char* name;
        Codec codec;
        std::string bytes;
    };
    const Case cases[] = {
        // An RGB PNG whose palette chunk has a length that is not a multiple
        // of three: the quick reader skipped it while the header check refused.
        {"png with a malformed PLTE", Codec::Png,
         unhex("89504e470d0a1a0a0000000d494844520000000900000007080200000055f9f0370000000467414d410000b18f0bfc610500000020504c544500007a26000080840000fa00000080e8000075300000ea6000003a98000017709cba513c00000006624b474400ff00ff00ffa0bda7930000000774494d4507ea0c0c0e030cdc28f21f0000001e4944415408d763fccf8013b05c65d0c229778d41504c54459b9efa98191870ba54022d6500000000006082")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = read_header_memory(c.codec, c.bytes);
        // For each output choice, decoding must succeed exactly when the header probe does.
        for (Want want : {Want::Native, Want::Rgb8, Want::Rgba8}) {
            auto img = decode_memory(c.codec, c.bytes, want);
            EXPECT_EQ(img.ok(), header.ok());
        }
    }
}

namespace {

// An Adam7-interlaced PNG of packed 8-bit rows (`ch` bytes per pixel), every
// pass row filtered with "none".
std::string interlaced_png(uint32_t w, uint32_t h, int colour_type, int ch, const std::string& px) {
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    const Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string raw;
    for (const Pass& p : passes) {
        // A pass whose first column lies beyond the width is empty and contributes no filter
        // bytes; a pass whose first row lies past the height is skipped by the row loop itself.
        if (p.x0 >= w) continue;
        for (uint32_t y = p.y0; y < h; y += p.dy) {
            // Each reduced row starts with filter type 0, none.
            raw.push_back('\0');
            for (uint32_t x = p.x0; x < w; x += p.dx) raw += px.substr((size_t(y) * w + x) * ch, ch);
        }
    }
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    z.resize(size);
    std::string ihdr = ti::ihdr(w, h, colour_type, 8);
    // The last IHDR byte is the interlace method, and 1 selects Adam7.
    ihdr.back() = 1;
    std::string out("\x89PNG\r\n\x1a\n", 8);
    ti::png_chunk(out, "IHDR", ihdr);
    ti::png_chunk(out, "IDAT", z);
    ti::png_chunk(out, "IEND", "");
    return out;
}

}  // namespace

// Rows read a few at a time are the rows of the whole decoding, for every
// kind of file: the quick PNG reader, libspng row by row (palettes, grey,
// 16 bits, colour keys), and files only decoded whole (interlaced PNG, JPEG).
TEST(RowReader, RowsAreWhatTheWholeDecodingGives) {
    // 37 x 23 rows read in groups of 1, 2, 5 and 15 must join into the whole decoding, for each
    // file and for both RGB8 and RGBA8.
    const uint32_t w = 37, h = 23;
    const std::string rgb = ti::pattern(w, h, 3, 2), rgba = ti::pattern(w, h, 4, 3);
    std::string grey16, palette_rows;
    // grey16 takes the first two bytes of each RGB pixel as one 16-bit sample; palette_rows cycles
    // indices 0, 1 and 2 to match the three palette entries, two of which get tRNS alpha.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        grey16 += static_cast<char>(rgb[i * 3]);
        grey16 += static_cast<char>(rgb[i * 3 + 1]);
        palette_rows += static_cast<char>(i % 3);
    }
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"rgb 8, every filter", filtered_png(w, h, 3, rgb, 100)},
        {"rgba 8, every filter", filtered_png(w, h, 4, rgba, 7)},
        {"grey 16", ti::png(w, h, 0, 16, grey16)},
        {"rgb + colour key", ti::png(w, h, 2, 8, rgb, "", "\x00\x00\x00\x00\x00\x00"_b)},
        {"palette + tRNS", ti::png(w, h, 3, 8, palette_rows, "\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12"_b, "\x40\x80"_b)},
        {"grey alpha 8", ti::png(w, h, 4, 8, std::string(rgba).substr(0, size_t(w) * h * 2))},
        {"interlaced rgba", interlaced_png(w, h, 6, 4, rgba)},
        {"jpeg", ""},
    };
    test::TempDir dir;
    for (const auto& c : cases)
        for (Want want : {Want::Rgb8, Want::Rgba8}) {
            SCOPED_TRACE(::testing::Message() << c.name << (want == Want::Rgb8 ? ", as rgb" : ", as rgba"));
            // An empty file marks the JPEG case, encoded here from the RGB pattern; the extension
            // picks the decoder.
            const fs::path p = dir / (c.file.empty() ? "f.jpg" : "f.png");
            test::write_file(p, c.file.empty() ? *encode_jpeg(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, 90)
                                               : c.file);
            auto whole = decode_file(p, want);
            ASSERT_TRUE(whole.ok()) << whole.error();
            auto rows = RowReader::open(p, want, RowLimit::Band);
            ASSERT_TRUE(rows.ok()) << rows.error();
            EXPECT_EQ(rows->width(), w);
            EXPECT_EQ(rows->height(), h);
            EXPECT_EQ(rows->channel_count(), want == Want::Rgb8 ? 3 : 4);
            EXPECT_EQ(rows->has_alpha(), whole->has_alpha());
            std::string got(size_t(w) * h * rows->channel_count(), '\0');
            uint32_t y = 0;
            // h - 8 is 15, so the four reads total exactly 23 rows.
            for (uint32_t n : {1u, 2u, 5u, h - 8}) {
                ASSERT_TRUE(rows->read(reinterpret_cast<uint8_t*>(got.data()) + size_t(y) * w * rows->channel_count(), n).ok());
                y += n;
            }
            EXPECT_TRUE(got == ti::bytes_of(*whole));
            // Every row has been consumed, so a further read must fail.
            EXPECT_FALSE(rows->read(reinterpret_cast<uint8_t*>(got.data()), 1).ok());  // past the last row
        }
}

// A reader for a picture that is never held whole needs only a band of rows
// within the allowance; one that holds the picture needs all of it.
TEST(RowReader, AllowanceForThePictureOrForABand) {
    struct Case {
        const char* name;
        std::string file;
        bool picture_ok, band_ok;
    };
    // Picture checks the whole w x h, Band only a band of rows: 2097152 x 64 x 4 is 2^29, exactly
    // the allowance, while one more column is over; at 50,000,000 x 4 bytes a row, three rows
    // already make 600,000,000 bytes.
    const Case cases[] = {
        {"rgba 8, one row over for the whole", ti::png_truncated(8192, 16385, 6, 8), false, true},
        {"grey 8 (libspng), one row over for the whole", ti::png_truncated(32768, 16385, 0, 8), false, true},
        {"rgba 8, a band of 64 rows at the limit", ti::png_truncated(2097152, 100000, 6, 8), false, true},
        {"rgba 8, a band of 64 rows over the limit", ti::png_truncated(2097153, 100000, 6, 8), false, false},
        {"rgba 8, three rows over the limit", ti::png_truncated(50000000, 3, 6, 8), false, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "f.png", c.file);
        for (RowLimit limit : {RowLimit::Picture, RowLimit::Band}) {
            // Every header is fine and the data behind it is missing: an
            // accepted size fails on the data, a refused one on the allowance.
            auto first_row = [&]() -> Status {
                auto rows = RowReader::open(dir / "f.png", Want::Rgba8, limit);
                if (!rows) return err(rows.error());
                std::vector<uint8_t> row(size_t(rows->width()) * 4);
                return rows->read(row.data(), 1);
            };
            const Status st = first_row();
            ASSERT_FALSE(st.ok());
            const bool accepted = limit == RowLimit::Picture ? c.picture_ok : c.band_ok;
            // An accepted size fails with a PNG data error and never the allowance message; a
            // refused one the other way round.
            EXPECT_EQ(st.error().find("Memory limit exceeded") == std::string::npos, accepted) << st.error();
            EXPECT_EQ(st.error().rfind("PNG: ", 0) == 0, accepted) << st.error();
        }
    }
}
