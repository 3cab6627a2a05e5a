#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "engine/classify.h"

using namespace kavo::text;
using kavo::engine::kMatchLowering;

namespace {

TEST(Utf8, ValidationAndLossyText) {
    EXPECT_TRUE(is_valid_utf8("abc \xE6\x97\xA0 \xF0\x9F\x98\x80"));
    struct Case {
        std::string in;
        std::string lossy;
    } cases[] = {
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xE6\x97", "\xEF\xBF\xBD"},                          // truncated sequence
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_valid_utf8(c.in));
        EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    }
}

// Each unit as "U+XXXX/bytes" or "bad/bytes".
std::vector<std::string> unit_list(std::string_view s) {
    std::vector<std::string> out;
    for (const Unit& u : units(s)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u.cp));
        out.push_back((u.valid ? std::string(buf) : std::string("bad")) + "/" + std::to_string(u.bytes.size()));
        EXPECT_EQ(u.valid, u.cp != 0xFFFD || u.bytes == "\xEF\xBF\xBD") << s;
    }
    return out;
}

TEST(Utf8, UnitsAreScalarsOrMaximalSubparts) {
    using L = std::vector<std::string>;
    EXPECT_EQ(unit_list(""), L{});
    EXPECT_EQ(unit_list("a\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80"), (L{"U+0061/1", "U+00E4/2", "U+4E2D/3", "U+1F600/4"}));
    EXPECT_EQ(unit_list("\xEF\xBF\xBD"), L{"U+FFFD/3"});
    EXPECT_EQ(unit_list("\xF0\x9F\x98"), L{"bad/3"});             // cut short: one unit
    EXPECT_EQ(unit_list("\xF0\x9F\x98" "a"), (L{"bad/3", "U+0061/1"}));
    EXPECT_EQ(unit_list("\xE0\x80\x80"), (L{"bad/1", "bad/1", "bad/1"}));  // overlong: E0 needs A0..BF next
    EXPECT_EQ(unit_list("\xE0\xC3\xA4"), (L{"bad/1", "U+00E4/2"}));        // a new lead byte ends the subpart
    EXPECT_EQ(unit_list("\xF5\x80"), (L{"bad/1", "bad/1"}));
    EXPECT_EQ(unit_list("\xC2"), L{"bad/1"});
    EXPECT_EQ(unit_list("\xF4\x8F\xBF\xBF"), L{"U+10FFFF/4"});
}

TEST(Utf8, DecodeAtGivesWellFormedScalarsOnly) {
    EXPECT_EQ(decode_at("x\xE4\xB8\xAD", 1).cp, U'\u4E2D');
    EXPECT_EQ(decode_at("x\xE4\xB8\xAD", 1).len, 3u);
    EXPECT_EQ(decode_at("\xE4\xB8", 0).len, 0u);
    EXPECT_EQ(decode_at("\xE4\xB8\xAD", 1).len, 0u);
}

// Where the two lower-casings that this one replaces differed: ill-formed
// bytes, capital sigma at the end of a word, and "İ". The default rules are
// the image probe's (the format text), kMatchLowering the engine failure
// classification's; each column is what that caller's own function gave.
TEST(UnicodeLower, RulesWhereTheCallersDiffer) {
    struct Case {
        std::string in;
        std::string probe;     // default rules
        std::string classify;  // kMatchLowering
    } cases[] = {
        // Ill-formed: one U+FFFD per maximal subpart, or the bytes as they are.
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b", "a\xFF" "b"},
        {"\xE6\x97", "\xEF\xBF\xBD", "\xE6\x97"},
        {"\xF0\x9F\x98" "A", "\xEF\xBF\xBD" "a", "\xF0\x9F\x98" "a"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xA0\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xC0\xAF"},
        {"\xE0\xC3\x84", "\xEF\xBF\xBD\xC3\xA4", "\xE0\xC3\xA4"},
        // Capital sigma: final after a cased letter and before no cased one.
        {"ΣΑΣ", "σας", "σασ"},
        {"Σ", "σ", "σ"},
        {"ΑΣ", "ας", "ασ"},
        {"ΑΣ.", "ας.", "ασ."},
        {"ΑΣ Α", "ας α", "ασ α"},
        {"ΑΣΑ", "ασα", "ασα"},
        {"ΣΣ", "σς", "σσ"},
        {"aΣ", "aς", "aσ"},
        {" Σ ", " σ ", " σ "},
        {"ΑΣ\u0301", "ας\u0301", "ασ\u0301"},  // a combining mark is not skipped
        // Next to ill-formed bytes, which count as not cased.
        {"ΑΣ\xFF", "ας\xEF\xBF\xBD", "ασ\xFF"},
        {"ΑΣ\xE6\x97", "ας\xEF\xBF\xBD", "ασ\xE6\x97"},
        {"Α\xFFΣ", "α\xEF\xBF\xBDσ", "α\xFFσ"},
        // Capital I with dot above: "i" and a combining dot, under both.
        {"İ", "i\xCC\x87", "i\xCC\x87"},
        {"İSTANBUL", "i\xCC\x87stanbul", "i\xCC\x87stanbul"},
        // Kelvin sign, the one non-ASCII letter that lowers to ASCII.
        {"\u212A", "k", "k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_lower(c.in), c.probe) << c.in;
        EXPECT_EQ(unicode_lower(c.in, kMatchLowering), c.classify) << c.in;
    }
}

}  // namespace
