#pragma once
// Unicode helpers for text that engines and files hand us as UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavo::text {

struct Scalar {
    char32_t cp = 0;
    size_t len = 0;  // 0: ill-formed at this position
};

// The scalar value starting at s[i].
Scalar decode_at(std::string_view s, size_t i);

// Appends a scalar value as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// White space as Unicode defines it (White_Space property).
bool is_unicode_space(char32_t cp);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace kavo::text
