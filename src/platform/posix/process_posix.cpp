/*
 * Starts child processes with posix_spawn, tracks whether each has been reaped, and runs one to
 * its end while reading both output pipes at once. spawn makes the pipes, routes the three
 * standard streams, places the child in its own process group with no blocked signals and default
 * handling for the stop signals, and returns a Process owning the pid and pipe readers. reaped_
 * guards waitpid and kill: reset and the destructor kill and reap a child not yet reaped.
 * run_to_end polls try_wait every 10 ms against one deadline and the stop callback, then waits for
 * the readers under that same deadline.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/oserror.h"
#include "platform/process.h"

extern char** environ;

namespace kavo::platform {

namespace {

// A child ended by a signal gets no code, so success() is false for it.
ExitStatus from_wait_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    return s;
}

}  // namespace

PipeText PipeReader::read_to_end() && {
    PipeText t;
    // Moved out first, so the reader is empty afterwards and the pipe closes when this returns.
    const Fd fd = std::move(fd_);
    if (!fd) return t;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            t.bytes.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // errno belongs to this thread: whoever waits for the text reads it
        // from here, not from its own errno.
        if (n < 0) t.error = errno;
        // Complete only at end of file; after a failure the bytes read so far stay in `bytes`.
        t.complete = n == 0;
        break;
    }
    return t;
}

std::shared_future<PipeText> PipeReader::read_to_end_async() && {
    auto promise = std::make_shared<std::promise<PipeText>>();
    std::shared_future<PipeText> fut = promise->get_future().share();
    // The thread owns the reader and shares the promise, so it outlives both the caller and a
    // dropped future.
    std::thread([promise, reader = std::move(*this)]() mutable {
        promise->set_value(std::move(reader).read_to_end());
    }).detach();
    return fut;
}

Result<Process> Process::spawn(const ProcessOptions& opts) {
    Fd out_r, out_w, err_r, err_w;
    auto make_pipe = [](Fd& r, Fd& w) -> bool {
        int p[2];
        // O_CLOEXEC keeps the pipe ends out of the child; dup2 onto 1 or 2 gives a copy without
        // it. The parent's write ends close on return, so the read end sees end of file once the
        // child and what it started close theirs.
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        r = Fd(p[0]);
        w = Fd(p[1]);
        return true;
    };
    if (opts.out == Stdio::Pipe && !make_pipe(out_r, out_w)) return err(last_os_error());
    if (opts.err == Stdio::Pipe && !make_pipe(err_r, err_w)) return err(last_os_error());

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto route = [&fa](Stdio how, int target, int pipe_end, int null_flags) {
        // Inherit adds no action, so the child keeps this process's stream.
        if (how == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
        if (how == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    };
    route(opts.in, 0, -1, O_RDONLY);
    route(opts.out, 1, out_w.get(), O_WRONLY);
    route(opts.err, 2, err_w.get(), O_WRONLY);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so stopping it also stops what it started; and
    // default signal handling whatever this process ignores.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    // Group 0 makes the child's group id equal to its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_s;
    argv_s.push_back(opts.program.native());
    argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: `program` is not looked up in PATH. It returns the error
    // number instead of setting errno.
    int rc = ::posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(os_error_text(rc));

    Process p;
    p.pid_ = pid;
    p.reaped_ = false;
    if (opts.out == Stdio::Pipe) p.out_.emplace(out_r.release());
    if (opts.err == Stdio::Pipe) p.err_.emplace(err_r.release());
    return p;
}

Process::Process(Process&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), out_(std::move(o.out_)), err_(std::move(o.err_)) {
    // Marked reaped so the moved-from handle's destructor leaves the child alone.
    o.pid_ = -1;
    o.reaped_ = true;
    o.out_.reset();
    o.err_.reset();
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // Kills and reaps the child held before taking over the other one.
        reset();
        pid_ = o.pid_;
        reaped_ = o.reaped_;
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        o.pid_ = -1;
        o.reaped_ = true;
        o.out_.reset();
        o.err_.reset();
    }
    return *this;
}

Process::~Process() { reset(); }

void Process::reset() {
    if (!reaped_) terminate_and_wait();
    out_.reset();
    err_.reset();
    pid_ = -1;
}

Result<std::optional<ExitStatus>> Process::try_wait() {
    if (reaped_) return err("the process has already been reaped");
    int status = 0;
    pid_t r;
    do {
        // WNOHANG: 0 means the child is still running.
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return err(last_os_error());
    if (r == 0) return std::optional<ExitStatus>();
    // Once reaped, every later wait, try_wait and kill refuses, because the pid may already belong
    // to another process.
    reaped_ = true;
    return std::optional<ExitStatus>(from_wait_status(status));
}

Result<ExitStatus> Process::wait() {
    if (reaped_) return err("the process has already been reaped");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return err(last_os_error());
    reaped_ = true;
    return from_wait_status(status);
}

void Process::kill() {
    if (reaped_ || pid_ <= 0) return;
    // The group id is the child's pid while the child is not reaped.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

void Process::terminate_and_wait() {
    kill();
    if (!reaped_) (void)wait();
}

std::optional<PipeReader> Process::take_stdout() {
    // Leaves nothing behind, so a second call returns empty.
    auto r = std::move(out_);
    out_.reset();
    return r;
}

std::optional<PipeReader> Process::take_stderr() {
    auto r = std::move(err_);
    err_.reset();
    return r;
}

void stop_process_group(int leader_pid) {
    if (leader_pid > 0) ::kill(-leader_pid, SIGKILL);
}

bool process_group_alive(int leader_pid) {
    // Signal 0 only checks existence; EPERM means a process exists but cannot be signalled.
    return leader_pid > 0 && (::kill(-leader_pid, 0) == 0 || errno == EPERM);
}

Result<CompletedProcess> run_to_end(const ProcessOptions& opts, std::chrono::milliseconds limit,
                                    const std::function<bool()>& stop) {
    auto spawned = Process::spawn(opts);
    if (!spawned) return err(spawned.error());
    Process proc = std::move(*spawned);
    std::shared_future<PipeText> out, errs;
    if (auto r = proc.take_stdout()) out = std::move(*r).read_to_end_async();
    if (auto r = proc.take_stderr()) errs = std::move(*r).read_to_end_async();

    // One deadline covers both the wait for exit and the wait for the pipes to close.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<ExitStatus> status;
    while (!status) {
        auto polled = proc.try_wait();
        if (!polled) return err(polled.error());
        if (*polled) {
            status = **polled;
            break;
        }
        const bool told = stop && stop();
        if (told || std::chrono::steady_clock::now() >= deadline) {
            proc.terminate_and_wait();
            CompletedProcess ended;
            ended.stopped = told;
            ended.timed_out = !told;
            // No exit status or output is given back; the reader threads end by themselves once
            // the pipes close.
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CompletedProcess done;
    done.status = *status;
    // The child has ended; its pipes close unless something it started still
    // holds them. That wait counts against the same limit: past it the
    // child's process group is stopped and the run counts as not finished.
    bool told = false;
    auto closed = [&](const std::shared_future<PipeText>& f) {
        if (!f.valid()) return true;
        for (;;) {
            // Waits in slices of at most 10 ms, so `stop` is asked about that often and the
            // deadline is never overrun.
            const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
            if (f.wait_until(slice) == std::future_status::ready) return true;
            told = stop && stop();
            if (told || std::chrono::steady_clock::now() >= deadline) return false;
        }
    };
    // The child has already exited, so only its leftover group is killed; `done` keeps its status.
    if (!closed(out) || !closed(errs)) {
        stop_process_group(proc.pid());
        done.stopped = told;
        done.timed_out = !told;
        return done;
    }
    if (out.valid()) done.out = out.get();
    if (errs.valid()) done.err = errs.get();
    // A failed pipe read makes the whole run an error even though the child exited.
    if (out.valid() && !done.out.complete) return err(os_error_text(done.out.error));
    if (errs.valid() && !done.err.complete) return err(os_error_text(done.err.error));
    return done;
}

}  // namespace kavo::platform
