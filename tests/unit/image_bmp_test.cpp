// Bitmaps as files and as the clipboard hands them over (raw DIBs with the
// version-5 header rules).
#include <gtest/gtest.h>

#include "core/image/bmp.h"
#include "core/image/clipboard_decode.h"
#include "core/image/encode.h"
#include "core/image/image.h"
#include "image_helpers.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
using ti::operator""_b;

namespace {

// Packs each value with ti::le32, four bytes apiece; the expected results read them little-endian,
// so palette entry 0x00010203 is stored as 03 02 01 00 and decodes to red 01, green 02, blue 03.
std::string px32(std::initializer_list<uint32_t> v) {
    std::string s;
    for (uint32_t p : v) ti::le32(s, p);
    return s;
}

// One opaque white pixel in the decoded 8-bit RGBA form, the colour of index 1 in the 1-bit case.
std::string white() { return std::string(4, '\xff'); }
// A two-entry palette and its colours as decoded.
std::string ab() { return px32({0x00010203, 0x000A0B0C}); }
// Index 0 of ab() after decoding: the stored bytes 03 02 01 00 come out as 01 02 03, with alpha
// forced to 0xff.
std::string A() { return "\x01\x02\x03\xff"_b; }
// Index 1 of ab(), decoded the same way as A().
std::string B() { return "\x0a\x0b\x0c\xff"_b; }
// Opaque black, index 0 of the 1-bit palette.
std::string black() { return std::string(3, '\0') + '\xff'; }
// Concatenates n copies of s; an n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

}  // namespace

