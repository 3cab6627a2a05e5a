#pragma once
// The platform backend under the shell: one window with an embedded browser.
// Everything above this interface is platform-free; each platform has its
// implementation in a folder of its own (gtk/ now).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace kavo::shell {

struct Size {
    int width = 0, height = 0;
};
struct Position {
    int x = 0, y = 0;
};

enum class DragKind { Enter, Over, Drop, Leave };

// Folders of the user's own that the page may propose for files it writes.
enum class UserFolder { Home, Pictures };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct OpenDialogOptions {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<FileFilter> filters;
};
struct MessageDialogOptions {
    std::string title;
    std::string message;
    std::string kind;  // "info", "warning" or "error"
};

// What the window reports upwards. All called on the UI thread.
struct WindowEvents {
    // A message on the command channel, the origin of the page that sent it,
    // and the means to answer it (exactly once, on the UI thread).
    std::function<void(std::string text, std::string origin, std::function<void(std::string)> reply)> on_message;
    std::function<void(Size)> on_resized;
    std::function<void(DragKind, const std::vector<std::string>& paths, Position)> on_drag;
    std::function<void()> on_destroyed;
    // A new document was committed in the window: the page starts afresh.
    std::function<void()> on_page_load;
};

class Backend {
public:
    virtual ~Backend() = default;

    // A JavaScript function expression that sends one text on the command
    // channel and returns a promise of the reply text.
    virtual std::string channel_post_js() const = 0;

    // Builds the window (hidden until its page starts loading), its browser
    // data kept in `data_dir`; `init_script` runs first in every page load.
    virtual Status create_window(const AppContext& ctx, const WindowConfig& cfg, const std::filesystem::path& data_dir,
                                 const std::string& init_script, WindowEvents events) = 0;
    virtual void destroy_window() = 0;
    virtual void eval_script(const std::string& js) = 0;
    // Runs `fn` on the UI thread; callable from any thread.
    virtual void dispatch(std::function<void()> fn) = 0;
    // Runs the event loop; `on_ready` runs once when it has started.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;

    // The window.
    virtual void close() = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void start_dragging() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_visible() const = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual Position outer_position() const = 0;
    virtual double scale_factor() const = 0;

    // Dialogs; the callback runs on the UI thread.
    virtual void open_dialog(const OpenDialogOptions& opts, std::function<void(std::vector<std::string>)> done) = 0;
    virtual void save_dialog(const OpenDialogOptions& opts, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void message_dialog(const MessageDialogOptions& opts, std::function<void()> done) = 0;

    // The folder as the desktop names it, or nothing when it names none (or
    // names one that is not there).
    virtual std::optional<std::string> user_folder(UserFolder which) const = 0;
};

}  // namespace kavo::shell
