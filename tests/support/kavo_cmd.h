#pragma once
// Driving kavo-cmd from the integration tests: a scratch program root with
// per-user folders of its own, so no test touches the real home, and the
// lines kavo-cmd prints.
#include <string>
#include <vector>

#include "base/json.h"
#include "support/test_support.h"

namespace kavo::test {

struct CmdRoot {
    TempDir dir;
    TempDir user;

    // With `engines` (an empty engines root), the root search stops at `dir`.
    explicit CmdRoot(bool with_engines = true) {
        if (with_engines) fs::create_directories(dir / "engines");
    }

    RunResult cmd(const std::string& name, const std::string& args = "",
                  const std::vector<std::string>& extra_env = {}) const {
        std::vector<std::string> argv{KAVO_CMD_PATH, "--root", dir.path().string(), name};
        if (!args.empty()) argv.push_back(args);
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (user / "config").string(),
                                     "XDG_CACHE_HOME=" + (user / "cache").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return run_program(argv, env);
    }
};

// The line kavo-cmd prints for an answer and for a rejection.
inline std::string ok_line(const std::string& value_json) { return "{\"ok\":" + value_json + "}\n"; }
inline std::string err_line(const std::string& message) {
    std::string out = "{\"err\":";
    json::write_string(out, message);
    return out + "}\n";
}

// A text as a JSON string, for building argument objects.
inline std::string js(const std::string& s) { return json::to_compact(json::Value(s)); }

}  // namespace kavo::test
