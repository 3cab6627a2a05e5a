#pragma once
// The portable directory layout: the program root is the folder holding
// `engines`, found from the executable's location; settings, cache, log and
// browser data live under it, each falling back to a per-user folder when its
// portable place cannot be created.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/path_env.h"

namespace kavo {

namespace fs = std::filesystem;

struct AppPaths {
    fs::path root;
    fs::path engines;
    fs::path assets;
    fs::path configDir;
    fs::path configFile;
    fs::path cacheDir;
    fs::path logsDir;
    fs::path webviewDir;
    std::string sep;
};

// Strips the Windows long-path prefixes \\?\ and \\?\UNC\ (pure text).
fs::path simplify_path(const fs::path& p);
std::string simplify_path_text(std::string_view text);

fs::path find_program_root(const fs::path& start);

// Creates `preferred` (with parents) or, failing that, `fallback`; answers the
// folder to use. Writes the warning line when it falls back.
fs::path pick_writable_dir(const fs::path& preferred, const fs::path& fallback, std::string_view label);

Result<AppPaths> resolve_app_paths(const PathEnv& env);

// The log folder chosen at start-up, before AppPaths exists.
fs::path startup_log_dir(const PathEnv& env, const fs::path& temp_dir);

// A path as a JSON string; refused when the path is not valid UTF-8.
Result<json::Value> path_to_json(const fs::path& p);
Result<json::Value> to_json(const AppPaths& p);

// Path text for messages and log lines (ill-formed bytes become U+FFFD).
std::string display(const fs::path& p);

inline constexpr std::string_view kInvalidPathJson = "path contains invalid UTF-8 characters";

}  // namespace kavo
