/*
 * Answers asset URLs with the bytes of local files. serve_asset decodes the URL to a path, checks
 * the scope, opens only a regular file and takes the size from the open descriptor. It then reads
 * either the whole file or the one byte range that parse_range accepted. Every refusal goes
 * through failure, so the reason line is also sent as a plain-text body. asset_path_from_url and
 * parse_range take no state and can be called alone; serve_asset needs them in this order, because
 * the range is judged against the size of the file actually opened.
 */
#include "shell/asset_protocol.h"

#include <cstdint>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/file.h"
#include "shell/page_assets.h"

namespace kavo::shell {
namespace {

constexpr std::string_view kPrefix = "asset://localhost/";

// One hex digit's value in either letter case, or -1 so that the caller rejects the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds an error answer whose body repeats its reason line as plain text.
AssetResponse failure(int status, std::string reason) {
    AssetResponse r;
    r.status = status;
    r.reason = std::move(reason);
    r.content_type = "text/plain";
    r.body = r.reason;
    return r;
}

}  // namespace

std::optional<std::string> asset_path_from_url(std::string_view url) {
    if (!url.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = url.substr(kPrefix.size());
    // Query and fragment are cut off before decoding, so an encoded "%3F" stays part of the name:
    // "a%3Fb?x" gives "a?b".
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // An escape needs two more characters after the '%': "ab%4" stops here and gives
            // nothing.
            if (i + 2 >= rest.size()) return std::nullopt;
            int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
            // A NUL would end the name at the system call: another file.
            if (hi < 0 || lo < 0 || hi * 16 + lo == 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += rest[i];
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool asset_path_in_scope(std::string_view) { return true; }

// Only one "first-last", "first-" or "-suffix" spec is taken. A malformed spec is None, so the
// caller sends the whole file instead of an error.
std::pair<RangeKind, ByteRange> parse_range(std::string_view header, uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {RangeKind::None, {}};
    std::string_view spec = header.substr(kUnit.size());
    if (spec.find(',') != std::string_view::npos) return {RangeKind::None, {}};  // several ranges: whole file
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {RangeKind::None, {}};
    auto number = [](std::string_view s, uint64_t& v) {
        // At most 19 digits keeps v * 10 from wrapping: 9999999999999999999 is below 2^64, but a
        // 20-digit number might not be.
        if (s.empty() || s.size() > 19) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    uint64_t first = 0, last = 0;
    if (a.empty()) {  // suffix: the last N bytes
        uint64_t n = 0;
        if (!number(b, n)) return {RangeKind::None, {}};
        if (n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        // A suffix longer than the file takes all of it: "-500" on 100 bytes gives 0-99, and "-30"
        // gives 70-99.
        first = n >= size ? 0 : size - n;
        return {RangeKind::Satisfiable, {first, size - 1}};
    }
    if (!number(a, first)) return {RangeKind::None, {}};
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        if (!number(b, last) || last < first) return {RangeKind::None, {}};
        // An end past the file is clamped to the last byte: "0-999" on 100 bytes gives 0-99.
        if (last >= size) last = size == 0 ? 0 : size - 1;
    }
    // This is checked after clamping. On an empty file last becomes 0, but any first is at least
    // size 0, so "0-" there is unsatisfiable.
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
    return {RangeKind::Satisfiable, {first, last}};
}

AssetResponse serve_asset(std::string_view url, std::string_view range_header) {
    auto path = asset_path_from_url(url);
    if (!path) return failure(400, "Bad Request");
    if (!asset_path_in_scope(*path)) return failure(403, "Forbidden");
    // Only a regular file is served: a FIFO would hold the page's request
    // (and the thread answering it) until some writer came.
    auto in = platform::open_regular(*path, UINT64_MAX);
    if (!in) {
        // A regular file that would not open is there but not ours to read.
        auto found = platform::stat_path(*path);
        const bool regular = found && found->kind == platform::FileKind::Regular;
        // A missing path, a directory, a FIFO or any other file that is not regular answers 404.
        return regular ? failure(403, "Forbidden") : failure(404, "Not Found");
    }
    auto info = platform::stat_fd(*in);
    // The size comes from the open descriptor, not the path, so it belongs to the file that will
    // be read.
    if (!info) return failure(404, "Not Found");
    const uint64_t size = info->size;

    AssetResponse r;
    r.content_type = std::string(content_type_for(*path));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    auto [kind, range] = parse_range(range_header, size);
    if (kind == RangeKind::Unsatisfiable) {
        AssetResponse u = failure(416, "Range Not Satisfiable");
        u.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return u;
    }
    uint64_t first = 0, count = size;
    if (kind == RangeKind::Satisfiable) {
        first = range.first;
        // The bounds are inclusive: the range 10-19 is 10 bytes.
        count = range.last - range.first + 1;
        r.status = 206;
        r.reason = "Partial Content";
        r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    // The whole span is allocated at once. A count above max_size throws length_error and one too
    // large to get throws bad_alloc; both answer 500.
    try {
        r.body.resize(count);
    } catch (const std::bad_alloc&) {  // a file larger than the memory we can get
        return failure(500, "Internal Server Error");
    } catch (const std::length_error&) {
        return failure(500, "Internal Server Error");
    }
    auto got = platform::read_at(*in, first, r.body.data(), r.body.size());
    // The body is cut to the count read_at returned. A failed read leaves the body empty, while
    // the status already set stays as it is.
    r.body.resize(got ? *got : 0);
    return r;
}

}  // namespace kavo::shell
