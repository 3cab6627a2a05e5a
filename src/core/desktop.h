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

// True when `p` names `folder` itself or anything below it. Both are made
// absolute and their links resolved first, so neither a ".." segment nor a
// link into the folder hides where a path really lies.
bool is_inside(const std::filesystem::path& p, const std::filesystem::path& folder);

bool path_exists(const std::filesystem::path& p);
bool is_existing_file(const std::filesystem::path& p);

}  // namespace kavo
