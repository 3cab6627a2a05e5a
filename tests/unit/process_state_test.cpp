// The engine slot on its own: the reset, the hand-over between runs and the
// slot's answers, with plain shell processes in place of engines.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/process_state.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::engine;
using namespace std::chrono_literals;

namespace {

platform::Process start(const std::string& script) {
    platform::ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    o.out = platform::Stdio::Null;
    o.err = platform::Stdio::Null;
    auto p = platform::Process::spawn(o);
    if (!p) ADD_FAILURE() << p.error();
    return std::move(*p);
}

// Gone or only a zombie, waiting up to a second.
bool ended(int pid) {
    for (int i = 0; i < 200; ++i) {
        const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace

TEST(EngineSlot, BeginningARunStopsTheEngineBeforeItAndClearsTheFlag) {
    ProcessState state;
    auto first = state.begin_run();
    ASSERT_TRUE(first);
    ASSERT_TRUE(state.take_slot(*first, start("sleep 30")));
    const int pid = state.engine_pid().value_or(-1);
    state.raise_cancel();

    // The first run is still live: the second waits for it to end.
    auto second = std::async(std::launch::async, [&] { return state.begin_run(); });
    for (int i = 0; i < 500 && state.next_run_id() == 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state.next_run_id(), 3u);
    EXPECT_TRUE(ended(pid));
    EXPECT_FALSE(state.cancelled());
    EXPECT_FALSE(state.engine_pid().has_value());
    EXPECT_FALSE(state.latest(*first));
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);

    // An engine the overtaken run starts late never takes the slot.
    platform::Process late = start("sleep 30");
    const int late_pid = late.pid();
    EXPECT_FALSE(state.take_slot(*first, std::move(late)));
    EXPECT_TRUE(ended(late_pid));
    EXPECT_FALSE(state.engine_pid().has_value());

    first.reset();
    auto begun = second.get();
    ASSERT_TRUE(begun);
    EXPECT_TRUE(state.latest(*begun));
    EXPECT_EQ(state.live_runs(), 1);
}

// Two runs wait for an older one's clean-up; once it is done only the newer
// goes on.
TEST(EngineSlot, ARunOvertakenWhileWaitingEndsWithoutStarting) {
    ProcessState state;
    auto cleaning = std::make_optional(state.hold_live_run());
    auto middle = std::async(std::launch::async, [&] { return state.begin_run(); });
    for (int i = 0; i < 500 && state.next_run_id() == 1; ++i) std::this_thread::sleep_for(5ms);
    auto newest = std::async(std::launch::async, [&] { return state.begin_run(); });
    for (int i = 0; i < 500 && state.next_run_id() == 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state.next_run_id(), 3u);
    EXPECT_EQ(newest.wait_for(100ms), std::future_status::timeout);
    cleaning.reset();
    ASSERT_EQ(middle.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(newest.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(middle.get().has_value());
    auto begun = newest.get();
    ASSERT_TRUE(begun);
    EXPECT_EQ(state.live_runs(), 1);
}

TEST(EngineSlot, PollAnswersOnlyForTheRunWhoseEngineItHolds) {
    using Kind = ProcessState::Poll::Kind;
    ProcessState state;
    auto run = state.begin_run();
    ASSERT_TRUE(run);
    ASSERT_TRUE(state.take_slot(*run, start("sleep 0.5; exit 3")));
    auto stranger = state.hold_live_run();  // another run's id
    EXPECT_EQ(state.poll(stranger).kind, Kind::NotHeld);
    EXPECT_TRUE(state.holds(*run));
    EXPECT_EQ(state.poll(*run).kind, Kind::Running);

    ProcessState::Poll p;
    for (int i = 0; i < 2000 && (p = state.poll(*run)).kind == Kind::Running; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(p.kind, Kind::Exited);
    EXPECT_EQ(p.status.code, std::optional<int32_t>(3));
    // The exited engine has left the slot.
    EXPECT_FALSE(state.holds(*run));
    EXPECT_EQ(state.poll(*run).kind, Kind::NotHeld);
}

TEST(EngineSlot, StopAndReleaseEmptyTheSlot) {
    for (bool program_ends : {false, true}) {
        ProcessState state;
        auto run = state.begin_run();
        ASSERT_TRUE(run);
        ASSERT_TRUE(state.take_slot(*run, start("sleep 30")));
        const int pid = state.engine_pid().value_or(-1);
        if (program_ends)
            stop_running_engine(state);
        else
            state.release(*run);
        EXPECT_TRUE(ended(pid)) << program_ends;
        EXPECT_FALSE(state.holds(*run)) << program_ends;
    }
}

// At the program's end the runs are told to stop and their engine goes; a
// run still getting ready never starts one, and no run begins any more. The
// end waits for the runs under way to finish, but not for ever.
TEST(EngineSlot, AtTheProgramsEndNoRunBeginsAndNoEngineTakesTheSlot) {
    ProcessState state;
    auto running = std::make_optional(*state.begin_run());
    ASSERT_TRUE(state.take_slot(*running, start("sleep 30")));
    const int pid = state.engine_pid().value_or(-1);

    auto ending = std::async(std::launch::async,
                             [&] { return state.shut_down(std::chrono::steady_clock::now() + 10s); });
    EXPECT_TRUE(ended(pid));
    EXPECT_TRUE(state.cancelled());
    EXPECT_EQ(ending.wait_for(100ms), std::future_status::timeout) << "did not wait for the run to finish";

    // The run, still getting its next engine ready, is refused the slot.
    platform::Process late = start("sleep 30");
    const int late_pid = late.pid();
    EXPECT_FALSE(state.take_slot(*running, std::move(late)));
    EXPECT_TRUE(ended(late_pid));
    EXPECT_FALSE(state.begin_run().has_value());
    EXPECT_TRUE(state.cancelled()) << "a refused run cleared the flag of the runs under way";

    running.reset();
    ASSERT_EQ(ending.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(ending.get());

    // A GPU probe never holds up a run, but the end waits for it.
    ProcessState probed;
    auto probe = std::make_optional(probed.begin_probe());
    auto beside = std::async(std::launch::async, [&] { return probed.begin_run().has_value(); });
    ASSERT_EQ(beside.wait_for(5s), std::future_status::ready) << "a run waited for the probe";
    EXPECT_TRUE(beside.get());
    auto probe_ending = std::async(std::launch::async,
                                   [&] { return probed.shut_down(std::chrono::steady_clock::now() + 10s); });
    EXPECT_EQ(probe_ending.wait_for(100ms), std::future_status::timeout) << "did not wait for the probe";
    probe.reset();
    ASSERT_EQ(probe_ending.wait_for(5s), std::future_status::ready);

    // A run that never finishes holds the end only until its deadline.
    ProcessState stuck;
    auto held = stuck.hold_live_run();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(stuck.shut_down(begun + 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}
