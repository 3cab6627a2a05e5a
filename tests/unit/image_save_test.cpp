// Probing and saving images: every branch of the save, its messages, and an
// existing destination that survives a failed save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/probe.h"
#include "core/image/save.h"
#include "base/text.h"
#include "image_helpers.h"
#include "support/icc_fixtures.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
using ti::operator""_b;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;
namespace icc = kavo::test::icc;

namespace {

// Builds a w×h four-channel PNG from the test pattern with the fast preset, so a decode of any PNG
// saved from it can be compared against ti::pattern(w, h, 4), as the same-file test does.
std::string png_rgba(uint32_t w, uint32_t h) {
    const std::string px = ti::pattern(w, h, 4);
    return *encode_png(reinterpret_cast<const uint8_t*>(px.data()), w, h, 4, PngPreset::Fast);
}

// Sorted, so the listing can be compared with a literal list whatever order the directory iterator
// yields; dot entries are not listed, so an empty folder gives an empty vector.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Field order src, dest, format, quality, pngCompression is the same order the array form of a
// request uses in the strict-record test; quality 90 and compression 1 are the defaults most cases
// rely on.
SaveRequest req(const fs::path& src, const fs::path& dest, std::string format, uint8_t quality = 90,
                uint8_t png = 1) {
    return SaveRequest{src.string(), dest.string(), std::move(format), quality, png};
}

}  // namespace

// The reported format is the file's extension lower-cased, not the codec found inside: a plain PNG
// named anim.APNG reports "apng" and a JPEG named photo.jfif reports "jfif". Size is the file's
// byte count.
TEST(ProbeImage, ReadsHeadersOnly) {
    TempDir dir;
    const std::string png = png_rgba(7, 5);
    const std::string px = ti::pattern(6, 4, 3);
    const std::string jpeg = *encode_jpeg(reinterpret_cast<const uint8_t*>(px.data()), 6, 4, 80);
    const std::string webp = *encode_webp_lossless(reinterpret_cast<const uint8_t*>(ti::pattern(3, 2, 4).data()), 3, 2);
    // Two 24-bit pixels take 6 bytes, padded to a 4-byte multiple gives 8 bytes a row, and three
    // rows give the 24 zero bytes of pixel data.
    const std::string bmp = ti::bmp_file(ti::dib_info(2, 3, 24, 0) + std::string(24, '\0'), 40);
    struct Case {
        const char* name;
        std::string content;
        uint32_t w, h;
        const char* format;
    };
    const Case cases[] = {
        {"a.png", png, 7, 5, "png"},
        {"UPPER.PNG", png, 7, 5, "png"},
        {"anim.APNG", png, 7, 5, "apng"},
        {"photo.JPG", jpeg, 6, 4, "jpg"},
        {"photo.jfif", jpeg, 6, 4, "jfif"},
        {"x.webp", webp, 3, 2, "webp"},
        {"x.bmp", bmp, 2, 3, "bmp"},
        // Only the header is read: a file whose pixel data is missing probes.
        {"huge.png", ti::png_truncated(100000, 20000, 6, 16), 100000, 20000, "png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        write_file(p, c.content);
        auto info = probe_image(p.string());
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->path, p.string());
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
        EXPECT_EQ(info->format, c.format);
        EXPECT_EQ(info->size, c.content.size());
    }
    // Keys come out in the order path, width, height, format, size; the expected path is built
    // with json::to_compact so any character in the temporary folder's path is escaped the same
    // way as in the result.
    auto info = probe_image((dir / "a.png").string());
    EXPECT_EQ(json::to_compact(to_json(*info)),
              "{\"path\":" + json::to_compact(json::Value((dir / "a.png").string())) +
                  ",\"width\":7,\"height\":5,\"format\":\"png\",\"size\":" + std::to_string(png.size()) + "}");
}

