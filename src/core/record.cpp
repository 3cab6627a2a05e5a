/*
 * Implements the strict record reader: scalar readers whose messages name the expected type, and
 * read_record, which drives a table of Field entries over a JSON object or a JSON array. Each
 * Field's read callback converts and stores its value, so read_record only decides matching,
 * order, duplicates, defaults and lengths. The first failing member ends the read with its
 * message, and members read before it stay stored.
 */
#include "core/record.h"

#include <set>

namespace kavo::json {

std::string invalid_type(const Value& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

Result<std::string> read_string(const Value& v) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    return v.as_string();
}

Result<bool> read_bool(const Value& v) {
    if (!v.is_bool()) return err(invalid_type(v, "a boolean"));
    return v.as_bool();
}

Result<double> read_f64(const Value& v) {
    if (!v.is_number()) return err(invalid_type(v, "f64"));
    const Number& n = v.as_number();
    switch (n.kind) {
        case NumKind::UInt: return static_cast<double>(n.u);
        case NumKind::Int: return static_cast<double>(n.i);
        case NumKind::Float: return n.f;
    }
    return 0.0;
}

Result<Object> read_map(const Value& v) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    return canonical(v).as_object();
}

Status read_record(const Value& v, std::string_view name, const std::vector<Field>& fields) {
    if (v.is_object()) {
        // seen[i] marks fields already matched. A key that matches no field is skipped, and a key
        // matching a seen field fails, so {"a":1,"a":2} fails at the second "a".
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, value] : v.as_object()) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                if (seen[i]) return err(fmt::format("duplicate field `{}`", key));
                seen[i] = true;
                if (auto st = fields[i].read(value); !st) return st;
                break;
            }
        }
        // Defaults are filled only after every present value has been read. A missing required
        // field is reported only when all present values succeeded.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (seen[i]) continue;
            if (!fields[i].fill_default) return err(fmt::format("missing field `{}`", fields[i].key));
            fields[i].fill_default();
        }
        return {};
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        // Position i feeds field i. A short array fills trailing defaults but fails at the first
        // required field with no element. For three fields where only the last is optional, [x, y]
        // is accepted and [x] is refused.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i < a.size()) {
                if (auto st = fields[i].read(a[i]); !st) return st;
            } else if (fields[i].fill_default) {
                fields[i].fill_default();
            } else {
                return err(fmt::format("invalid length {}, expected struct {} with {} elements", a.size(), name,
                                       fields.size()));
            }
        }
        // The too-long check runs after all fields are read, so a malformed element reports its
        // own error first. Elements beyond the field count are never read.
        if (a.size() > fields.size())
            return err(fmt::format("invalid length {}, expected fewer elements in array", a.size()));
        return {};
    }
    // Neither an object nor an array: the message reads, for example, "expected struct
    // SaveRequest".
    return err(invalid_type(v, fmt::format("struct {}", name)));
}

}  // namespace kavo::json
