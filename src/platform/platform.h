#pragma once
// Platform seams used by the core. One implementation file per platform
// (platform/posix/ now); nothing here includes a GUI toolkit.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/path_env.h"

namespace kavo::platform {

namespace fs = std::filesystem;

// Joins path components in AppPaths.sep and engine command lines.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparator = "\\";
inline constexpr std::string_view kExeSuffix = ".exe";
#else
inline constexpr std::string_view kPathSeparator = "/";
inline constexpr std::string_view kExeSuffix = "";
#endif

// The running executable and the per-user folders named after the
// application identifier.
PathEnv system_path_env();

// The system temporary folder.
fs::path temp_dir();

// A new folder inside `parent` that only the current user can enter, named
// `prefix` followed by a random suffix. The system's error text on failure.
Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix);

// Moves `from` over `to`, replacing it. The system's error text on failure.
Status replace_file(const fs::path& from, const fs::path& to);

// Shows a file selected in its folder, or opens a folder (or whatever the
// path names) in the desktop's file manager, without waiting for it. A
// relative path counts from the working folder; an empty one is refused.
Status open_in_file_manager(const fs::path& path, bool is_file);

}  // namespace kavo::platform
