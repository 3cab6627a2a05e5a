// Whether a signal is ignored, as both programs ask before they take a stop
// signal over.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/signals.h"

using namespace kavo;

namespace {

void on_signal(int) {}

}  // namespace

TEST(SignalIgnored, OnlyAnIgnoredSignalCounts) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    const struct {
        const char* name;
        void (*handler)(int);
        bool ignored;
    } cases[] = {
        {"ignored", SIG_IGN, true},
        {"the default", SIG_DFL, false},
        {"a handler", on_signal, false},
    };
    for (const auto& c : cases) {
        struct sigaction now {};
        now.sa_handler = c.handler;
        ASSERT_EQ(::sigaction(SIGHUP, &now, nullptr), 0);
        EXPECT_EQ(platform::signal_ignored(SIGHUP), c.ignored) << c.name;
    }
    ::sigaction(SIGHUP, &before, nullptr);
}
