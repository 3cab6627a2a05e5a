// Colour profiles: read from each container, left behind when damaged or of
// no use to the picture, and written into each format without touching its
// pixel data. Fixtures are built and checked with the test's own profile
// code and the libraries' readers.
#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <zlib.h>

#include "core/image/encode.h"
#include "core/image/icc.h"
#include "core/image/image.h"
#include "image_helpers.h"
#include "support/icc_fixtures.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
namespace icc = kavo::test::icc;
using ti::operator""_b;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

// The ordinary fixture profile. Its JPEG lengths below expect one APP2 segment of its size plus 16
// bytes, so it fits in a single segment.
const std::string kProfile = icc::profile();
// Three JPEG segments' worth.
const std::string kLarge = icc::profile("KAVO test large", "RGB ", 150000);

// An untagged RGB PNG of the test pattern. The 6×4 default keeps fixtures small; larger sizes are
// passed where the writer must produce several IDAT chunks.
std::string png_rgb(uint32_t w = 6, uint32_t h = 4) {
    const std::string px = ti::pattern(w, h, 3);
    return *encode_png(reinterpret_cast<const uint8_t*>(px.data()), w, h, 3, PngPreset::Fast);
}
// An untagged 8×8 colour JPEG at quality 90, made by the program's own encoder.
std::string jpeg_rgb() {
    const std::string px = ti::pattern(8, 8, 3);
    return *encode_jpeg(reinterpret_cast<const uint8_t*>(px.data()), 8, 8, 90);
}
// Built through TurboJPEG directly, with TJPF_GRAY input and TJSAMP_GRAY sampling, so the file has
// one component. The grey-picture cases need this, and encode_jpeg only takes three-channel pixels
// here. A pitch of 0 means rows are packed at width × pixel size. The output buffer is allocated
// by TurboJPEG, so it is copied into a string and then released with tjFree.
std::string jpeg_grey() {
    const std::string px = ti::pattern(8, 8, 1);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), 8, 0, 8, TJPF_GRAY, &out, &size, TJSAMP_GRAY,
                90, 0);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}
// A 3×2 lossless WebP. webp_extended writes a 3×2 canvas by hand, so these sizes must stay in
// step.
std::string webp_rgba() {
    const std::string px = ti::pattern(3, 2, 4);
    return *encode_webp_lossless(reinterpret_cast<const uint8_t*>(px.data()), 3, 2);
}

// ICC header fields are big-endian. This gives the four bytes that field() writes over the
// profile's size and tag-count fields.
std::string be32(uint32_t v) {
    std::string s;
    ti::put32(s, v);
    return s;
}
// Overwrites v.size() bytes at `at` in a copy, keeping the length. The offsets used are ICC header
// fields: 0 is the profile size, 12 the device class, 36 the 'acsp' signature and 128 the tag
// count.
std::string field(std::string p, size_t at, std::string_view v) { return p.replace(at, v.size(), v); }

