#pragma once
// The signals that ask a program to stop (a terminal's Ctrl+C, a hang-up, a
// plain kill), for a program without an event loop of its own.
#include <functional>

namespace kavo::platform {

// From now on SIGINT, SIGTERM and SIGHUP no longer end the process at once:
// the first of them runs `before_end` on a thread of its own, and when that
// returns the process ends as the signal would have ended it. A signal the
// process was started ignoring stays ignored. Call it before any other
// thread starts: threads started later keep the signals away from their own
// work, and child processes get them back.
void end_on_stop_signal(std::function<void()> before_end);

// Whether the process ignores `sig` now. Asked before a stop signal is taken
// over: one the process was started ignoring (nohup's hang-up, Ctrl+C for a
// job a shell started in the background) is left ignored.
bool signal_ignored(int sig);

}  // namespace kavo::platform
