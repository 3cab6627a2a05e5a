#pragma once
// Start-up: the log folder, logging, the shared engine-run state, and the
// one-time setup of folders and settings.
#include <functional>

#include "core/paths.h"
#include "base/result.h"

namespace kavo::commands {
struct Services;
class ClipboardSource;
}  // namespace kavo::commands

namespace kavo::app {

// Called by the setup hook once the folders exist and before the settings are
// read, to build the windows (the window program passes one; kavo-cmd none).
using CreateWindows = std::function<Status(const AppPaths&)>;

// Resolves the layout, creates the configuration, cache, log and browser-data
// folders, builds the windows, then loads and rewrites config.json.
Status setup_app(const PathEnv& env, const CreateWindows& create_windows);

// "Failed to setup app: error encountered during setup hook: <message>"
std::string setup_failure_message(const std::string& hook_message);

// The desktop shell as start-up sees it. The window program passes its
// platform shell; nothing here knows a GUI toolkit.
class Shell {
public:
    virtual ~Shell() = default;
    // The native file, folder and message dialogs.
    virtual void register_dialogs() = 0;
    // The clipboard the window owns (for the clipboard command).
    virtual commands::ClipboardSource* clipboard() = 0;
    // Installs the command dispatcher and the setup hook (run once when the
    // event loop is ready; a failure ends start-up).
    virtual void install(const commands::Services& services, std::function<Status()> setup_hook) = 0;
    // Builds the application context; runs on a thread of its own.
    virtual void build_context() = 0;
    // Builds every window whose creation is left to the setup hook.
    virtual Status create_windows(const AppPaths& paths) = 0;
    // Builds the application and runs its event loop; the exit code.
    virtual int run() = 0;
};

// "unable to create thread with 8MiB stack: <system error>"
std::string context_thread_failure_message(const std::string& system_error);

// Called as the process ends because the main window closed (or a signal
// asked the program to stop, which closes it). Stops a running engine,
// waits briefly until the runs have removed their files and the saves under
// way have finished, and removes what a save left unfinished.
void on_main_window_closed();

// The program's entry; returns the process exit code.
int run(Shell& shell);

}  // namespace kavo::app
