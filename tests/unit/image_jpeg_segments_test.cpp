// The one walk over a JPEG file's segments: what the decoder passes over
// (stray bytes, fill bytes) is passed over for the orientation and the
// colour profile alike, a file the decoder shows despite a warning is read,
// one it refuses is still refused, and the walk holds no segment it passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/image/encode.h"
#include "core/image/icc.h"
#include "core/image/image.h"
#include "core/image/jpeg_segments.h"
#include "core/image/orientation.h"
#include "core/image/probe.h"
#include "image_helpers.h"
#include "support/exif_jpeg.h"
#include "support/icc_fixtures.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::image;
namespace ti = kavo::test::img;
namespace icc = kavo::test::icc;
using ti::operator""_b;
using kavo::test::after_soi;
using kavo::test::jpeg_segment;
using kavo::test::orientation_block;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

std::string jpeg_of(uint32_t w, uint32_t h) {
    const std::string px = ti::pattern(w, h, 3);
    return *encode_jpeg(reinterpret_cast<const uint8_t*>(px.data()), w, h, 90);
}

// Reads through to memory, keeping count of what the walk asks for.
class CountingInput final : public Input {
public:
    explicit CountingInput(std::string_view bytes) : in_(bytes) {}
    uint64_t size() const override { return in_.size(); }
    bool read(uint64_t at, size_t n, std::string& out) override {
        largest = std::max(largest, n);
        total += n;
        return in_.read(at, n, out);
    }
    size_t largest = 0;
    uint64_t total = 0;

private:
    MemoryInput in_;
};

// `jpeg` with its second component sampled twice as wide as the first: a
// layout TurboJPEG has no name for, so it refuses the file.
std::string odd_sampling(std::string jpeg) {
    const size_t sof = jpeg.find("\xFF\xC0"_b);
    jpeg[sof + 14] = '\x21';
    return jpeg;
}

}  // namespace

// Bytes between two segments make the decoder warn, not fail: such a file
// is shown, so it is probed, decoded, turned and colour-managed like the
// same file without them.
TEST(JpegSegments, StrayBytesBetweenSegmentsAreSkippedAsTheDecoderSkipsThem) {
    const std::string jpeg = jpeg_of(16, 8);
    const std::string exif = jpeg_segment(0xE1, orientation_block(6));
    const std::string profile = icc::profile();
    const std::string app2 = icc::app2(1, 1, profile);
    const std::string stray = "\x00\x11garbage"_b;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"stray bytes after the start", after_soi(jpeg, stray + exif + app2)},
        {"stray bytes between two segments", after_soi(jpeg, exif + stray + app2)},
        {"an escaped 0xFF among them", after_soi(jpeg, exif + "\x12\xFF\x00\x34"_b + app2)},
        {"stray bytes and fill bytes", after_soi(jpeg, exif + stray + "\xFF\xFF"_b + app2)},
    };
    TempDir dir;
    write_file(dir / "clean.jpg", after_soi(jpeg, exif + app2));
    auto clean = decode_file(dir / "clean.jpg", Want::Rgb8);
    ASSERT_TRUE(clean.ok()) << clean.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "stray.jpg";
        write_file(p, c.bytes);
        auto info = probe_image(p.string());
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->width, 8u);
        EXPECT_EQ(info->height, 16u);
        auto decoded = decode_file(p, Want::Rgb8);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(ti::bytes_of(*decoded), ti::bytes_of(*clean));
        EXPECT_EQ(static_cast<int>(read_orientation(p)), 6);
        EXPECT_EQ(icc::summary(read_icc_profile(p)), icc::summary(profile));
    }
}

// A warning met before a real error does not make the error a warning.
TEST(JpegSegments, RealErrorsBehindStrayBytesAreStillRefused) {
    const std::string jpeg = jpeg_of(16, 8);
    const std::string stray = "\x00\x11garbage"_b;
    const std::string sos = "\xFF\xDA"_b;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"a marker the decoder does not know", after_soi(jpeg, stray + jpeg_segment(0x02, "xy"))},
        {"a second start marker", after_soi(jpeg, stray + "\xFF\xD8"_b)},
        {"cut short before the frame header", after_soi(jpeg, stray).substr(0, 40)},
        {"a sampling it cannot name", after_soi(odd_sampling(jpeg), stray)},
        {"cut short before the scan", after_soi(jpeg, stray).substr(0, after_soi(jpeg, stray).find(sos))},
    };
    TempDir dir;
    write_file(dir / "odd.jpg", odd_sampling(jpeg));
    ASSERT_FALSE(probe_image((dir / "odd.jpg").string()).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "bad.jpg";
        write_file(p, c.bytes);
        auto info = probe_image(p.string());
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().rfind("无法读取图片（格式不支持或文件损坏）: JPEG: ", 0), 0u) << info.error();
        EXPECT_FALSE(decode_file(p, Want::Rgb8).ok());
    }
}

