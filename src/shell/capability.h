#pragma once
// Which host commands the page may call. One table, bound to the window
// `main` and to the embedded page; the program's own commands never pass
// through it.
#include <span>
#include <string>
#include <string_view>

namespace kavo::shell {

inline constexpr std::string_view kMainWindow = "main";

// Every allowed host command, "plugin:<module>|<command>".
std::span<const std::string_view> allowed_host_commands();

// True for a name of the host command form ("plugin:…|…").
bool is_host_command(std::string_view name);

// True when `command` may be called from `window` by a page of our own.
bool host_command_allowed(std::string_view window, bool from_embedded_page, std::string_view command);

// The rejection a refused host command gets.
std::string not_allowed_message(std::string_view command);

}  // namespace kavo::shell
