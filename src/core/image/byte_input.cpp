/*
 * Random-access reads of a byte range from memory or from a file. Both refuse a range that runs
 * past the end. FileInput serves small reads from a cached window that starts at the first byte it
 * missed, and reads ranges larger than the window straight from the file.
 */
#include "core/image/byte_input.h"

#include <algorithm>

namespace kavo::image {

bool MemoryInput::read(uint64_t at, size_t n, std::string& out) {
    // Written so that at + n is never computed and cannot overflow.
    if (at > b_.size() || n > b_.size() - at) return false;
    out.assign(b_.data() + at, n);
    return true;
}

bool FileInput::read(uint64_t at, size_t n, std::string& out) {
    if (at > size_ || n > size_ - at) return false;
    if (n > kWindow) {
        out.resize(n);
        return fill(at, out.data(), n);
    }
    // A miss reloads the window from `at`, shorter near the end of the file; a failed fill empties
    // it so it cannot serve stale bytes.
    if (at < window_at_ || at + n > window_at_ + window_.size()) {
        window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - at)));
        window_at_ = at;
        if (!fill(at, window_.data(), window_.size())) {
            window_.clear();
            return false;
        }
    }
    out.assign(window_.data() + (at - window_at_), n);
    return true;
}

bool FileInput::fill(uint64_t at, char* dst, size_t n) {
    for (size_t done = 0; done < n;) {
        auto got = platform::read_at(fd_, at + done, dst + done, n - done);
        // A zero-byte read before n bytes arrive means the file ended early, which counts as a
        // failure.
        if (!got || *got == 0) return false;
        done += *got;
    }
    return true;
}

}  // namespace kavo::image
