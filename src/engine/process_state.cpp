#include "engine/process_state.h"

namespace kavo::engine {

ProcessState::Run::~Run() {
    if (state_) state_->end_run();
}

std::optional<ProcessState::Run> ProcessState::begin_run() {
    uint64_t id = 0;
    {
        // The only place that holds both locks, the slot's first.
        std::lock_guard slot_lock(slot_mu_);
        // Its reset would clear the flag that tells the runs under way to stop.
        if (closing_) return std::nullopt;
        child_.reset();
        std::lock_guard cancel_lock(cancel_mu_);
        cancel_ = false;
        id = next_run_id_++;
    }
    // The run just stopped notices within one watch period and cleans up.
    std::unique_lock lock(slot_mu_);
    const auto is_latest = [&] { return next_run_id_.load() == id + 1; };
    runs_done_.wait(lock, [&] { return live_runs_ == 0 || !is_latest() || closing_; });
    if (!is_latest() || closing_) return std::nullopt;
    ++live_runs_;
    return Run(this, id);
}

void ProcessState::end_run() {
    {
        std::lock_guard lock(slot_mu_);
        --live_runs_;
    }
    runs_done_.notify_all();
}

ProcessState::Probe::~Probe() {
    if (state_) state_->end_probe();
}

ProcessState::Probe ProcessState::begin_probe() {
    std::lock_guard lock(slot_mu_);
    ++live_probes_;
    return Probe(this);
}

void ProcessState::end_probe() {
    {
        std::lock_guard lock(slot_mu_);
        --live_probes_;
    }
    runs_done_.notify_all();
}

bool ProcessState::latest(const Run& run) const { return next_run_id_.load() == run.id() + 1; }

bool ProcessState::take_slot(const Run& run, platform::Process&& engine) {
    std::lock_guard lock(slot_mu_);
    if (!latest(run) || closing_) {
        platform::Process late = std::move(engine);
        return false;
    }
    child_ = Running{run.id(), std::move(engine)};
    return true;
}

bool ProcessState::holds(const Run& run) const {
    std::lock_guard lock(slot_mu_);
    return child_ && child_->run_id == run.id();
}

ProcessState::Poll ProcessState::poll(const Run& run) {
    std::lock_guard lock(slot_mu_);
    Poll p;
    if (!child_ || child_->run_id != run.id()) return p;
    const int pid = child_->process.pid();
    auto polled = child_->process.try_wait();
    if (!polled) {
        child_.reset();
        p.kind = Poll::Kind::Failed;
        p.error = polled.error();
        return p;
    }
    if (!*polled) {
        p.kind = Poll::Kind::Running;
        return p;
    }
    child_.reset();
    ended_group_ = pid;
    p.kind = Poll::Kind::Exited;
    p.status = **polled;
    return p;
}

void ProcessState::release(const Run& run) {
    std::lock_guard lock(slot_mu_);
    if (child_ && child_->run_id == run.id()) child_.reset();
}

void ProcessState::leave_group(int engine_pid) {
    std::lock_guard lock(slot_mu_);
    platform::stop_process_group(engine_pid);
    if (ended_group_ == engine_pid) ended_group_ = -1;
}

void ProcessState::raise_cancel() {
    std::lock_guard lock(cancel_mu_);
    cancel_ = true;
}

bool ProcessState::cancelled() const {
    std::lock_guard lock(cancel_mu_);
    return cancel_;
}

void ProcessState::stop() {
    std::lock_guard lock(slot_mu_);
    child_.reset();
    // Helpers an ended engine left behind would outlive the program too.
    platform::stop_process_group(ended_group_);
}

bool ProcessState::shut_down(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(slot_mu_);
        closing_ = true;
    }
    // Raised before the engine goes, so the runs end by the flag's branch,
    // which removes what they wrote, and not as overtaken by a newer run.
    raise_cancel();
    stop();
    std::unique_lock lock(slot_mu_);
    // Runs waiting to begin give up now.
    runs_done_.notify_all();
    return runs_done_.wait_until(lock, deadline, [this] { return live_runs_ == 0 && live_probes_ == 0; });
}

bool ProcessState::closing() const {
    std::lock_guard lock(slot_mu_);
    return closing_;
}

std::optional<int> ProcessState::engine_pid() const {
    std::lock_guard lock(slot_mu_);
    if (!child_) return std::nullopt;
    return child_->process.pid();
}

std::optional<int> ProcessState::ended_group() const {
    std::lock_guard lock(slot_mu_);
    if (ended_group_ < 0) return std::nullopt;
    return ended_group_;
}

int ProcessState::live_runs() const {
    std::lock_guard lock(slot_mu_);
    return live_runs_;
}

ProcessState::Run ProcessState::hold_live_run() {
    std::lock_guard lock(slot_mu_);
    ++live_runs_;
    return Run(this, 0);
}

void stop_running_engine(ProcessState& state) { state.stop(); }

}  // namespace kavo::engine