// compressBound gives the worst-case output size. The string is shrunk afterwards to what level-9
// compression actually produced.
std::string zlib(std::string_view data) {
    uLongf size = compressBound(data.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
    z.resize(size);
    return z;
}
// The iCCP body layout: the profile name, a NUL separator, one compression-method byte (0 means
// deflate), then the compressed profile.
std::string iccp(const std::string& name, char method, const std::string& z) {
    return name + '\0' + method + z;
}
// A chunk put right after IHDR, or before IEND.
std::string png_plus(const std::string& png, const char* type, const std::string& body, bool after_ihdr = true,
                     bool good_crc = true) {
    // The chunk is built with its length, type and a correct CRC. If good_crc is false, the low
    // bit of the last CRC byte is then flipped.
    std::string chunk;
    ti::png_chunk(chunk, type, body);
    if (!good_crc) chunk.back() ^= 1;
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
    // size() − 12 is the start of the empty IEND chunk, which is always 12 bytes.
    const size_t at = after_ihdr ? 33 : png.size() - 12;
    return png.substr(0, at) + chunk + png.substr(at);
}

// A RIFF chunk: the fourcc, then a little-endian size, then the data. An odd-sized body gets one
// pad byte, which the size field does not count.
std::string riff_chunk(const char* fourcc, const std::string& data) {
    std::string c = fourcc;
    ti::le32(c, static_cast<uint32_t>(data.size()));
    c += data;
    if (data.size() & 1) c.push_back('\0');
    return c;
}
// A simple (VP8L) WebP turned into an extended one by hand: VP8X with
// `flags`, then `chunks`, the image, and `after` it.
std::string webp_extended(const std::string& simple, uint8_t flags, const std::string& chunks,
                          const std::string& after = "") {
    // VP8X body: a flags byte, three reserved bytes, then 24-bit little-endian canvas width − 1 at
    // bytes 4–6 and height − 1 at bytes 7–9. For 3×2 that is 2 and 1.
    std::string vp8x(10, '\0');
    vp8x[0] = static_cast<char>(flags);
    vp8x[4] = 2;  // canvas width - 1 (3 x 2)
    vp8x[7] = 1;
    // substr(12) drops the simple file's "RIFF", size and "WEBP", keeping only its VP8L chunk.
    std::string body = "WEBP" + riff_chunk("VP8X", vp8x) + chunks + simple.substr(12) + after;
    std::string out = "RIFF";
    // The RIFF size counts everything after the size field, which starts with "WEBP".
    ti::le32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// Consecutive chunks of one type are listed once, so a writer's several IDAT chunks show as a
// single "IDAT". Their payloads are joined so the compressed data can be compared byte for byte.
struct Chunks {
    std::vector<std::string> types;
    std::string idat;
};
Chunks png_chunks(const std::string& png) {
    Chunks c;
    // Walks the file from just after the signature, stopping when fewer than 12 bytes remain. CRCs
    // are not checked. A length that runs past the end makes substr clamp, and the next step moves
    // `at` beyond the end, which ends the loop.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
                             static_cast<uint8_t>(png[at + 1]) << 16 | static_cast<uint8_t>(png[at + 2]) << 8 |
                             static_cast<uint8_t>(png[at + 3]);
        const std::string type = png.substr(at + 4, 4);
        if (c.types.empty() || c.types.back() != type) c.types.push_back(type);
        if (type == "IDAT") c.idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    return c;
}

// Decoding every format to RGBA8 lets pictures be compared across containers. On failure the error
// text is returned instead, so a mismatch shows why decoding failed rather than comparing against
// empty bytes.
std::string pixels(Codec codec, const std::string& bytes) {
    auto img = decode_memory(codec, bytes, Want::Rgba8);
    return img ? ti::bytes_of(*img) : "undecodable: " + img.error();
}

}  // namespace

TEST(IccProfile, ReadFromEachContainer) {
    // 65519 is the most profile bytes one APP2 segment holds: 65535 minus 2 length bytes, 12 for
    // "ICC_PROFILE\0", and 2 for the piece number and count. Splitting at 65519 and 131038 gives
    // the three pieces of kLarge.
    const std::string half = kLarge.substr(0, 65519), mid = kLarge.substr(65519, 65519), rest = kLarge.substr(131038);
    struct Case {
        const char* name;
        Codec codec;
        std::string bytes;
        std::optional<std::string> profile;
    };
    // The BMP case is a 1×1 24-bit picture whose 3-byte row is padded to 4, with pixels 40 bytes
    // into the DIB. It has nowhere to hold a profile, so none is expected.
    const Case cases[] = {
        {"PNG iCCP", Codec::Png, icc::png_with(png_rgb(), kProfile), kProfile},
        {"PNG with a palette", Codec::Png,
         icc::png_with(ti::png(2, 1, 3, 8, "\x00\x01"_b, "\x10\x20\x30\x40\x50\x60"_b), kProfile), kProfile},
        {"JPEG in one segment", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kProfile), kProfile},
        {"JPEG in three segments", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kLarge), kLarge},
        {"JPEG segments out of order", Codec::Jpeg,
         icc::jpeg_insert(jpeg_rgb(), {icc::app2(2, 3, mid), icc::app2(3, 3, rest), icc::app2(1, 3, half)}), kLarge},
        {"JPEG in small pieces", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kProfile, 100), kProfile},
        {"JPEG with fill bytes before a marker", Codec::Jpeg,
         icc::jpeg_insert(jpeg_rgb(), {"\xFF\xFF\xFF"_b + icc::app2(1, 1, kProfile).substr(1)}), kProfile},
        {"WebP from libwebpmux", Codec::Webp, icc::webp_with(webp_rgba(), kProfile), kProfile},
        {"WebP by hand", Codec::Webp, webp_extended(webp_rgba(), 0x20, riff_chunk("ICCP", kProfile)), kProfile},
        // Only the length the profile declares is the profile.
        {"padding after the profile", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kProfile + "pad"), kProfile},
        {"PNG without", Codec::Png, png_rgb(), std::nullopt},
        {"JPEG without", Codec::Jpeg, jpeg_rgb(), std::nullopt},
        {"WebP without", Codec::Webp, webp_rgba(), std::nullopt},
        {"BMP", Codec::Bmp, ti::bmp_file(ti::dib_info(1, 1, 24, 0) + std::string(4, '\0'), 40), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icc::summary(icc_profile_of(c.codec, c.bytes)), icc::summary(c.profile));
    }
}

