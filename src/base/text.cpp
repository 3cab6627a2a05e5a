#include "base/text.h"

#include <locale.h>
#include <wctype.h>

namespace kavo::text {

Unit decode(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, s.substr(i, 1), true};
    // The sequence's length, the lead byte's bits, and the range the second
    // byte must fall in (narrower after E0, ED, F0 and F4: no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, s.substr(i, 1), false};
    }
    for (size_t k = 1; k < need; ++k) {
        // Cut short, or a byte that cannot follow: the maximal subpart ends here.
        if (i + k >= s.size() || b(i + k) < lo || b(i + k) > hi) return {0xFFFD, s.substr(i, k), false};
        cp = (cp << 6) | (b(i + k) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, s.substr(i, need), true};
}

Scalar decode_at(std::string_view s, size_t i) {
    const Unit u = decode(s, i);
    if (!u.valid) return {0, 0};
    return {u.cp, u.bytes.size()};
}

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

bool is_valid_utf8(std::string_view s) {
    for (const Unit& u : units(s))
        if (!u.valid) return false;
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const Unit& u : units(s)) {
        if (u.valid) out.append(u.bytes);
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

namespace {

// The C library's Unicode tables, through a locale object of our own (no
// process-wide locale is touched). C.UTF-8 is built into the C library, so it
// does not depend on installed locales.
locale_t utf8_locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

char32_t simple_lower(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    if (locale_t loc = utf8_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    return cp == 0x212A ? U'k' : cp;  // the one non-ASCII letter that lowers to ASCII
}

bool is_cased(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    locale_t loc = utf8_locale();
    if (!loc) return false;
    const auto w = static_cast<wint_t>(cp);
    return towlower_l(w, loc) != w || towupper_l(w, loc) != w;
}

}  // namespace

std::string unicode_lower(std::string_view s, LowerRules rules) {
    std::string out;
    out.reserve(s.size());
    char32_t before = 0;  // the code point before this one (0, not cased, at the start)
    for (auto it = units(s).begin(), end = units(s).end(); it != end; ++it) {
        const Unit& u = *it;
        if (!u.valid) {
            if (rules.ill_formed == IllFormed::Keep) out.append(u.bytes);
            else append_utf8(out, 0xFFFD);
        } else if (u.cp == 0x0130) {
            // Capital I with dot above lowers to "i" and a combining dot above.
            append_utf8(out, U'i');
            append_utf8(out, 0x0307);
        } else if (u.cp == 0x03A3 && rules.final_sigma) {
            // Capital sigma becomes final sigma at the end of a word.
            auto next = it;
            ++next;
            const bool after_letter = is_cased(before);
            const bool before_letter = next != end && is_cased(next->cp);
            append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, simple_lower(u.cp));
        }
        before = u.cp;
    }
    return out;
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
        if (d.len != s.size() - start || !is_unicode_space(d.cp)) break;
        s.remove_suffix(d.len);
    }
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace kavo::text
