// Runs one command through the real dispatcher, as if the program lived in
// the folder given with --root, and prints one line of JSON:
//   {"ok":VALUE} or {"err":"message"}
// Exit code 0 either way, 2 for bad usage. Log records go to the log folder.
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "commands/dispatch.h"
#include "core/json.h"
#include "core/log.h"
#include "engine/process_state.h"
#include "platform/platform.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "kavo-cmd: %s\nusage: kavo-cmd --root DIR COMMAND [JSON-ARGS]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavo;
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "--root") != 0) return usage("wrong arguments");
    std::error_code ec;
    fs::path root = fs::absolute(argv[2], ec);
    if (ec) return usage("cannot resolve the root folder");
    std::string name = argv[3];

    commands::Payload payload;
    if (argc == 5) {
        auto v = json::parse(argv[4]);
        if (!v) return usage(("JSON-ARGS: " + v.error()).c_str());
        // The channel hands commands one occurrence per key, the last one.
        payload.args = json::canonical(std::move(*v));
    } else {
        payload.args = json::Value(json::Object{});
    }

    PathEnv env = platform::system_path_env();
    env.exe = root / "kavo";
    env.exe_error.clear();
    env.resource_dir = root;
    log::init({startup_log_dir(env, platform::temp_dir()), false});

    static engine::ProcessState state;
    static commands::Services services{env, &state, nullptr};

    std::promise<std::string> answer;
    auto future = answer.get_future();
    commands::Responder responder{
        [&answer](std::string v) { answer.set_value(commands::resolve_envelope(v)); },
        [&answer](std::string msg) { answer.set_value(commands::reject_envelope(msg)); },
    };
    if (!commands::dispatch(services, name, std::move(payload), responder)) {
        std::printf("%s\n", commands::reject_envelope(commands::not_found_message(name)).c_str());
        return 0;
    }
    std::printf("%s\n", future.get().c_str());
    std::fflush(stdout);
    // Leave without running static destructors under a still-running task.
    std::_Exit(0);
}
