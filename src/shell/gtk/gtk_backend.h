#pragma once
// The GTK 3 + WebKitGTK backend and the GTK clipboard.
#include <memory>

#include "commands/dispatch.h"
#include "shell/backend.h"

namespace kavo::shell {

std::unique_ptr<Backend> make_gtk_backend();

// Reads the clipboard on the UI thread of `backend`; the calling task waits.
std::unique_ptr<commands::ClipboardSource> make_gtk_clipboard(Backend& backend);

}  // namespace kavo::shell
