/*
 * Decides which host commands the page may call, by exact membership in one fixed table of
 * "plugin:<module>|<command>" names. is_host_command recognises only the shape of a name.
 * host_command_allowed then requires the window to be kMainWindow and the caller to be the
 * embedded page before it searches the table. not_allowed_message builds the rejection text for a
 * command that fails. The table is constexpr, so allowed_host_commands can hand out a view of it
 * without copying anything.
 */
#include "shell/capability.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kavo::shell {
namespace {

// The read-only default sets of the nine core modules (92 commands), the
// title bar's window commands and the dialog service's defaults.
constexpr std::array<std::string_view, 100> kAllowed = {
    // app (8)
    "plugin:app|version", "plugin:app|name", "plugin:app|tauri_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // event (4)
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // image (5)
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // path (8)
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources (1)
    "plugin:resources|close",
    // tray (12)
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_icon_with_as_template",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window, read-only state and the drag region's double click (28)
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top",
    "plugin:window|title", "plugin:window|theme", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
    // the page's own title bar (5)
    "plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
    "plugin:window|toggle_maximize", "plugin:window|set_title",
    // dialogs (3)
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole run.
std::span<const std::string_view> allowed_host_commands() { return kAllowed; }

// This checks shape, not membership: "plugin:|" and "plugin:x|y|z" both pass, while
// "plugin:window" and "window|close" do not.
bool is_host_command(std::string_view name) {
    return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

// Both bindings are checked before the table is searched, so a listed command is still refused
// from another window or from a page not our own. The match is a linear scan for an exact,
// case-sensitive name.
bool host_command_allowed(std::string_view window, bool from_embedded_page, std::string_view command) {
    if (window != kMainWindow || !from_embedded_page) return false;
    return std::find(kAllowed.begin(), kAllowed.end(), command) != kAllowed.end();
}

std::string not_allowed_message(std::string_view command) {
    // "plugin:window|set_size" → "window.set_size not allowed"
    std::string_view rest = command;
    // Seven is the length of "plugin:". A name without that prefix is kept whole: "foo|bar" gives
    // "foo.bar not allowed".
    if (rest.starts_with("plugin:")) rest.remove_prefix(7);
    std::string text(rest);
    // Only the first bar becomes a dot: "plugin:a|b|c" gives "a.b|c not allowed". A name without a
    // bar is used as it stands.
    if (auto bar = text.find('|'); bar != std::string::npos) text[bar] = '.';
    return fmt::format("{} not allowed", text);
}

}  // namespace kavo::shell
