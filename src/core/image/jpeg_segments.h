#pragma once
// A JPEG file's marker segments before its first scan, walked as the
// decoder reads them. The orientation and the colour profile are both read
// through this one walk, so both pass over what the decoder passes over.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/image/byte_input.h"

namespace kavo::image {

struct JpegSegment {
    uint8_t marker = 0;
    uint64_t body = 0;  // where the bytes after the length start
    size_t size = 0;    // their count: the length without its own two bytes
};

enum class JpegWalk {
    Ended,    // at the first scan, or at the end of the picture
    Stopped,  // where the visitor asked
    Damaged,  // where the file stops making sense
};

// Walks `in` from its start marker. Bytes between segments are skipped up
// to the next 0xFF (the decoder only warns about them), fill bytes 0xFF are
// passed over, and markers without a length (RSTn, TEM) are passed; every
// other segment goes to `visit`, which reads what it needs of the body from
// `in` and returns false to stop. No body is read here, so the walk holds
// one small piece of the file at a time whatever it passes. Damaged: not a
// JPEG, a second start marker, a length below two or past the end, a file
// that ends before the scan, or more than kMaxWalk steps.
// `ended_at`, when given, receives where an Ended walk stopped: the offset
// of the scan's (or the end's) marker code, the byte after its 0xFF.
JpegWalk walk_jpeg_segments(Input& in, const std::function<bool(const JpegSegment&)>& visit,
                            uint64_t* ended_at = nullptr);

// What the decoder reads of `in` for the picture's header, as a JPEG of its
// own: the start marker, every segment up to the first scan but the comments
// and the application blocks it does not look at (it reads JFIF's APP0 and
// Adobe's APP14), and the scan's header. A header read from these bytes is
// the file's, while the metadata that may stand before it, of any size, is
// never held. Nothing when the walk does not reach a scan: such a file is
// left to the decoder whole.
std::optional<std::string> jpeg_header_bytes(Input& in);

}  // namespace kavo::image