// The decoder is chosen by extension: PNG bytes in a .jpg fail inside the JPEG reader. ".png"
// counts as a name with no extension, and "dot." has an empty one, so neither picks a format.
TEST(ProbeImage, Refusals) {
    TempDir dir;
    const std::string png = png_rgba(2, 2);
    struct Case {
        const char* name;
        std::string content;
        const char* cause;
    };
    const Case cases[] = {
        {"png-inside.jpg", png, "JPEG: "},
        {"a.gif", png, "The image format Gif is not supported"},
        {"nodot", png, "The image format could not be determined"},
        {"dot.", png, "The image format could not be determined"},
        {".png", png, "The image format could not be determined"},
        {"damaged.png", "\x89PNG\r\n\x1a\n garbage", "PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.content);
        auto r = probe_image((dir / c.name).string());
        ASSERT_FALSE(r.ok());
        // rfind with position 0 is a starts-with test: every refusal carries the same fixed prefix
        // before its cause.
        EXPECT_EQ(r.error().rfind("无法读取图片（格式不支持或文件损坏）: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.cause), std::string::npos) << r.error();
    }
    // A missing file still gets the prefix, followed by the system's text for error number 2.
    auto missing = probe_image((dir / "missing.png").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "无法读取图片（格式不支持或文件损坏）: No such file or directory (os error 2)");
}

TEST(ProbeImage, FormatIsLowerCasedByUnicodeRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"PNG", "png"},       {"JpEg", "jpeg"},         {"ÄÖÜ", "äöü"},
        {"ΣΑΣ", "σας"},       {"Σ", "σ"},               {"İ", "i\xcc\x87"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},  {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::unicode_lower(in), want) << in;
}

TEST(SaveRequestReader, StrictRecord) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"src":"a","dest":"b","format":"png","quality":90,"pngCompression":1})", nullptr},
        {R"({"src":"a","dest":"b","format":"png","quality":90,"pngCompression":1,"extra":true})", nullptr},
        {R"(["a","b","png",90,1])", nullptr},
        {R"({"src":"a","dest":"b","format":"png","quality":90})", "missing field `pngCompression`"},
        {R"({"src":"a","src":"a","dest":"b","format":"png","quality":90,"pngCompression":1})", "duplicate field `src`"},
        {R"(["a","b","png",90])", "invalid length 4, expected struct SaveRequest with 5 elements"},
        {R"(["a","b","png",90,1,2])", "invalid length 6, expected fewer elements in array"},
        {R"("a")", "invalid type: string \"a\", expected struct SaveRequest"},
        {R"({"src":"a","dest":"b","format":"png","quality":256,"pngCompression":1})", "invalid value: integer `256`, expected u8"},
        {R"({"src":"a","dest":"b","format":"png","quality":-1,"pngCompression":1})", "invalid value: integer `-1`, expected u8"},
        {R"({"src":"a","dest":"b","format":"png","quality":9.0,"pngCompression":1})", "invalid type: floating point `9.0`, expected u8"},
        {R"({"src":1,"dest":"b","format":"png","quality":9,"pngCompression":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto v = json::parse(c.json);
        ASSERT_TRUE(v.ok());
        // The error texts are compared whole, so any change to their wording breaks this table.
        auto r = read_save_request(*v);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->dest, "b");
            EXPECT_EQ(r->pngCompression, 1);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The format is matched without regard to case and the destination's extension is ignored. "png"
