#pragma once
// Unicode helpers for text that engines and files hand us as UTF-8: the one
// place that decodes UTF-8, validates it, converts it lossily and lower-cases it.
//
// Ill-formed input follows one rule everywhere: each maximal subpart of an
// ill-formed sequence is one unit, and one U+FFFD where text is converted.
// A maximal subpart is a lead byte (C2..F4) with the continuation bytes after
// it that could still begin a well-formed sequence, or else a single byte
// (Unicode 3.9, "U+FFFD Substitution of Maximal Subparts"; the WHATWG
// decoder's rule). So "\xE6\x97" (cut short) is one unit, while
// "\xC0\xAF" (overlong), "\xED\xA0\x80" (a surrogate) and "\xF4\x90\x80\x80"
// (above U+10FFFF) are one unit per byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavo::text {

// ---------------------------------------------------------------- decoding

// One unit of UTF-8 text: a scalar value, or one maximal subpart of an
// ill-formed sequence.
struct Unit {
    char32_t cp = 0;         // U+FFFD when ill-formed
    std::string_view bytes;  // the bytes covered; at least one
    bool valid = false;
};

// The unit starting at s[i], i < s.size().
Unit decode(std::string_view s, size_t i);

// The units of s in order: for (text::Unit u : text::units(s)) ...
class Units {
public:
    class Iterator {
    public:
        Iterator(std::string_view s, size_t i) : s_(s), i_(i) {
            if (i_ < s_.size()) u_ = decode(s_, i_);
        }
        const Unit& operator*() const { return u_; }
        const Unit* operator->() const { return &u_; }
        Iterator& operator++() {
            i_ += u_.bytes.size();
            if (i_ < s_.size()) u_ = decode(s_, i_);
            return *this;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        std::string_view s_;
        size_t i_ = 0;
        Unit u_;
    };
    explicit Units(std::string_view s) : s_(s) {}
    Iterator begin() const { return {s_, 0}; }
    Iterator end() const { return {s_, s_.size()}; }

private:
    std::string_view s_;
};
inline Units units(std::string_view s) { return Units(s); }

struct Scalar {
    char32_t cp = 0;
    size_t len = 0;  // 0: ill-formed at this position
};

// The well-formed scalar value starting at s[i].
Scalar decode_at(std::string_view s, size_t i);

// Appends a scalar value as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// ---------------------------------------------------------------- conversion

bool is_valid_utf8(std::string_view s);
// Replaces every ill-formed unit (maximal subpart, see above) with U+FFFD.
std::string lossy_utf8(std::string_view s);

// ---------------------------------------------------------------- case

enum class IllFormed {
    Replace,  // each ill-formed unit becomes U+FFFD
    Keep,     // ill-formed bytes are copied as they are
};

struct LowerRules {
    IllFormed ill_formed = IllFormed::Replace;
    // Capital sigma lowers to final sigma (ς) when the code point before it
    // is cased and the one after it (if any) is not; otherwise, and always
    // when this is off, to σ. Unlike Unicode's Final_Sigma condition, no
    // case-ignorable code point is skipped and an ill-formed unit counts as
    // not cased.
    bool final_sigma = true;
};

// The Unicode lower-case form of UTF-8 text: the simple lower-case mapping of
// the C library's Unicode tables (C.UTF-8; should that locale be missing,
// ASCII and the Kelvin sign only), with "İ" (U+0130) becoming "i" and a
// combining dot above (U+0307), and capital sigma as `rules` say.
std::string unicode_lower(std::string_view s, LowerRules rules = {});

// ---------------------------------------------------------------- white space

// White space as Unicode defines it (White_Space property).
bool is_unicode_space(char32_t cp);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Only A–Z lowered: file extensions and format names, which are ASCII by rule.
std::string ascii_lower(std::string s);

}  // namespace kavo::text
