// The way up of a picture: which EXIF blocks count (those the web view
// honours), what a damaged one means, the size the probe reports, and where
// each pixel lands when a picture is turned upright.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/orientation.h"
#include "core/image/probe.h"
#include "image_helpers.h"
#include "support/exif_jpeg.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
using ti::operator""_b;
using kavo::test::after_soi;
using kavo::test::exif_block;
using kavo::test::IfdEntry;
using kavo::test::jpeg_segment;
using kavo::test::orientation_block;

namespace {

// An 8×4 JPEG without any EXIF block.
std::string plain_jpeg() {
    const std::string px = ti::pattern(8, 4, 3);
    return *encode_jpeg(reinterpret_cast<const uint8_t*>(px.data()), 8, 4, 90);
}

std::string app1(const std::string& payload) { return jpeg_segment(0xE1, payload); }

// `jpeg` with `segment` put right before its first scan.
std::string before_scan(const std::string& jpeg, const std::string& segment) {
    const size_t sos = jpeg.find("\xFF\xDA");
    return jpeg.substr(0, sos) + segment + jpeg.substr(sos);
}

int value_of(Orientation o) { return static_cast<int>(o); }

}  // namespace

TEST(ImageOrientation, TheFirstExifBlockHoldingTheTagDecides) {
    const std::string jpeg = plain_jpeg();
    const std::string turned = orientation_block(6);
    const IfdEntry maker{0x010f, 2, 4, 0}, model{0x0110, 2, 4, 0}, six{0x0112, 3, 1, 6};
    std::string cut_entry = exif_block({maker, six});
    cut_entry.resize(cut_entry.size() - 4 - 6);  // the Orientation entry loses its last six bytes
    std::string more_announced = exif_block({six});
    more_announced[15] = 40;  // forty entries announced, one there
    struct Case {
        std::string name;
        std::string bytes;
        int expected;
    };
    std::vector<Case> cases = {
        {"no EXIF block", jpeg, 1},
        {"value 0", after_soi(jpeg, app1(orientation_block(0))), 1},
        {"value 9", after_soi(jpeg, app1(orientation_block(9))), 1},
        {"the tag written as LONG", after_soi(jpeg, app1(exif_block({{0x0112, 4, 1, 6}}))), 1},
        {"the tag with two values", after_soi(jpeg, app1(exif_block({{0x0112, 3, 2, 6}}))), 1},
        {"the tag behind other entries", after_soi(jpeg, app1(exif_block({maker, model, six}))), 6},
        {"an XMP block before the EXIF block",
         after_soi(jpeg, app1("http://ns.adobe.com/xap/1.0/\0<x/>"_b) + app1(turned)), 6},
        {"a first EXIF block without the tag", after_soi(jpeg, app1(exif_block({maker})) + app1(turned)), 6},
        {"a first EXIF block saying upright", after_soi(jpeg, app1(orientation_block(1)) + app1(turned)), 1},
        {"a first EXIF block with a value out of range", after_soi(jpeg, app1(orientation_block(0)) + app1(turned)), 1},
        {"any fill byte after Exif and NUL", after_soi(jpeg, app1("Exif\0X"_b + turned.substr(6))), 6},
        {"Exif with one NUL only", after_soi(jpeg, app1("Exif\0"_b + turned.substr(6))), 1},
        {"a byte order that is neither II nor MM", after_soi(jpeg, app1("Exif\0\0MI"_b + turned.substr(8))), 1},
        {"a TIFF mark other than 42", after_soi(jpeg, app1(turned.substr(0, 9) + '\x2b' + turned.substr(10))), 1},
        {"a directory past the block", after_soi(jpeg, app1(exif_block({six}, true, 400))), 1},
        {"a directory at the largest offset", after_soi(jpeg, app1(exif_block({six}, true, 0xffffffff))), 1},
        {"a directory that would be the header itself", after_soi(jpeg, app1(exif_block({six}, true, 0))), 1},
        {"more entries announced than held", after_soi(jpeg, app1(more_announced)), 6},
        {"the entry cut short", after_soi(jpeg, app1(cut_entry)), 1},
        {"only the EXIF prefix", after_soi(jpeg, app1("Exif\0\0MM"_b)), 1},
        {"between the frame header and the scan", before_scan(jpeg, app1(turned)), 6},
        {"behind the scan", jpeg.substr(0, jpeg.size() - 2) + app1(turned) + "\xFF\xD9", 1},
        {"fill bytes before the marker", after_soi(jpeg, "\xFF\xFF" + app1(turned)), 6},
        {"a segment length below two", after_soi(jpeg, std::string("\xFF\xE1\x00\x01", 4) + app1(turned)), 1},
        {"a segment running past the end of the file", after_soi(jpeg, app1(turned)).substr(0, 20), 1},
        {"the file ends in the segment's length", std::string("\xFF\xD8\xFF\xE1\x00", 5), 1},
        {"not a JPEG", ti::png(1, 1, 0, 8, std::string(1, '\0')), 1},
        {"an empty file", "", 1},
    };
    for (int v = 1; v <= 8; ++v)
        for (bool big : {true, false})
            cases.push_back({"value " + std::to_string(v) + (big ? " in MM order" : " in II order"),
                             after_soi(jpeg, app1(orientation_block(v, big))), v});
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_of(jpeg_orientation(c.bytes)), c.expected);
        test::write_file(dir / "a.jpg", c.bytes);
        EXPECT_EQ(value_of(read_orientation(dir / "a.jpg")), c.expected);
    }
    EXPECT_EQ(value_of(read_orientation(dir / "missing.jpg")), 1);
}

