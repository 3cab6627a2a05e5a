#pragma once
// JSON values, a strict parser and the two writers (compact and pretty).
//
// Our own small implementation rather than a general library because the
// program's files and replies are specified to the byte: integers and floats
// are kept apart (0 is not 0.0), duplicate keys must stay visible to the record
// reader, floats are written in the shortest round-trip form with ".0" kept,
// and non-ASCII text is written raw.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kavo::json {

class Value;
using Array = std::vector<Value>;
// Members in the order they were read. A freshly parsed object may hold the
// same key twice; canonical() sorts by key bytes and keeps the last occurrence.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Type { Null, Bool, Number, String, Array, Object };

// Non-negative integers are unsigned, negative ones signed, everything written
// with a fraction or exponent (or too large for 64 bits) is a float.
enum class NumKind { UInt, Int, Float };

struct Number {
    NumKind kind = NumKind::UInt;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;

    static Number from_uint(uint64_t v) { return {NumKind::UInt, v, 0, 0}; }
    static Number from_int(int64_t v) {
        if (v >= 0) return from_uint(static_cast<uint64_t>(v));
        return {NumKind::Int, 0, v, 0};
    }
    static Number from_float(double v) { return {NumKind::Float, 0, 0, v}; }
    bool operator==(const Number& o) const;
};

class Value {
public:
    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    Value(int v) : v_(Number::from_int(v)) {}
    Value(int64_t v) : v_(Number::from_int(v)) {}
    Value(uint32_t v) : v_(Number::from_uint(v)) {}
    Value(uint64_t v) : v_(Number::from_uint(v)) {}
    Value(double v) : v_(Number::from_float(v)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::Number; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Last member with this key, or nullptr (also for non-objects).
    const Value* find(std::string_view key) const;

    // Structural equality; numbers compare by kind too, so 0 != 0.0.
    bool operator==(const Value& o) const;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// Strict RFC 8259 parsing of one value, surrounded only by JSON white space.
// Duplicate keys are kept in order. Error texts follow the usual reader wording
// ("trailing characters at line 1 column 3").
Result<Value> parse(std::string_view text);

// Objects sorted by key bytes with the last duplicate winning, recursively:
// the form in which the program holds JSON it keeps as a value.
Value canonical(Value v);

std::string to_compact(const Value& v);
// Two-space indentation, "key": value, no final line break.
std::string to_pretty(const Value& v);

// Appends a JSON string literal (quotes, escapes, raw UTF-8).
void write_string(std::string& out, std::string_view s);
// Shortest text that reads back to the same double, always with a point or an
// exponent: 1.0, 0.5, 1e16, 1.5e-7, 1000000000000000.0.
std::string format_float(double d);

// How a value is named in type and value mismatch messages:
// "integer `5`", "floating point `4.5`", "string \"x\"", "boolean `true`",
// "null", "sequence", "map".
std::string describe(const Value& v);

}  // namespace kavo::json