// keeps alpha only for a source that has it; grey and 16-bit sources become 8-bit RGB; "source",
// an empty format and unknown names such as bmp or gif all copy the source bytes.
TEST(SaveResult, EveryBranch) {
    TempDir dir;
    // Sources: RGBA, grey, 16-bit RGB.
    const std::string rgba_px = ti::pattern(9, 6, 4);
    write_file(dir / "rgba.png", *encode_png(reinterpret_cast<const uint8_t*>(rgba_px.data()), 9, 6, 4, PngPreset::Fast));
    write_file(dir / "grey.png", ti::png(2, 1, 0, 8, "\x10\x20"_b));
    write_file(dir / "deep.png", ti::png(1, 1, 2, 16, "\xff\xff\x80\x80\x00\x00"_b));
    struct Case {
        const char* src;
        const char* format;
        const char* dest;  // the extension never matters
        const char* kind;  // png-rgba, png-rgb, jpeg, webp, copy
    };
    const Case cases[] = {
        {"rgba.png", "png", "o1.png", "png-rgba"},
        {"rgba.png", "PNG", "o2.jpg", "png-rgba"},
        {"rgba.png", "Png", "o3", "png-rgba"},
        {"grey.png", "png", "o4.png", "png-rgb"},
        {"deep.png", "png", "o5.png", "png-rgb"},
        {"rgba.png", "jpg", "o6.jpg", "jpeg"},
        {"rgba.png", "JPEG", "o7.png", "jpeg"},
        {"grey.png", "webp", "o8.webp", "webp"},
        {"rgba.png", "webp", "o9.webp", "webp"},
        {"rgba.png", "source", "o10.png", "copy"},
        {"rgba.png", "", "o11.png", "copy"},
        {"rgba.png", "bmp", "o12.bmp", "copy"},
        {"rgba.png", "gif", "o13.gif", "copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.src << " as " << c.format);
        // The "out" folder does not exist before the first case, so the save must create it.
        ASSERT_TRUE(save_result(req(dir / c.src, dir / "out" / c.dest, c.format)).ok());
        const std::string out = read_file(dir / "out" / c.dest);
        const std::string kind = c.kind;
        if (kind == "copy") {
            EXPECT_EQ(out, read_file(dir / c.src));
            continue;
        }
        // Decoded by the kind the case expects, not by the destination's name, since o2.jpg and
        // o7.png hold the other format.
        const Codec codec = kind == "jpeg" ? Codec::Jpeg : kind == "webp" ? Codec::Webp : Codec::Png;
        auto img = decode_memory(codec, out);
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(img->depth, Depth::U8);
        if (kind == "png-rgba") {
            EXPECT_EQ(img->layout, Layout::Rgba);
            EXPECT_EQ(ti::bytes_of(*img), rgba_px);
        }
        if (kind == "png-rgb") { EXPECT_EQ(img->layout, Layout::Rgb); }
        if (kind == "jpeg") { EXPECT_EQ(img->layout, Layout::Rgb); }
        // (libwebp marks a picture without any transparent pixel as opaque.)
        if (kind == "webp" && std::string(c.src) == "rgba.png") { EXPECT_EQ(ti::bytes_of(*img), rgba_px); }
        // No colour profile, no EXIF: the PNG holds IHDR, IDAT and IEND only.
        if (codec == Codec::Png) {
            // The sources carry neither chunk, so a saved PNG must not gain one.
            EXPECT_EQ(out.find("iCCP"), std::string::npos);
            EXPECT_EQ(out.find("eXIf"), std::string::npos);
        }
    }
    // Grey becomes RGB with equal channels, 16-bit is rounded to 8 bits, and
    // a WebP of an opaque source is RGBA with alpha 255.
    EXPECT_EQ(ti::bytes_of(*decode_memory(Codec::Png, read_file(dir / "out/o4.png"))), "\x10\x10\x10\x20\x20\x20"_b);
    // 16-bit samples 0xffff, 0x8080 and 0x0000 round to 0xff, 0x80 and 0x00: 0x8080 is 32896, and
    // 32896 / 257 is exactly 128.
    EXPECT_EQ(ti::bytes_of(*decode_memory(Codec::Png, read_file(dir / "out/o5.png"))), "\xff\x80\x00"_b);
    // Asked for RGBA, the WebP saved from a grey source gives each grey value three times and
    // alpha 255.
    EXPECT_EQ(ti::bytes_of(*decode_memory(Codec::Webp, read_file(dir / "out/o8.webp"), Want::Rgba8)),
              "\x10\x10\x10\xff\x20\x20\x20\xff"_b);
    // Nothing but the saved files is left in the folder.
    EXPECT_EQ(names_in(dir / "out").size(), std::size(cases));
}

// A result carries its source's colour profile and is shown colour-managed:
// a saved copy keeps the profile in every format, or it would show other
// colours. Without a profile the files are what they always were.
TEST(SaveResult, KeepsTheColourProfileOfWhatItSaves) {
    // Each case saves the tagged source and the plain source in the same format, so the two
    // outputs differ only by the profile.
    TempDir dir;
    const std::string px = ti::pattern(9, 6, 4);
    const std::string plain = *encode_png(reinterpret_cast<const uint8_t*>(px.data()), 9, 6, 4, PngPreset::Fast);
    const std::string profile = icc::profile();
    // Far larger than one JPEG segment can carry, so a JPEG save must split it over several APP2
    // segments.
    const std::string large = icc::profile("KAVO test large", "RGB ", 150000);
    write_file(dir / "plain.png", plain);
    write_file(dir / "tagged.png", icc::png_with(plain, profile));
    write_file(dir / "large.png", icc::png_with(plain, large));
    struct Case {
        const char* src;
        const char* format;
        Codec codec;
        std::optional<std::string> (*reader)(const std::string&);
        std::string profile;
    };
    const Case cases[] = {
        {"tagged.png", "png", Codec::Png, icc::png_profile, profile},
        {"tagged.png", "jpg", Codec::Jpeg, icc::jpeg_profile, profile},
        {"tagged.png", "webp", Codec::Webp, icc::webp_profile, profile},
        {"tagged.png", "source", Codec::Png, icc::png_profile, profile},
        {"large.png", "jpg", Codec::Jpeg, icc::jpeg_profile, large},
        {"large.png", "png", Codec::Png, icc::png_profile, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.src << " as " << c.format);
        ASSERT_TRUE(save_result(req(dir / c.src, dir / "tagged.out", c.format)).ok());
        ASSERT_TRUE(save_result(req(dir / "plain.png", dir / "plain.out", c.format)).ok());
        const std::string tagged = read_file(dir / "tagged.out"), untagged = read_file(dir / "plain.out");
        // The profile read back from the saved file must match the source's, and the untagged save
        // must read back as "none".
        EXPECT_EQ(icc::summary(c.reader(tagged)), icc::summary(c.profile));
        EXPECT_EQ(icc::summary(c.reader(untagged)), "none");
        // The profile changes nothing else.
        auto a = decode_memory(c.codec, tagged), b = decode_memory(c.codec, untagged);
        // Both outputs must decode before their pixels are compared.
        ASSERT_TRUE(a.ok() && b.ok());
        // Identical pixel bytes show that carrying the profile never alters the encoded image
        // data.
        EXPECT_EQ(ti::bytes_of(*a), ti::bytes_of(*b));
    }
    // Pieces of at most 65519 bytes, each in its own APP2 segment.
    ASSERT_TRUE(save_result(req(dir / "large.png", dir / "large.jpg", "jpg")).ok());
    // Each full segment's length field is 65535: 65519 bytes of profile plus 16 bytes, two for the
    // length and fourteen for the ICC_PROFILE name and piece numbers. For a 150000-byte profile
    // the third piece holds 150000 − 131038 = 18962 bytes, a length of 18978.
    EXPECT_EQ(icc::jpeg_icc_segment_lengths(read_file(dir / "large.jpg")),
              (std::vector<size_t>{65535, 65535, large.size() - 2 * 65519 + 16}));
}

// Output is compared byte for byte with a direct encode, so both encoders must give the same bytes
// for the same input.
TEST(SaveResult, QualityAndPresetReachTheEncoders) {
    TempDir dir;
    const std::string px = ti::pattern(32, 16, 3);
    write_file(dir / "s.png", *encode_png(reinterpret_cast<const uint8_t*>(px.data()), 32, 16, 3, PngPreset::Fast));
    const auto* p = reinterpret_cast<const uint8_t*>(px.data());
    // Quality 0 is raised to 1 and anything above 100 is lowered to 100; values in between pass
    // unchanged.
    const std::pair<uint8_t, int> qualities[] = {{0, 1}, {255, 100}, {100, 100}, {42, 42}};
    for (auto [q, effective] : qualities) {
        ASSERT_TRUE(save_result(req(dir / "s.png", dir / "q.jpg", "jpg", q)).ok());
        EXPECT_EQ(read_file(dir / "q.jpg"), *encode_jpeg(p, 32, 16, effective)) << int(q);
    }
    const std::pair<uint8_t, PngPreset> presets[] = {
        {0, PngPreset::Fast}, {1, PngPreset::Default}, {2, PngPreset::Best}, {7, PngPreset::Default}};
    for (auto [c, preset] : presets) {
        ASSERT_TRUE(save_result(req(dir / "s.png", dir / "c.png", "png", 90, c)).ok());
        EXPECT_EQ(read_file(dir / "c.png"), *encode_png(p, 32, 16, 3, preset)) << int(c);
    }
}

TEST(SaveResult, DestinationFolderAndSameFile) {
    TempDir dir;
    write_file(dir / "s.png", png_rgba(4, 3));
    // All three missing folders a/b/c are created on the way to the file.
    ASSERT_TRUE(save_result(req(dir / "s.png", dir / "a/b/c/d.png", "png")).ok());
    EXPECT_TRUE(decode_file(dir / "a/b/c/d.png").ok());

    // dest equal to src: re-encoded in place (default preset instead of fast).
    const std::string before = read_file(dir / "s.png");
    // The file was written with the fast preset; compression 2 selects another one, so the bytes
    // change while the decoded pixels stay the same.
    ASSERT_TRUE(save_result(req(dir / "s.png", dir / "s.png", "png", 90, 2)).ok());
    EXPECT_NE(read_file(dir / "s.png"), before);
    EXPECT_EQ(ti::bytes_of(*decode_memory(Codec::Png, read_file(dir / "s.png"))), ti::pattern(4, 3, 4));
    // ...and as a byte copy onto itself.
    const std::string now = read_file(dir / "s.png");
    // A byte copy onto itself must not empty the file before reading it.
    ASSERT_TRUE(save_result(req(dir / "s.png", dir / "s.png", "source")).ok());
    EXPECT_EQ(read_file(dir / "s.png"), now);
    // Only the created folder and the source remain: no temporary file survives either in-place
    // save.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "s.png"}));
}

// Destination errors carry the bare system text, read errors the 读取结果图失败 prefix and copy errors
// the 保存失败 prefix.
TEST(SaveResult, FailureMessages) {
    TempDir dir;
    write_file(dir / "s.png", png_rgba(4, 3));
    write_file(dir / "file", "x");
    // Its header claims 8192 × 16385 pixels at four bytes each, a 536903680-byte buffer, though
    // the pixel data itself is missing.
    write_file(dir / "huge.png", ti::png_truncated(8192, 16385, 6, 8));
    fs::create_directories(dir / "adir");
    struct Case {
        SaveRequest r;
        std::string message;
    };
    const Case cases[] = {
        {req(dir / "s.png", dir / "file/sub/o.png", "png"), "Not a directory (os error 20)"},
        {req(dir / "s.png", dir / "file/o.png", "png"), "Not a directory (os error 20)"},
        {req(dir / "missing.png", dir / "o.png", "png"), "读取结果图失败: No such file or directory (os error 2)"},
        {req(dir / "missing.png", dir / "o.jpg", "jpg"), "读取结果图失败: No such file or directory (os error 2)"},
        {req(dir / "missing.png", dir / "o.webp", "webp"), "读取结果图失败: No such file or directory (os error 2)"},
        {req(dir / "s.gif", dir / "o.png", "png"), "读取结果图失败: The image format Gif is not supported"},
        {req(dir / "missing.png", dir / "o.png", "copy"), "保存失败: No such file or directory (os error 2)"},
        {req(dir / "s.png", dir / "adir", "png"), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r.dest + " " + c.r.format);
        auto st = save_result(c.r);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.message);
    }
    auto huge = save_result(req(dir / "huge.png", dir / "o.png", "png"));
    ASSERT_FALSE(huge.ok());
    // Refused before decoding, by the prefix and the start of the cause.
    EXPECT_EQ(huge.error().rfind("读取结果图失败: Memory limit exceeded", 0), 0u) << huge.error();
    // The destination is never created when the source cannot be read.
    EXPECT_FALSE(fs::exists(dir / "o.png"));
    // No temporary or partial file is left beside the source files.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"adir", "file", "huge.png", "s.png"}));
}

