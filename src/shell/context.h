#pragma once
// The fixed description of the program handed to the shell once at start-up:
// identity, the one window, the page's address and the window icon.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.h"

namespace kavo::shell {

inline constexpr std::string_view kProductName = identity::kProductName;
inline constexpr std::string_view kVersion = identity::kVersion;
inline constexpr std::string_view kIdentifier = identity::kIdentifier;
inline constexpr std::string_view kDescription = identity::kDescription;

// The page's own origin, and the development server's.
inline constexpr std::string_view kPageScheme = "kavo";
inline constexpr std::string_view kPageOrigin = "kavo://localhost";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

struct WindowConfig {
    std::string label;
    bool create = false;  // built by the setup hook, not by the shell
    std::string url;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool center = true;
    bool decorations = true;
    bool drag_drop = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool zoom_hotkeys = true;
};

struct Icon {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // row by row
};

struct AppContext {
    std::string product_name, version, identifier, description;
    std::vector<WindowConfig> windows;
    std::string page_origin;  // the only origin allowed to call
    Icon icon;
};

// Whether this build loads the page from the development server.
bool dev_server_build();

AppContext build_app_context();

// The 32 × 32 window icon, drawn in code.
Icon window_icon();

}  // namespace kavo::shell
