#include "app/app.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "core/config.h"
#include "base/log.h"
#include "base/oserror.h"
#include "engine/process_state.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace kavo::app {

Status setup_app(const PathEnv& env, const CreateWindows& create_windows) {
    auto paths = resolve_app_paths(env);
    if (!paths) return err(paths.error());
    for (const fs::path* dir : {&paths->configDir, &paths->cacheDir, &paths->logsDir, &paths->webviewDir}) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec) return err(os_error_text(ec));
    }
    if (create_windows) {
        if (auto st = create_windows(*paths); !st) return st;
    }
    AppConfig config = load_config(paths->configFile);
    return write_config(paths->configFile, config);
}

std::string setup_failure_message(const std::string& hook_message) {
    return fmt::format("Failed to setup app: {}", fmt::format("error encountered during setup hook: {}", hook_message));
}

std::string context_thread_failure_message(const std::string& system_error) {
    return fmt::format("unable to create thread with 8MiB stack: {}", system_error);
}

namespace {

// The one engine-run state; lives until the process ends.
engine::ProcessState& process_state() {
    static engine::ProcessState state;
    return state;
}

// The saves under way; lives until the process ends.
platform::WritesInFlight& writes_in_flight() {
    static platform::WritesInFlight writes;
    return writes;
}

}  // namespace

void on_main_window_closed() {
    // The process ends right after this returns and nothing else is torn
    // down, but an engine still running would outlive us and keep the GPU
    // busy, and the files of a run or a save under way would stay behind:
    // stop the runs, let them clean up, and give the saves a moment.
    commands::Services ending;
    ending.process_state = &process_state();
    ending.writes = &writes_in_flight();
    commands::shut_down(ending, std::chrono::steady_clock::now() + commands::kExitGrace);
}

int run(Shell& shell) {
    // The shell's builder (and its fresh channel key) exists with `shell`.
    shell.register_dialogs();
    PathEnv env = platform::system_path_env();
    log::init({startup_log_dir(env, platform::temp_dir()), true});
    static commands::Services services{env, &process_state(), shell.clipboard(), &writes_in_flight()};
    shell.install(services, [&shell] {
        return setup_app(services.env, [&shell](const AppPaths& paths) { return shell.create_windows(paths); });
    });
    constexpr size_t kContextStack = 8 * 1024 * 1024;
    if (auto st = platform::run_on_thread_with_stack(kContextStack, [&shell] { shell.build_context(); }); !st) {
        std::string msg = context_thread_failure_message(st.error());
        log::error(log::target::app, "{}", msg);
        std::fprintf(stderr, "%s\n", msg.c_str());
        return 1;
    }
    return shell.run();
}

}  // namespace kavo::app
