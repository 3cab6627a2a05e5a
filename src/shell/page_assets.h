#pragma once
// The front end's built files, brotli-compressed into the program at build
// time and served from memory, decompressed per request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavo::shell {

struct EmbeddedFile {
    std::string_view key;  // URL path with a leading "/"
    const uint8_t* data;   // brotli stream
    size_t size;
};

// The table generated from the front end's build output (linked into the
// window program only).
std::span<const EmbeddedFile> embedded_page_files();

// Finds the file for a request path, trying ".html", "/index.html" and then
// "index.html" in turn and writing a debug record before each fallback. An
// empty path (or "/") means "index.html".
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> table, std::string_view url_path);

Result<std::string> brotli_decompress(const uint8_t* data, size_t size);

// A content type that fits the file name's extension.
std::string_view content_type_for(std::string_view path);

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The whole answer to a page request: the decompressed file, or 404 when
// even the page itself is missing.
PageResponse serve_page(std::span<const EmbeddedFile> table, std::string_view url_path);

}  // namespace kavo::shell
