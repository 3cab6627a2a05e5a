// The installation self-check command.
#include "commands/handlers.h"
#include "core/paths.h"
#include "engine/selfcheck.h"

namespace kavo::commands {

Reply system_self_check(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    // The layout is resolved afresh from the environment on each call, and only its engines folder
    // is checked.
    return json::to_compact(engine::to_json(engine::system_self_check(paths->engines)));
}

}  // namespace kavo::commands
