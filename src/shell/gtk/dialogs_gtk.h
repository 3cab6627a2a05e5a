#pragma once
// The native dialogs over the window: file choosers and message boxes. Each
// is modal to `parent` and answers once, on the UI thread.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace kavo::shell {

// The chosen files or folders; none when the user cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& opts,
                      std::function<void(std::vector<std::string>)> done);

// The chosen file name (an existing file replaced only once the user
// confirmed it); nothing when the user cancelled.
void show_save_dialog(GtkWindow* parent, const OpenDialogOptions& opts,
                      std::function<void(std::optional<std::string>)> done);

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& opts, std::function<void()> done);

}  // namespace kavo::shell