// Outside input: whatever is wrong with a profile, it is not carried, and
// reading it never fails anything.
TEST(IccProfile, DamagedOrUnusableProfilesAreLeftBehind) {
    // z is the whole compressed profile, shared by the PNG cases. a and b split the profile at
    // byte 300 for the two-piece JPEG cases.
    const std::string z = zlib(kProfile);
    const std::string a = kProfile.substr(0, 300), b = kProfile.substr(300);
    const std::string tagged_png = icc::png_with(png_rgb(), kProfile);
    const std::string simple_webp = webp_rgba();
    std::string webp_overlong = webp_extended(simple_webp, 0x20, riff_chunk("ICCP", kProfile));
    // 12 skips "RIFF", the size and "WEBP"; 18 skips the VP8X chunk (8 header + 10 body); 4 skips
    // the "ICCP" fourcc. That lands on the ICCP size field, which is set to 0x7ffffff0, far past
    // the file's end.
    webp_overlong.replace(12 + 18 + 4, 4, "\xf0\xff\xff\x7f"_b);
    struct Case {
        const char* name;
        Codec codec;
        std::string bytes;
    };
    const Case cases[] = {
        {"PNG: data that is not zlib", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("p", 0, "not zlib at all"))},
        {"PNG: zlib cut short", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("p", 0, z.substr(0, z.size() - 9)))},
        {"PNG: a wrong CRC", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("p", 0, z), true, false)},
        {"PNG: compression method 1", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("p", 1, z))},
        {"PNG: no name", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("", 0, z))},
        {"PNG: a name of 80 bytes", Codec::Png, png_plus(png_rgb(), "iCCP", iccp(std::string(80, 'n'), 0, z))},
        {"PNG: no name ending", Codec::Png, png_plus(png_rgb(), "iCCP", "name")},
        {"PNG: inflating beyond the cap", Codec::Png,
         png_plus(png_rgb(), "iCCP", iccp("p", 0, zlib(kProfile + std::string(kMaxIccBytes, 'p'))))},
        {"PNG: after the image data", Codec::Png, png_plus(png_rgb(), "iCCP", iccp("p", 0, z), false)},
        {"PNG: a grey picture", Codec::Png, icc::png_with(ti::png(2, 1, 0, 8, "\x10\x20"_b), kProfile)},
        {"PNG: cut short inside the chunk", Codec::Png, tagged_png.substr(0, 33 + 40)},
        {"PNG: not a PNG", Codec::Png, "\x89PNG\r\n"_b},
        {"JPEG: a piece missing", Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {icc::app2(1, 2, a)})},
        {"JPEG: a piece twice", Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {icc::app2(1, 2, a), icc::app2(1, 2, a)})},
        {"JPEG: piece number 0", Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {icc::app2(0, 1, kProfile)})},
        {"JPEG: piece beyond the count", Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {icc::app2(2, 1, kProfile)})},
        {"JPEG: counts that disagree", Codec::Jpeg,
         icc::jpeg_insert(jpeg_rgb(), {icc::app2(1, 2, a), icc::app2(2, 3, b)})},
        {"JPEG: count 0", Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {icc::app2(1, 0, kProfile)})},
        {"JPEG: cut short inside a segment", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kProfile).substr(0, 300)},
        {"JPEG: a segment length below 2", Codec::Jpeg,
         icc::jpeg_insert(jpeg_rgb(), {icc::app2(1, 1, kProfile), "\xFF\xE1\x00\x01"_b})},
        {"JPEG: a grey picture", Codec::Jpeg, icc::jpeg_with(jpeg_grey(), kProfile)},
        {"JPEG: larger than the cap", Codec::Jpeg,
         icc::jpeg_with(jpeg_rgb(), icc::profile("huge", "RGB ", kMaxIccBytes))},
        {"profile: grey", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), icc::profile("grey", "GRAY"))},
        {"profile: no signature", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), field(kProfile, 36, "xxxx"))},
        {"profile: longer than its data", Codec::Jpeg,
         icc::jpeg_with(jpeg_rgb(), field(kProfile, 0, be32(static_cast<uint32_t>(kProfile.size() + 1))))},
        {"profile: shorter than a header", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), field(kProfile, 0, be32(100)))},
        {"profile: data shorter than a header", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), kProfile.substr(0, 100))},
        {"profile: a device link", Codec::Jpeg, icc::jpeg_with(jpeg_rgb(), field(kProfile, 12, "link"))},
        {"profile: a tag table beyond its end", Codec::Jpeg,
         icc::jpeg_with(jpeg_rgb(), field(kProfile, 128, be32(1000)))},
        {"WebP: ICCP without the flag", Codec::Webp, webp_extended(simple_webp, 0, riff_chunk("ICCP", kProfile))},
        {"WebP: the flag without ICCP", Codec::Webp, webp_extended(simple_webp, 0x20, "")},
        {"WebP: ICCP after the image", Codec::Webp, webp_extended(simple_webp, 0x20, "", riff_chunk("ICCP", kProfile))},
        {"WebP: ICCP running past the end", Codec::Webp, webp_overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icc::summary(icc_profile_of(c.codec, c.bytes)), "none");
    }
}

