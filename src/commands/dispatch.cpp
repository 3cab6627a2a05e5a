/*
 * Routes a command name through a fixed table to its handler, runs the handler on a detached
 * thread and turns its Result into exactly one resolve or reject on the responder. A compile-time
 * check ties the table to kCommandNames. Args reads keys from the payload and wraps reader
 * failures in the channel's argument error text. The envelope helpers build the JSON that callers
 * receive.
 */
#include "commands/dispatch.h"

#include <thread>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "core/record.h"
#include "engine/process_state.h"
#include "platform/file.h"

namespace kavo::commands {

namespace {

using Handler = Reply (*)(const Services&, const Args&);

struct Entry {
    std::string_view name;
    Handler handler;
};

// Entries must sit in the same order as kCommandNames, not just hold the same names, because the
// check below compares them position by position.
constexpr Entry kTable[] = {
    {"get_app_paths", get_app_paths},
    {"config_get", config_get},
    {"config_set", config_set},
    {"image_probe", image_probe},
    {"save_result", save_result},
    {"clipboard_save_image", clipboard_save_image},
    {"clear_cache", clear_cache},
    {"open_in_explorer", open_in_explorer},
    {"path_exists", path_exists},
    {"engine_list", engine_list},
    {"engine_list_models", engine_list_models},
    {"engine_list_gpus", engine_list_gpus},
    {"engine_run", engine_run},
    {"engine_cancel", engine_cancel},
    {"system_self_check", system_self_check},
};
// The page's contract is written from the names, so a command the table
// answers under another name would pass that check and still be unknown.
constexpr bool table_answers_the_names() {
    if (std::size(kTable) != kCommandNames.size()) return false;
    for (std::size_t i = 0; i < kCommandNames.size(); ++i)
        if (kTable[i].name != kCommandNames[i]) return false;
    return true;
}
static_assert(table_answers_the_names());

}  // namespace

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

// The thread is detached and never joined, so the task may only hold what outlives it.
void spawn_task(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

void shut_down(const Services& services, std::chrono::steady_clock::time_point deadline) {
    // The runs first: stopping them takes moments, the saves may need the
    // rest of the time.
    if (services.process_state) services.process_state->shut_down(deadline);
    if (services.writes) services.writes->close(deadline);
}

bool dispatch(const Services& services, std::string_view name, Payload payload, Responder responder) {
    const Entry* entry = nullptr;
    // The whole table is scanned, but the names are distinct because they equal kCommandNames, so
    // at most one entry matches.
    for (const auto& e : kTable)
        if (e.name == name) entry = &e;
    if (!entry) return false;
    // services is captured by reference and must outlive every task. entry points into the static
    // table. payload and responder move into the task, which owns them for as long as Args refers
    // to the payload.
    spawn_task([&services, entry, payload = std::move(payload), responder = std::move(responder)] {
        Args args(entry->name, payload);
        Reply r = entry->handler(services, args);
        if (r)
            responder.resolve(std::move(*r));
        else
            responder.reject(r.error());
    });
    return true;
}

std::string Args::wrap(std::string_view key, std::string_view cause) const {
    // For example, key req, command engine_run and cause bad give "invalid args `req` for command
    // `engine_run`: bad".
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

Result<const json::Value*> Args::get(std::string_view key) const {
    // A bytes payload fails every key before any lookup, since no command accepts raw bytes.
    if (payload_.raw_bytes)
        return err(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
    const json::Value* v = payload_.args.find(key);
    if (!v) return err(wrap(key, fmt::format("command {} missing required key {}", command_, key)));
    return v;
}

Result<std::string> Args::string(std::string_view key) const {
    return record<std::string>(key, [](const json::Value& v) { return json::read_string(v); });
}

std::string resolve_envelope(std::string_view compact_json) {
    // compact_json is spliced in as it stands, so it must already be one JSON value; for example,
    // "true" gives {"ok":true}.
    std::string out = "{\"ok\":";
    out += compact_json;
    out += '}';
    return out;
}

std::string reject_envelope(std::string_view message) {
    std::string out = "{\"err\":";
    json::write_string(out, message);
    out += '}';
    return out;
}

}  // namespace kavo::commands
