// Writes the names the page must spell as the back end does, taken from the
// back end's own tables, to one JSON file:
//   {"productName": …, "commands": […], "events": […], "hostCommands": […]}
// The page keeps its own copies of them (it cannot include a C++ header), and
// its contract test compares those copies with this file.
#include <cstdio>
#include <fstream>
#include <span>
#include <string_view>

#include "base/identity.h"
#include "base/json.h"
#include "commands/dispatch.h"
#include "shell/capability.h"
#include "shell/host.h"

namespace {

kavo::json::Value names(std::span<const std::string_view> list) {
    kavo::json::Array out;
    for (std::string_view name : list) out.emplace_back(name);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavo;
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-contract OUT.json\n");
        return 2;
    }
    const json::Value contract(json::Object{
        {"productName", json::Value(identity::kProductName)},
        {"commands", names(commands::kCommandNames)},
        {"events", names(shell::event::all)},
        {"hostCommands", names(shell::allowed_host_commands())},
    });
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << json::to_pretty(contract) << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "write-contract: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
