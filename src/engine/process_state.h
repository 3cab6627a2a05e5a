#pragma once
// The one shared engine-run state: a lock on the cancel flag and a lock on the
// slot for the running engine process. Created once at start-up.
#include <mutex>

namespace kavo::engine {

struct ProcessState {
    std::mutex flag_mu;
    bool cancel = false;
    std::mutex slot_mu;
};

}  // namespace kavo::engine
