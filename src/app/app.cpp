#include "app/app.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "core/config.h"
#include "core/log.h"
#include "core/oserror.h"
#include "engine/process_state.h"
#include "platform/platform.h"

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

int run() {
    PathEnv env = platform::system_path_env();
    log::init({startup_log_dir(env, platform::temp_dir()), true});
    // Lives until the process ends; never torn down.
    static engine::ProcessState process_state;
    static commands::Services services{env, &process_state, nullptr};
    if (auto st = setup_app(services.env, nullptr); !st) {
        std::fprintf(stderr, "%s\n", setup_failure_message(st.error()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace kavo::app
