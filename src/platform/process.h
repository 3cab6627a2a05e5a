#pragma once
// Child processes: started from an argument list (never through a shell),
// owned by one move-only handle that stops and reaps the child when it goes
// away, with explicit options for each standard stream.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace kavo::platform {

namespace fs = std::filesystem;

enum class Stdio { Inherit, Null, Pipe };

struct ProcessOptions {
    fs::path program;
    std::vector<std::string> args;  // without the program itself
    fs::path cwd;                   // empty: the caller's working folder
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
};

struct ExitStatus {
    // The exit code; none when the process ended without one (a signal).
    std::optional<int32_t> code;
    bool success() const { return code && *code == 0; }
};

// What a pipe reader returns: every byte, and whether reading went to the end
// without an error.
struct PipeText {
    std::string bytes;
    bool complete = false;
    int error = 0;  // the system's error code of the read that failed
};

// The read end of a child's output pipe.
class PipeReader {
public:
    explicit PipeReader(int fd) : fd_(fd) {}
    PipeReader(PipeReader&& o) noexcept = default;
    PipeReader& operator=(PipeReader&& o) noexcept = default;

    // Reads to the end on a thread of its own. Dropping the future does not
    // wait: the reader ends by itself when the pipe closes.
    std::shared_future<PipeText> read_to_end_async() &&;
    PipeText read_to_end() &&;

private:
    Fd fd_;
};

class Process {
public:
    // Errors carry the system's text: "<description> (os error N)".
    static Result<Process> spawn(const ProcessOptions& opts);

    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Stops (SIGKILL to its process group) and reaps a child not yet reaped.
    ~Process();

    int pid() const { return pid_; }
    // Asks without waiting whether the child has exited.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // Stops the child and everything it started in its process group. Does
    // nothing once the child has been reaped.
    void kill();
    // Kill, then wait for the end.
    void terminate_and_wait();

    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();

private:
    Process() = default;
    void reset();

    int pid_ = -1;
    bool reaped_ = true;
    std::optional<PipeReader> out_, err_;
};

// Kills (SIGKILL) what is left of the process group a reaped child led: the
// helpers it started that still hold its pipes. The group id cannot be
// taken by another process while any of them remains.
void stop_process_group(int leader_pid);
// Whether any process is left in that group.
bool process_group_alive(int leader_pid);

// Runs a process to its end, reading both pipes at the same time so a chatty
// child cannot stall on a full pipe. When `limit` passes first, the child and
// its process group are killed and `timed_out` is set.
struct CompletedProcess {
    ExitStatus status;
    PipeText out, err;
    bool timed_out = false;
    bool stopped = false;  // `stop` said so before it ended: its group is stopped
};
// `stop`, when given, is asked while the child runs (and while what it
// started still holds its pipes); once it says so, the child's group is
// stopped and the run ends at once.
Result<CompletedProcess> run_to_end(const ProcessOptions& opts, std::chrono::milliseconds limit,
                                    const std::function<bool()>& stop = {});

}  // namespace kavo::platform
