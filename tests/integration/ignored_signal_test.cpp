// The command-line program started with a stop signal ignored, as nohup
// starts it (the hang-up) or a shell a background job (Ctrl+C): that signal
// stays ignored while the program works, and the others still end it as
// they always do, the engine and the run's files with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/kavo_cmd.h"

using namespace kavo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

namespace {

// kavo-cmd started with `ignored` ignored, its output thrown away.
pid_t start_ignoring(int ignored, const test::CmdRoot& root, const std::string& name, const std::string& args) {
    std::vector<std::string> argv{KAVO_CMD_PATH, "--root", root.dir.path().string(), name, args};
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (root.user / "config").string(),
                                 "XDG_CACHE_HOME=" + (root.user / "cache").string()};
    std::vector<char*> args_p, env_p;
    for (auto& a : argv) args_p.push_back(a.data());
    args_p.push_back(nullptr);
    for (auto& e : env) env_p.push_back(e.data());
    env_p.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // An ignored signal stays ignored across the start of a program: ignored
    // here for as long as the start takes.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(ignored, &ignore, &before);
    pid_t pid = -1;
    if (posix_spawn(&pid, args_p[0], &fa, nullptr, args_p.data(), env_p.data()) != 0) pid = -1;
    ::sigaction(ignored, &before, nullptr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The live processes (zombies left out) whose parent, or whose process
// group, is `id`.
std::vector<int> live(int id, bool group) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string s = read_file(e.path() / "stat");
        const size_t close = s.rfind(')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (close != std::string::npos &&
            std::sscanf(s.c_str() + close + 2, "%c %d %d", &state, &parent, &pgrp) == 3 && state != 'Z' &&
            (group ? pgrp : parent) == id)
            out.push_back(std::stoi(name));
    }
    return out;
}

// The wait status once the process has ended, or nothing after `patience`.
std::optional<int> wait_end(pid_t pid, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

TEST(IgnoredStopSignal, StaysIgnoredAndTheOthersStillEndTheRun) {
    struct Case {
        const char* name;
        int ignored;
    } cases[] = {
        {"started by nohup: the hang-up", SIGHUP},
        {"started as a background job: Ctrl+C", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CmdRoot r;
        const fs::path folder = r.dir / "engines" / "fake";
        fs::create_directories(folder / "models");
        write_file(folder / "engine.json",
                   R"({"id":"fake","models":[{"id":"m","scales":[2]}],"cli":{"exe":"fake-engine",)"
                   R"("args":["-i","{input}","-o","{output}","-s","{scale}"],"alpha":true}})");
        fs::create_symlink(KAVO_FAKE_ENGINE_PATH, folder / "fake-engine");
        write_file(folder / "fake.mode", "hang=1");
        test::write_rgba_source(r.dir / "src.png");
        const fs::path out = r.dir / "out";
        fs::create_directories(out);

        const pid_t pid = start_ignoring(
            c.ignored, r, "engine_run",
            R"({"req":{"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" +
                test::js((r.dir / "src.png").string()) + R"(,"outputPath":)" +
                test::js((out / "result-1.png").string()) + R"(,"outputFormat":"png"}})");
        ASSERT_GT(pid, 0);
        struct Reap {  // never leave the program or its engine behind, whatever fails
            pid_t pid;
            int engine = -1;
            ~Reap() {
                if (engine > 0) ::kill(-engine, SIGKILL);
                if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
            }
        } reap{pid};
        // The engine runs (in a group of its own): the program has taken
        // over its stop signals long before.
        for (int i = 0; i < 2000 && reap.engine < 0; ++i) {
            if (auto kids = live(pid, false); !kids.empty()) reap.engine = kids.front();
            else std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(reap.engine, 0) << "no engine came";

        // The ignored signal first: were it taken, the program would end by
        // it before it ever looked at the SIGTERM sent after it.
        ASSERT_EQ(::kill(pid, c.ignored), 0);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const auto status = wait_end(pid, 60s);
        ASSERT_TRUE(status) << "kavo-cmd did not end";
        reap.pid = -1;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
        EXPECT_EQ(live(reap.engine, true), std::vector<int>{}) << "the engine's group lives on";
        EXPECT_TRUE(fs::is_empty(out)) << "the run left files behind";
    }
}