// A save that fails leaves none of the folders it made for its destination,
// and a destination that names a folder is refused before anything is made,
// so a later save of that name finds nothing in its way.
TEST(SaveResult, AFailedSaveLeavesNoFolderItMade) {
    TempDir dir;
    write_file(dir / "s.png", png_rgba(2, 2));
    fs::create_directories(dir / "had");
    // This refusal appends the destination exactly as given, including its trailing slash, dot or
    // double dot.
    const std::string no_name = "保存路径须以文件名结尾: ";
    struct Case {
        SaveRequest r;
        std::string message;
    };
    const Case cases[] = {
        {req(dir / "missing.png", dir / "new1/new2/x.png", "png"),
         "读取结果图失败: No such file or directory (os error 2)"},
        {req(dir / "missing.png", dir / "had/new/x.png", "copy"), "保存失败: No such file or directory (os error 2)"},
        {req(dir / "s.png", dir / "new/../had", "png"), "Is a directory (os error 21)"},
        {req(dir / "s.png", dir / "new3/x.png/", "png"), no_name + (dir / "new3/x.png/").string()},
        {req(dir / "s.png", dir / "new3/x.png/.", "png"), no_name + (dir / "new3/x.png/.").string()},
        {req(dir / "s.png", dir / "new3/x.png/..", "webp"), no_name + (dir / "new3/x.png/..").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r.dest + " " + c.r.format);
        auto st = save_result(c.r);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.message);
    }
    // new1/new2, new and new3 are all gone, and the existing folder gains nothing.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"had", "s.png"}));
    EXPECT_TRUE(fs::is_empty(dir / "had"));
    // Because the refused "new3/x.png/" left no folder named x.png, the same name now saves as a
    // file.
    ASSERT_TRUE(save_result(req(dir / "s.png", dir / "new3/x.png", "png")).ok());
    EXPECT_TRUE(decode_file(dir / "new3/x.png").ok());
}