// The probe reports the size the picture is shown at. The web view turns
// JPEG files only: a PNG's eXIf chunk and a WebP's EXIF chunk leave the
// picture as stored, and so they leave the size.
TEST(ImageOrientation, TheProbeReportsTheSizeAsShown) {
    const std::string jpeg = plain_jpeg();
    const std::string png = ti::png(8, 4, 2, 8, ti::pattern(8, 4, 3));
    const size_t idat = png.find("IDAT") - 4;
    std::string png_exif = png.substr(0, idat);
    ti::png_chunk(png_exif, "eXIf", orientation_block(6).substr(6));
    png_exif += png.substr(idat);
    // A lossless WebP in the extended form, with an EXIF chunk saying 6.
    const std::string px = ti::pattern(8, 4, 4);
    const std::string vp8l = encode_webp_lossless(reinterpret_cast<const uint8_t*>(px.data()), 8, 4)->substr(12);
    std::string body = "WEBPVP8X";
    ti::le32(body, 10);
    body += std::string("\x08\0\0\0\x07\0\0\x03\0\0", 10);
    body += vp8l + "EXIF";
    ti::le32(body, static_cast<uint32_t>(orientation_block(6).size() - 6));
    body += orientation_block(6).substr(6);
    std::string webp_exif = "RIFF";
    ti::le32(webp_exif, static_cast<uint32_t>(body.size()));
    webp_exif += body;
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"upright.jpg", after_soi(jpeg, app1(orientation_block(1))), 8, 4},
        {"turned-180.jpg", after_soi(jpeg, app1(orientation_block(3))), 8, 4},
        {"transposed.jpg", after_soi(jpeg, app1(orientation_block(5))), 4, 8},
        {"turned-right.jpg", after_soi(jpeg, app1(orientation_block(6))), 4, 8},
        {"TURNED-LEFT.JPEG", after_soi(jpeg, app1(orientation_block(8, false))), 4, 8},
        {"damaged-exif.jpg", after_soi(jpeg, app1(exif_block({{0x0112, 3, 1, 6}}, true, 400))), 8, 4},
        {"exif-chunk.png", png_exif, 8, 4},
        {"exif-chunk.webp", webp_exif, 8, 4},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        test::write_file(p, c.bytes);
        ASSERT_TRUE(read_header(p).ok());
        auto info = probe_image(p.string());
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
    }
}

// A 3×2 picture whose pixels are the letters a to f, stored as
//     a b c
//     d e f
// turned upright as a photo viewer shows each of the eight values.
TEST(ImageOrientation, EveryPixelLandsWhereAViewerShowsIt) {
    const std::map<int, std::vector<std::string>> shown = {
        {1, {"abc", "def"}},
        {2, {"cba", "fed"}},
        {3, {"fed", "cba"}},
        {4, {"def", "abc"}},
        {5, {"ad", "be", "cf"}},
        {6, {"da", "eb", "fc"}},
        {7, {"fc", "eb", "da"}},
        {8, {"cf", "be", "ad"}},
    };
    // One byte per pixel, and eight (16-bit RGBA): every byte of a pixel
    // moves with it.
    struct Form {
        Layout layout;
        Depth depth;
    };
    for (const Form form : {Form{Layout::Grey, Depth::U8}, Form{Layout::Rgba, Depth::U16}}) {
        Image stored;
        stored.width = 3;
        stored.height = 2;
        stored.layout = stored.decoded_layout = form.layout;
        stored.depth = form.depth;
        const size_t bpp = stored.bytes_per_pixel();
        stored.pixels = Buffer(6 * bpp);
        // Byte k of the pixel showing letter L holds L + k.
        auto pixel_of = [bpp](char letter) {
            std::string s;
            for (size_t k = 0; k < bpp; ++k) s.push_back(static_cast<char>(letter + k));
            return s;
        };
        const std::string letters = "abcdef";
        for (size_t i = 0; i < 6; ++i) std::memcpy(stored.pixels.data() + i * bpp, pixel_of(letters[i]).data(), bpp);
        for (const auto& [value, rows] : shown) {
            SCOPED_TRACE("orientation " + std::to_string(value) + ", " + std::to_string(bpp) + " bytes a pixel");
            const Image up = to_upright(stored, static_cast<Orientation>(value));
            ASSERT_EQ(up.height, rows.size());
            ASSERT_EQ(up.width, rows[0].size());
            EXPECT_EQ(up.layout, form.layout);
            EXPECT_EQ(up.depth, form.depth);
            std::string expected;
            for (const auto& row : rows)
                for (char letter : row) expected += pixel_of(letter);
            EXPECT_EQ(ti::bytes_of(up), expected);
        }
    }
}
