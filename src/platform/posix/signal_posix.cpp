#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/signals.h"

namespace kavo::platform {

bool signal_ignored(int sig) {
    struct sigaction old {};
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void end_on_stop_signal(std::function<void()> before_end) {
    sigset_t stop;
    sigemptyset(&stop);
    // An ignored signal must stay out of the set: blocked, it would no
    // longer be dropped but wait for the thread below.
    bool any = false;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (!signal_ignored(s)) {
            sigaddset(&stop, s);
            any = true;
        }
    if (!any) return;
    // Blocked here and in every thread started from now on, so the signal
    // waits for the thread below instead of ending the process.
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop, before_end = std::move(before_end)] {
        int sig = 0;
        while (::sigwait(&stop, &sig) != 0) {
        }
        before_end();
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);  // not reached: the signal has ended the process
    }).detach();
}

}  // namespace kavo::platform
