/*
 * Parses JSON text into Value trees, rebuilds objects in canonical key order, and writes values
 * back as compact or indented text. Parser is a recursive descent over one string_view with a
 * cursor that only moves forward: value() looks at the first byte and hands off to literal,
 * string, number, array or object, and the last two call value() again for each element with a
 * depth count. Every error goes through fail(), which turns the cursor position into a line and
 * column. write_value walks a tree the same way, using write_string for keys and strings and
 * format_float for doubles; describe reuses format_float to name values in messages.
 */
#include "base/json.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

namespace kavo::json {

// Only the field that matches the kind is compared, so UInt 0 and Float 0.0 are unequal. Floats
// use ==, so 0.0 equals -0.0.
bool Number::operator==(const Number& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case NumKind::UInt: return u == o.u;
        case NumKind::Int: return i == o.i;
        case NumKind::Float: return f == o.f;
    }
    return false;
}

// Scans from the end so that, when a freshly parsed object holds a key twice, the last occurrence
// is found, the same one canonical() keeps. The search is linear in the member count.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& obj = as_object();
    for (auto it = obj.rbegin(); it != obj.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Variant equality compares the alternative first and then its contents, so numbers go through
// Number::operator== and objects compare members in stored order: {"a":1,"b":2} and {"b":2,"a":1}
// differ unless both have been through canonical().
bool Value::operator==(const Value& o) const { return v_ == o.v_; }

// ---------------------------------------------------------------- parser

namespace {

// The top-level value is at depth 0 and each '[' or '{' adds one, so 128 nested arrays parse and
// the 129th fails. This keeps the recursion through value() bounded.
constexpr int kMaxDepth = 128;

// Used once per parse; p_ is the byte offset of the next unread character and only moves forward.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    Result<Value> run() {
        skip_ws();
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        if (p_ != t_.size()) return fail("trailing characters");
        return v;
    }

private:
    std::string_view t_;
    size_t p_ = 0;

    Error fail(std::string_view what) const {
        // Line and column of the byte where reading stopped, 1-based column
        // counting bytes since the last line feed.
        size_t line = 1, col = 0;
        size_t end = std::min(p_ + 1, t_.size());
        for (size_t i = 0; i < end; ++i) {
            if (t_[i] == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        return err(fmt::format("{} at line {} column {}", what, line, col));
    }

    bool eof() const { return p_ >= t_.size(); }
    // No bounds check; every caller tests eof() first.
    char peek() const { return t_[p_]; }

    void skip_ws() {
        while (!eof()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++p_;
            else
                break;
        }
    }

    // Only arrays and objects get depth + 1; scalars never count toward the limit.
    Result<Value> value(int depth) {
        if (eof()) return fail("EOF while parsing a value");
        char c = peek();
        switch (c) {
            case 'n': return literal("null", Value());
            case 't': return literal("true", Value(true));
            case 'f': return literal("false", Value(false));
            case '"': {
                auto s = string();
                if (!s) return Error{s.error()};
                return Value(std::move(*s));
            }
            case '[': return array(depth + 1);
            case '{': return object(depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                return fail("expected value");
        }
    }

    // Checks the word byte by byte: "nul" ends in an EOF error and "nulL" in "expected ident".
    // What follows the word is left to the caller, so "[nullx]" fails later with "expected `,` or
    // `]`".
    Result<Value> literal(std::string_view word, Value v) {
        for (char w : word) {
            if (eof()) return fail("EOF while parsing a value");
            if (peek() != w) return fail("expected ident");
            ++p_;
        }
        return v;
    }

    // Follows the RFC grammar: optional '-', then a single 0 or a digit run not starting with 0,
    // then an optional fraction and an optional exponent, each of which needs at least one digit.
    // "01" stops after the 0 and fails as trailing characters, and "1." and "1e" fail here.
    // Integer text is tried as uint64 first. Only text with '.' or an exponent, or an integer too
    // large, becomes a Float.
    Result<Value> number() {
        size_t start = p_;
        bool neg = false;
        if (peek() == '-') {
            neg = true;
            ++p_;
        }
        if (eof()) return fail("EOF while parsing a value");
        if (peek() == '0') {
            ++p_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (!eof() && peek() >= '0' && peek() <= '9') ++p_;
        } else {
            return fail("invalid number");
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++p_;
            if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++p_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++p_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++p_;
            if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++p_;
        }
        std::string_view text = t_.substr(start, p_ - start);
        if (!is_float) {
            std::string_view digits = neg ? text.substr(1) : text;
            uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (r.ec == std::errc()) {
                if (!neg) return Value(Number::from_uint(u));
                // The negative range reaches 2^63 so that "-9223372036854775808" maps to
                // INT64_MIN, whose magnitude cannot be negated as an int64_t.
                // "-9223372036854775809" is out of range and falls through to the double path.
                if (u <= static_cast<uint64_t>(INT64_MAX) + 1) {
                    int64_t i = u == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                          : -static_cast<int64_t>(u);
                    if (i == 0) return Value(Number::from_uint(0));  // "-0" is the integer 0
                    return Value(Number::from_int(i));
                }
            }
            // Too large for 64 bits: held as a float, like any other reader.
        }
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        // Overflow and underflow are told apart by the sign of the exponent. The grammar
        // guarantees a sign or digit after 'e', so text[e + 1] exists. "1e-400" reads as 0.0,
        // "-1e-400" as -0.0, and "1e400" is refused.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow (a negative exponent) reads as zero; overflow is refused.
            size_t e = text.find_first_of("eE");
            bool underflow = e != std::string_view::npos && text[e + 1] == '-';
            if (!underflow) return fail("number out of range");
            d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return fail("number out of range");
        }
        return Value(Number::from_float(d));
    }

    static int hexval(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits into one 16-bit unit, so "00e9" gives 0xE9. A short or non-hex
    // run fails where the bad byte stands.
    Result<uint32_t> hex4() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return fail("EOF while parsing a string");
            int h = hexval(peek());
            if (h < 0) return fail("invalid escape");
            v = v * 16 + static_cast<uint32_t>(h);
            ++p_;
        }
        return v;
    }

    Result<std::string> string() {
        ++p_;  // opening quote
        std::string out;
        while (true) {
            if (eof()) return fail("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++p_;
                if (eof()) return fail("EOF while parsing a string");
                char e = peek();
                ++p_;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        auto h = hex4();
                        if (!h) return Error{h.error()};
                        uint32_t cp = *h;
                        // A low-half unit (DC00–DFFF) with no high half before it is refused.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (p_ + 1 >= t_.size() || t_[p_] != '\\' || t_[p_ + 1] != 'u')
                                return fail("unexpected end of hex escape");
                            p_ += 2;
                            auto lo = hex4();
                            if (!lo) return Error{lo.error()};
                            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                        }
                        text::append_utf8(out, static_cast<char32_t>(cp));
                        break;
                    }
                    default: return fail("invalid escape");
                }
                continue;
            }
            const text::Unit u = text::decode(t_, p_);
            if (!u.valid) return fail("invalid unicode code point");
            out.append(u.bytes);
            p_ += u.bytes.size();
        }
    }

    // The depth check runs before the '[' is consumed, so the error points at the bracket. After
    // each element the next byte must be ',' or ']'. On any other byte the cursor is stepped back
    // so the column names that byte. A ']' right after a comma is reported as a trailing comma.
    Result<Value> array(int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        ++p_;
        Array a;
        skip_ws();
        if (eof()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            ++p_;
            return Value(std::move(a));
        }
        while (true) {
            skip_ws();
            auto v = value(depth);
            if (!v) return v;
            a.push_back(std::move(*v));
            skip_ws();
            if (eof()) return fail("EOF while parsing a list");
            char c = peek();
            ++p_;
            if (c == ']') return Value(std::move(a));
            if (c != ',') {
                --p_;
                return fail("expected `,` or `]`");
            }
            skip_ws();
            if (!eof() && peek() == ']') return fail("trailing comma");
        }
    }

    // Members are appended in the order read, so duplicate keys are kept rather than merged. The
    // empty object is handled before the loop, so a '}' where a key should be can only follow a
    // comma and is reported as a trailing comma. Any other non-quote byte fails as "key must be a
    // string".
    Result<Value> object(int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        ++p_;
        Object o;
        skip_ws();
        if (eof()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            ++p_;
            return Value(std::move(o));
        }
        while (true) {
            skip_ws();
            if (eof()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail(peek() == '}' ? "trailing comma" : "key must be a string");
            auto k = string();
            if (!k) return Error{k.error()};
            skip_ws();
            if (eof()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            ++p_;
            skip_ws();
            auto v = value(depth);
            if (!v) return v;
            o.emplace_back(std::move(*k), std::move(*v));
            skip_ws();
            if (eof()) return fail("EOF while parsing an object");
            char c = peek();
            ++p_;
            if (c == '}') return Value(std::move(o));
            if (c != ',') {
                --p_;
                return fail("expected `,` or `}`");
            }
        }
    }
};

}  // namespace

