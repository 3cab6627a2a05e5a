#pragma once
// Files as the core uses them: one owner for an open descriptor, reads that
// take a whole file only when it is a regular file of a sensible size (a FIFO
// would block a worker, a device never ends), and the write that replaces a
// file only once the new content is complete.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavo::platform {

namespace fs = std::filesystem;

// Causes a refused read carries, in the form messages show them. A folder is
// refused with the system's own text for it ("Is a directory (os error 21)").
inline constexpr std::string_view kNotRegularFile = "不是普通文件";
inline constexpr std::string_view kFileTooLarge = "文件过大（{} 字节，上限 {} 字节）";

// An open file descriptor, closed when its owner goes away.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

enum class FileKind { Missing, Regular, Directory, Fifo, Device, Socket, Other };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    uint64_t size = 0;
    uint32_t mode = 0;  // permission bits
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_ns = 0;  // last modification, in nanoseconds since the epoch
};

// The file a path names, a symbolic link judged by what it points to.
// `Missing` when nothing is there; the system's error text when the path
// cannot be looked at (no permission on a folder, a link loop).
Result<FileInfo> stat_path(const fs::path& path);
Result<FileInfo> stat_fd(const Fd& fd);
// The entry itself: a symbolic link is `Other` here, a dangling one too.
Result<FileInfo> stat_entry(const fs::path& path);
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.kind != FileKind::Missing && a.device == b.device && a.inode == b.inode;
}

// Why a new file was not created, for callers that then try another name.
enum class CreateFailure { System, Exists, NameTooLong };

// Creates a file that was not there: an existing file, or a link standing at
// the name, is never opened.
Result<Fd> create_new_file(const fs::path& path, uint32_t mode = 0666, CreateFailure* why = nullptr);

// A new file under the first free name `next_name` gives (a fresh, random
// name each call); the system's error text after a few names in use.
struct NewFile {
    fs::path path;
    Fd fd;
};
Result<NewFile> create_unique_file(const std::function<fs::path()>& next_name, uint32_t mode = 0666);

// Closes the descriptor now: written data may fail only here.
Status close_fd(Fd& fd);

// Why a read was refused, for callers that answer the causes differently.
enum class ReadFailure { System, NotRegular, TooLarge };

// Opens a regular file of at most `limit` bytes for reading. What the path
// names is checked before it is opened and again on the open descriptor, and
// the open never waits, so a FIFO or device put in its place meanwhile is
// refused too. The system's error text, kNotRegularFile or kFileTooLarge.
Result<Fd> open_regular(const fs::path& path, uint64_t limit, ReadFailure* why = nullptr);

// Reads what is left of an open file onto `out`, refusing (kFileTooLarge)
// as soon as `out` would hold more than `limit` bytes.
Status read_rest(const Fd& fd, std::string& out, uint64_t limit, ReadFailure* why = nullptr);
// Reads up to `n` bytes, fewer only at the end of the file.
Result<std::string> read_some(const Fd& fd, size_t n);
// Reads up to `n` bytes from `offset` into `buf`; how many were read.
Result<size_t> read_at(const Fd& fd, uint64_t offset, char* buf, size_t n);

// A stdio stream reading an open file, for decoders that read through one;
// it owns the descriptor from then on.
using FileStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
Result<FileStream> read_stream(Fd fd);

// The whole of a regular file of at most `limit` bytes (open_regular's rules).
Result<std::string> read_file(const fs::path& path, uint64_t limit, ReadFailure* why = nullptr);

// Writes all of `data` to `fd`; the system's error text on failure.
Status write_all(int fd, const void* data, size_t size);

// The atomic writes under way that a program which is ending must not leave
// half done. It waits a little for them, then removes the temporaries of
// those still being written: no hidden partial file stays beside a target,
// and the target stays as it was. A write tracked here fails before it
// creates anything once the program has closed it.
class WritesInFlight {
public:
    // Waits until no tracked write is under way or `deadline` passes, then
    // removes the temporaries of the writes still under way; no tracked
    // write starts after this. Whether every write had finished.
    bool close(std::chrono::steady_clock::time_point deadline);

    // For write_file_atomic: makes the temporary through `create` (which
    // names it) unless the program has closed this, so that no close comes
    // between the making and the tracking. The id to leave with.
    Result<uint64_t> enter(const std::function<Result<fs::path>()>& create);
    // The write is over: its temporary was moved into place or removed.
    void leave(uint64_t id);

private:
    std::mutex mu_;
    std::condition_variable idle_;
    bool closed_ = false;
    uint64_t next_id_ = 0;
    std::map<uint64_t, fs::path> live_;
};

// What a tracked write fails with once the program is ending.
inline constexpr std::string_view kProgramEnding = "程序正在退出";

struct AtomicWriteOptions {
    // The temporary file's path. Empty: a fresh name beside the target,
    // removed again when the write fails. A given path is reused (emptied
    // first) and left where it is on failure, so the next write replaces it.
    fs::path temp;
    // Flush the temporary to the disk before it is moved over the target.
    bool durable = false;
    // Mode of the temporary when it is created (before the umask).
    uint32_t mode = 0666;
    // Give the new file the permission bits of the regular file it replaces.
    bool keep_mode = true;
    // Where a write with a fresh temporary is tracked while under way, so the
    // program's end can wait for it or remove its temporary.
    WritesInFlight* in_flight = nullptr;
};

// Fills the open temporary; its message is returned unchanged on failure.
using FileWriter = std::function<Status(int fd)>;

// Writes a temporary in the target's folder and renames it over `path` once
// complete, so a failed write leaves an existing target as it was. A target
// that is a symbolic link is replaced by a regular file. Fails with the
// system's error text, or with what `write` returned.
Status write_file_atomic(const fs::path& path, const FileWriter& write, const AtomicWriteOptions& options = {});
Status write_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options = {});

}  // namespace kavo::platform
