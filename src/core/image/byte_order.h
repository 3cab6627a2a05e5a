#pragma once
// Integers as the image formats store them: most first (PNG, JPEG, ICC,
// TIFF "MM") or least first (BMP, RIFF, TIFF "II"). The readers take bytes
// the caller has made sure are there; the writers append to a string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavo::image {

inline uint32_t be16(const unsigned char* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
inline uint32_t le16(const unsigned char* p) { return uint32_t{p[1]} << 8 | p[0]; }
inline uint32_t le32(const unsigned char* p) { return le16(p + 2) << 16 | le16(p); }

// The same, `at` bytes into `s`.
inline const unsigned char* bytes_at(std::string_view s, size_t at) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}
inline uint32_t be16(std::string_view s, size_t at) { return be16(bytes_at(s, at)); }
inline uint32_t be32(std::string_view s, size_t at) { return be32(bytes_at(s, at)); }
inline uint32_t le16(std::string_view s, size_t at) { return le16(bytes_at(s, at)); }
inline uint32_t le32(std::string_view s, size_t at) { return le32(bytes_at(s, at)); }

inline void put_be16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
inline void put_be32(std::string& s, uint32_t v) {
    put_be16(s, v >> 16);
    put_be16(s, v & 0xffff);
}
inline void put_le16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put_le32(std::string& s, uint32_t v) {
    put_le16(s, v & 0xffff);
    put_le16(s, v >> 16);
}

}  // namespace kavo::image
