// Runs one command through the real dispatcher, as if the program lived in
// the folder given with --root, and prints one line of JSON:
//   {"ok":VALUE} or {"err":"message"}
// Exit code 0 either way, 2 for bad usage. Log records go to the log folder.
// SIGINT, SIGTERM or SIGHUP stop a running engine and clean up, and then end
// the program as the signal would have, without a line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "base/json.h"
#include "base/log.h"
#include "engine/process_state.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "kavo-cmd: %s\nusage: kavo-cmd --root DIR COMMAND [JSON-ARGS]\n", why);
    return 2;
}

// The engine runs in its own folder, where a relative path of a run would
// name another file than the one this program reads and writes for it. On a
// command line such a path means the working folder's: made absolute here,
// in either form a run's request takes. False when the working folder cannot
// be told.
bool resolve_run_paths(kavo::json::Value& args) {
    using kavo::json::Value;
    if (!args.is_object()) return true;
    for (auto& [key, req] : args.as_object()) {
        if (key != "req") continue;
        std::vector<Value*> paths;
        if (req.is_object()) {
            for (auto& [field, value] : req.as_object())
                if (field == "inputPath" || field == "outputPath") paths.push_back(&value);
        } else if (req.is_array()) {
            for (size_t i : {4, 5})  // inputPath, outputPath
                if (i < req.as_array().size()) paths.push_back(&req.as_array()[i]);
        }
        for (Value* v : paths) {
            if (!v->is_string() || v->as_string().empty()) continue;
            if (std::filesystem::path(v->as_string()).is_absolute()) continue;
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::absolute(v->as_string(), ec);
            if (ec) return false;
            *v = Value(p.string());
        }
    }
    return true;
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
    if (name == "engine_run" && !resolve_run_paths(payload.args)) return usage("cannot resolve the working folder");

    PathEnv env = platform::system_path_env();
    env.exe = root / "kavo";
    env.exe_error.clear();
    env.resource_dir = root;

    static engine::ProcessState state;
    static platform::WritesInFlight writes;
    static commands::Services services{env, &state, nullptr, &writes};
    // Ctrl+C reaches this process but not the engine, which runs in a
    // process group of its own: stopped here as the window's close stops it,
    // the run's files removed and a save's temporary dealt with, this
    // process then ends as the signal would have ended it. Set up before
    // any thread starts.
    static std::atomic<bool> stopping{false};
    platform::end_on_stop_signal([] {
        stopping = true;
        commands::shut_down(services, std::chrono::steady_clock::now() + commands::kExitGrace);
    });
    log::init({startup_log_dir(env, platform::temp_dir()), false});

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
    const std::string line = future.get();
    // A command cut short by a stop signal has no answer to give: the
    // signal's thread ends the process once everything is cleaned up.
    while (stopping) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // Leave without running static destructors under a still-running task.
    std::_Exit(0);
}
