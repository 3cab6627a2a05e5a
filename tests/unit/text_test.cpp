#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

using namespace kavo::text;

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

}  // namespace
