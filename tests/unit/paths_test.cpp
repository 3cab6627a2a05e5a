/*
 * Tests path handling: stripping Windows long-path prefixes, finding the program root by searching
 * upward for an engines folder, and resolve_app_paths, which turns a PathEnv into an AppPaths
 * record. resolve_app_paths creates portable folders under the root when it can. Each folder it
 * cannot create falls back to a per-user folder and logs a warning, and one info line sums up the
 * result. Tests build layouts inside a TempDir, capture the log with LogCapture, and block a
 * folder by putting a plain file at its path.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/paths.h"
#include "support/test_support.h"

using namespace kavo;
using kavo::test::LogCapture;
using kavo::test::TempDir;
using kavo::test::write_file;

// Only "\\?\" and the exact upper-case "\\?\UNC\" are removed, and the UNC form is replaced by
// "\\". "\\?" with no trailing backslash is left alone. The text and fs::path overloads must
// agree.
TEST(SimplifyPath, StripsLongPathPrefixesOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\?\C:\Program Files\KAVO)", R"(C:\Program Files\KAVO)"},
        {R"(\\?\UNC\server\share\kavo)", R"(\\server\share\kavo)"},
        {R"(\\?\UNC\)", R"(\\)"},
        {R"(\\?\)", ""},
        {R"(\\?)", R"(\\?)"},
        {R"(\\?\unc\server)", R"(unc\server)"},  // only the exact upper-case form is a UNC prefix
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(C:\a)", R"(C:\a)"},
        {"/opt/kavo", "/opt/kavo"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simplify_path_text(c.in), c.out) << c.in;
        EXPECT_EQ(simplify_path(fs::path(c.in)).native(), c.out) << c.in;
    }
}

// A stripped path goes through a text conversion, so its invalid byte becomes a replacement
// character. A path without a prefix comes back unchanged, invalid byte included.
TEST(SimplifyPath, IllFormedTextIsReplacedOnlyWhenStripped) {
    EXPECT_EQ(simplify_path(fs::path("\\\\?\\C:\\a\xFF")).native(), "C:\\a\xEF\xBF\xBD");
    EXPECT_EQ(simplify_path(fs::path("/a\xFF")).native(), "/a\xFF");
}

// The search checks the start folder, then up to five ancestors, nearest first. A Resources folder
// beside the start folder wins over the ancestors. If no folder qualifies, the start folder itself
// is returned.
TEST(FindProgramRoot, SearchOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> engines_in;  // folders (relative) that hold `engines`
        std::string start;                    // the executable's folder
        std::string expected;
    } cases[] = {
        {"own folder", {"app"}, "app", "app"},
        {"parent of bin", {"app"}, "app/bin", "app"},
        {"two levels up", {"app"}, "app/x/bin", "app"},
        {"sibling Resources wins over ancestors", {"app", "app/Resources"}, "app/bin", "app/Resources"},
        {"nearest ancestor wins", {"a", "a/b"}, "a/b/c/d", "a/b"},
        {"fifth ancestor is still searched", {"r"}, "r/1/2/3/4/5", "r"},
        {"sixth ancestor is too far", {"r"}, "r/1/2/3/4/5/6", "r/1/2/3/4/5/6"},
        {"nothing found", {}, "p/q", "p/q"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // An engines subfolder is what marks a folder as a root.
        for (const auto& e : c.engines_in) fs::create_directories(dir.path() / e / "engines");
        fs::create_directories(dir.path() / c.start);
        EXPECT_EQ(find_program_root(dir.path() / c.start), dir.path() / c.expected) << c.name;
    }
}

// A regular file named engines does not mark a root, so a/bin resolves to itself. A symbolic link
// to a folder does count.
TEST(FindProgramRoot, EnginesMustBeAFolderLinksFollowed) {
    TempDir dir;
    fs::create_directories(dir / "a/bin");
    write_file(dir / "a/bin/engines", "a file, not a folder");
    fs::create_directories(dir / "real-engines");
    fs::create_directories(dir / "b/bin");
    fs::create_directory_symlink(dir / "real-engines", dir / "b/engines");
    EXPECT_EQ(find_program_root(dir / "a/bin"), dir / "a/bin");
    EXPECT_EQ(find_program_root(dir / "b/bin"), dir / "b");
}

namespace {

// Places the executable and the resource folder in exe_dir, and the per-user config, cache and
// logs folders under user, with logs inside the cache folder.
PathEnv env_in(const fs::path& exe_dir, const fs::path& user) {
    PathEnv env;
    env.exe = exe_dir / "kavo";
    env.resource_dir = exe_dir;
    env.user_config_dir = user / "config" / "com.kavo.quorvine";
    env.user_cache_dir = user / "cache" / "com.kavo.quorvine";
    env.user_log_dir = user / "cache" / "com.kavo.quorvine" / "logs";
    return env;
}

}  // namespace

// Everything goes under the root found above bin. config, cache, logs and webview-data are
// created, while assets is only named. Nothing is created under the user folder, and a single info
// line lists the chosen folders.
TEST(ResolveAppPaths, PortableLayoutWithOneSummaryLine) {
    LogCapture logs;
    TempDir dir;
    fs::create_directories(dir / "root/engines");
    fs::create_directories(dir / "root/bin");
    auto p = resolve_app_paths(env_in(dir / "root/bin", dir / "user"));
    ASSERT_TRUE(p.ok()) << p.error();
    const fs::path root = dir / "root";
    EXPECT_EQ(p->root, root);
    EXPECT_EQ(p->engines, root / "engines");
    EXPECT_EQ(p->assets, root / "assets");
    EXPECT_EQ(p->configDir, root / "config");
    EXPECT_EQ(p->configFile, root / "config/config.json");
    EXPECT_EQ(p->cacheDir, root / "cache");
    EXPECT_EQ(p->logsDir, root / "logs");
    EXPECT_EQ(p->webviewDir, root / "webview-data");
    EXPECT_EQ(p->sep, "/");
    for (const char* d : {"config", "cache", "logs", "webview-data"}) EXPECT_TRUE(fs::is_directory(root / d)) << d;
    EXPECT_FALSE(fs::exists(root / "assets"));
    EXPECT_FALSE(fs::exists(dir / "user"));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string r = root.string();
    EXPECT_NE(lines[0].find("[vexlar_lib::paths][INFO] [paths] 程序根目录=" + r + " 配置=" + r + "/config 缓存=" + r +
                            "/cache 日志=" + r + "/logs WebView数据=" + r + "/webview-data"),
              std::string::npos)
        << lines[0];
}

// A resource folder that holds engines becomes the root even when an ancestor of the executable
// holds one too. A resource folder without engines is skipped.
TEST(ResolveAppPaths, ResourceFolderIsConsultedFirst) {
    TempDir dir;
    fs::create_directories(dir / "res/engines");
    fs::create_directories(dir / "app/engines");
    fs::create_directories(dir / "app/bin");
    PathEnv env = env_in(dir / "app/bin", dir / "user");
    env.resource_dir = dir / "res";
    EXPECT_EQ(resolve_app_paths(env)->root, dir / "res");
    // A resource folder without engines is passed over.
    env.resource_dir = dir / "app/bin";
    EXPECT_EQ(resolve_app_paths(env)->root, dir / "app");
}

// Each row blocks some portable folders and checks one field. The warnings always come in the
// order config, cache, logs, webview data, whatever order the folders were blocked in. The last
// row also blocks the user cache; when neither place can be created, the portable path is kept.
TEST(ResolveAppPaths, FallbacksForFoldersThatCannotBeCreated) {
    struct Case {
        std::vector<const char*> blocked;  // portable folders replaced by files
        bool block_user_cache;
        // Pointer to the AppPaths member that this row checks.
        fs::path AppPaths::*field;
        std::string expected;  // relative to the temp dir
        std::vector<std::string> warn_labels;
    } cases[] = {
        {{"cache"}, false, &AppPaths::cacheDir, "user/cache/com.kavo.quorvine", {"缓存目录"}},
        {{"config"}, false, &AppPaths::configDir, "user/config/com.kavo.quorvine", {"配置目录"}},
        {{"logs"}, false, &AppPaths::logsDir, "user/cache/com.kavo.quorvine/logs", {"日志目录"}},
        {{"webview-data"}, false, &AppPaths::webviewDir, "user/cache/com.kavo.quorvine/webview-data",
         {"WebView 数据目录"}},
        {{"cache", "webview-data", "logs", "config"}, false, &AppPaths::webviewDir,
         "user/cache/com.kavo.quorvine/webview-data", {"配置目录", "缓存目录", "日志目录", "WebView 数据目录"}},
        // Neither place can be created: the portable place is the answer.
        {{"cache"}, true, &AppPaths::cacheDir, "root/cache", {"缓存目录"}},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        TempDir dir;
        fs::create_directories(dir / "root/engines");
        for (const char* b : c.blocked) write_file(dir / "root" / b, "x");
        if (c.block_user_cache) write_file(dir / "user/cache", "x");
        auto p = resolve_app_paths(env_in(dir / "root", dir / "user"));
        ASSERT_TRUE(p.ok());
        EXPECT_EQ((*p).*c.field, dir / c.expected);
        auto lines = logs.lines();
        // One warning for each blocked folder, then the summary line.
        ASSERT_EQ(lines.size(), c.warn_labels.size() + 1);
        for (size_t i = 0; i < c.warn_labels.size(); ++i) {
            EXPECT_NE(lines[i].find("[vexlar_lib::paths][WARN] [paths] 程序目录不可写，" + c.warn_labels[i] +
                                    " 回退到系统目录："),
                      std::string::npos)
                << lines[i];
        }
        EXPECT_NE(lines.back().find("[INFO]"), std::string::npos);
    }
}

TEST(ResolveAppPaths, WarningNamesFallbackAndPreferred) {
    LogCapture logs;
    TempDir dir;
    fs::create_directories(dir / "root/engines");
    write_file(dir / "root/cache", "x");
    ASSERT_TRUE(resolve_app_paths(env_in(dir / "root", dir / "user")).ok());
    auto lines = logs.lines();
    ASSERT_GE(lines.size(), 1u);
    // The warning names the fallback path first, then the portable path it wanted, in parentheses.
    EXPECT_NE(lines[0].find("缓存目录 回退到系统目录：" + (dir / "user/cache/com.kavo.quorvine").string() + "（期望：" +
                            (dir / "root/cache").string() + "）"),
              std::string::npos)
        << lines[0];
}

// Nothing from an earlier call is remembered: once the blocking file is gone, the portable cache
// is chosen again.
TEST(ResolveAppPaths, PortablePlaceIsUsedAgainOnceCreatable) {
    TempDir dir;
    fs::create_directories(dir / "root/engines");
    write_file(dir / "root/cache", "x");
    auto env = env_in(dir / "root", dir / "user");
    EXPECT_EQ(resolve_app_paths(env)->cacheDir, dir / "user/cache/com.kavo.quorvine");
    fs::remove(dir / "root/cache");
    EXPECT_EQ(resolve_app_paths(env)->cacheDir, dir / "root/cache");
}

// With no per-user folders set, blocked webview data falls back to a webview-data folder inside
// the portable cache.
TEST(ResolveAppPaths, MissingUserFoldersUseThePortableSubstitutes) {
    TempDir dir;
    fs::create_directories(dir / "root/engines");
    write_file(dir / "root/webview-data", "x");
    PathEnv env;
    env.exe = dir / "root/kavo";
    auto p = resolve_app_paths(env);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->webviewDir, dir / "root/cache/webview-data");
}

// A recorded exe_error is reported after a fixed prefix. An executable path with no parent gives
// its own error.
TEST(ResolveAppPaths, ExecutableThatCannotBeLocated) {
    PathEnv env;
    env.exe_error = "No such file or directory (os error 2)";
    auto p = resolve_app_paths(env);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "无法定位程序路径: No such file or directory (os error 2)");
    env.exe = fs::path("kavo");  // no parent
    p = resolve_app_paths(env);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "无法定位程序根目录");
}

// The nine fields come out in declaration order, with the separator escaped like any other string.
// A single path that is not valid UTF-8 fails the whole conversion.
TEST(AppPathsJson, NineKeysInOrderAndInvalidUtf8Refused) {
    AppPaths p{"/r", "/r/engines", "/r/assets", "/r/config", "/r/config/config.json",
               "/r/cache", "/r/logs", "/r/webview-data", "\\"};
    auto v = to_json(p);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::to_compact(*v),
              R"({"root":"/r","engines":"/r/engines","assets":"/r/assets","configDir":"/r/config",)"
              R"("configFile":"/r/config/config.json","cacheDir":"/r/cache","logsDir":"/r/logs",)"
              R"("webviewDir":"/r/webview-data","sep":"\\"})");
    p.cacheDir = "/r/\xFF";
    auto bad = to_json(p);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

// startup_log_dir runs the same root search from the executable's folder and appends logs. An
// executable with no parent, or no executable at all, falls back to a fixed folder inside the
// given temporary folder.
TEST(StartupLogDir, FollowsTheRootSearchWithTheTemporaryFallback) {
    TempDir dir;
    fs::create_directories(dir / "root/engines");
    fs::create_directories(dir / "root/a/bin");
    fs::create_directories(dir / "plain");
    PathEnv env;
    env.exe = dir / "root/a/bin/kavo";
    EXPECT_EQ(startup_log_dir(env, "/tmp"), dir / "root/logs");
    env.exe = dir / "plain/kavo";
    EXPECT_EQ(startup_log_dir(env, "/tmp"), dir / "plain/logs");
    env.exe = fs::path("kavo");
    EXPECT_EQ(startup_log_dir(env, "/tmp"), fs::path("/tmp/kavo-logs"));
    env.exe.reset();
    EXPECT_EQ(startup_log_dir(env, "/tmp"), fs::path("/tmp/kavo-logs"));
}