// Each case is checked three ways that must agree: dib_header alone for the alpha flag of its
// layout, decode_clipboard_dib for size and pixels, and the same bytes wrapped in a .bmp file.
TEST(Dib, Variants) {
    struct Case {
        const char* name;
        std::string dib;
        // Expected width and height of the decoded image.
        uint32_t w, h;
        // Whether the parsed layout counts as having alpha; in these cases that comes from a v5
        // alpha mask of 0xFF000000 with BI_RGB, a v5 bit-field alpha mask, or compression 6 with
        // four masks, and any other 32-bit case is opaque.
        bool alpha;
        std::string rgba;  // the clipboard form: 8-bit RGBA, top-down
    };
    // Worked traces: in the first case 0x80112233 is stored 33 22 11 80 and read as B, G, R, A,
    // giving RGBA 11 22 33 80; in the bottom-up 24-bit case each one-pixel row is 3 bytes plus one
    // pad byte and the first stored row is the bottom one, so 04 05 06 comes out first; the 5-5-5
    // value 0x7C1F splits into red 31, green 0, blue 31, scaled to ff 00 ff.
    const Case cases[] = {
        {"v5 32-bit BI_RGB, alpha mask, zero colour masks: BGRA with alpha",
         ti::dib_v5({2, 1, 32, 0, 0, 0, 0, 0xFF000000}) + px32({0x80112233, 0x00445566}), 2, 1, true,
         "\x11\x22\x33\x80\x44\x55\x66\x00"_b},
        {"v5 32-bit BI_RGB, alpha mask, own colour masks",
         ti::dib_v5({1, 1, 32, 0, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}) + px32({0x7F112233}), 1, 1, true,
         "\x33\x22\x11\x7f"_b},
        {"v5 32-bit BI_RGB without alpha mask: opaque",
         ti::dib_v5({1, 1, 32, 0, 0, 0, 0, 0}) + px32({0x80112233}), 1, 1, false, "\x11\x22\x33\xff"_b},
        {"v5 32-bit BI_RGB with another alpha mask: opaque",
         ti::dib_v5({1, 1, 32, 0, 0, 0, 0, 0x000000FF}) + px32({0x80112233}), 1, 1, false, "\x11\x22\x33\xff"_b},
        {"v5 32-bit bit fields with alpha", ti::dib_v5({1, 1, 32, 3, 0xFF000000, 0xFF0000, 0xFF00, 0xFF}) + px32({0x11223344}),
         1, 1, true, "\x11\x22\x33\x44"_b},
        {"info 32-bit BI_RGB: BGRX", ti::dib_info(1, 1, 32, 0) + px32({0xAA010203}), 1, 1, false, "\x01\x02\x03\xff"_b},
        {"info 32-bit bit fields, masks after the header",
         ti::dib_info(1, 1, 32, 3) + px32({0xFF, 0xFF00, 0xFF0000}) + px32({0x00332211}), 1, 1, false,
         "\x11\x22\x33\xff"_b},
        {"info alpha bit fields", ti::dib_info(1, 1, 32, 6) + px32({0xFF, 0xFF00, 0xFF0000, 0xFF000000}) + px32({0x40332211}),
         1, 1, true, "\x11\x22\x33\x40"_b},
        {"24-bit bottom-up, rows padded", ti::dib_info(1, 2, 24, 0) + "\x03\x02\x01\x00\x06\x05\x04\x00"_b, 1, 2, false,
         "\x04\x05\x06\xff\x01\x02\x03\xff"_b},
        {"24-bit top-down", ti::dib_info(1, -2, 24, 0) + "\x03\x02\x01\x00\x06\x05\x04\x00"_b, 1, 2, false,
         "\x01\x02\x03\xff\x04\x05\x06\xff"_b},
        {"16-bit default 5-5-5", ti::dib_info(1, 1, 16, 0) + "\x1f\x7c\x00\x00"_b, 1, 1, false, "\xff\x00\xff\xff"_b},
        {"16-bit 5-6-5 bit fields", ti::dib_info(1, 1, 16, 3) + px32({0xF800, 0x07E0, 0x001F}) + "\xe0\x07\x00\x00"_b, 1, 1,
         false, "\x00\xff\x00\xff"_b},
        {"8-bit palette", ti::dib_info(2, 1, 8, 0, 2) + px32({0x00010203, 0x000A0B0C}) + "\x01\x00\x00\x00"_b, 2, 1, false,
         "\x0a\x0b\x0c\xff\x01\x02\x03\xff"_b},
        {"4-bit palette", ti::dib_info(3, 1, 4, 0, 2) + px32({0x00010203, 0x000A0B0C}) + "\x10\x10\x00\x00"_b, 3, 1,
         false, "\x0a\x0b\x0c\xff\x01\x02\x03\xff\x0a\x0b\x0c\xff"_b},
        {"1-bit palette", ti::dib_info(9, 1, 1, 0) + px32({0x00000000, 0x00FFFFFF}) + "\x80\x80\x00\x00"_b, 9, 1, false,
         white() + repeat(black(), 7) + white()},
        // Run-length data, bottom row first; A is index 0, B index 1.
        {"RLE8 runs, an absolute run with its padding, line and bitmap ends",
         ti::dib_info(3, 2, 8, 1, 2) + ab() + "\x02\x01\x01\x00\x00\x00" "\x00\x03\x00\x01\x00\x00" "\x00\x01"_b, 3, 2,
         false, A() + B() + A() + B() + B() + A()},
        {"RLE8 delta; skipped pixels take index 0", ti::dib_info(3, 2, 8, 1, 2) + ab() + "\x00\x02\x01\x01\x01\x01\x00\x01"_b,
         3, 2, false, A() + B() + A() + A() + A() + A()},
        {"RLE8 runs past the right edge are cut; the data may end without a bitmap end",
         ti::dib_info(2, 1, 8, 1, 2) + ab() + "\x05\x01"_b, 2, 1, false, B() + B()},
        {"RLE4 run of alternating nibbles", ti::dib_info(3, 1, 4, 2, 2) + ab() + "\x03\x10\x00\x01"_b, 3, 1, false,
         B() + A() + B()},
        {"RLE4 absolute run", ti::dib_info(3, 1, 4, 2, 2) + ab() + "\x00\x03\x01\x10\x00\x01"_b, 3, 1, false,
         A() + B() + B()},
    };
    // In the first RLE8 case the bottom row is run 02 01 (B B), run 01 00 (A) and line end 00 00;
    // then absolute run 00 03 gives indices 00 01 00 plus one pad byte to an even length, and 00
    // 01 ends the bitmap; output is top-down, so A B A precedes B B A.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = dib_header(c.dib);
        ASSERT_TRUE(h.ok()) << h.error();
        // has_alpha is judged from the parsed layout only, before any pixels are read.
        EXPECT_EQ(has_alpha(h->layout), c.alpha);
        auto img = decode_clipboard_dib(c.dib);
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(img->width, c.w);
        EXPECT_EQ(img->height, c.h);
        EXPECT_EQ(img->rgba, c.rgba);
        // The same DIB inside a .bmp file whose header leaves the pixel
        // offset zero reads the same.
        auto as_file = decode_clipboard_bmp(ti::bmp_file(c.dib, 0).replace(10, 4, std::string(4, '\0')));
        ASSERT_TRUE(as_file.ok()) << as_file.error();
        EXPECT_EQ(as_file->rgba, c.rgba);
    }
}

// A 12-byte core header: 16-bit width and height fields and palette entries of three bytes with no
// fourth.
TEST(Dib, CoreHeaderWithThreeBytePalette) {
    std::string dib;
    // Header size 12 selects the core header.
    ti::le32(dib, 12);
    // Width 2, then height 1 (bottom-up), one plane and 1 bit per pixel.
    ti::le16(dib, 2);
    ti::le16(dib, 1);
    ti::le16(dib, 1);
    ti::le16(dib, 1);
    dib += "\x01\x02\x03\x04\x05\x06"_b;  // two BGR entries
    // 0x40 is binary 01000000: the first two pixels read indices 0 and 1, and the three trailing
    // bytes pad the row to four bytes.
    dib += "\x40\x00\x00\x00"_b;          // pixels 0, 1
    auto img = decode_clipboard_dib(dib);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->rgba, "\x03\x02\x01\xff\x06\x05\x04\xff"_b);
}

