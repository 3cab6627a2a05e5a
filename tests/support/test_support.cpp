/*
 * Gives tests scratch folders, file helpers, a child-process runner and access to the logger's
 * file. TempDir keeps trying names until a folder is created, and on destruction it restores owner
 * bits so that trees whose permissions tests stripped can still be removed. run_program spawns
 * without a shell and collects stdout and stderr in full before reaping the child. LogCapture
 * points the logger at its own TempDir, and has_line searches the app.log written there.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "core/image/encode.h"
#include "base/log.h"

extern char** environ;

namespace kavo::test {

TempDir::TempDir() {
    // The pid, a process-wide counter and a random part keep names apart across processes and
    // threads. create_directory returns false when the name already exists, which sends the loop
    // round for another name.
    static std::atomic<int> counter{0};
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (;;) {
        path_ = base / ("kavo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                        std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write bits that tests removed so the tree can be deleted.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner rwx as each folder is visited, before increment descends into it, lets the
        // iterator enter folders a test made unreadable. Symlinks are skipped, so their targets
        // are never touched.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The error_code overloads keep every step here from throwing inside the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void write_rgba_source(const fs::path& p, uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Red climbs by 16 per column and wraps back to 0 at column 16; green climbs by 20 per
            // row. For pixel (1, 2), alpha is (37 + 22) % 256 = 59.
            uint8_t* q = &px[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = static_cast<uint8_t>(x * 16);
            q[1] = static_cast<uint8_t>(y * 20);
            q[2] = 90;
            q[3] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
        }
    auto png = image::encode_png(px.data(), w, h, 4, image::PngPreset::Fast);
    // On failure, ASSERT_TRUE returns from this void function, so no file is written.
    ASSERT_TRUE(png.ok());
    write_file(p, *png);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    RunResult r;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child, and the dup2 actions below give it
    // descriptors 1 and 2 without that flag. If a pipe cannot be made, the result keeps exit_code
    // -1.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdin is /dev/null, so a child that reads input gets EOF instead of waiting.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::vector<std::string> envs;
    // Entries of `env` replace inherited ones of the same name.
    auto name_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        for (const auto& o : env) replaced = replaced || name_of(o) == name_of(kv);
        if (!replaced) envs.push_back(kv);
    }
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char* arrays, hence the copy. args[0] must be a path, because
    // posix_spawn does not search PATH.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write ends must be closed, or the read ends would never see EOF and the loop
    // below would not end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    // Both pipes are polled together so that a child filling one pipe cannot stall while the other
    // is being read. A finished pipe's fd becomes -1, which poll ignores.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal maps to 128 plus the signal number, as shells report it; SIGKILL
    // gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

LogCapture::LogCapture() { log::init({dir_.path(), false}); }

std::string LogCapture::text() const { return read_file(dir_.path() / "app.log"); }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has_line(const LogCapture& cap, std::string_view target, std::string_view level, const std::string& msg) {
    // Only the end of each line is compared, so any prefix is ignored. Target "cfg", level "WARN"
    // and message "x" match any line ending in "[cfg][WARN] x".
    const std::string tail = "[" + std::string(target) + "][" + std::string(level) + "] " + msg;
    for (const auto& l : cap.lines())
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

std::vector<std::string> listing_order(const fs::path& root) {
    std::vector<std::string> out;
    // Names come in directory_iterator's order, unsorted, and never include . or ..
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    return out;
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace kavo::test
