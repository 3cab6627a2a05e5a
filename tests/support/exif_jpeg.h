#pragma once
// JPEG files with an EXIF Orientation, built byte by byte so each case says
// exactly what its file holds.
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/image/encode.h"

namespace kavo::test {

// A whole segment: marker 0xFF `marker`, its length, then `payload`.
inline std::string jpeg_segment(uint8_t marker, std::string_view payload) {
    const size_t n = payload.size() + 2;
    std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    return s + std::string(payload);
}

// A TIFF number in the block's byte order.
inline void tiff_put(std::string& s, uint32_t v, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        s.push_back(static_cast<char>(v >> shift));
    }
}

struct IfdEntry {
    uint16_t tag = 0x0112;
    uint16_t type = 3;  // SHORT
    uint32_t count = 1;
    uint32_t value = 1;  // a SHORT sits in the first two bytes of the field
};

// An APP1 payload: "Exif\0\0", a TIFF header pointing at a first directory
// right behind it (`ifd_offset` overrides where it points), and the entries.
inline std::string exif_block(std::initializer_list<IfdEntry> entries, bool big = true,
                              uint32_t ifd_offset = 8) {
    std::string s("Exif\0\0", 6);
    s += big ? "MM" : "II";
    tiff_put(s, 42, 2, big);
    tiff_put(s, ifd_offset, 4, big);
    tiff_put(s, static_cast<uint32_t>(entries.size()), 2, big);
    for (const IfdEntry& e : entries) {
        tiff_put(s, e.tag, 2, big);
        tiff_put(s, e.type, 2, big);
        tiff_put(s, e.count, 4, big);
        if (e.type == 3) {
            tiff_put(s, e.value, 2, big);
            tiff_put(s, 0, 2, big);
        } else {
            tiff_put(s, e.value, 4, big);
        }
    }
    tiff_put(s, 0, 4, big);  // no next directory
    return s;
}

// The EXIF block a camera writes for a picture turned `value` (1..8).
inline std::string orientation_block(uint32_t value, bool big = true) {
    return exif_block({{0x0112, 3, 1, value}}, big);
}

// `jpeg` with `segments` put right behind its start marker.
inline std::string after_soi(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A quality-100 JPEG of 8-bit RGB pixels as stored, with an EXIF block
// saying it is turned `value`.
inline std::string turned_jpeg(const uint8_t* rgb, uint32_t w, uint32_t h, uint32_t value) {
    auto jpeg = image::encode_jpeg(rgb, w, h, 100);
    if (!jpeg) throw std::runtime_error(jpeg.error());
    return after_soi(*jpeg, jpeg_segment(0xE1, orientation_block(value)));
}

}  // namespace kavo::test
