#pragma once
// The strict record reader shared by every record the back end reads
// (settings, save requests, engine requests, manifests).
//
// A record is a JSON object whose keys are matched exactly (unknown keys are
// skipped, a member key given twice is refused, a missing member without a
// default is refused), or a JSON list of its member values in declaration
// order. Member values are converted with the exact width of their type:
// integers written with a fraction or exponent are refused, and 0 is not 0.0.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/result.h"

namespace kavo::json {

std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);

template <typename Int>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<Int, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, int8_t>) return "i8";
    else if constexpr (std::is_same_v<Int, int16_t>) return "i16";
    else if constexpr (std::is_same_v<Int, int32_t>) return "i32";
    else if constexpr (std::is_same_v<Int, int64_t>) return "i64";
}

template <typename Int>
Result<Int> read_integer(const Value& v) {
    constexpr auto name = int_name<Int>();
    if (!v.is_number()) return err(invalid_type(v, name));
    const Number& n = v.as_number();
    using L = std::numeric_limits<Int>;
    switch (n.kind) {
        case NumKind::Float: return err(invalid_type(v, name));
        case NumKind::UInt:
            if (n.u > static_cast<uint64_t>(L::max())) return err(invalid_value(v, name));
            return static_cast<Int>(n.u);
        case NumKind::Int:
            if constexpr (std::is_unsigned_v<Int>) {
                return err(invalid_value(v, name));
            } else {
                if (n.i < static_cast<int64_t>(L::min())) return err(invalid_value(v, name));
                return static_cast<Int>(n.i);
            }
    }
    return err(invalid_type(v, name));
}

Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
// Any number, integers included.
Result<double> read_f64(const Value& v);
// A JSON object held as a value: keys sorted, last duplicate wins.
Result<Object> read_map(const Value& v);

// One member of a record: how to read its value, and, for optional members,
// what it holds when absent (or when a list form stops short of it).
struct Field {
    std::string_view key;
    std::function<Status(const Value&)> read;
    std::function<void()> fill_default = nullptr;
};

// Reads `v` as the record `name` ("AppConfig" → "struct AppConfig").
Status read_record(const Value& v, std::string_view name, const std::vector<Field>& fields);

// Convenience member readers storing into a destination.
template <typename T>
std::function<Status(const Value&)> into(T& dst);

namespace detail {
template <typename T>
Status store(Result<T>&& r, T& dst) {
    if (!r) return err(r.error());
    dst = std::move(*r);
    return {};
}
}  // namespace detail

template <typename T>
std::function<Status(const Value&)> into(T& dst) {
    return [&dst](const Value& v) -> Status {
        if constexpr (std::is_same_v<T, std::string>) {
            return detail::store(read_string(v), dst);
        } else if constexpr (std::is_same_v<T, bool>) {
            return detail::store(read_bool(v), dst);
        } else if constexpr (std::is_same_v<T, double>) {
            return detail::store(read_f64(v), dst);
        } else if constexpr (std::is_integral_v<T>) {
            return detail::store(read_integer<T>(v), dst);
        } else if constexpr (std::is_same_v<T, Object>) {
            return detail::store(read_map(v), dst);
        } else if constexpr (std::is_same_v<T, Value>) {
            dst = canonical(v);
            return {};
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (v.is_null()) {
                dst.reset();
                return {};
            }
            auto r = read_string(v);
            if (!r) return err(r.error());
            dst = std::move(*r);
            return {};
        } else {
            static_assert(sizeof(T) == 0, "no reader for this member type");
        }
    };
}

}  // namespace kavo::json
