// The capability table of the window `main`.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/capability.h"

namespace kavo::shell {
namespace {

// "plugin:" is 7 characters, so the text between it and '|' is the module. The expected per-module
// counts add up to exactly 100, matching the size of the list.
TEST(Capability, HundredDistinctHostCommandsInNineModulesAndTwoPlugins) {
    auto cmds = allowed_host_commands();
    EXPECT_EQ(cmds.size(), 100u);
    std::set<std::string_view> unique(cmds.begin(), cmds.end());
    EXPECT_EQ(unique.size(), cmds.size());
    std::map<std::string, int> per_module;
    for (auto c : cmds) {
        ASSERT_TRUE(is_host_command(c)) << c;
        per_module[std::string(c.substr(7, c.find('|') - 7))]++;
    }
    const std::map<std::string, int> expected = {{"app", 8},    {"event", 4},     {"image", 5}, {"menu", 22},
                                                 {"path", 8},   {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                 {"window", 33}, {"dialog", 3}};
    EXPECT_EQ(per_module, expected);
}

// The cases allow a command only for a window named exactly "main" that is embedded, with an exact
// command name. Different case, a trailing space, another window, or an unembedded "main" are all
// refused, and so are commands outside the list, such as set_size or fs.
TEST(Capability, Decisions) {
    struct Case {
        std::string_view window;
        bool embedded;
        std::string_view cmd;
        bool allowed;
    };
    const Case cases[] = {
        {"main", true, "plugin:window|close", true},
        {"main", true, "plugin:window|minimize", true},
        {"main", true, "plugin:window|start_dragging", true},
        {"main", true, "plugin:window|toggle_maximize", true},
        {"main", true, "plugin:window|set_title", true},
        {"main", true, "plugin:window|is_maximized", true},
        {"main", true, "plugin:dialog|open", true},
        {"main", true, "plugin:dialog|message", true},
        {"main", true, "plugin:event|listen", true},
        {"main", true, "plugin:window|set_size", false},
        {"main", true, "plugin:window|set_fullscreen", false},
        {"main", true, "plugin:window|maximize", false},
        {"main", true, "plugin:app|app_hide", false},
        {"main", true, "plugin:fs|read_file", false},
        {"main", true, "plugin:window|Close", false},
        {"main", true, "plugin:window|close ", false},
        {"other", true, "plugin:window|close", false},
        {"Main", true, "plugin:window|close", false},
        {"main", false, "plugin:window|close", false},
        {"main", false, "plugin:event|listen", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_command_allowed(c.window, c.embedded, c.cmd), c.allowed)
            << c.window << " " << c.embedded << " " << c.cmd;
}

TEST(Capability, HostCommandFormAndRefusalText) {
    EXPECT_TRUE(is_host_command("plugin:window|set_size"));
    EXPECT_FALSE(is_host_command("get_app_paths"));
    // A module name with no "|command" after it is not a host command.
    EXPECT_FALSE(is_host_command("plugin:window"));
    // The refusal text drops "plugin:" and turns '|' into '.'.
    EXPECT_EQ(not_allowed_message("plugin:window|set_size"), "window.set_size not allowed");
}

}  // namespace
}  // namespace kavo::shell
