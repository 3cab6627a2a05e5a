/*
 * Tests the logging module: the line formatter on its own, and the file output through a
 * LogCapture fixture that reads back the written lines and text. A line has the form
 * [date][time][target][LEVEL] message, with the time in UTC. Output that would pass kMaxFileBytes
 * leaves a single file that holds only the newest records.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/test_support.h"

using namespace kavo;

// Each row turns Unix seconds into a UTC date and time, starting with time zero and moving across
// a leap day. An empty message still keeps the space after the level tag.
TEST(LogLine, FormatInUtc) {
    struct Case {
        std::int64_t t;
        std::string_view target;
        log::Level level;
        const char* msg;
        const char* line;
    } cases[] = {
        {1760257805, log::target::paths, log::Level::Info, "[paths] x",
         "[2025-10-12][08:30:05][vexlar_lib::paths][INFO] [paths] x"},
        {0, log::target::process, log::Level::Error, "[process] 引擎程序缺失：/e",
         "[1970-01-01][00:00:00][vexlar_lib::engine::process][ERROR] [process] 引擎程序缺失：/e"},
        {951782399, log::target::gpu, log::Level::Warn, "", "[2000-02-28][23:59:59][vexlar_lib::engine::gpu][WARN] "},
        {951868800, log::target::manifest, log::Level::Debug, "{}",
         "[2000-03-01][00:00:00][vexlar_lib::engine::manifest][DEBUG] {}"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::format_line(c.t, c.target, c.level, c.msg), c.line);
}

// Arguments fill the "{}" placeholders in order, but braces inside an argument are copied as they
// are and not treated as placeholders.
TEST(LogFile, RecordsReachTheFileOneLineEach) {
    test::LogCapture logs;
    log::info(log::target::paths, "[paths] {} and {}", "a", 7);
    log::debug(log::target::engine, "[engine] {}", "braces {} stay");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("][vexlar_lib::paths][INFO] [paths] a and 7"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("][vexlar_lib::engine][DEBUG] [engine] braces {} stay"), std::string::npos);
    EXPECT_EQ(lines[0].rfind("[20", 0), 0u);
}

// 600 records of about 170 bytes each pass the limit. The earliest records must be gone, the last
// must remain, and the folder may hold only one file.
TEST(LogFile, StaysUnderTheLimitAndKeepsNoOlderFile) {
    test::LogCapture logs;
    const std::string filler(150, 'x');
    for (int i = 0; i < 600; ++i) log::info(log::target::engine, "[engine] {} {}", i, filler);
    const std::string text = logs.text();
    EXPECT_LE(text.size(), log::kMaxFileBytes);
    EXPECT_GT(text.size(), 0u);
    // The newest record survives; the first ones were dropped with the old file.
    EXPECT_NE(text.find("[engine] 599 "), std::string::npos);
    EXPECT_EQ(text.find("[engine] 0 "), std::string::npos);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(logs.dir())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// init creates every missing folder in the chain. When a file stands in the path, init returns
// false, and later logging calls must still return normally.
TEST(LogFile, CreatesMissingFoldersAndKeepsGoingWithoutAFile) {
    test::TempDir dir;
    EXPECT_TRUE(log::init({dir / "a/b/logs", false}));
    log::warn(log::target::paths, "[paths] hello");
    EXPECT_NE(test::read_file(dir / "a/b/logs/app.log").find("[WARN] [paths] hello"), std::string::npos);
    test::write_file(dir / "blocked", "x");
    EXPECT_FALSE(log::init({dir / "blocked/logs", false}));
    log::warn(log::target::paths, "[paths] nowhere to go");  // must not crash
}
