#pragma once
// Walking the engine packages: the direct sub-folders of the engines root in
// the order the file system lists them.
#include <filesystem>
#include <functional>

namespace kavo::engine {

// Calls `visit` with each sub-folder of `root` (links followed; files and
// entries that cannot be read are skipped) until it answers false. False when
// `root` cannot be listed at all.
bool each_subfolder(const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&)>& visit);

}  // namespace kavo::engine
