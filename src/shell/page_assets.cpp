/*
 * Serves the embedded page from a table of brotli-compressed files. A URL path is mapped to a
 * table entry, with fallbacks when there is no exact match. The entry is then decompressed and
 * sent with a content type taken from its extension. serve_page ties the three steps together.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <cctype>

#include "base/log.h"

namespace kavo::shell {
namespace {

// A linear search by exact key. Lookups always add a leading slash, so only keys that begin with a
// slash can match.
const EmbeddedFile* lookup(std::span<const EmbeddedFile> table, std::string_view key) {
    for (const auto& f : table)
        if (f.key == key) return &f;
    return nullptr;
}

std::string with_slash(std::string_view key) {
    if (key.starts_with('/')) return std::string(key);
    return "/" + std::string(key);
}

}  // namespace

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> table, std::string_view url_path) {
    std::string_view path = url_path;
    while (path.ends_with('/')) path.remove_suffix(1);
    // For "/docs/" the trailing slash is dropped, then "/docs", "/docs.html" and
    // "/docs/index.html" are tried before falling back to "/index.html". An empty path or "/" goes
    // straight to index.html.
    std::string key = path.empty() ? std::string("index.html") : std::string(path);
    if (auto* f = lookup(table, with_slash(key))) return f;
    log::debug(log::target::app, "Asset `{}` not found; fallback to {}.html", key, key);
    if (auto* f = lookup(table, with_slash(key + ".html"))) return f;
    log::debug(log::target::app, "Asset `{}` not found; fallback to {}/index.html", key, key);
    if (auto* f = lookup(table, with_slash(key + "/index.html"))) return f;
    log::debug(log::target::app, "Asset `{}` not found; fallback to index.html", key);
    return lookup(table, "/index.html");
}

Result<std::string> brotli_decompress(const uint8_t* data, size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return err("brotli: out of memory");
    std::string out;
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r;
    do {
        uint8_t buf[65536];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        // The input is fed in one piece and drained through a 64 KiB buffer; the loop repeats only
        // while the decoder still has more output.
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // A stream that ends early stops while waiting for more input, so it is reported as corrupt,
    // just like a damaged one.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return err("brotli: corrupt stream");
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
        {".woff", "font/woff"},       {".ttf", "font/ttf"},        {".wasm", "application/wasm"},
        {".txt", "text/plain"},       {".bmp", "image/bmp"},       {".gif", "image/gif"},
    };
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash is not an extension, so "a.b/c" gets the octet-stream type. The
    // extension is lower-cased, so ".PNG" matches too.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& e : kTypes)
            if (e.ext == ext) return e.type;
    }
    return "application/octet-stream";
}

PageResponse serve_page(std::span<const EmbeddedFile> table, std::string_view url_path) {
    const EmbeddedFile* f = find_page_file(table, url_path);
    // A 404 comes only when not even /index.html is in the table.
    if (!f) return {404, "text/plain", "not found"};
    auto body = brotli_decompress(f->data, f->size);
    if (!body) {
        log::error(log::target::app, "[page] {}: {}", f->key, body.error());
        return {500, "text/plain", body.error()};
    }
    return {200, std::string(content_type_for(f->key)), std::move(*body)};
}

}  // namespace kavo::shell
