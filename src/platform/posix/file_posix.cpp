/*
 * POSIX file access: describing files through stat, opening only regular files within a size
 * limit, reading and writing whole buffers while retrying interrupted calls, and replacing a file
 * by rename. Reading goes open_regular then read_rest (read_file runs both), with kind and size
 * checked on the path before opening and again on the opened descriptor. write_file_atomic fills a
 * temporary in the target's folder (or a fixed one from the options), closes it and renames it
 * over the target. A WritesInFlight registry records each live random temporary, so that close can
 * wait for running writes and then unlink the names of those still unfinished.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "base/oserror.h"
#include "platform/path_env.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace kavo::platform {

// Closes the descriptor held now before taking the other's; without the self check a self-move
// would close the very descriptor it then takes.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

// Leaving -1 behind makes a second reset, or the destructor, a no-op rather than closing a number
// that may since belong to another file.
void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Character and block devices both become Device; a symbolic link (from lstat) has no branch of
// its own and becomes Other.
FileInfo info_of(const struct stat& st) {
    FileInfo i;
    const mode_t m = st.st_mode;
    i.kind = S_ISREG(m)    ? FileKind::Regular
             : S_ISDIR(m)  ? FileKind::Directory
             : S_ISFIFO(m) ? FileKind::Fifo
             : S_ISCHR(m) || S_ISBLK(m) ? FileKind::Device
             : S_ISSOCK(m) ? FileKind::Socket
                           : FileKind::Other;
    i.size = static_cast<uint64_t>(st.st_size);
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file type
    // bits.
    i.mode = static_cast<uint32_t>(m & 07777);
    i.device = static_cast<uint64_t>(st.st_dev);
    i.inode = static_cast<uint64_t>(st.st_ino);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    i.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return i;
}

// The cause is stored only when the caller passed somewhere to put it, so `why` may be null.
Error refuse(ReadFailure* why, ReadFailure cause, std::string text) {
    if (why) *why = cause;
    return err(std::move(text));
}

// Only a regular file within the limit passes; a folder gets the text the
// system gives for reading one.
Status check_readable(const FileInfo& info, uint64_t limit, ReadFailure* why) {
    if (info.kind == FileKind::Directory) return refuse(why, ReadFailure::System, os_error_text(EISDIR));
    if (info.kind != FileKind::Regular) return refuse(why, ReadFailure::NotRegular, std::string(kNotRegularFile));
    // A size equal to the limit passes; one byte more is refused.
    if (info.size > limit)
        return refuse(why, ReadFailure::TooLarge, fmt::format(fmt::runtime(kFileTooLarge), info.size, limit));
    return {};
}

}  // namespace

// A missing path, or one with a non-folder in its parent chain, is not an error: the result is a
// default-constructed FileInfo.
Result<FileInfo> stat_path(const fs::path& path) {
    if (has_nul(path)) return err(std::string(kNulInPath));
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
        return err(last_os_error());
    }
    return info_of(st);
}

// Same as stat_path, but lstat describes a symbolic link itself rather than what it points to.
Result<FileInfo> stat_entry(const fs::path& path) {
    if (has_nul(path)) return err(std::string(kNulInPath));
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
        return err(last_os_error());
    }
    return info_of(st);
}

Result<FileInfo> stat_fd(const Fd& fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error());
    return info_of(st);
}

Result<Fd> open_regular(const fs::path& path, uint64_t limit, ReadFailure* why) {
    if (has_nul(path)) return refuse(why, ReadFailure::System, std::string(kNulInPath));
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st{};
    // Unlike stat_path, a missing file here is a System failure, not an empty FileInfo.
    if (::stat(path.c_str(), &st) != 0) return refuse(why, ReadFailure::System, last_os_error());
    if (auto ok = check_readable(info_of(st), limit, why); !ok) return err(ok.error());
    // O_NONBLOCK: a FIFO swapped in after the check must not hold the open
    // until a writer comes.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return refuse(why, ReadFailure::System, last_os_error());
    // The second check applies to what was actually opened, so a file swapped in after the stat
    // still has to be a regular file within the limit.
    auto opened = stat_fd(fd);
    if (!opened) return refuse(why, ReadFailure::System, opened.error());
    if (auto ok = check_readable(*opened, limit, why); !ok) return err(ok.error());
    // Back to blocking reads so read_rest waits for data instead of failing with EAGAIN; if the
    // flags cannot be read the descriptor stays non-blocking.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Appends to `out`, so bytes already there count toward the limit: with 100 held, limit 150 and a
// read of 60, 160 exceeds 150 and the call fails with nothing appended.
Status read_rest(const Fd& fd, std::string& out, uint64_t limit, ReadFailure* why) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(why, ReadFailure::System, last_os_error());
        }
        if (n == 0) return {};
        // A file that grew past the limit since it was opened.
        if (out.size() + static_cast<uint64_t>(n) > limit)
            return refuse(why, ReadFailure::TooLarge,
                          fmt::format(fmt::runtime(kFileTooLarge), out.size() + static_cast<uint64_t>(n), limit));
        out.append(buf, static_cast<size_t>(n));
    }
}

// Stops early at end of file and shrinks the string to what arrived, so a short result means end
// of file, not an error.
Result<std::string> read_some(const Fd& fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd.get(), out.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// pread leaves the descriptor's file position untouched; fewer than `n` bytes come back only at
// end of file.
Result<size_t> read_at(const Fd& fd, uint64_t offset, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd.get(), buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

Result<FileStream> read_stream(Fd fd) {
    // fdopen takes over the descriptor only on success; on failure `fd` still owns it and closes
    // it on return.
    std::FILE* f = ::fdopen(fd.get(), "rb");
    if (!f) return err(last_os_error());
    // Released so the Fd does not close what fclose now owns.
    fd.release();
    return FileStream(f, &std::fclose);
}

Result<std::string> read_file(const fs::path& path, uint64_t limit, ReadFailure* why) {
    auto fd = open_regular(path, limit, why);
    if (!fd) return err(fd.error());
    std::string out;
    // Reserves the current size capped at the limit; a failed fstat just skips the reservation.
    if (auto size = stat_fd(*fd)) out.reserve(static_cast<size_t>(std::min(size->size, limit)));
    if (auto st = read_rest(*fd, out, limit, why); !st) return err(st.error());
    return out;
}

Status write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // At most 1 GiB per call; a partial write moves the pointer on and the loop writes the
        // rest.
        const ssize_t n = ::write(fd, p, std::min<size_t>(size, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        // A write of zero bytes would otherwise loop forever.
        if (n == 0) return err("failed to write whole buffer");
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

namespace {

// The temporary being written. A fresh name is removed again unless it was
// moved over the target; a fixed one stays for the next write to reuse.
struct Temporary {
    fs::path path;
    Fd fd;
    bool remove = true;
    // Closes before unlinking; write_file_atomic clears `path` once the rename succeeds, so a
    // moved temporary is left alone.
    ~Temporary() {
        fd.reset();
        if (remove && !path.empty()) ::unlink(path.c_str());
    }
};

Status open_temporary(const fs::path& target, const AtomicWriteOptions& o, Temporary& t) {
    if (!o.temp.empty()) {
        if (has_nul(o.temp)) return err(std::string(kNulInPath));
        t.remove = false;
        t.path = o.temp;
        // A fixed temporary is opened without O_EXCL and truncated, so a leftover from an earlier
        // write is reused.
        t.fd = Fd(::open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, o.mode));
        if (!t.fd) return err(last_os_error());
        return {};
    }
    // One generator per thread, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string name = target.filename().native();
    auto created = create_unique_file(
        [&] {
            // A shortened name keeps the temporary within the name length limit.
            return target.parent_path() / fmt::format(".{}.{:016x}.tmp", name.substr(0, 200), rng());
        },
        o.mode);
    if (!created) return err(created.error());
    t.path = std::move(created->path);
    t.fd = std::move(created->fd);
    return {};
}

}  // namespace

Result<Fd> create_new_file(const fs::path& path, uint32_t mode, CreateFailure* why) {
    // Set first so every failure, the NUL check included, reports a cause.
    if (why) *why = CreateFailure::System;
    if (has_nul(path)) return err(std::string(kNulInPath));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return fd;
    const int e = errno;
    if (why && e == EEXIST) *why = CreateFailure::Exists;
    if (why && e == ENAMETOOLONG) *why = CreateFailure::NameTooLong;
    return err(os_error_text(e));
}

Result<NewFile> create_unique_file(const std::function<fs::path()>& next_name, uint32_t mode) {
    for (int attempt = 0;; ++attempt) {
        fs::path p = next_name();
        CreateFailure why{};
        auto fd = create_new_file(p, mode, &why);
        if (fd) return NewFile{std::move(p), std::move(*fd)};
        // Only a name already taken is retried, with a fresh name each time: attempts 0 to 16, at
        // most 17 tries.
        if (why != CreateFailure::Exists || attempt >= 16) return err(fd.error());
    }
}

Status close_fd(Fd& fd) {
    // Released first, so the Fd is empty whatever close returns and the descriptor is never closed
    // twice.
    if (::close(fd.release()) != 0) return err(last_os_error());
    return {};
}

Status write_file_atomic(const fs::path& path, const FileWriter& write, const AtomicWriteOptions& o) {
    if (has_nul(path)) return err(std::string(kNulInPath));
    // Keep the mode of a file we replace, as rewriting it in place would.
    std::optional<uint32_t> keep;
    if (o.keep_mode) {
        // A missing target, a failed stat or a non-regular file leaves the mode from the options.
        if (auto before = stat_path(path); before && before->kind == FileKind::Regular) keep = before->mode;
    }
    // Declared before the temporary, so the write counts as under way until
    // the temporary is gone, moved into place or removed.
    struct Tracked {
        WritesInFlight* in_flight = nullptr;
        uint64_t id = 0;
        ~Tracked() {
            if (in_flight) in_flight->leave(id);
        }
    } tracked;
    Temporary t;
    // Creating the temporary inside enter, under the registry's lock, means close cannot run
    // between its creation and its registration.
    if (o.in_flight && o.temp.empty()) {
        auto id = o.in_flight->enter([&]() -> Result<fs::path> {
            if (auto st = open_temporary(path, o, t); !st) return err(st.error());
            return t.path;
        });
        if (!id) return err(id.error());
        tracked.in_flight = o.in_flight;
        tracked.id = *id;
    } else if (auto st = open_temporary(path, o, t); !st) {
        return st;
    }
    // A failed fchmod is ignored; the temporary keeps `o.mode`.
    if (keep) (void)::fchmod(t.fd.get(), *keep);
    if (auto st = write(t.fd.get()); !st) return st;
    if (o.durable && ::fsync(t.fd.get()) != 0) return err(last_os_error());
    // Checked because close can report a write that failed late.
    if (::close(t.fd.release()) != 0) return err(last_os_error());
    if (auto st = replace_file(t.path, path); !st) return st;
    // Cleared only after the rename, so any earlier return leaves Temporary to remove the name.
    t.path.clear();
    return {};
}

bool WritesInFlight::close(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // Waits until no write is live or the deadline passes; returns whether all finished in time.
    const bool finished = idle_.wait_until(lock, deadline, [this] { return live_.empty(); });
    // From here enter refuses every new write.
    closed_ = true;
    // The writer may still be filling its descriptor; without the name its
    // move into place fails, and the target stays as it was.
    for (const auto& [id, temp] : live_) ::unlink(temp.c_str());
    return finished;
}

Result<uint64_t> WritesInFlight::enter(const std::function<Result<fs::path>()>& create) {
    std::lock_guard lock(mu_);
    if (closed_) return err(std::string(kProgramEnding));
    // Runs under the lock; ids count up from next_id_.
    auto temp = create();
    if (!temp) return err(temp.error());
    const uint64_t id = next_id_++;
    live_.emplace(id, std::move(*temp));
    return id;
}

void WritesInFlight::leave(uint64_t id) {
    {
        std::lock_guard lock(mu_);
        live_.erase(id);
    }
    // Notified after unlocking so the waiter in close can take the lock at once.
    idle_.notify_all();
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& o) {
    return write_file_atomic(
        path, [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, o);
}

}  // namespace kavo::platform
