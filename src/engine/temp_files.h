#pragma once
// The files a run writes beside its output for the engine to read or write:
// always new files of the run's own, never a file that was there.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace kavo::engine {

namespace fs = std::filesystem;

// The stem such files are named after: the output's file name without its
// last extension; "tmp" when there is no file name or the stem is not valid
// UTF-8.
std::string temp_stem(const fs::path& output);

// Creates `preferred` when that name is free and short enough, else
// ".kavo-XXXXXX<suffix>" in the same folder, short enough for any folder.
// O_EXCL never opens what is already there, a link planted at the name
// included, so nothing of the user's is written over.
Result<platform::NewFile> create_run_file(const fs::path& preferred, std::string_view suffix);

}  // namespace kavo::engine
