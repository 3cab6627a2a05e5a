#pragma once
// The command surface: fifteen named commands with JSON arguments, each run as
// its own task, answering once with a compact JSON value or a message.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/paths.h"
#include "base/result.h"

namespace kavo::engine {
class ProcessState;
}
namespace kavo::platform {
class WritesInFlight;
}

namespace kavo::commands {

// How a request is answered: exactly one of the two is called, once.
struct Responder {
    std::function<void(std::string json)> resolve;
    std::function<void(std::string message)> reject;
};

// The arguments as the channel delivered them: a JSON value (already reduced
// to one occurrence per key), or raw bytes, which no command accepts.
struct Payload {
    json::Value args;
    bool raw_bytes = false;
};

// The clipboard is reached through the shell that owns it; without a window
// there is none.
class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        std::string rgba;  // at least width * height * 4 bytes
    };
    // The image on the clipboard, or the description of why there is none.
    virtual Result<Image> read_image() = 0;
};

// What handlers need besides their arguments. Created once at start-up.
struct Services {
    PathEnv env;
    engine::ProcessState* process_state = nullptr;
    ClipboardSource* clipboard = nullptr;
    // The files being written under temporary names (saves, clipboard
    // pictures), for the program's end.
    platform::WritesInFlight* writes = nullptr;
};

// How long the program's end waits for the engine runs to clean up and for
// the saves under way to finish.
inline constexpr std::chrono::seconds kExitGrace{5};

// The program is ending (its window closed, or a signal asked it to stop):
// stops the engine runs, each removing what it wrote, and lets the saves
// under way finish, waiting for all of it until `deadline`. A save not done
// by then loses its temporary; the file it was to replace stays as it was.
void shut_down(const Services& services, std::chrono::steady_clock::time_point deadline);

inline constexpr std::array<std::string_view, 15> kCommandNames = {
    "get_app_paths",   "config_get",       "config_set",       "image_probe",          "save_result",
    "clipboard_save_image", "clear_cache", "open_in_explorer", "path_exists",          "engine_list",
    "engine_list_models", "engine_list_gpus", "engine_run",    "engine_cancel",        "system_self_check",
};

std::string not_found_message(std::string_view name);

// The reply envelope callers of a command receive: {"ok":<json>} or
// {"err":"…"}. The page's client and kavo-cmd's output both use it.
std::string resolve_envelope(std::string_view compact_json);
std::string reject_envelope(std::string_view message);

// Starts the named command's handler as its own task and returns true, or
// returns false (leaving the responder untouched) for an unknown name.
bool dispatch(const Services& services, std::string_view name, Payload payload, Responder responder);

// Runs a handler body on a new task. Tests and kavo-cmd wait on the responder.
void spawn_task(std::function<void()> fn);

// Reading named arguments, with the channel's error texts.
class Args {
public:
    Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

    // The value under `key`, or the missing-key / bytes-payload message.
    Result<const json::Value*> get(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    // Reads `key` with a record reader; its failure text is wrapped in the
    // argument error.
    template <typename T, typename F>
    Result<T> record(std::string_view key, F reader) const {
        auto v = get(key);
        if (!v) return err(v.error());
        Result<T> r = reader(**v);
        if (!r) return err(wrap(key, r.error()));
        return r;
    }
    std::string wrap(std::string_view key, std::string_view cause) const;

private:
    std::string_view command_;
    const Payload& payload_;
};

}  // namespace kavo::commands
