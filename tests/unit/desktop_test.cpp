/*
 * Checks the desktop helpers against real temporary folders rather than mocks. It covers
 * clear_cache emptying or creating the cache folder while sparing configured log and browser-data
 * folders, is_inside resolving dots and symlinks, explorer_argument forming the selection
 * argument, and path_exists with is_existing_file on odd paths. Each test builds its tree with
 * TempDir and write_file, calls the helper, then inspects the disk.
 */
#include <gtest/gtest.h>

#include "core/desktop.h"
#include "support/test_support.h"

using namespace kavo;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {
// Builds an AppPaths with only the cache, logs and webview folders filled in, so each test can
// place the logs and webview folders inside or outside the cache.
AppPaths layout(const fs::path& cache, const fs::path& logs, const fs::path& webview) {
    AppPaths p;
    p.cacheDir = cache;
    p.logsDir = logs;
    p.webviewDir = webview;
    return p;
}
}  // namespace

TEST(ClearCache, EmptiesOrCreatesTheFolder) {
    TempDir dir;
    write_file(dir / "cache/result-1.png", "x");
    write_file(dir / "cache/sub/deeper/clip.png", "y");
    fs::create_directories(dir / "outside");
    // The link inside the cache points outside it, so clearing must remove the link itself without
    // deleting through it. The keep.txt check proves that.
    fs::create_directory_symlink(dir / "outside", dir / "cache/link");
    write_file(dir / "outside/keep.txt", "linked content is not followed");
    // Logs and webview lie outside the cache here, so nothing inside the cache is protected and
    // everything under it must go.
    ASSERT_TRUE(clear_cache(layout(dir / "cache", dir / "logs", dir / "webview-data")).ok());
    EXPECT_TRUE(fs::is_directory(dir / "cache"));
    EXPECT_TRUE(fs::is_empty(dir / "cache"));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));

    // Second case: neither the cache folder nor its parent a exists, yet clear_cache must succeed
    // and leave the folder created.
    TempDir none;
    ASSERT_TRUE(clear_cache(layout(none / "a/cache", none / "logs", none / "w")).ok());
    EXPECT_TRUE(fs::is_directory(none / "a/cache"));
}

TEST(ClearCache, SparesLogAndBrowserDataFoldersInsideIt) {
    TempDir dir;
    const fs::path cache = dir / "user-cache";
    write_file(cache / "logs/app.log", "log");
    write_file(cache / "webview-data/main/state", "browser");
    write_file(cache / "result-1.png", "x");
    write_file(cache / "nested/a.png", "y");
    // Logs and webview both sit directly inside the cache, so those two subtrees survive while
    // files and folders at every other depth are removed.
    ASSERT_TRUE(clear_cache(layout(cache, cache / "logs", cache / "webview-data")).ok());
    EXPECT_EQ(test::read_file(cache / "logs/app.log"), "log");
    EXPECT_EQ(test::read_file(cache / "webview-data/main/state"), "browser");
    EXPECT_FALSE(fs::exists(cache / "result-1.png"));
    EXPECT_FALSE(fs::exists(cache / "nested"));

    // Deeper protected folders are spared too, their siblings are not.
    write_file(cache / "x/y/logs/app.log", "deep");
    // Only x/y/logs is protected now, so x and x/y stay as its ancestors and x/other.png goes. The
    // earlier logs folder is no longer protected and is removed.
    write_file(cache / "x/other.png", "z");
    // The trailing slash on webview-data checks that a protected folder still matches when written
    // with a final separator.
    ASSERT_TRUE(clear_cache(layout(cache, cache / "x/y/logs", cache / "webview-data/")).ok());
    EXPECT_EQ(test::read_file(cache / "x/y/logs/app.log"), "deep");
    EXPECT_FALSE(fs::exists(cache / "x/other.png"));
    EXPECT_FALSE(fs::exists(cache / "logs"));
    EXPECT_TRUE(fs::exists(cache / "webview-data/main/state"));
}

// A plain file named blocker sits where a parent folder is needed, so creating the cache fails.
// The error must carry the system's os error text and not the fixed message searched for below.
TEST(ClearCache, CacheThatCannotBeCreatedIsRejectedWithTheSystemText) {
    TempDir dir;
    write_file(dir / "blocker", "x");
    auto st = clear_cache(layout(dir / "blocker/cache", dir / "l", dir / "w"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().find("清空缓存失败"), std::string::npos);
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
}

// The tree is real so that .. and symlinks are resolved by the filesystem and not by comparing
// text.
TEST(IsInside, SeesThroughDotsAndLinks) {
    TempDir dir;
    fs::create_directories(dir / "root/cache/sub");
    fs::create_directories(dir / "root/cache2");
    fs::create_directories(dir / "root/x");
    fs::create_directory_symlink(dir / "root/cache", dir / "to-cache");
    fs::create_directory_symlink(dir / "root", dir / "to-root");
    // deep links to cache/sub, so deep/.. resolves to cache and not to root, as the system
    // resolves .. after a link.
    fs::create_directory_symlink(dir / "root/cache/sub", dir / "root/deep");
    const fs::path cache = dir / "root/cache";
    struct Case {
        fs::path dir;
        bool inside;
    } cases[] = {
        {cache, true},
        {cache / "sub", true},
        {dir / "root/cache/", true},
        {dir / "root/x/../cache/sub", true},
        {dir / "to-cache", true},
        {dir / "to-root/cache/sub", true},
        // ".." after a link leaves the link's target, as the system goes.
        {dir / "root/deep/..", true},
        {dir / "root/cache2", false},
        {dir / "root", false},
        {dir / "root/cache/..", false},
        {dir / "root/cache/missing", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_inside(c.dir, cache), c.inside) << c.dir;
    // The second argument may itself be a link: cache/sub is inside to-cache because both resolve
    // under root/cache, while a missing folder contains nothing.
    EXPECT_TRUE(is_inside(cache / "sub", dir / "to-cache"));
    EXPECT_FALSE(is_inside(cache / "sub", dir / "root/missing"));
}

// The /select, prefix is added only when the flag says the path is an existing file. Otherwise the
// path passes through unchanged and unquoted, spaces included, and empty stays empty.
TEST(ExplorerArgument, SelectsExistingFilesOnly) {
    EXPECT_EQ(explorer_argument(R"(C:\a b\c.png)", true), R"(/select,C:\a b\c.png)");
    EXPECT_EQ(explorer_argument(R"(C:\a b)", false), R"(C:\a b)");
    EXPECT_EQ(explorer_argument("", false), "");
}

TEST(PathExists, FilesFoldersAndEverythingElse) {
    TempDir dir;
    write_file(dir / "f.png", "x");
    // dangling points at a target that does not exist, so it must count as not existing.
    fs::create_directory_symlink(dir / "missing", dir / "dangling");
    struct Case {
        fs::path p;
        bool exists;
        bool file;
    } cases[] = {
        {dir / "f.png", true, true},      {dir.path(), true, false},      {dir / "nope", false, false},
        {"", false, false},              {dir / "dangling", false, false}, {dir / "f.png/x", false, false},
        {(dir / "f.png").string() + std::string("\0x", 2), false, false},
    };
    // Both helpers see every path. A folder exists but is not a file. A path through a file, a
    // dangling link, an empty path and one with an embedded NUL count as neither.
    for (const auto& c : cases) {
        EXPECT_EQ(path_exists(c.p), c.exists) << c.p;
        EXPECT_EQ(is_existing_file(c.p), c.file) << c.p;
    }
}
