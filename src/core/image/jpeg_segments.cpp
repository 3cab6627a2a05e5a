#include "core/image/jpeg_segments.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/image/byte_order.h"

namespace kavo::image {

namespace {

// Stray bytes are looked through in pieces of this size; each piece counts
// as a step of the walk, as a segment does.
constexpr size_t kScanPiece = 4096;

// The first byte from `at` on that is 0xFF (`ff`) or is not (!`ff`),
// nothing when the file ends first or the walk has gone far enough. Mostly
// it is the byte at `at` itself, so that one is read on its own.
std::optional<uint64_t> find(Input& in, uint64_t at, bool ff, uint64_t& steps) {
    std::string b;
    for (size_t piece = 1; at < in.size(); piece = kScanPiece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, in.size() - at));
        if (!in.read(at, n, b)) return std::nullopt;
        for (size_t i = 0; i < n; ++i)
            if ((static_cast<uint8_t>(b[i]) == 0xFF) == ff) return at + i;
        at += n;
        if (++steps > kMaxWalk) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

JpegWalk walk_jpeg_segments(Input& in, const std::function<bool(const JpegSegment&)>& visit, uint64_t* ended_at) {
    std::string b;
    if (!in.read(0, 2, b) || b != "\xFF\xD8") return JpegWalk::Damaged;
    uint64_t steps = 0;
    for (uint64_t at = 2;;) {
        auto ff = find(in, at, true, steps);
        if (!ff) return JpegWalk::Damaged;
        // Any number of fill bytes may stand before the code.
        auto code_at = find(in, *ff + 1, false, steps);
        if (!code_at || !in.read(*code_at, 1, b)) return JpegWalk::Damaged;
        const uint8_t code = static_cast<uint8_t>(b[0]);
        at = *code_at + 1;
        if (++steps > kMaxWalk) return JpegWalk::Damaged;
        if (code == 0x00) continue;  // an escaped 0xFF: stray data, not a marker
        if (code == 0xDA || code == 0xD9) {
            if (ended_at) *ended_at = *code_at;
            return JpegWalk::Ended;
        }
        if (code == 0xD8) return JpegWalk::Damaged;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (!in.read(at, 2, b)) return JpegWalk::Damaged;
        const uint32_t length = be16(b, 0);
        if (length < 2 || length - 2 > in.size() - (at + 2)) return JpegWalk::Damaged;
        const JpegSegment segment{code, at + 2, length - 2};
        if (!visit(segment)) return JpegWalk::Stopped;
        at = segment.body + segment.size;
    }
}

std::optional<std::string> jpeg_header_bytes(Input& in) {
    std::string out("\xFF\xD8", 2), body;
    const auto append = [&out](uint8_t marker, std::string_view bytes) {
        out += '\xFF';
        out += static_cast<char>(marker);
        put_be16(out, static_cast<uint32_t>(bytes.size() + 2));
        out += bytes;
    };
    uint64_t scan = 0;
    const JpegWalk walk = walk_jpeg_segments(
        in,
        [&](const JpegSegment& s) {
            const bool unread = s.marker == 0xFE || (s.marker >= 0xE1 && s.marker <= 0xEF && s.marker != 0xEE);
            if (unread) return true;
            if (!in.read(s.body, s.size, body)) return false;
            append(s.marker, body);
            return true;
        },
        &scan);
    std::string b;
    if (walk != JpegWalk::Ended || !in.read(scan, 3, b) || static_cast<uint8_t>(b[0]) != 0xDA) return std::nullopt;
    const uint32_t length = be16(b, 1);
    if (length < 2 || !in.read(scan + 3, length - 2, body)) return std::nullopt;
    append(0xDA, body);
    return out;
}

}  // namespace kavo::image
