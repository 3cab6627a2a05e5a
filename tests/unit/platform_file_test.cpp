// The file module: whole-file reads that take only a regular file within a
// limit, the write that replaces a file only once complete, and a pipe
// reader's own error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "base/oserror.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/test_support.h"

using namespace kavo;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;
namespace fs = std::filesystem;
using platform::ReadFailure;

namespace {

// Sorting makes the listing independent of directory iteration order, so a whole listing can be
// compared with an exact vector. The write tests use this to show that no temporary file is left
// beside the target.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each case calls read_file with a byte limit. The 10-byte file passes at a limit of 10 and fails
// with TooLarge at 9. A link is followed and judged by what it points to. /dev/null, /dev/zero and
// a socket are refused as NotRegular. For /dev/zero this holds even with a UINT64_MAX limit, so
// the size limit plays no part in that refusal.
TEST(FileRead, OnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    write_file(dir / "ten", "0123456789");
    fs::create_symlink(dir / "ten", dir / "link");
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directories(dir / "folder");
    // A socket is looked at, never opened: binding one is enough.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock").string();
    // sun_path must hold the path and its terminating NUL. If the temporary folder's path is too
    // long, the test stops here instead of letting strcpy write past the array.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    // Binding is what creates the "sock" entry on disk that the NotRegular case looks up.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* name;
        uint64_t limit;
        std::string result;  // the bytes, or the error text
        bool ok;
        ReadFailure why;
    };
    const Case cases[] = {
        {"ten", 10, "0123456789", true, {}},
        {"link", 10, "0123456789", true, {}},  // judged by what it points to
        {"ten", 9, "文件过大（10 字节，上限 9 字节）", false, ReadFailure::TooLarge},
        {"missing", 10, "No such file or directory (os error 2)", false, ReadFailure::System},
        {"folder", 10, "Is a directory (os error 21)", false, ReadFailure::System},
        {"null", 10, "不是普通文件", false, ReadFailure::NotRegular},
        {"zero", UINT64_MAX, "不是普通文件", false, ReadFailure::NotRegular},
        {"sock", 10, "不是普通文件", false, ReadFailure::NotRegular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // why starts as System, so the TooLarge and NotRegular expectations can only pass if
        // read_file actually wrote the out-parameter.
        ReadFailure why = ReadFailure::System;
        auto r = platform::read_file(dir / c.name, c.limit, &why);
        ASSERT_EQ(r.ok(), c.ok);
        // One column serves both outcomes: it holds the bytes when the read succeeds and the error
        // text when it fails.
        EXPECT_EQ(r.ok() ? *r : r.error(), c.result);
        if (!c.ok) {
            EXPECT_EQ(why, c.why);
        }
    }
    ::close(sock);
}

TEST(FileWrite, ReplacesOnlyWhenComplete) {
    TempDir dir;
    write_file(dir / "keep", "precious");
    ::chmod((dir / "keep").c_str(), 0600);
    // The writer puts 7 bytes into the temporary and then reports failure. write_file_atomic must
    // pass that error on unchanged and leave the old content of "keep" in place.
    auto failing = [](int fd) -> Status {
        (void)platform::write_all(fd, "partial", 7);
        return err("writer gave up");
    };
    auto st = platform::write_file_atomic(dir / "keep", failing);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "writer gave up");
    EXPECT_EQ(read_file(dir / "keep"), "precious");
    // "keep" being the only entry shows that the partial temporary was removed.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep"});

    ASSERT_TRUE(platform::write_file_atomic(dir / "keep", "new").ok());
    EXPECT_EQ(read_file(dir / "keep"), "new");
    // After the replacement, the test expects owner read and write only, the same mode chmod gave
    // the old file.
    EXPECT_EQ(fs::status(dir / "keep").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep"});
}

// The link itself is replaced by a regular file holding the new bytes. The file it pointed to
// keeps its content.
TEST(FileWrite, ALinkAsTargetBecomesARegularFile) {
    TempDir dir;
    write_file(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "out.png");
    ASSERT_TRUE(platform::write_file_atomic(dir / "out.png", "written").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "out.png"));
    EXPECT_EQ(read_file(dir / "out.png"), "written");
    EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
}

