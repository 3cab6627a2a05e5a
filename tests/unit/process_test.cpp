/*
 * Exercises spawning /bin/sh scripts through Process and run_to_end. The tests cover argument
 * passing, the working folder, empty stdin, separate stdout and stderr capture, exit codes against
 * deaths by signal, and the system text of spawn failures. They also check polling without
 * blocking, kill and reaping, and that dropping the handle ends the child's whole process group.
 * Finally they check that large output on both pipes completes and that the time limit stops a
 * script whose children keep the pipes open. Liveness is judged from the state letter in
 * /proc/<pid>/stat, so a zombie counts as ended.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::platform;
using namespace std::chrono_literals;

namespace {

// "sh" becomes $0 of the script, so the extra arguments start at $1 and "$@" holds exactly them.
ProcessOptions sh(const std::string& script, std::vector<std::string> extra = {}) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script, "sh"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    return o;
}

// A failed run is recorded as a test failure and an empty CompletedProcess comes back. The
// caller's later expectations then fail instead of dereferencing an error.
CompletedProcess run(const ProcessOptions& o) {
    auto r = run_to_end(o, 20s);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(*r) : CompletedProcess{};
}

// Running, not merely a zombie waiting for a parent that may never reap it.
bool alive(pid_t pid) {
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (comm) state …". Since comm may itself contain ')', the last ')' is
    // used, and the state letter sits two characters after it. A vanished process gives an empty
    // string and counts as not alive.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // Each argument is printed between '|' separators. Spaces, quotes, "$HOME", "*", ";" and the
    // empty string all come back verbatim, the empty one as "||", so nothing on the way is
    // expanded or split.
    auto done = run(sh(R"(printf '%s|' "$@")", {"a b", "\"q\"", "$HOME", "*", "", "semi;colon"}));
    EXPECT_EQ(done.out.bytes, "a b|\"q\"|$HOME|*||semi;colon|");
    EXPECT_TRUE(done.status.success());
}

TEST(Process, WorkingFolderStdinAndStreams) {
    test::TempDir dir;
    ProcessOptions o = sh("pwd; cat; echo to-err >&2");
    o.cwd = dir.path();
    auto done = run(o);
    EXPECT_EQ(done.out.bytes, fs::canonical(dir.path()).string() + "\n");  // stdin is empty
    EXPECT_EQ(done.err.bytes, "to-err\n");
    EXPECT_TRUE(done.out.complete && done.err.complete);
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        std::optional<int32_t> code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(run(sh(c.script)).status.code, c.code) << c.script;
}

TEST(Process, SpawnFailuresCarryTheSystemText) {
    test::TempDir dir;
    test::write_file(dir / "not-exec", "data");
    struct Case {
        fs::path program;
        const char* error;
    } cases[] = {
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir.path(), "Permission denied (os error 13)"},
        {dir / "not-exec", "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        ProcessOptions o;
        o.program = c.program;
        auto p = Process::spawn(o);
        ASSERT_FALSE(p.ok()) << c.program;
        EXPECT_EQ(p.error(), c.error);
    }
    ProcessOptions bad_cwd = sh("exit 0");
    bad_cwd.cwd = dir / "missing";
    // A missing working folder makes the spawn itself fail. Only the failure is checked here, not
    // its text.
    EXPECT_FALSE(Process::spawn(bad_cwd).ok());
}

TEST(Process, PollWithoutWaitingThenKill) {
    auto p = Process::spawn(sh("sleep 30"));
    ASSERT_TRUE(p.ok());
    auto first = p->try_wait();
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first->has_value());
    p->kill();
    auto st = p->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->code.has_value());
    EXPECT_FALSE(p->try_wait().ok());  // already reaped: asking again is an error, not a hang
}

TEST(Process, DroppingTheHandleStopsTheWholeGroup) {
    test::TempDir dir;
    const fs::path pid_file = dir / "grandchild.pid";
    pid_t child = -1, grandchild = -1;
    {
        // The script backgrounds "sleep 60", writes that child's pid to the file named by $1, then
        // waits for it.
        auto p = Process::spawn(sh("sleep 60 & echo $! > \"$1\"; wait", {pid_file.string()}));
        ASSERT_TRUE(p.ok());
        child = p->pid();
        for (int i = 0; i < 1000 && grandchild <= 0; ++i) {
            std::this_thread::sleep_for(5ms);
            // atoi gives 0 for a missing or partly written file, so the loop keeps polling for up
            // to about 5 seconds.
            grandchild = std::atoi(test::read_file(pid_file).c_str());
        }
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(alive(grandchild));
    }
    // The child is checked at once after the handle goes out of scope. The grandchild is given up
    // to a second to go.
    EXPECT_FALSE(alive(child));
    for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(Process, MegabytesOnBothPipesDoNotStall) {
    // Each stream receives 4,000,000 bytes, and stdout's are split around the stderr write. The
    // child finishes only if both pipes are drained while it runs.
    auto done = run(sh("head -c 3000000 /dev/zero; head -c 4000000 /dev/zero >&2; head -c 1000000 /dev/zero"));
    EXPECT_EQ(done.out.bytes.size(), 4000000u);
    EXPECT_EQ(done.err.bytes.size(), 4000000u);
}

TEST(Process, RunToEndStopsAProgramThatNeverEnds) {
    struct Case {
        const char* script;
        std::optional<int32_t> code;
    } cases[] = {
        {"sleep 60 & echo started; wait", std::nullopt},
        // Ends at once, but what it started keeps the pipes open.
        {"sleep 60 & echo started; exit 0", 0},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        // With a 300ms limit, the first script is stopped by run_to_end, so it has no code. The
        // second exits 0 by itself, but its background sleep holds the pipes, so the run still
        // counts as timed out while keeping code 0.
        auto r = run_to_end(sh(c.script), 300ms);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->timed_out) << c.script;
        EXPECT_EQ(r->status.code, c.code) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.script;
    }
}
