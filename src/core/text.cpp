/*
 * Decodes and encodes UTF-8 one scalar value at a time, and trims Unicode white space from either
 * end of a view. decode_at is the shared step: it answers a zero length for any ill-formed
 * sequence, and both trims stop at such bytes instead of skipping them. The trims answer subviews
 * of their input, so the caller's string must outlive the result.
 */
#include "core/text.h"

namespace kavo::text {

// Requires i < s.size(). n counts the bytes left, so a sequence cut short at the end fails instead
// of reading past it. Lead bytes C0, C1 and F5–FF, and stray continuation bytes, all reach the
// final zero-length answer.
Scalar decode_at(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = s.size() - i;
    if (c < 0x80) return {c, 1};
    auto cont = [&](size_t k) { return (b(i + k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && n >= 2 && cont(1)) return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && cont(1) && cont(2)) {
        char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        // Refuses overlong three-byte forms such as E0 80 80 (below 0x800), and UTF-16 surrogates,
        // which are not scalar values.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
        return {cp, 3};
    }
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        // Refuses overlong four-byte forms and F4 sequences above U+10FFFF, such as F4 90 80 80.
        if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
        return {cp, 4};
    }
    return {0, 0};
}

// Expects cp to be a scalar value. For example, U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty()) {
        Scalar d = decode_at(s, 0);
        if (d.len == 0 || !is_unicode_space(d.cp)) break;
        s.remove_prefix(d.len);
    }
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        // Step back to the start of the last scalar value.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        Scalar d = decode_at(s, start);
        // The decoded sequence must end exactly at the end of s; otherwise the tail is ill-formed
        // and trimming stops. For example, "a" followed by E3 80 80 (U+3000) trims to "a".
        if (d.len != s.size() - start || !is_unicode_space(d.cp)) break;
        s.remove_suffix(d.len);
    }
    return s;
}

}  // namespace kavo::text