// A fresh Parser per call, so parses share no state.
Result<Value> parse(std::string_view text) { return Parser(text).run(); }

// Arrays keep their order and only their elements are canonicalized. Objects go through std::map,
// which orders std::string keys by byte, and insert_or_assign lets a later duplicate replace an
// earlier one. For example {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}. Keys are copied out of the
// map because its keys are const.
Value canonical(Value v) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) e = canonical(std::move(e));
    } else if (v.is_object()) {
        std::map<std::string, Value> m;
        for (auto& [k, e] : v.as_object()) m.insert_or_assign(std::move(k), canonical(std::move(e)));
        Object o;
        o.reserve(m.size());
        for (auto& [k, e] : m) o.emplace_back(k, std::move(e));
        v = Value(std::move(o));
    }
    return v;
}

// ---------------------------------------------------------------- writers

void write_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// to_chars in scientific mode gives the shortest digits that read back to the same double. The
// code strips the point and sign to get a digit string, then places the decimal point itself. kk
// is the position of that point: 1.5e-07 gives digits "15", exp10 -7 and kk -6, meaning 0.15 ×
// 10^-6.
std::string format_float(double d) {
    if (!std::isfinite(d)) return "null";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, e.g. "1.5e-07".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view es = sci.substr(epos + 1);
    if (es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    // value = 0.d1d2d3... * 10^kk
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;
    const int k = kk - length;
    // Whole numbers with at most 16 integer digits, padded with zeros: "1e+03" has digits "1", kk
    // 4 and k 3, giving "1000.0"; 1e15 gives "1000000000000000.0", while 1e16 (kk 17) falls
    // through to "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

void write_number(std::string& out, const Number& n) {
    switch (n.kind) {
        case NumKind::UInt: out += std::to_string(n.u); break;
        case NumKind::Int: out += std::to_string(n.i); break;
        case NumKind::Float: out += format_float(n.f); break;
    }
}

// indent is the nesting level, written as two spaces per level. Empty containers are always "[]"
// or "{}", even in pretty mode. Members are written in stored order, duplicates included, so a
// tree that has not been through canonical() comes back as it was read.
void write_value(std::string& out, const Value& v, int indent, bool pretty) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    switch (v.type()) {
        case Type::Null: out += "null"; break;
        case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Type::Number: write_number(out, v.as_number()); break;
        case Type::String: write_string(out, v.as_string()); break;
        case Type::Array: {
            const auto& a = v.as_array();
            out += '[';
            if (a.empty()) {
                out += ']';
                break;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ',';
                if (pretty) newline(indent + 1);
                write_value(out, a[i], indent + 1, pretty);
            }
            if (pretty) newline(indent);
            out += ']';
            break;
        }
        case Type::Object: {
            const auto& o = v.as_object();
            out += '{';
            if (o.empty()) {
                out += '}';
                break;
            }
            for (size_t i = 0; i < o.size(); ++i) {
                if (i) out += ',';
                if (pretty) newline(indent + 1);
                write_string(out, o[i].first);
                out += pretty ? ": " : ":";
                write_value(out, o[i].second, indent + 1, pretty);
            }
            if (pretty) newline(indent);
            out += '}';
            break;
        }
    }
}

}  // namespace

