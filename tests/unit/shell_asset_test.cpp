// The local-file scheme: URL to path, byte ranges, answers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/asset_protocol.h"
#include "support/test_support.h"

namespace kavo::shell {
namespace {

TEST(AssetUrl, PathFromUrl) {
    struct Case {
        std::string_view url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"asset://localhost/%2Ftmp%2Fa%20b.png", "/tmp/a b.png"},
        {"asset://localhost/%2Fhome%2F%E5%9B%BE.png?x=1", "/home/图.png"},
        // The page's own query for one load; a "#" or "?" of the name is encoded.
        {"asset://localhost/%2Fa%20b%2F100%25%20%231%3Fx%3D2.png?load=lq3k2.7", "/a b/100% #1?x=2.png"},
        {"asset://localhost//tmp/raw.png", "/tmp/raw.png"},
        {"asset://localhost/%2Ftmp%2", std::nullopt},
        {"asset://localhost/%zz", std::nullopt},
        {"asset://localhost/%2Fetc%2Fhostname%00.png", std::nullopt},
        {"asset://localhost/%2Ftmp%2F%FF%FE.png", "/tmp/\xff\xfe.png"},
        {"asset://localhost/", std::nullopt},
        {"asset://other/%2Ftmp", std::nullopt},
        {"kavo://localhost/%2Ftmp", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_path_from_url(c.url), c.path) << c.url;
}

// Against a size of 100, an open end or an end past the size is clamped to 99. A suffix "-10"
// means the last ten bytes, 90–99, and a suffix longer than the file means all of it. A start at
// the size, or a suffix of 0, is unsatisfiable. Reversed bounds, several ranges, another unit,
// non-digits and numbers that overflow 64 bits give None, meaning no range applies.
TEST(AssetUrl, Ranges) {
    struct Case {
        std::string_view header;
        uint64_t size;
        RangeKind kind;
        uint64_t first, last;
    };
    const Case cases[] = {
        {"", 100, RangeKind::None, 0, 0},
        {"bytes=0-9", 100, RangeKind::Satisfiable, 0, 9},
        {"bytes=90-", 100, RangeKind::Satisfiable, 90, 99},
        {"bytes=90-500", 100, RangeKind::Satisfiable, 90, 99},
        {"bytes=-10", 100, RangeKind::Satisfiable, 90, 99},
        {"bytes=-500", 100, RangeKind::Satisfiable, 0, 99},
        {"bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=5-2", 100, RangeKind::None, 0, 0},
        {"bytes=0-1,5-6", 100, RangeKind::None, 0, 0},
        {"items=0-1", 100, RangeKind::None, 0, 0},
        {"bytes=a-b", 100, RangeKind::None, 0, 0},
        {"bytes=99999999999999999999-", 100, RangeKind::None, 0, 0},
    };
    for (const Case& c : cases) {
        // first and last are inclusive and are compared only when the range is satisfiable.
        auto [kind, range] = parse_range(c.header, c.size);
        EXPECT_EQ(kind, c.kind) << c.header;
        if (kind == RangeKind::Satisfiable) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

// The whole path percent-encoded, the way the page's client does it.
std::string percent_encoded(const std::filesystem::path& file) {
    std::string encoded;
    // Every byte other than letters, digits and "-", "_", "." becomes an uppercase %XX, the "/"
    // separators included, so the whole path travels as one segment. A multi-byte character such
    // as 图 becomes one escape per byte.
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return encoded;
}

TEST(AssetServe, WholeFilePartsAndFailures) {
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "图 1.png";
    test::write_file(file, "0123456789");
    std::string encoded = percent_encoded(file);
    std::string url = "asset://localhost/" + encoded;

    // No Range header gives 200 with the whole body. The file's content is not image data, so
    // image/png here follows the ".png" name.
    AssetResponse whole = serve_asset(url, "");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_EQ(whole.content_type, "image/png");

    // "bytes=2-5" is inclusive: four bytes, "2345", out of 10, answered 206 with Content-Range
    // "bytes 2-5/10".
    AssetResponse part = serve_asset(url, "bytes=2-5");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    auto has = [](const AssetResponse& r, std::string_view k, std::string_view v) {
        for (const auto& [hk, hv] : r.headers)
            if (hk == k && hv == v) return true;
        return false;
    };
    EXPECT_TRUE(has(part, "Content-Range", "bytes 2-5/10"));
    EXPECT_TRUE(has(part, "Accept-Ranges", "bytes"));

    // A start equal to the size answers 416, with "*" in place of the range.
    AssetResponse beyond = serve_asset(url, "bytes=10-");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(has(beyond, "Content-Range", "bytes */10"));

    EXPECT_EQ(serve_asset("asset://localhost/%2Fno%2Fsuch%2Ffile.png", "").status, 404);
    // Cutting the encoded path at its last %2F leaves the temporary folder itself, which is
    // answered 404 like a missing file.
    EXPECT_EQ(serve_asset("asset://localhost/" + encoded.substr(0, encoded.rfind("%2F")), "").status, 404);  // a folder
    // A URL that cannot be decoded is 400, unlike a decodable path to a missing file, which is
    // 404.
    EXPECT_EQ(serve_asset("asset://localhost/%zz", "").status, 400);
}

TEST(AssetServe, AFileLargerThanTheMemoryIsAnErrorAnswerAndItsRangesStillServe) {
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "huge.png";
    test::write_file(file, "");
    // Growing an empty file to 64 GiB uses no disk blocks, and the test expects the later reads of
    // its range to return zero bytes.
    std::filesystem::resize_file(file, uint64_t{64} << 30);  // sparse
    std::string url = "asset://localhost/" + percent_encoded(file);
    // In a child with a 4 GiB address space, whatever the machine has.
    auto child = [&] {
        // The address-space limit is set only inside the forked death-test child, so the test
        // process keeps its own limits.
        rlimit limit{uint64_t{4} << 30, uint64_t{4} << 30};
        setrlimit(RLIMIT_AS, &limit);
        AssetResponse whole = serve_asset(url, "");
        AssetResponse open_ended = serve_asset(url, "bytes=0-");
        AssetResponse part = serve_asset(url, "bytes=1-4");
        std::fprintf(stderr, "%d %d %d %zu\n", whole.status, open_ended.status, part.status, part.body.size());
        // The whole file and "bytes=0-" both ask for all 64 GiB, which cannot fit under the 4 GiB
        // limit, and must answer 500. The 4-byte range still reads zeros. The stderr line shows
        // the actual answers when the exit code is 1.
        std::_Exit(whole.status == 500 && open_ended.status == 500 && part.status == 206 &&
                           part.body == std::string(4, '\0')
                       ? 0
                       : 1);
    };
    // EXPECT_EXIT runs child in a forked process, and the empty pattern accepts any stderr text.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(AssetServe, FifoAndDeviceAreNotFoundWithoutWaiting) {
    test::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "x.png";
    // A FIFO named like an image, with no writer, would block a plain open for reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
    // In a child that the alarm ends should an open or a read wait.
    auto child = [&] {
        ::alarm(20);
        const int fifo_status = serve_asset("asset://localhost/" + percent_encoded(fifo), "").status;
        const int zero_status = serve_asset("asset://localhost/" + percent_encoded(dir.path() / "zero.png"), "").status;
        std::fprintf(stderr, "%d %d\n", fifo_status, zero_status);
        // The device reached through a ".png" link must be answered 404, just like the FIFO.
        std::_Exit(fifo_status == 404 && zero_status == 404 ? 0 : 1);
    };
    // If an open or read blocks, alarm(20) ends the child by SIGALRM and the exit-code check
    // fails.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavo::shell
