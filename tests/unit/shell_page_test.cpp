// The embedded page table: lookups with their fallbacks and debug records,
// decompression per request, content types.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/page_assets.h"
#include "support/test_support.h"

namespace kavo::shell {
namespace {

// Compresses with Brotli at quality 5. The buffer is sized by the encoder's worst case plus a
// margin; size goes in as the capacity, comes back as the bytes written, and the vector is cut to
// that length.
std::vector<uint8_t> pack(std::string_view text) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

class PageTable : public ::testing::Test {
protected:
    PageTable() {
        add("/index.html", "<html>page</html>");
        add("/assets/index-abc.js", "console.log(1)");
        add("/assets/index-abc.css", "body{}");
        add("/about.html", "about");
        add("/docs/index.html", "docs");
        // Each entry pairs a key with a pointer and length into blobs_, so blobs_ must stay alive
        // as long as table_ is used.
        for (size_t i = 0; i < keys_.size(); ++i) table_.push_back({keys_[i], blobs_[i].data(), blobs_[i].size()});
    }
    void add(std::string key, std::string_view text) {
        keys_.push_back(std::move(key));
        blobs_.push_back(pack(text));
    }
    std::vector<std::string> keys_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::vector<EmbeddedFile> table_;
};

TEST_F(PageTable, LookupsAndFallbacks) {
    struct Case {
        std::string_view path, body, type;
        std::vector<std::string> records;
    };
    // "/" and "" serve index.html with no record. A missing path tries path.html, then
    // path/index.html, with one debug record per miss, and index.html is the last resort. "/docs/"
    // is looked up as "/docs".
    const Case cases[] = {
        {"/index.html", "<html>page</html>", "text/html", {}},
        {"/", "<html>page</html>", "text/html", {}},
        {"", "<html>page</html>", "text/html", {}},
        {"/assets/index-abc.js", "console.log(1)", "text/javascript", {}},
        {"/assets/index-abc.css", "body{}", "text/css", {}},
        {"/about", "about", "text/html", {"Asset `/about` not found; fallback to /about.html"}},
        {"/docs/", "docs", "text/html",
         {"Asset `/docs` not found; fallback to /docs.html", "Asset `/docs` not found; fallback to /docs/index.html"}},
        {"/settings/theme", "<html>page</html>", "text/html",
         {"Asset `/settings/theme` not found; fallback to /settings/theme.html",
          "Asset `/settings/theme` not found; fallback to /settings/theme/index.html",
          "Asset `/settings/theme` not found; fallback to index.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        test::LogCapture log;
        PageResponse r = serve_page(table_, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.content_type, c.type);
        std::vector<std::string> records;
        // Only debug lines count, and only the text after the 8-character "[DEBUG] " marker, so
        // log lines at other levels cannot break the comparison.
        for (const auto& line : log.lines())
            if (auto at = line.find("[DEBUG] "); at != std::string::npos) records.push_back(line.substr(at + 8));
        EXPECT_EQ(records, c.records);
    }
}

TEST_F(PageTable, EveryRequestGetsAFreshCopy) {
    PageResponse a = serve_page(table_, "/index.html");
    PageResponse b = serve_page(table_, "/index.html");
    EXPECT_EQ(a.body, b.body);
    // Different data pointers show that each request decompresses into its own buffer.
    EXPECT_NE(a.body.data(), b.body.data());
}

TEST(PageTableEdges, WithoutThePageAnUnknownPathIsNotFound) {
    std::vector<EmbeddedFile> empty;
    EXPECT_EQ(find_page_file(empty, "/x"), nullptr);
    // With no index.html to fall back to, a miss gives 404.
    EXPECT_EQ(serve_page(empty, "/x").status, 404);
}

TEST(PageTableEdges, CorruptStreamIsAnErrorNotAPage) {
    const uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
    std::vector<EmbeddedFile> table = {{"/index.html", junk, sizeof junk}};
    EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
    // A stream that fails to decompress gives 500 rather than falling through to another file.
    EXPECT_EQ(serve_page(table, "/").status, 500);
}

TEST(ContentTypes, ByExtension) {
    struct Case {
        std::string_view path, type;
    };
    // Extensions match regardless of case, a dot in a folder name is not an extension, and
    // anything unknown is octet-stream.
    const Case cases[] = {
        {"/a.html", "text/html"},        {"/a.JS", "text/javascript"}, {"/a.css", "text/css"},
        {"/a.svg", "image/svg+xml"},     {"/a.png", "image/png"},      {"/a.webp", "image/webp"},
        {"/x.d/file", "application/octet-stream"}, {"/noext", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kavo::shell