// No white space anywhere, e.g. {"a":[1,2]}.
std::string to_compact(const Value& v) {
    std::string out;
    write_value(out, v, 0, false);
    return out;
}

std::string to_pretty(const Value& v) {
    std::string out;
    write_value(out, v, 0, true);
    return out;
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Type::Null: return "null";
        case Type::Bool: return fmt::format("boolean `{}`", v.as_bool() ? "true" : "false");
        case Type::Number: {
            const auto& n = v.as_number();
            if (n.kind == NumKind::UInt) return fmt::format("integer `{}`", n.u);
            if (n.kind == NumKind::Int) return fmt::format("integer `{}`", n.i);
            return fmt::format("floating point `{}`", format_float(n.f));
        }
        case Type::String: {
            std::string out = "string \"";
            for (char ch : v.as_string()) {
                auto c = static_cast<unsigned char>(ch);
                if (ch == '"') out += "\\\"";
                else if (ch == '\\') out += "\\\\";
                else if (ch == '\n') out += "\\n";
                else if (ch == '\r') out += "\\r";
                else if (ch == '\t') out += "\\t";
                else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
            }
            out += '"';
            return out;
        }
        case Type::Array: return "sequence";
        case Type::Object: return "map";
    }
    return "unknown";
}

}  // namespace kavo::json
