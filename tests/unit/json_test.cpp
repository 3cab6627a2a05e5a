/*
 * Tests the JSON module through parse, to_compact, to_pretty, canonical, write_string,
 * format_float, describe and value equality. Most tests loop over a table of cases and stream the
 * input text into each assertion message, so a failing row can be identified. The parsing tests
 * fix how a number's kind is chosen, how each error message begins and the nesting limit. The
 * writing tests fix escapes, float text and layouts, and check that each written float parses back
 * to the same double.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"

using namespace kavo::json;

// Integral text that is not negative and fits in 64 bits becomes UInt; a negative value that fits
// in a signed 64-bit integer becomes Int; anything else becomes Float. So 18446744073709551615
// stays UInt, one more becomes Float and is written with an exponent. "-0" is UInt and writes "0",
// but "-0.0" keeps its sign. A fraction or an exponent always makes a Float, so "4e0" writes
// "4.0". "1e-400" becomes 0.0 instead of an error.
TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        NumKind kind;
        const char* written;  // compact form after a round trip
    } cases[] = {
        {"0", NumKind::UInt, "0"},
        {"-0", NumKind::UInt, "0"},
        {"0.0", NumKind::Float, "0.0"},
        {"-0.0", NumKind::Float, "-0.0"},
        {"4", NumKind::UInt, "4"},
        {"4.0", NumKind::Float, "4.0"},
        {"4e0", NumKind::Float, "4.0"},
        {"-1", NumKind::Int, "-1"},
        {"18446744073709551615", NumKind::UInt, "18446744073709551615"},
        {"18446744073709551616", NumKind::Float, "1.8446744073709552e19"},
        {"-9223372036854775808", NumKind::Int, "-9223372036854775808"},
        {"-9223372036854775809", NumKind::Float, "-9.223372036854776e18"},
        {"1.5", NumKind::Float, "1.5"},
        {"1e-400", NumKind::Float, "0.0"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        ASSERT_TRUE(v->is_number()) << c.text;
        EXPECT_EQ(v->as_number().kind, c.kind) << c.text;
        EXPECT_EQ(to_compact(*v), c.written) << c.text;
    }
}

// Each row gives only the start of the expected message. Rows to note: a byte-order mark and
// comments are both rejected as "expected value". A leading zero parses "0" and then fails on the
// trailing "1". A lone "-" reports EOF rather than an invalid number.
TEST(JsonParse, RefusesWhatStrictJsonRefuses) {
    struct Case {
        const char* text;
        const char* error_start;
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},  // byte-order mark
        {"{} x", "trailing characters"},
        {"{}{}", "trailing characters"},
        {"[1,]", "trailing comma"},
        {"{\"a\":1,}", "trailing comma"},
        {"// c\n{}", "expected value"},
        {"{a:1}", "key must be a string"},
        {"{\"a\" 1}", "expected `:`"},
        {"[1 2]", "expected `,` or `]`"},
        {"01", "trailing characters"},
        {"1.", "invalid number"},
        {"-", "EOF while parsing a value"},
        {"1e", "invalid number"},
        {"1e999", "number out of range"},
        {"\"a\tb\"", "control character"},
        {"\"\\x\"", "invalid escape"},
        {"\"\\ud800\"", "unexpected end of hex escape"},
        {"\"\\udc00\"", "lone leading surrogate"},
        {"\"\xFF\"", "invalid unicode code point"},
        {"\"abc", "EOF while parsing a string"},
        {"tru", "EOF while parsing a value"},
        {"nul1", "expected ident"},
        {"NaN", "expected value"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        // rfind with position 0 can only match at index 0, so this checks that the message starts
        // with the prefix; every message must also carry a position.
        EXPECT_EQ(v.error().rfind(c.error_start, 0), 0u) << c.text << " gave: " << v.error();
        EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
    }
}

// 100000 open brackets must give a "recursion limit exceeded" error rather than exhaust the stack.
// 100 levels still parse, so the limit lies between these depths.
TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
    std::string deep(100000, '[');
    auto v = parse(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().rfind("recursion limit exceeded", 0), 0u);
    std::string ok(100, '[');
    ok += std::string(100, ']');
    EXPECT_TRUE(parse(ok).ok());
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsFine) {
    EXPECT_TRUE(parse(" \t\r\n{} \n\t\r ").ok());
    auto v = parse("\"\\u00e9\\ud83d\\ude00\\/\"");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->as_string(), "\xC3\xA9\xF0\x9F\x98\x80/");
}

// A repeated key keeps all of its members after parsing, and find returns the last one. canonical
// keeps that last value and drops the earlier ones.
TEST(JsonParse, DuplicateKeysStayVisibleUntilCanonical) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->as_object().size(), 3u);
    EXPECT_EQ(to_compact(*v->find("b")), "3");  // find sees the last one
    Value c = canonical(*v);
    EXPECT_EQ(to_compact(c), R"({"a":2,"b":3})");
}

// Keys sort by their bytes, so "Z" (0x5A) precedes lower-case letters and the multi-byte "é" sorts
// last. Objects inside arrays are sorted too, but the order of array elements is kept.
TEST(JsonCanonical, SortsByKeyBytesRecursively) {
    auto v = parse(R"({"é":1,"Z":2,"a":[{"y":1,"x":2}],"b":{"d":1,"c":{"f":1,"e":2}}})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_compact(canonical(*v)), R"({"Z":2,"a":[{"x":2,"y":1}],"b":{"c":{"e":2,"f":1},"d":1},"é":1})");
}

TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"无损放大", "\"无损放大\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

// Floats are written with the fewest digits that read back exactly, and always with a fraction or
// an exponent. Plain notation covers decimal exponents from -5 to 15: 1e15 is written out in full
// but 1e16 is not, and 0.00001 stays plain while 0.000001 becomes "1e-6".
TEST(JsonWrite, FloatsInShortestRoundTripForm) {
    struct Case {
        double d;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},       {1.5, "1.5"},         {0.5, "0.5"},
        {-2.25, "-2.25"},   {1e15, "1000000000000000.0"},
        {1e16, "1e16"},     {1.5e-7, "1.5e-7"},   {0.0001, "0.0001"},
        {0.00001, "0.00001"}, {0.000001, "1e-6"},  {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},       {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"}, {12345678901234567e3, "1.2345678901234567e19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_float(c.d), c.text);
        // And it reads back to the same value.
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->as_number().f, c.d) << c.text;
    }
}

// Pretty output indents two spaces per level and puts ": " after each key, while empty arrays and
// objects stay as "[]" and "{}".
TEST(JsonWrite, PrettyAndCompactLayouts) {
    auto v = parse(R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_compact(*v), R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
    EXPECT_EQ(to_pretty(*v),
              "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ],\n  \"e\": "
              "\"x\"\n}");
}

// Integers of either sign are named "integer", floats keep their written form so 4.0 is not shown
// as 4, strings keep their JSON escapes, and containers are named without their contents.
TEST(JsonDescribe, NamesValuesForMismatchMessages) {
    struct Case {
        const char* text;
        const char* described;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"4.0", "floating point `4.0`"},
        {"4.5", "floating point `4.5`"},
        {R"("4")", R"(string "4")"},
        {R"("a\"b\n")", R"(string "a\"b\n")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(describe(*v), c.described) << c.text;
    }
}

// Equality compares the number kind as well as the value, while whitespace in the source has no
// effect.
TEST(JsonEquality, ZeroIsNotZeroPointZero) {
    EXPECT_FALSE(*parse("0") == *parse("0.0"));
    EXPECT_TRUE(*parse("[1,{\"a\":2.5}]") == *parse("[1, {\"a\": 2.5}]"));
    EXPECT_FALSE(*parse("1") == *parse("-1"));
}