// The folder the check judges is the one the picture lands in: made first,
// and resolved as the system does it, where ".." after a link leaves the
// link's target, not the link. A refusal leaves nothing, not even a folder.
TEST(SaveResult, TheCheckJudgesTheFolderThePictureLandsIn) {
    TempDir dir;
    write_file(dir / "s.png", png_rgba(2, 2));
    fs::create_directories(dir / "real/inner");
    fs::create_directory_symlink(dir / "real/inner", dir / "link");
    // The check receives resolved folders, so the expected ones are built from the canonical
    // temporary path, which itself may pass through links.
    const fs::path real = fs::canonical(dir.path()) / "real";
    struct Case {
        fs::path dest;
        fs::path judged;
    };
    // "link/../x.png" goes up from the link's target to real, not back to dir; "nodir/../link"
    // passes through a folder that does not exist yet; "link/new" gets a new folder inside the
    // target.
    const Case cases[] = {
        {dir / "link/../x.png", real},
        {dir / "nodir/../link/x.png", real / "inner"},
        {dir / "link/new/x.png", real / "inner/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        std::vector<fs::path> judged;
        auto refuse = [&judged](const fs::path& folder) -> Status {
            judged.push_back(folder);
            return err("refused");
        };
        // The third argument is the folder check; its error is returned unchanged as the save's
        // error.
        auto st = save_result(req(dir / "s.png", c.dest, "png"), nullptr, refuse);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "refused");
        EXPECT_EQ(judged, std::vector<fs::path>{c.judged});
    }
    // No "nodir", "new" or x.png is left behind by the refused saves.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "real", "s.png"}));
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"inner"});
    EXPECT_TRUE(fs::is_empty(dir / "real/inner"));

    auto accept = [](const fs::path&) -> Status { return {}; };
    // With the check accepting, the picture lands in real, next to inner, and nothing appears at
    // dir/x.png.
    ASSERT_TRUE(save_result(req(dir / "s.png", dir / "link/../x.png", "png"), nullptr, accept).ok());
    EXPECT_TRUE(decode_file(dir / "real/x.png").ok());
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// The system reads a path only up to a NUL byte: such a path must be refused,
// never taken as the shorter path in front of the NUL.
TEST(SaveResult, PathsWithANulByteAreRefused) {
    TempDir dir;
    write_file(dir / "s.png", png_rgba(2, 2));
    write_file(dir / "victim", "precious");
    // Built with an explicit length, since a string from the literal "\0" alone would be empty.
    const std::string nul("\0", 1);
    const std::string victim = (dir / "victim").string();
    struct Case {
        SaveRequest r;
        std::string message;
    };
    const Case cases[] = {
        {req(dir / "s.png", victim + nul + ".png", "png"), "file name contained an unexpected NUL byte"},
        {req(dir / "s.png", victim + nul + ".webp", "webp"), "file name contained an unexpected NUL byte"},
        {req(dir / "s.png", victim + nul + ".png", "copy"), "file name contained an unexpected NUL byte"},
        {req(dir / "s.png", victim + nul + "/o.png", "png"), "file name contained an unexpected NUL byte"},
        {req((dir / "s.png").string() + nul + "x.png", victim, "png"),
         "读取结果图失败: file name contained an unexpected NUL byte"},
        {req((dir / "s.png").string() + nul + "x", victim, "copy"),
         "保存失败: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        // &c − cases gives the case's index, which tells apart cases with the same format.
        SCOPED_TRACE(c.r.format + " " + std::to_string(&c - cases));
        auto st = save_result(c.r);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.message);
    }
    // Had any path been cut at the NUL, the victim file would have been overwritten.
    EXPECT_EQ(read_file(dir / "victim"), "precious");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.png", "victim"}));
    auto probe = probe_image((dir / "s.png").string() + nul + ".png");
    ASSERT_FALSE(probe.ok());
    // The probe refuses the same way and keeps its usual prefix.
    EXPECT_EQ(probe.error(), "无法读取图片（格式不支持或文件损坏）: file name contained an unexpected NUL byte");
}