// The program's end waits a little for the writes under way, then takes the
// temporaries of those still going away: no partial file stays beside the
// target, which stays as it was; and no write begins after it.
TEST(FileWrite, TheProgramsEndWaitsForWritesThenRemovesWhatIsLeft) {
    using namespace std::chrono_literals;
    // In the first case the writer is released 100ms into a 10s wait, so close returns true and
    // the target reads "new". In the second the wait lasts 200ms while the writer is still
    // blocked, so close returns false and the target keeps "precious".
    struct Case {
        const char* name;
        bool done_in_time;
        std::string target_after;
    } cases[] = {
        {"finished within the wait", true, "new"},
        {"still writing when the wait is over", false, "precious"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "keep", "precious");
        platform::WritesInFlight writes;
        std::promise<void> begun, go;
        std::shared_future<void> released = go.get_future().share();
        // The writer is registered with writes through o.in_flight. Its callback signals begun and
        // then blocks on released, so the test decides when the bytes are written.
        auto writer = std::async(std::launch::async, [&] {
            platform::AtomicWriteOptions o;
            o.in_flight = &writes;
            return platform::write_file_atomic(
                dir / "keep",
                [&](int fd) -> Status {
                    begun.set_value();
                    released.wait();
                    return platform::write_all(fd, "new", 3);
                },
                o);
        });
        begun.get_future().wait();
        // While the callback blocks, the folder holds the target plus one temporary, two entries
        // in all.
        EXPECT_EQ(names_in(dir.path()).size(), 2u) << "no temporary beside the target";

        // The writer goes on while the end waits, or only after it.
        std::thread release_soon;
        if (c.done_in_time) release_soon = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                go.set_value();
            });
        const auto wait = c.done_in_time ? 10s : 200ms;
        // close takes a deadline and returns whether every registered write ended before it.
        EXPECT_EQ(writes.close(std::chrono::steady_clock::now() + wait), c.done_in_time);
        // Either way only "keep" remains. The finished write has replaced it, or the unfinished
        // write's temporary has been taken away.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep"});
        // In the late case the writer is let go only after close has given up, so its result is a
        // failure.
        if (c.done_in_time)
            release_soon.join();
        else
            go.set_value();
        EXPECT_EQ(writer.get().ok(), c.done_in_time);
        EXPECT_EQ(read_file(dir / "keep"), c.target_after);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep"});

        platform::AtomicWriteOptions o;
        o.in_flight = &writes;
        // Once close has run, a new write through the same WritesInFlight is refused with
        // kProgramEnding and creates no file.
        auto late = platform::write_file_atomic(dir / "late", "too late", o);
        ASSERT_FALSE(late.ok());
        EXPECT_EQ(late.error(), platform::kProgramEnding);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep"});
    }
}

// The reader thread's failure is reported with its own error code, whatever
// the waiting thread's errno holds by then.
TEST(PipeReaderError, CarriesTheReadersOwnCode) {
    TempDir dir;
    // Opening a directory read-only succeeds, but each read() on it fails with EISDIR. This gives
    // the reader thread a known failure.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);  // read() fails with EISDIR
    ASSERT_GE(fd, 0);
    auto text = platform::PipeReader(fd).read_to_end_async();
    // The waiting thread's errno is set to a different code. A reader that reported errno from
    // this thread would show ENOENT instead of EISDIR.
    errno = ENOENT;
    const platform::PipeText& t = text.get();
    EXPECT_FALSE(t.complete);
    EXPECT_EQ(os_error_text(t.error), "Is a directory (os error 21)");
}
