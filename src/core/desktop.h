#pragma once
// Small desktop services behind three commands: emptying the cache folder,
// showing a path in the file manager, and asking whether a path exists.
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "base/result.h"

namespace kavo {

// Empties `paths.cacheDir` and creates it again. Folders of the layout that
// lie inside it (the per-user log and browser-data folders) are spared.
Status clear_cache(const AppPaths& paths);

// Windows Explorer's argument: "/select,<path>" for an existing file so the
// file is shown selected, else the path itself.
std::string explorer_argument(const std::string& path, bool is_file);

// True when the existing folder `dir` is `folder` itself or lies below it.
// Folders are compared by identity (device and inode) up the real path of
// `dir`, so neither a ".." segment, a link nor a second mount of `folder`
// hides where `dir` really lies. A folder that cannot be looked at is not
// inside.
bool is_inside(const std::filesystem::path& dir, const std::filesystem::path& folder);

bool path_exists(const std::filesystem::path& p);
bool is_existing_file(const std::filesystem::path& p);

}  // namespace kavo