// An encoder that fails after the destination was opened must leave an
// existing destination exactly as it was, and no temporary behind.
TEST(SaveResult, ExistingDestinationSurvivesEncoderFailure) {
    TempDir dir;
    // 16384 pixels wide: more than lossless WebP can hold; the JPEG encoder
    // fails on a source wider than 65535.
    write_file(dir / "wide.png", ti::png(16384, 1, 2, 8, std::string(16384 * 3, '\x20')));
    // 65536 pixels wide, one more than the largest width named above.
    write_file(dir / "wider.png", ti::png(65536, 1, 0, 8, std::string(65536, '\x20')));
    // Large enough that its PNG passes the 4096-byte file limit set below, so the writer fails
    // part-way.
    write_file(dir / "big.png", png_rgba(600, 600));
    write_file(dir / "keep.webp", "precious");
    write_file(dir / "keep.jpg", "precious");
    write_file(dir / "keep.png", "precious");

    auto webp = save_result(req(dir / "wide.png", dir / "keep.webp", "webp"));
    ASSERT_FALSE(webp.ok());
    // Checked by prefix only: the encoder's own text follows it.
    EXPECT_EQ(webp.error().rfind("WEBP 编码失败: WebP: ", 0), 0u) << webp.error();

    auto jpeg = save_result(req(dir / "wider.png", dir / "keep.jpg", "jpg"));
    ASSERT_FALSE(jpeg.ok());
    EXPECT_EQ(jpeg.error().rfind("JPEG 编码失败: JPEG: ", 0), 0u) << jpeg.error();

    // The PNG writer fails half-way when the file may not grow past 4 KiB.
    {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with error 27 instead of ending
        // the test process.
        struct sigaction ignore{}, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        auto png = save_result(req(dir / "big.png", dir / "keep.png", "png"));
        // Restored right after the save and before the assertion, since a failed ASSERT returns at
        // once and would leave the limit and the signal setting in place for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        ASSERT_FALSE(png.ok());
        EXPECT_EQ(png.error(), "PNG 编码失败: File too large (os error 27)");
    }
    // All three existing destinations keep their old bytes after the failed encodes.
    for (const char* keep : {"keep.webp", "keep.jpg", "keep.png"}) EXPECT_EQ(read_file(dir / keep), "precious") << keep;
    // No temporary file from the three failed saves remains in the folder.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"big.png", "keep.jpg", "keep.png", "keep.webp", "wide.png", "wider.png"}));
}