// Each refusal is matched as a substring, so text around the message is allowed.
TEST(Dib, Refusals) {
    struct Case {
        const char* name;
        std::string dib;
        const char* message;
    };
    // The pixel cases show the header is checked against the data: 4 x 4 at 24 bits needs 4 rows
    // of 12 bytes, 48 in all, and only 10 follow. The last case announces 8192 x 16385 at 4 bytes
    // a pixel, 536,903,680 bytes, with no pixels at all, so it is refused from the header alone.
    const Case cases[] = {
        {"empty", "", "BMP: truncated header"},
        {"unknown header size", "\x20\x00\x00\x00"_b + std::string(28, '\0'), "BMP: unknown header size 32"},
        {"pixels cut short", ti::dib_info(4, 4, 24, 0) + std::string(10, '\0'), "BMP: the pixel data is truncated"},
        {"run-length at a bit depth it does not fit", ti::dib_info(1, 1, 4, 1), "BMP: run-length compression does not match the bit depth"},
        {"top-down run-length", ti::dib_info(1, -1, 8, 1, 1) + px32({0}) + "\x00\x01"_b,
         "BMP: a top-down bitmap cannot be run-length compressed"},
        {"run-length cut short in an absolute run", ti::dib_info(4, 1, 8, 1, 1) + px32({0}) + "\x00\x04\x00"_b,
         "BMP: the pixel data is truncated"},
        {"run-length cut short in a delta", ti::dib_info(4, 1, 8, 1, 1) + px32({0}) + "\x00\x02\x01"_b,
         "BMP: the pixel data is truncated"},
        {"run-length index out of range", ti::dib_info(1, 1, 8, 1, 1) + px32({0}) + "\x01\x05\x00\x01"_b,
         "BMP: palette index out of range"},
        {"embedded png", ti::dib_info(1, 1, 0, 5), "BMP: embedded JPEG or PNG bitmaps are not supported"},
        {"palette index out of range", ti::dib_info(1, 1, 8, 0, 1) + px32({0}) + "\x05\x00\x00\x00"_b,
         "BMP: palette index out of range"},
        {"zero width", ti::dib_info(0, 1, 24, 0), "BMP: invalid width"},
        {"zero height", ti::dib_info(1, 0, 24, 0), "BMP: invalid height"},
        {"odd bit depth", ti::dib_info(1, 1, 7, 0), "BMP: unsupported bit depth 7"},
        {"non-contiguous mask", ti::dib_v5({1, 1, 32, 3, 0xF0F0, 0xFF0000, 0xFF000000, 0}) + px32({0}),
         "BMP: a bit field mask is not contiguous"},
        {"16-bit mask beyond 16 bits", ti::dib_info(1, 1, 16, 3) + px32({0x10000, 0xF0, 0xF}) + "\0\0\0\0"_b,
         "BMP: a bit field mask exceeds the pixel size"},
        {"over the allowance", ti::dib_v5({8192, 16385, 32, 3, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
         "Memory limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode_clipboard_dib(c.dib);
        ASSERT_FALSE(img.ok());
        EXPECT_NE(img.error().find(c.message), std::string::npos) << img.error();
    }
}

TEST(ClipboardDecode, PngAndBmpFiles) {
    const std::string px = ti::pattern(5, 3, 4);
    // A round trip through the fast PNG preset must give back the pixels exactly.
    auto png = encode_png(reinterpret_cast<const uint8_t*>(px.data()), 5, 3, 4, PngPreset::Fast);
    ASSERT_TRUE(png.ok());
    auto img = decode_clipboard_png(*png);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 5u);
    EXPECT_EQ(img->rgba, px);

    // An RGB PNG becomes opaque RGBA.
    auto rgb = decode_clipboard_png(ti::png(1, 1, 2, 8, "\x01\x02\x03"_b));
    ASSERT_TRUE(rgb.ok());
    EXPECT_EQ(rgb->rgba, "\x01\x02\x03\xff"_b);

    auto bad = decode_clipboard_png("not a png");
    ASSERT_FALSE(bad.ok());
    // rfind at position 0 matches only at the start, so the error must begin with the clipboard
    // prefix followed by the PNG decoder's own text.
    EXPECT_EQ(bad.error().rfind("the clipboard's PNG data cannot be decoded: PNG:", 0), 0u) << bad.error();

    // A .bmp whose file header points at its pixels.
    const std::string dib = ti::dib_info(1, 1, 24, 0);
    // One 24-bit pixel, stored B, G, R and padded to a four-byte row.
    auto bmp = decode_clipboard_bmp(ti::bmp_file(dib + "\x03\x02\x01\x00"_b, dib.size()));
    ASSERT_TRUE(bmp.ok()) << bmp.error();
    EXPECT_EQ(bmp->rgba, "\x01\x02\x03\xff"_b);
    // 62 bytes starting with XY instead of BM are refused on the signature.
    auto no_sig = decode_clipboard_bmp("XY" + std::string(60, '\0'));
    ASSERT_FALSE(no_sig.ok());
    EXPECT_NE(no_sig.error().find("BMP: missing the BM signature"), std::string::npos);
    // The same file with its offset set to 1000, past the end of a file this short.
    auto outside = decode_clipboard_bmp(ti::bmp_file(dib + "\x03\x02\x01\x00"_b, 1000));
    ASSERT_FALSE(outside.ok());
    EXPECT_NE(outside.error().find("outside the file"), std::string::npos);
}
