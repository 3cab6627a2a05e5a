#pragma once
// Building image files byte by byte for the image tests, so every case says
// exactly what its file holds.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/image/image.h"

namespace kavo::test::img {

// Byte strings that may hold NUL: "\x00\x80"_b.
inline std::string operator""_b(const char* s, size_t n) { return std::string(s, n); }

inline void put32(std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
}
inline void le16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
inline void le32(std::string& s, uint32_t v) {
    le16(s, v & 0xffff);
    le16(s, v >> 16);
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    out.append(type, 4);
    out += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    put32(out, static_cast<uint32_t>(crc));
}

inline std::string ihdr(uint32_t w, uint32_t h, int colour_type, int depth) {
    std::string d;
    put32(d, w);
    put32(d, h);
    d.push_back(static_cast<char>(depth));
    d.push_back(static_cast<char>(colour_type));
    d.append(3, '\0');
    return d;
}

// A PNG from packed rows (without filter bytes), each row filtered with
// "none"; PLTE and tRNS are added when given.
inline std::string png(uint32_t w, uint32_t h, int colour_type, int depth, const std::string& rows,
                       const std::string& plte = "", const std::string& trns = "") {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    png_chunk(out, "IHDR", ihdr(w, h, colour_type, depth));
    if (!plte.empty()) png_chunk(out, "PLTE", plte);
    if (!trns.empty()) png_chunk(out, "tRNS", trns);
    const size_t row_bytes = rows.size() / h;
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back('\0');
        raw += rows.substr(y * row_bytes, row_bytes);
    }
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    z.resize(size);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", "");
    return out;
}

// A PNG header announcing a picture whose data stops after a few bytes: a
// decoder that accepts the size fails later, on the data.
inline std::string png_truncated(uint32_t w, uint32_t h, int colour_type, int depth) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    png_chunk(out, "IHDR", ihdr(w, h, colour_type, depth));
    if (colour_type == 3) png_chunk(out, "PLTE", std::string(3, '\0'));
    png_chunk(out, "IDAT", std::string("\x78\x01", 2));
    png_chunk(out, "IEND", "");
    return out;
}

// A lossless WebP header (VP8L) of the given size; the bitstream after it
// is missing.
inline std::string webp_truncated(uint32_t w, uint32_t h, bool alpha) {
    std::string vp8l;
    vp8l.push_back('\x2f');
    const uint32_t bits = (w - 1) | (h - 1) << 14 | (alpha ? 1u : 0u) << 28;
    le32(vp8l, bits);
    vp8l.append(8, '\0');
    std::string out = "RIFF";
    le32(out, static_cast<uint32_t>(4 + 8 + vp8l.size()));
    out += "WEBPVP8L";
    le32(out, static_cast<uint32_t>(vp8l.size()));
    return out + vp8l;
}

// A BITMAPV5HEADER with the given fields and nothing else; append masks'
// values through the arguments.
struct V5 {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitcount = 32;
    uint32_t compression = 0;
    uint32_t r = 0, g = 0, b = 0, a = 0;
    uint32_t colours_used = 0;
};
inline std::string dib_v5(const V5& v) {
    std::string d;
    le32(d, 124);
    le32(d, static_cast<uint32_t>(v.width));
    le32(d, static_cast<uint32_t>(v.height));
    le16(d, 1);
    le16(d, v.bitcount);
    le32(d, v.compression);
    le32(d, 0);
    le32(d, 2835);
    le32(d, 2835);
    le32(d, v.colours_used);
    le32(d, 0);
    le32(d, v.r);
    le32(d, v.g);
    le32(d, v.b);
    le32(d, v.a);
    le32(d, 0x73524742);
    d.append(124 - d.size(), '\0');
    return d;
}

// A BITMAPINFOHEADER (40 bytes).
inline std::string dib_info(int32_t width, int32_t height, uint16_t bitcount, uint32_t compression,
                            uint32_t colours_used = 0) {
    std::string d;
    le32(d, 40);
    le32(d, static_cast<uint32_t>(width));
    le32(d, static_cast<uint32_t>(height));
    le16(d, 1);
    le16(d, bitcount);
    le32(d, compression);
    le32(d, 0);
    le32(d, 2835);
    le32(d, 2835);
    le32(d, colours_used);
    le32(d, 0);
    return d;
}

// A .bmp file around a DIB whose pixels start `pixel_offset` bytes into it.
inline std::string bmp_file(const std::string& dib, size_t pixel_offset) {
    std::string f = "BM";
    le32(f, static_cast<uint32_t>(14 + dib.size()));
    le32(f, 0);
    le32(f, static_cast<uint32_t>(14 + pixel_offset));
    return f + dib;
}

inline std::string bytes_of(const image::Image& im) {
    return std::string(reinterpret_cast<const char*>(im.pixels.data()), im.pixels.size());
}

// A deterministic pattern: smooth areas, a hard edge and some noise, so the
// filters and the resampler see varied content.
inline std::string pattern(uint32_t w, uint32_t h, int ch, uint32_t seed = 1) {
    std::string s(static_cast<size_t>(w) * h * ch, '\0');
    uint32_t r = seed * 2654435761u + 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                r = r * 1103515245u + 12345u;
                int v;
                if (c == 3 || (ch == 2 && c == 1))
                    v = (x * 3 + y * 2) % 17 < 8 ? 0 : 255;  // hard alpha edges
                else
                    v = static_cast<int>((x * 7 + y * 3 + c * 50) & 0xff) ^ static_cast<int>((r >> 28) & 3);
                s[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<char>(v);
            }
    return s;
}

}  // namespace kavo::test::img