// A small picture behind many megabytes of comments: the walk reads the
// segments' headers and the one block it wants, never the bodies it passes.
TEST(JpegSegments, PassedSegmentsAreSkippedNotHeld) {
    const std::string exif = orientation_block(6);
    std::string comments;
    for (int i = 0; i < 128; ++i) comments += jpeg_segment(0xFE, std::string(65533, 'c'));
    const std::string bytes = after_soi(jpeg_of(40, 24), comments + jpeg_segment(0xE1, exif));
    ASSERT_GT(bytes.size(), 8u << 20);

    CountingInput walked(bytes);
    size_t segments = 0;
    EXPECT_EQ(walk_jpeg_segments(walked,
                                 [&](const JpegSegment&) {
                                     ++segments;
                                     return true;
                                 }),
              JpegWalk::Ended);
    EXPECT_GT(segments, 128u);
    EXPECT_LE(walked.largest, 2u);
    EXPECT_LT(walked.total, 4096u);

    CountingInput turned(bytes);
    EXPECT_EQ(jpeg_orientation(turned), Orientation::TurnRight);
    EXPECT_EQ(turned.largest, exif.size());
    EXPECT_LT(turned.total, exif.size() + 4096);

    // Nor does the header's read hold what stands before the frame.
    CountingInput headed(bytes);
    auto head = jpeg_header_bytes(headed);
    ASSERT_TRUE(head);
    EXPECT_LT(headed.total, 4096u + 1024u);
    EXPECT_LT(head->size(), 1024u);

    TempDir dir;
    write_file(dir / "commented.jpg", bytes);
    auto info = probe_image((dir / "commented.jpg").string());
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->width, 24u);
    EXPECT_EQ(info->height, 40u);
}

// The header the decoder reads from the bytes it is given for it is the
// whole file's; a file whose walk finds no scan gets no such bytes.
TEST(JpegSegments, TheHeadersBytesGiveTheFilesHeader) {
    const std::string jpeg = jpeg_of(16, 8);
    const std::string exif = jpeg_segment(0xE1, orientation_block(6));
    const std::string app2 = icc::app2(1, 1, icc::profile());
    const std::string com = jpeg_segment(0xFE, std::string(3000, 'c'));
    const std::string adobe = jpeg_segment(0xEE, "Adobe\x00\x64\x00\x00\x00\x00\x00"_b);
    struct Case {
        const char* name;
        std::string bytes;
        bool scan_found = true;
    };
    const Case cases[] = {
        {"as encoded", jpeg},
        {"behind comments, EXIF and a profile", after_soi(jpeg, com + exif + app2 + com)},
        {"behind stray bytes", after_soi(jpeg, "\x00\x11garbage"_b + exif)},
        {"an Adobe block saying its colours are not YCbCr", after_soi(jpeg, adobe)},
        {"a sampling it cannot name", odd_sampling(jpeg)},
        {"a marker the decoder does not know", after_soi(jpeg, jpeg_segment(0x02, "xy"))},
        {"cut short before the scan", jpeg.substr(0, jpeg.find("\xFF\xDA"_b)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInput in(c.bytes);
        auto head = jpeg_header_bytes(in);
        ASSERT_EQ(head.has_value(), c.scan_found);
        if (!head) continue;
        auto whole = read_header_memory(Codec::Jpeg, c.bytes);
        auto headed = read_header_memory(Codec::Jpeg, *head);
        ASSERT_EQ(headed.ok(), whole.ok()) << (whole.ok() ? headed.error() : whole.error());
        if (!whole) continue;
        EXPECT_EQ(std::tie(headed->width, headed->height, headed->layout),
                  std::tie(whole->width, whole->height, whole->layout));
    }
}

// Where the walk ends, and what it hands out on the way.
TEST(JpegSegments, WhereTheWalkEnds) {
    const std::string jpeg = jpeg_of(8, 8);
    const std::string com = jpeg_segment(0xFE, "note");
    struct Case {
        const char* name;
        std::string bytes;
        JpegWalk expected;
    };
    const Case cases[] = {
        {"at the scan", jpeg, JpegWalk::Ended},
        {"at the end of the picture", "\xFF\xD8"_b + com + "\xFF\xD9"_b, JpegWalk::Ended},
        {"restart markers pass", "\xFF\xD8\xFF\xD0\xFF\x01"_b + com + "\xFF\xDA"_b, JpegWalk::Ended},
        {"not a JPEG", "GIF89a"_b, JpegWalk::Damaged},
        {"a second start marker", "\xFF\xD8"_b + com + "\xFF\xD8"_b, JpegWalk::Damaged},
        {"a length below two", "\xFF\xD8\xFF\xFE\x00\x01\xFF\xDA"_b, JpegWalk::Damaged},
        {"a segment past the end", "\xFF\xD8"_b + com.substr(0, 6), JpegWalk::Damaged},
        {"the end before the scan", "\xFF\xD8"_b + com + "garbage"_b, JpegWalk::Damaged},
        {"only fill bytes", "\xFF\xD8"_b + std::string(100000, '\xFF'), JpegWalk::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInput in(c.bytes);
        EXPECT_EQ(walk_jpeg_segments(in, [](const JpegSegment&) { return true; }), c.expected);
    }
    // The comment's body, as the visitor sees it; false stops the walk there.
    const std::string two = "\xFF\xD8\x00\x11"_b + com + com;
    MemoryInput in(two);
    std::vector<std::pair<uint8_t, std::string>> seen;
    EXPECT_EQ(walk_jpeg_segments(in,
                                 [&](const JpegSegment& s) {
                                     std::string body;
                                     EXPECT_TRUE(in.read(s.body, s.size, body));
                                     seen.emplace_back(s.marker, body);
                                     return false;
                                 }),
              JpegWalk::Stopped);
    EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, std::string>>{{0xFE, "note"}}));
}
