#include "core/image/orientation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/image/byte_order.h"
#include "core/image/jpeg_segments.h"
#include "core/image/parallel.h"
#include "platform/file.h"

namespace kavo::image {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
// "Exif", a NUL and one fill byte stand before the TIFF block.
constexpr size_t kExifPrefix = 6;
// The prefix, the byte order, 42 and the offset of the first directory.
constexpr size_t kExifHeader = kExifPrefix + 8;
constexpr size_t kDirectoryEntry = 12;

uint32_t read16(const unsigned char* p, bool big) { return big ? be16(p) : le16(p); }
uint32_t read32(const unsigned char* p, bool big) { return big ? be32(p) : le32(p); }

Orientation from_value(uint32_t v) { return v >= 1 && v <= 8 ? static_cast<Orientation>(v) : Orientation::Upright; }

// Rows [y0, y1) of the upright picture, `Bpp` bytes per pixel: each row is
// a walk through the stored pixels from a start with a fixed step.
template <size_t Bpp>
void turn_rows(const Image& src, Orientation o, Image& dst, uint32_t y0, uint32_t y1) {
    const ptrdiff_t w = src.width, h = src.height;
    // The stored pixel shown at (x, y) is (sx, sy) = (ax·x + bx·y + cx, ay·x + by·y + cy).
    ptrdiff_t ax = 0, bx = 0, cx = 0, ay = 0, by = 0, cy = 0;
    switch (o) {
        case Orientation::Upright: ax = 1, by = 1; break;
        case Orientation::MirrorLeftRight: ax = -1, cx = w - 1, by = 1; break;
        case Orientation::Turn180: ax = -1, cx = w - 1, by = -1, cy = h - 1; break;
        case Orientation::MirrorTopBottom: ax = 1, by = -1, cy = h - 1; break;
        case Orientation::Transpose: bx = 1, ay = 1; break;
        case Orientation::TurnRight: bx = 1, ay = -1, cy = h - 1; break;
        case Orientation::Transverse: bx = -1, cx = w - 1, ay = -1, cy = h - 1; break;
        case Orientation::TurnLeft: bx = -1, cx = w - 1, ay = 1; break;
    }
    const ptrdiff_t step = (ax + ay * w) * static_cast<ptrdiff_t>(Bpp);
    const uint8_t* base = src.pixels.data();
    for (uint32_t y = y0; y < y1; ++y) {
        const ptrdiff_t yy = y;
        ptrdiff_t at = ((by * yy + cy) * w + bx * yy + cx) * static_cast<ptrdiff_t>(Bpp);
        uint8_t* d = dst.pixels.data() + static_cast<size_t>(y) * dst.width * Bpp;
        for (uint32_t x = 0; x < dst.width; ++x, at += step, d += Bpp) std::memcpy(d, base + at, Bpp);
    }
}

template <size_t Bpp>
void turn(const Image& src, Orientation o, Image& dst) {
    constexpr uint32_t kBand = 64;
    const size_t bands = (dst.height + kBand - 1) / kBand;
    parallel_for(bands, [&](size_t b) {
        const uint32_t y0 = static_cast<uint32_t>(b) * kBand;
        turn_rows<Bpp>(src, o, dst, y0, std::min(dst.height, y0 + kBand));
    });
}

}  // namespace

std::optional<Orientation> exif_orientation(std::string_view app1) {
    const auto* d = reinterpret_cast<const unsigned char*>(app1.data());
    const size_t n = app1.size();
    if (n < kExifHeader || std::memcmp(d, "Exif\0", 5) != 0) return std::nullopt;
    const bool big = d[6] == 'M' && d[7] == 'M';
    if (!big && !(d[6] == 'I' && d[7] == 'I')) return std::nullopt;
    if (read16(d + 8, big) != 42) return std::nullopt;
    // The directory's offset counts from the TIFF block's start.
    const size_t offset = read32(d + 10, big);
    if (offset >= n - kExifPrefix) return std::nullopt;
    size_t pos = kExifPrefix + offset;
    if (n - pos < 2) return std::nullopt;
    const uint32_t entries = read16(d + pos, big);
    pos += 2;
    // Only the first directory is read, so no offset is ever followed twice.
    for (uint32_t i = 0; i < entries && n - pos >= kDirectoryEntry; ++i, pos += kDirectoryEntry) {
        if (read16(d + pos, big) == kOrientationTag && read16(d + pos + 2, big) == kShortType &&
            read32(d + pos + 4, big) == 1)
            return from_value(read16(d + pos + 8, big));
    }
    return std::nullopt;
}

Orientation jpeg_orientation(Input& in) {
    // The walk ends at the first EXIF block that carries the tag; any other
    // segment is passed without being read.
    std::optional<Orientation> found;
    std::string body;
    walk_jpeg_segments(in, [&](const JpegSegment& s) {
        if (s.marker != 0xE1) return true;
        if (!in.read(s.body, s.size, body)) return false;
        found = exif_orientation(body);
        return !found;
    });
    return found.value_or(Orientation::Upright);
}

Orientation jpeg_orientation(std::string_view bytes) {
    MemoryInput in(bytes);
    return jpeg_orientation(in);
}

Orientation read_orientation(const fs::path& p) {
    auto codec = codec_for_path(p);
    if (!codec || *codec != Codec::Jpeg) return Orientation::Upright;
    auto fd = platform::open_regular(p, kMaxDecodedBytes);
    if (!fd) return Orientation::Upright;
    auto st = platform::stat_fd(*fd);
    if (!st) return Orientation::Upright;
    FileInput in(*fd, st->size);
    return jpeg_orientation(in);
}

Image to_upright(const Image& img, Orientation o) {
    Image out;
    out.width = swaps_sides(o) ? img.height : img.width;
    out.height = swaps_sides(o) ? img.width : img.height;
    out.layout = img.layout;
    out.depth = img.depth;
    out.decoded_layout = img.decoded_layout;
    out.pixels = Buffer(img.pixels.size());
    switch (img.bytes_per_pixel()) {
        case 1: turn<1>(img, o, out); break;
        case 2: turn<2>(img, o, out); break;
        case 3: turn<3>(img, o, out); break;
        case 4: turn<4>(img, o, out); break;
        case 6: turn<6>(img, o, out); break;
        case 8: turn<8>(img, o, out); break;
        default: std::abort();
    }
    return out;
}

}  // namespace kavo::image
