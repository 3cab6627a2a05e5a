#pragma once
// Start-up: the log folder, logging, the shared engine-run state, and the
// one-time setup of folders and settings.
#include <functional>

#include "core/paths.h"
#include "core/result.h"

namespace kavo::app {

// Called by the setup hook once the folders exist and before the settings are
// read, to build the windows (the window program passes one; kavo-cmd none).
using CreateWindows = std::function<Status(const AppPaths&)>;

// Resolves the layout, creates the configuration, cache, log and browser-data
// folders, builds the windows, then loads and rewrites config.json.
Status setup_app(const PathEnv& env, const CreateWindows& create_windows);

// "Failed to setup app: error encountered during setup hook: <message>"
std::string setup_failure_message(const std::string& hook_message);

// The program's entry; returns the process exit code.
int run();

}  // namespace kavo::app
