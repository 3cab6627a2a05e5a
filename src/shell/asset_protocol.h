#pragma once
// The local-file URL scheme: asset://localhost/<percent-encoded path> serves
// any local file (the scope allows every path), answering byte ranges in part.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavo::shell {

inline constexpr std::string_view kAssetScheme = "asset";

// The local path named by an asset URL (the URL's path, percent-decoded);
// nothing for a URL of another form.
std::optional<std::string> asset_path_from_url(std::string_view url);

// Every path is in scope; the check stays so that a narrower scope has one
// place to live.
bool asset_path_in_scope(std::string_view path);

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

// One "bytes=" range of a Range header against a file of `size` bytes.
// Nothing when the header asks for no single satisfiable range.
enum class RangeKind { None, Satisfiable, Unsatisfiable };
std::pair<RangeKind, ByteRange> parse_range(std::string_view header, uint64_t size);

struct AssetResponse {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

AssetResponse serve_asset(std::string_view url, std::string_view range_header);

}  // namespace kavo::shell
