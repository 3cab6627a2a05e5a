#pragma once
// The one shared engine-run state: a lock on the cancel flag and a lock on the
// single slot for the running engine process. Created once at start-up and
// kept until the program ends.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace kavo::engine {

struct ProcessState {
    std::mutex cancel_mu;
    bool cancel = false;

    // The engine in the slot, tagged with the run that started it, so a run
    // whose engine was replaced by a newer run's never mistakes the newer
    // engine's exit for its own. Leaving the slot stops a running engine.
    struct Running {
        uint64_t run_id = 0;
        platform::Process process;
    };
    std::mutex child_mu;
    std::optional<Running> child;

    std::atomic<uint64_t> next_run_id{1};
};

// Stops an engine still held in the slot; called when the program ends so a
// closed window never leaves an engine burning the GPU.
void stop_running_engine(ProcessState& state);

}  // namespace kavo::engine
