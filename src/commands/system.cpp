/*
 * Handlers for four commands: the resolved folder layout as JSON, emptying the cache, showing a
 * path in the file manager, and asking whether a path exists. Each returns an error reply at its
 * first failed step, and those with nothing to report reply the JSON text null.
 */
#include "core/desktop.h"

#include "commands/handlers.h"
#include "platform/platform.h"

namespace kavo::commands {

Reply get_app_paths(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    auto v = to_json(*paths);
    if (!v) return err(v.error());
    return json::to_compact(*v);
}

Reply clear_cache(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    if (auto st = kavo::clear_cache(*paths); !st) return err(st.error());
    return std::string("null");
}

Reply open_in_explorer(const Services&, const Args& a) {
    auto path = a.string("path");
    if (!path) return err(path.error());
    // An existing path that is not a folder is flagged as a file for the platform call; a folder
    // or a missing path is not.
    if (auto st = platform::open_in_file_manager(*path, is_existing_file(*path)); !st)
        return err("无法打开资源管理器: " + st.error());
    return std::string("null");
}

Reply path_exists(const Services&, const Args& a) {
    auto path = a.string("path");
    if (!path) return err(path.error());
    return std::string(kavo::path_exists(*path) ? "true" : "false");
}

}  // namespace kavo::commands