// Each result is checked twice: by a reader independent of icc_profile_of, and by icc_profile_of
// itself.
TEST(IccProfile, WrittenIntoEachFormatAndReadBack) {
    struct Case {
        Codec codec;
        std::string picture;
        std::optional<std::string> (*reader)(const std::string&);  // the library's, or the test's own
    };
    const Case cases[] = {
        {Codec::Png, png_rgb(), icc::png_profile},
        {Codec::Jpeg, jpeg_rgb(), icc::jpeg_profile},
        {Codec::Webp, webp_rgba(), icc::webp_profile},
    };
    const std::string other = icc::profile("KAVO test other");
    // Both profiles are run through every codec, so JPEG is covered with one segment and with
    // three.
    for (const auto& c : cases)
        for (const std::string* profile : {&kProfile, &kLarge}) {
            SCOPED_TRACE(::testing::Message() << "codec " << int(c.codec) << ", " << profile->size() << " bytes");
            auto tagged = with_icc_profile(c.codec, c.picture, *profile);
            ASSERT_TRUE(tagged.ok()) << tagged.error();
            EXPECT_EQ(icc::summary(c.reader(*tagged)), icc::summary(*profile));
            EXPECT_EQ(icc::summary(icc_profile_of(c.codec, *tagged)), icc::summary(*profile));
            // Tagging must leave the decoded pixels identical to the untagged picture's.
            EXPECT_EQ(pixels(c.codec, *tagged), pixels(c.codec, c.picture));
            // Another profile replaces the first: one profile only.
            auto again = with_icc_profile(c.codec, *tagged, other);
            ASSERT_TRUE(again.ok()) << again.error();
            EXPECT_EQ(icc::summary(c.reader(*again)), icc::summary(other));
            EXPECT_EQ(pixels(c.codec, *again), pixels(c.codec, c.picture));
            if (c.codec == Codec::Png) {
                EXPECT_EQ(png_chunks(*tagged).types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
                EXPECT_EQ(png_chunks(*again).types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
                // The compressed image data itself is compared, not just the decoded pixels, so
                // the writer must copy IDAT rather than re-encode it.
                EXPECT_EQ(png_chunks(*tagged).idat, png_chunks(c.picture).idat);
            }
            if (c.codec == Codec::Jpeg) {
                // Segments of at most 65535 bytes (65519 of profile each).
                const std::vector<size_t> lengths =
                    profile == &kLarge ? std::vector<size_t>{65535, 65535, kLarge.size() - 2 * 65519 + 16}
                                       : std::vector<size_t>{kProfile.size() + 16};
                EXPECT_EQ(icc::jpeg_icc_segment_lengths(*tagged), lengths);
                EXPECT_EQ(icc::jpeg_icc_segment_lengths(*again), std::vector<size_t>{other.size() + 16});
            }
        }
}

TEST(IccProfile, WhereTheProfileGoesAndWhatItReplaces) {
    // PNG: an sRGB chunk would contradict the profile.
    auto png = with_icc_profile(Codec::Png, png_plus(png_rgb(), "sRGB", "\0"_b), kProfile);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png_chunks(*png).types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
    EXPECT_EQ(icc::summary(icc::png_profile(*png)), icc::summary(kProfile));

    // JPEG: after JFIF's APP0 and an Exif APP1, before the tables.
    const std::string exif = "\xFF\xE1\x00\x0c" "Exif\0\0abcd"_b;
    auto jpeg = with_icc_profile(Codec::Jpeg, icc::jpeg_insert(jpeg_rgb(), {exif}), kProfile);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error();
    const size_t app1 = jpeg->find(exif), app2 = jpeg->find("\xFF\xE2"), dqt = jpeg->find("\xFF\xDB");
    // SOI followed by APP0 shows the JFIF segment still comes first.
    EXPECT_EQ(jpeg->substr(0, 4), "\xFF\xD8\xFF\xE0");
    EXPECT_TRUE(app1 != std::string::npos && app1 < app2 && app2 < dqt) << app1 << " " << app2 << " " << dqt;

    struct Refusal {
        const char* name;
        Codec codec;
        std::string bytes;
    };
    // Unlike embed_icc_profile on a .bmp file, with_icc_profile refuses BMP bytes. A grey PNG is
    // refused because an RGB profile does not fit it.
    const Refusal refusals[] = {
        {"not a PNG", Codec::Png, "GIF89a"},
        {"a grey PNG", Codec::Png, ti::png(2, 1, 0, 8, "\x10\x20"_b)},
        {"a PNG cut short", Codec::Png, png_rgb().substr(0, 50)},
        {"not a JPEG", Codec::Jpeg, "GIF89a"},
        {"a JPEG cut short", Codec::Jpeg, jpeg_rgb().substr(0, 30)},
        {"not a WebP", Codec::Webp, "GIF89a"},
        {"BMP", Codec::Bmp, "BM"},
    };
    for (const auto& r : refusals) EXPECT_FALSE(with_icc_profile(r.codec, r.bytes, kProfile).ok()) << r.name;
}

// The reader picks the container from the extension without regard to case ("b.JPEG"). A PNG under
// a .jpg name, an unknown extension, a missing file and a directory all give no profile, rather
// than an error.
TEST(IccProfile, FilesAreReadByTheirNamesExtension) {
    TempDir dir;
    const std::pair<const char*, std::string> files[] = {
        {"a.png", icc::png_with(png_rgb(), kProfile)},
        {"b.JPEG", icc::jpeg_with(jpeg_rgb(), kProfile)},
        {"c.webp", icc::webp_with(webp_rgba(), kProfile)},
        {"png-inside.jpg", icc::png_with(png_rgb(), kProfile)},
        {"d.gif", icc::png_with(png_rgb(), kProfile)},
    };
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a.png", kProfile}, {"b.JPEG", kProfile}, {"c.webp", kProfile},
        {"png-inside.jpg", std::nullopt}, {"d.gif", std::nullopt}, {"missing.png", std::nullopt}, {".", std::nullopt},
    };
    for (const auto& [name, profile] : cases)
        EXPECT_EQ(icc::summary(read_icc_profile(dir / name)), icc::summary(profile)) << name;
}

TEST(IccProfile, EmbeddingRewritesAFileWithoutTouchingItsPixelData) {
    TempDir dir;
    // Large enough for the writer's several IDAT chunks.
    const std::string png = png_rgb(700, 500);
    // Guards the IDAT comparison below, which would hold trivially if the encoder produced no
    // image data.
    ASSERT_GT(png_chunks(png).idat.size(), 0u);
    const std::pair<const char*, std::string> files[] = {
        {"r.png", png},
        {"r.jpg", jpeg_rgb()},
        {"r.webp", webp_rgba()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_file(dir / name, bytes);
        ASSERT_TRUE(embed_icc_profile(dir / name, kProfile).ok());
        const std::string now = read_file(dir / name);
        EXPECT_EQ(icc::summary(read_icc_profile(dir / name)), icc::summary(kProfile));
        // The codec is taken from the file name the same way embedding chooses it.
        const Codec codec = *codec_for_path(name);
        EXPECT_EQ(pixels(codec, now), pixels(codec, bytes));
    }
    const std::string tagged = read_file(dir / "r.png");
    EXPECT_EQ(icc::summary(icc::png_profile(tagged)), icc::summary(kProfile));
    EXPECT_EQ(png_chunks(tagged).types, (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
    EXPECT_EQ(png_chunks(tagged).idat, png_chunks(png).idat);
    EXPECT_EQ(icc::summary(icc::jpeg_profile(read_file(dir / "r.jpg"))), icc::summary(kProfile));
    EXPECT_EQ(icc::summary(icc::webp_profile(read_file(dir / "r.webp"))), icc::summary(kProfile));

    // What cannot take a profile stays exactly as it was, and nothing is
    // left beside it.
    const std::pair<const char*, std::string> kept[] = {
        {"jpeg-inside.png", jpeg_rgb()},
        {"cut.png", png.substr(0, png.size() - 20)},
        {"grey.png", ti::png(2, 1, 0, 8, "\x10\x20"_b)},
        {"garbage.webp", "RIFF"},
    };
    for (const auto& [name, bytes] : kept) {
        write_file(dir / name, bytes);
        EXPECT_FALSE(embed_icc_profile(dir / name, kProfile).ok()) << name;
        EXPECT_EQ(read_file(dir / name), bytes) << name;
    }
    // For a BMP file, embedding succeeds without changing a byte, whereas the damaged and
    // mismatched files above are refused.
    const std::string bmp = ti::bmp_file(ti::dib_info(1, 1, 24, 0) + std::string(4, '\0'), 40);
    write_file(dir / "r.bmp", bmp);
    EXPECT_TRUE(embed_icc_profile(dir / "r.bmp", kProfile).ok());
    EXPECT_EQ(read_file(dir / "r.bmp"), bmp);
    EXPECT_FALSE(embed_icc_profile(dir / "missing.png", kProfile).ok());
    // 3 embedded files + 4 kept files + r.bmp = 8 entries. Any temporary file left by a rewrite
    // would raise the count. missing.png is never created.
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, std::size(files) + std::size(kept) + 1);
}

// The program's end does not wait for a large rewrite: asked before each
// piece it writes, the embedding stops where it is told, and the file stays
// as it was with nothing left beside it.
TEST(IccProfile, EmbeddingStopsWhenTheProgramEnds) {
    TempDir dir;
    const std::string png = png_rgb(700, 500);  // several IDAT chunks
    const struct {
        const char* name;
        std::string bytes;
        // The number of the callback call that first answers true; the two PNG cases stop before
        // the first and the third piece.
        int stop_at;
    } cases[] = {
        {"r.png", png, 1},
        {"r.png", png, 3},
        {"r.jpg", jpeg_rgb(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.stop_at));
        write_file(dir / c.name, c.bytes);
        int asked = 0;
        // The callback is asked before each piece is written and answers true from its stop_at-th
        // call onward.
        EXPECT_FALSE(embed_icc_profile(dir / c.name, kProfile, [&] { return ++asked >= c.stop_at; }).ok());
        // Equal counts show the embedding stops asking once it has been told to stop.
        EXPECT_EQ(asked, c.stop_at);
        EXPECT_EQ(read_file(dir / c.name), c.bytes);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{c.name});
        // Cases reuse names, so each one must start from an empty directory.
        fs::remove(dir / c.name);
    }
    // Not ending: the profile goes in.
    write_file(dir / "r.png", png);
    // A callback that never asks to stop lets the whole rewrite run.
    ASSERT_TRUE(embed_icc_profile(dir / "r.png", kProfile, [] { return false; }).ok());
    EXPECT_EQ(icc::summary(read_icc_profile(dir / "r.png")), icc::summary(kProfile));
}
