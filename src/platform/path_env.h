#pragma once
// Where the program runs and which path texts the system refuses. Lives below
// the core so that the platform can answer it without knowing the program's
// folder layout (core/paths.h builds that from it).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/identity.h"

namespace kavo {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = identity::kIdentifier;

// Where the program believes it runs. The real one comes from the platform
// (platform::system_path_env); tests and kavo-cmd place the program anywhere.
struct PathEnv {
    std::optional<fs::path> exe;       // the running executable
    std::string exe_error;             // the system's error text when `exe` is empty
    std::optional<fs::path> resource_dir;
    std::optional<fs::path> user_config_dir;
    std::optional<fs::path> user_cache_dir;
    std::optional<fs::path> user_log_dir;
};

// The system reads a path only up to its first NUL byte, so a path text that
// holds one would silently name another file; such paths are refused.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace kavo
