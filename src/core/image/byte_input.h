#pragma once
// A picture's bytes, read where its structure says: the walks over a file's
// chunks or segments read the small parts they need and skip the rest, so a
// file of any size costs them little memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kavo::image {

class Input {
public:
    virtual ~Input() = default;
    virtual uint64_t size() const = 0;
    // Exactly `n` bytes from `at` into `out`; false when they are not there.
    virtual bool read(uint64_t at, size_t n, std::string& out) = 0;
};

class MemoryInput final : public Input {
public:
    explicit MemoryInput(std::string_view b) : b_(b) {}
    uint64_t size() const override { return b_.size(); }
    bool read(uint64_t at, size_t n, std::string& out) override;

private:
    std::string_view b_;
};

// Small reads (the walk over a file's structure) come from a window read
// ahead, so a walk costs few system calls; large ones go straight through.
class FileInput final : public Input {
public:
    FileInput(const platform::Fd& fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t at, size_t n, std::string& out) override;

private:
    static constexpr size_t kWindow = 64 << 10;

    bool fill(uint64_t at, char* dst, size_t n);

    const platform::Fd& fd_;
    uint64_t size_;
    std::string window_;
    uint64_t window_at_ = 0;
};

// How many chunks or segments a walk to the pixel data passes at most: real
// files have a few dozen, and a file made of nothing else is not worth a
// long walk.
inline constexpr uint64_t kMaxWalk = 10000;

}  // namespace kavo::image
