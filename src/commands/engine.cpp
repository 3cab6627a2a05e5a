// The engine catalogue commands.
#include "commands/handlers.h"
#include "core/paths.h"
#include "engine/catalogue.h"

namespace kavo::commands {

// list_engines returns no Result here, so only path resolution can reject this command.
Reply engine_list(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    return json::to_compact(engine::engines_to_json(engine::list_engines(paths->engines)));
}

Reply engine_list_models(const Services& s, const Args& a) {
    // The engineId argument is checked first, so a missing or non-string id is rejected before
    // paths are resolved.
    auto engine_id = a.string("engineId");
    if (!engine_id) return err(engine_id.error());
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    auto models = engine::list_engine_models(paths->engines, *engine_id);
    if (!models) return err(models.error());
    return json::to_compact(engine::models_to_json(*models));
}

}  // namespace kavo::commands
