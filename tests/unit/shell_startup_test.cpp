// Start-up as the window program runs it: the context thread with its 8 MiB
// stack, the setup hook building the main window, and a failing hook.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "app/app.h"
#include "commands/dispatch.h"
#include "engine/process_state.h"
#include "platform/thread.h"
#include "shell/host.h"
#include "support/test_support.h"
#include "unit/shell_fake_backend.h"

namespace kavo {
namespace {

TEST(ContextThread, RunsOnItsOwnThreadWithTheStackAskedForAndIsAwaited) {
    constexpr size_t kStack = 8 * 1024 * 1024;
    std::thread::id caller = std::this_thread::get_id(), worker;
    size_t stack = 0;
    // The call returns only after the function has run, since worker and stack are read right
    // after it; the system may round the stack up, hence the check with GE.
    auto st = platform::run_on_thread_with_stack(kStack, [&] {
        worker = std::this_thread::get_id();
        pthread_attr_t attr;
        // pthread_getattr_np reports the running thread's actual attributes, including its stack
        // size.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(st) << st.error();
    EXPECT_NE(worker, caller);
    EXPECT_GE(stack, kStack);
}

TEST(ContextThread, FailureCarriesTheSystemText) {
    bool ran = false;
    auto st = platform::run_on_thread_with_stack(1, [&] { ran = true; });  // below the system minimum
    ASSERT_FALSE(st);
    EXPECT_FALSE(ran);
    // The error carries the system's text and errno in the "(os error N)" form, behind a fixed
    // prefix that names the 8MiB context-thread stack.
    EXPECT_EQ(app::context_thread_failure_message(st.error()),
              "unable to create thread with 8MiB stack: Invalid argument (os error 22)");
}

class ShellStart : public ::testing::Test {
protected:
    ShellStart() {
        auto b = std::make_unique<shell::FakeBackend>();
        // The raw pointer is taken before ownership moves into ShellApp, so tests can inspect the
        // backend while shell lives.
        backend = b.get();
        shell = std::make_unique<shell::ShellApp>(std::move(b));
        services.env.exe = root.path() / "kavo";
        services.process_state = &state;
        // Writing a file under engines creates that folder for setup to find.
        test::write_file(root.path() / "engines" / ".keep", "");
    }
    test::TempDir root;
    shell::FakeBackend* backend;
    std::unique_ptr<shell::ShellApp> shell;
    engine::ProcessState state;
    commands::Services services;
};

TEST_F(ShellStart, TheHookBuildsTheMainWindowAndWritesTheSettings) {
    // The hook runs setup_app with window creation as its callback. install, build_context and run
    // are called in this order, and the hook's effects are visible once run returns.
    shell->install(services, [&] {
        return app::setup_app(services.env, [&](const AppPaths& p) { return shell->create_windows(p); });
    });
    shell->build_context();
    EXPECT_EQ(shell->run(), 0);
    ASSERT_TRUE(backend->window);
    const shell::WindowConfig& w = *backend->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "KAVO-无损放大工具");
    EXPECT_EQ(w.url, "kavo://localhost/index.html");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 800, 960, 600));
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.zoom_hotkeys);
    EXPECT_TRUE(w.drag_drop && w.resizable && w.maximizable && w.minimizable && w.closable);
    // The webview data folder sits under webview-data, named by the window's label.
    EXPECT_EQ(backend->data_dir, root.path() / "webview-data" / "main");
    EXPECT_TRUE(std::filesystem::exists(root.path() / "config" / "config.json"));
    EXPECT_FALSE(backend->destroyed);
}

TEST_F(ShellStart, AFailingHookLeavesNoWindowAndANonZeroExit) {
    // Making config.json a folder makes the settings write fail after the window is already built.
    std::filesystem::create_directories(root.path() / "config" / "config.json");  // cannot be written
    shell->install(services, [&] {
        return app::setup_app(services.env, [&](const AppPaths& p) { return shell->create_windows(p); });
    });
    shell->build_context();
    testing::internal::CaptureStderr();
    int code = shell->run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    // A failed hook takes down the window it built, prints the setup failure and makes run return
    // 1.
    EXPECT_TRUE(backend->window);  // it was built, then taken down
    EXPECT_TRUE(backend->destroyed);
    EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: Is a directory (os error 21)\n");
}

TEST_F(ShellStart, ClosingTheMainWindowEndsTheLoop) {
    shell->install(services, [&] {
        return app::setup_app(services.env, [&](const AppPaths& p) { return shell->create_windows(p); });
    });
    shell->build_context();
    shell->run();
    // Destroying the main window asks the loop to quit with code 0.
    backend->destroy_window();
    EXPECT_EQ(backend->quit_code, 0);
}

}  // namespace
}  // namespace kavo
