#pragma once
// Runs independent pieces of work on all cores. Threads are started per call:
// the work handed here is large (whole images), so their start-up is noise.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace kavo::image {

inline unsigned worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, 64u);
}

// Calls fn(i) for every i in [0, n), spread over up to worker_count() threads
// (the caller's thread included).
inline void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
    const size_t threads = std::min<size_t>(worker_count(), n);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
}

}  // namespace kavo::image
