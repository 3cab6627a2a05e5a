/*
 * Implements Backend in memory for the shell's unit tests. Window creation and window commands
 * only record what they are given into public fields. The dialogs answer at once, before
 * returning, with preset values. run calls the ready callback on the calling thread and returns
 * the code quit stored, or 0. dispatch is the only cross-thread path: it queues work under mu and
 * signals cv, and pump_one, called from the test's own thread, waits up to ten seconds for one
 * item and runs it, so the test plays the UI thread by pumping once per expected dispatch.
 */
#pragma once
// A shell backend without a window, for the shell's unit tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/backend.h"

namespace kavo::shell {

// A backend without a window: records what the host asks of it and runs
// dispatched work on the test's "UI thread" when pumped.
class FakeBackend : public Backend {
public:
    // What create_window was given.
    std::optional<WindowConfig> window;
    std::filesystem::path data_dir;
    bool destroyed = false;
    std::optional<int> quit_code;
    bool ready_ran = false;

public:
    std::string channel_post_js() const override { return "function (t) { return Promise.resolve(t); }"; }
    Status create_window(const AppContext&, const WindowConfig& cfg, const std::filesystem::path& dir,
                         const std::string&, WindowEvents ev) override {
        window = cfg;
        data_dir = dir;
        // The events are kept so that destroy_window can fire on_destroyed the way a closing
        // window would.
        events = std::move(ev);
        return {};
    }
    void destroy_window() override {
        destroyed = true;
        if (events.on_destroyed) events.on_destroyed();
    }
    WindowEvents events;
    void eval_script(const std::string& js) override { scripts.push_back(js); }
    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(mu);
        queue.push_back(std::move(fn));
        cv.notify_all();
    }
    int run(std::function<void()> ready) override {
        ready_ran = true;
        ready();
        // run does not wait for quit, so only a quit made during ready changes the returned code.
        return quit_code.value_or(0);
    }
    void quit(int code) override { quit_code = code; }
    void close() override { calls.push_back("close"); }
    void minimize() override { calls.push_back("minimize"); }
    void toggle_maximize() override { calls.push_back("toggle_maximize"); }
    void start_dragging() override { calls.push_back("start_dragging"); }
    void set_title(const std::string& t) override { title_ = t; }
    std::string title() const override { return title_; }
    bool is_maximized() const override { return false; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    bool is_focused() const override { return true; }
    bool is_visible() const override { return true; }
    Size inner_size() const override { return {1280, 800}; }
    Size outer_size() const override { return {1280, 800}; }
    Position outer_position() const override { return {}; }
    double scale_factor() const override { return 1.0; }
    // What the dialogs answer.
    std::vector<std::string> open_answer{"/pictures/a.png"};
    std::optional<std::string> save_answer;
    // The options are kept in last_open for the test to inspect. done runs before open_dialog
    // returns.
    void open_dialog(const OpenDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
        last_open = o;
        done(open_answer);
    }
    void save_dialog(const OpenDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
        done(save_answer);
    }
    void message_dialog(const MessageDialogOptions&, std::function<void()> done) override { done(); }
    // What the desktop names as the user's folders.
    std::optional<std::string> home_folder{"/home/me"}, pictures_folder;
    std::optional<std::string> user_folder(UserFolder which) const override {
        // Every folder other than Home answers with pictures_folder, which starts out empty.
        return which == UserFolder::Home ? home_folder : pictures_folder;
    }

    // Waits for one piece of dispatched work and runs it.
    void pump_one() {
        std::unique_lock lock(mu);
        // A failed ASSERT here leaves only pump_one. A missing dispatch therefore fails the test
        // after 10 seconds instead of hanging it.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); }));
        auto fn = std::move(queue.front());
        queue.pop_front();
        // The lock is released before the work runs, so work that itself calls dispatch does not
        // block on the non-recursive mu.
        lock.unlock();
        fn();
    }

    std::vector<std::string> scripts, calls;
    // title() reports this text until set_title replaces it.
    std::string title_ = "KAVO-无损放大工具";
    OpenDialogOptions last_open;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
};

}  // namespace kavo::shell
