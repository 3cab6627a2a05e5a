#include "core/image/probe.h"

#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "platform/file.h"

namespace kavo::image {

namespace {

// Decodes one code point; ill-formed sequences give U+FFFD and advance by
// the maximal ill-formed prefix, as lossy UTF-8 conversion does.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = 0;
    char32_t cp = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return 0xFFFD;
    }
    size_t k = i + 1;
    for (int n = 1; n < len; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return 0xFFFD;
        }
        const uint8_t d = b(k);
        if (d < lo || d > hi) {
            i = k;
            return 0xFFFD;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
    }
    i = k;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The C library's Unicode tables, through a locale object of our own (no
// process-wide locale is touched).
locale_t utf8_locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char32_t simple_lower(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    locale_t loc = utf8_locale();
    if (!loc) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased(char32_t cp) {
    locale_t loc = utf8_locale();
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (!loc) return false;
    const auto w = static_cast<wint_t>(cp);
    return towlower_l(w, loc) != w || towupper_l(w, loc) != w;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::vector<char32_t> cps;
    for (size_t i = 0; i < text.size();) cps.push_back(next_code_point(text, i));
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < cps.size(); ++k) {
        const char32_t cp = cps[k];
        if (cp == 0x0130) {  // İ lower-cases to i followed by a combining dot above
            append_utf8(out, 'i');
            append_utf8(out, 0x0307);
        } else if (cp == 0x03A3) {
            // Capital sigma becomes final sigma at the end of a word.
            const bool after_letter = k > 0 && is_cased(cps[k - 1]);
            const bool before_letter = k + 1 < cps.size() && is_cased(cps[k + 1]);
            append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, simple_lower(cp));
        }
    }
    return out;
}

Result<ImageInfo> probe_image(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    auto header = read_header(path);
    if (!header) return err(fmt::format(fmt::runtime(kProbeFailed), header.error()));
    ImageInfo info;
    info.path = std::string(path_text);
    info.width = header->width;
    info.height = header->height;
    auto st = platform::stat_path(path);
    info.size = st ? st->size : 0;
    auto ext = raw_extension(path);
    info.format = ext ? unicode_lower(*ext) : std::string();
    return info;
}

json::Value to_json(const ImageInfo& info) {
    json::Object o;
    o.emplace_back("path", json::Value(info.path));
    o.emplace_back("width", json::Value(info.width));
    o.emplace_back("height", json::Value(info.height));
    o.emplace_back("format", json::Value(info.format));
    o.emplace_back("size", json::Value(info.size));
    return json::Value(std::move(o));
}

}  // namespace kavo::image
