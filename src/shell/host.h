#pragma once
// The platform-free part of the shell: the command channel (key, origin and
// capability checks, the fifteen commands, the host commands), the page's
// events, and start-up as app::run drives it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "commands/dispatch.h"
#include "base/json.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/ipc.h"

namespace kavo::shell {

// Events the shell sends to the page.
namespace event {
inline constexpr std::string_view resized = "kavo://resize";
inline constexpr std::string_view drag_enter = "kavo://drag-enter";
inline constexpr std::string_view drag_over = "kavo://drag-over";
inline constexpr std::string_view drag_drop = "kavo://drag-drop";
inline constexpr std::string_view drag_leave = "kavo://drag-leave";
// The page's copy of these names is held to this list (tools/write-contract.cpp).
inline constexpr std::string_view all[] = {resized, drag_enter, drag_over, drag_drop, drag_leave};
}  // namespace event

inline constexpr std::string_view kForeignOriginMessage = "IPC call from a foreign origin refused";

class Host {
public:
    // `reply` gets the answer envelope (ipc.h) on the UI thread.
    using Reply = std::function<void(std::string)>;

    Host(Backend& backend, InvokeKey key, std::string page_origin, std::string window_label);

    void set_services(const commands::Services* services) { services_ = services; }

    // The script that runs first in every page load: the channel object with
    // the key, the only thing the shell puts on the page's global object.
    std::string init_script(std::string_view post_function_js) const;

    // One message from the page. Runs on the UI thread.
    void handle_message(std::string_view text, std::string_view origin, Reply reply);

    // Sends an event to the page's listeners of `name`.
    void emit(std::string_view name, const json::Value& payload);
    // The page's listener `handler` of `name`, under the id it returns.
    uint64_t listen(std::string name, int64_t handler);
    // Forgets the listener of `name` with that id; nothing when there is none.
    void unlisten(std::string_view name, uint64_t id);

    // The events of the main window, wired to the page.
    WindowEvents window_events(std::function<void()> on_destroyed);

private:
    using Done = std::function<void(Result<json::Value>)>;
    void host_command(const std::string& cmd, const commands::Payload& payload, Done done);

    Backend& backend_;
    InvokeKey key_;
    std::string page_origin_;
    std::string label_;
    const commands::Services* services_ = nullptr;
    struct Listener {
        uint64_t id;
        int64_t handler;
    };
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    uint64_t next_listener_id_ = 1;
};

// app::Shell over a platform backend.
class ShellApp : public app::Shell {
public:
    explicit ShellApp(std::unique_ptr<Backend> backend, std::unique_ptr<commands::ClipboardSource> clipboard = nullptr);

    void register_dialogs() override {}
    commands::ClipboardSource* clipboard() override { return clipboard_.get(); }
    void install(const commands::Services& services, std::function<Status()> setup_hook) override;
    void build_context() override;
    Status create_windows(const AppPaths& paths) override;
    int run() override;

    Backend& backend() { return *backend_; }
    void set_clipboard(std::unique_ptr<commands::ClipboardSource> c) { clipboard_ = std::move(c); }

private:
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<commands::ClipboardSource> clipboard_;
    std::function<Status()> setup_hook_;
    AppContext context_;
    std::unique_ptr<Host> host_;
    InvokeKey key_;
    const commands::Services* services_ = nullptr;
    int exit_code_ = 0;
};

}  // namespace kavo::shell
