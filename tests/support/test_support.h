#pragma once
// Helpers shared by the test suites: scratch folders, files, running
// programs, and reading what the logger wrote.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed (with write bits
// restored) when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& sub) const { return path_ / sub; }

private:
    fs::path path_;
};

void write_file(const fs::path& p, const std::string& content);
std::string read_file(const fs::path& p);

// An RGBA PNG of w×h with varied colour and a varied alpha plane, so an
// alpha split has work to do.
void write_rgba_source(const fs::path& p, uint32_t w = 16, uint32_t h = 12);

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs a program with arguments (no shell); `env` entries "K=V" are added to
// the current environment.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Sends the logger to `dir` (no standard output) so tests can read app.log.
class LogCapture {
public:
    LogCapture();
    std::vector<std::string> lines() const;
    std::string text() const;
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

// True when `cap` holds a record with this target, level word and message.
bool has_line(const LogCapture& cap, std::string_view target, std::string_view level, const std::string& msg);

// The names in `root` in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& root);

// True when running as root, where permission bits do not stop us.
bool running_as_root();

}  // namespace kavo::test
