#pragma once
// Threads with a chosen stack size (std::thread cannot set one).
#include <cstddef>
#include <functional>

#include "base/result.h"

namespace kavo::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to
// finish. The system's error text when the thread cannot be created.
Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace kavo::platform
