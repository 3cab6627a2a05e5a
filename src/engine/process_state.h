#pragma once
// The one shared engine-run state: the cancel flag and the single slot for
// the running engine process, each behind a lock of its own. Created once at
// start-up and kept until the program ends.
//
// Where both locks are held it is always the slot's first, then the flag's;
// only the reset a run begins with holds both.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace kavo::engine {

class ProcessState {
public:
    ProcessState() = default;
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    // A run past its reset that has not yet finished. While one lives, a
    // newer run waits before it starts to work, so the older run's clean-up
    // can never remove files the newer one has just written under the same
    // names.
    class Run {
    public:
        Run(Run&& o) noexcept : state_(o.state_), id_(o.id_) { o.state_ = nullptr; }
        Run& operator=(Run&&) = delete;
        Run(const Run&) = delete;
        ~Run();
        uint64_t id() const { return id_; }

    private:
        friend class ProcessState;
        Run(ProcessState* state, uint64_t id) : state_(state), id_(id) {}
        ProcessState* state_;
        uint64_t id_;
    };

    // The reset: stops an engine left in the slot and clears the flag, so a
    // cancel sent right after this is the new run's. Then waits until the
    // runs stopped before have cleaned up. Nothing when an even newer run
    // began meanwhile and makes this one moot.
    std::optional<Run> begin_run();

    // Whether no run has begun since `run`.
    bool latest(const Run& run) const;

    // Puts this run's engine into the slot. False when a newer run began
    // while this one was getting ready: its engine keeps the slot, and this
    // one's is stopped here before it does any work.
    bool take_slot(const Run& run, platform::Process&& engine);

    // Whether the slot still holds this run's engine.
    bool holds(const Run& run) const;

    // Asks the engine in the slot whether it has exited, if it is still this
    // run's. An exited engine leaves the slot, and its process group is
    // remembered until leave_group, for stop to reach what it left behind.
    struct Poll {
        enum class Kind { NotHeld, Running, Exited, Failed } kind = Kind::NotHeld;
        platform::ExitStatus status;
        std::string error;  // Failed: the engine has been stopped and left the slot
    };
    Poll poll(const Run& run);

    // Stops this run's engine if it is still in the slot.
    void release(const Run& run);

    // Stops what is left in the process group of this run's ended engine and
    // forgets it.
    void leave_group(int engine_pid);

    void raise_cancel();
    bool cancelled() const;

    // Stops the engine in the slot and what an ended one left in its group.
    void stop();

    // The program is ending: from now on no run begins and no engine takes
    // the slot; the runs under way are told to stop (the flag), and the
    // engine in the slot, with what an ended one left, is stopped. Then waits
    // until every run has removed what it wrote and ended, and every GPU
    // probe with it, or until `deadline`. Whether they all had.
    bool shut_down(std::chrono::steady_clock::time_point deadline);
    // Whether the program's end has begun: a run refused now was not
    // overtaken by a newer one.
    bool closing() const;

    // A GPU probe under way. It never holds up a run, but the program's end
    // waits for it as for the runs: told by `closing`, it stops its engine
    // and removes its folder.
    class Probe {
    public:
        Probe(Probe&& o) noexcept : state_(o.state_) { o.state_ = nullptr; }
        Probe& operator=(Probe&&) = delete;
        Probe(const Probe&) = delete;
        ~Probe();

    private:
        friend class ProcessState;
        explicit Probe(ProcessState* state) : state_(state) {}
        ProcessState* state_;
    };
    Probe begin_probe();

    // Observations, for the tests of the supervisor.
    std::optional<int> engine_pid() const;
    // The process group of an engine seen to have exited, until its run lets
    // go of it. An empty slot alone does not tell that: the engine may not
    // have been put into it yet.
    std::optional<int> ended_group() const;
    uint64_t next_run_id() const { return next_run_id_.load(); }
    int live_runs() const;
    // Counts a run as live without a reset, as one stopped earlier that is
    // still cleaning up would be.
    Run hold_live_run();

private:
    void end_run();
    void end_probe();

    mutable std::mutex cancel_mu_;
    bool cancel_ = false;

    // The engine in the slot, tagged with the run that started it, so a run
    // whose engine was replaced by a newer run's never mistakes the newer
    // engine's exit for its own. Leaving the slot stops a running engine.
    struct Running {
        uint64_t run_id = 0;
        platform::Process process;
    };
    mutable std::mutex slot_mu_;
    std::optional<Running> child_;
    // The process group of an engine that has ended while its run still waits
    // for its pipes (something it started may hold them), or -1.
    int ended_group_ = -1;
    // Runs past their reset that have not yet finished; guarded by slot_mu_.
    int live_runs_ = 0;
    // GPU probes under way; guarded by slot_mu_.
    int live_probes_ = 0;
    // Set once the program ends; guarded by slot_mu_.
    bool closing_ = false;
    std::condition_variable runs_done_;

    std::atomic<uint64_t> next_run_id_{1};
};

// Stops an engine still held in the slot; called when the program ends so a
// closed window never leaves an engine burning the GPU.
void stop_running_engine(ProcessState& state);

}  // namespace kavo::engine
