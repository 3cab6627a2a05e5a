/*
 * Settings commands: config_get returns the stored settings as compact JSON, and config_set checks
 * a settings record from the arguments, writes it and echoes it back.
 */
#include "core/config.h"

#include "commands/handlers.h"

namespace kavo::commands {

Reply config_get(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    return config_to_json(load_config(paths->configFile));
}

Reply config_set(const Services& s, const Args& a) {
    auto config = a.record<AppConfig>("config", read_app_config);
    if (!config) return err(config.error());
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    // The reply is built from the request rather than read back from the file.
    if (auto st = write_config(paths->configFile, *config); !st) return err(st.error());
    return config_to_json(*config);
}

}  // namespace kavo::commands
