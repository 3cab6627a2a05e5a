#pragma once
// The one shared engine-run state: a lock on the cancel flag and a lock on the
// single slot for the running engine process. Created once at start-up and
// kept until the program ends.
#include <atomic>
#include <condition_variable>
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
    // The process group of an engine that has ended while its run still waits
    // for its pipes (something it started may hold them), or -1.
    int ended_group = -1;

    std::atomic<uint64_t> next_run_id{1};

    // Runs past their reset that have not yet finished, guarded by child_mu.
    // A new run waits until the run it stopped has cleaned up, so that clean-
    // up can never remove files the new run has just written under the same
    // names.
    int live_runs = 0;
    std::condition_variable runs_done;
};

// Stops an engine still held in the slot; called when the program ends so a
// closed window never leaves an engine burning the GPU.
void stop_running_engine(ProcessState& state);

}  // namespace kavo::engine
