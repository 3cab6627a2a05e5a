/*
 * Answers the embedded page's messages and sends it events. A message is first checked for origin,
 * then parsed and key-checked by parse_request. A host command that the capability check allows is
 * looked up in kHostTable and answered at once, or when its dialog closes. Any other command goes
 * to the installed services, whose answers are posted back to the UI thread. Listeners the page
 * registers live in Host and are cleared on every page load. ShellApp owns the backend, the key
 * and the Host, and needs install and build_context before create_windows, then run.
 */
#include "shell/host.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "core/paths.h"
#include "core/record.h"
#include "shell/asset_protocol.h"
#include "shell/capability.h"

namespace kavo::shell {
namespace {

constexpr int64_t kHomeDirectory = 11;
constexpr int64_t kPictureDirectory = 12;
constexpr std::string_view kUnknownPath = "unknown path";

// Sizes and positions reach the page as integer fields, the same shape for the window queries and
// for the resize and drag events.
json::Value size_json(Size s) {
    return json::Value(json::Object{{"width", json::Value(int64_t{s.width})}, {"height", json::Value(int64_t{s.height})}});
}
json::Value position_json(Position p) {
    return json::Value(json::Object{{"x", json::Value(int64_t{p.x})}, {"y", json::Value(int64_t{p.y})}});
}

// A null object, a missing key or a value of another type all read as the empty string, so an
// optional field never fails a command.
std::string opt_string(const json::Value* obj, std::string_view key) {
    if (!obj || !obj->is_object()) return {};
    const json::Value* v = obj->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}
// As with opt_string, anything but a JSON true reads as false.
bool opt_bool(const json::Value* obj, std::string_view key) {
    if (!obj || !obj->is_object()) return false;
    const json::Value* v = obj->find(key);
    return v && v->is_bool() && v->as_bool();
}

// o is null when the page sent no options; every field then keeps its default.
OpenDialogOptions dialog_options(const json::Value* o) {
    OpenDialogOptions opts;
    opts.title = opt_string(o, "title");
    opts.directory = opt_bool(o, "directory");
    opts.multiple = opt_bool(o, "multiple");
    opts.default_path = opt_string(o, "defaultPath");
    if (o && o->is_object()) {
        if (const json::Value* filters = o->find("filters"); filters && filters->is_array()) {
            for (const auto& f : filters->as_array()) {
                FileFilter ff;
                ff.name = opt_string(&f, "name");
                // A filter that is not an object still adds an entry, with an empty name and no
                // extensions; non-string extensions are skipped one by one.
                if (const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr; exts && exts->is_array())
                    for (const auto& e : exts->as_array())
                        if (e.is_string()) ff.extensions.push_back(e.as_string());
                opts.filters.push_back(std::move(ff));
            }
        }
    }
    return opts;
}

// The paths of a drag as the page gets them: text, as the dialogs answer.
// A name that is not UTF-8 cannot be text, and raw bytes in the event's
// script would stop the whole script, so the page would never hear of the
// drop. The list ends before such a name, and `error` says why.
json::Value drag_payload(const std::vector<std::string>& paths, Position pos) {
    json::Array list;
    std::optional<std::string> refused;
    for (const auto& p : paths) {
        auto v = path_to_json(p);
        if (!v) {
            refused = v.error();
            break;
        }
        list.push_back(std::move(*v));
    }
    json::Object o{{"paths", json::Value(std::move(list))}, {"position", position_json(pos)}};
    // error appears only when a name was refused; for example, three paths with the second refused
    // give a one-entry list plus the error.
    if (refused) o.emplace_back("error", json::Value(std::move(*refused)));
    return json::Value(std::move(o));
}

// One host command as its handler sees it. `done` is called exactly once,
// on the UI thread; a dialog's handler calls it when the dialog answers.
struct Call {
    Host& host;
    Backend& backend;
    std::string_view window_label;
    const commands::Args& args;
    const json::Value& raw;  // the arguments as sent, for the optional ones
    // Like every field here, this refers to something owned by host_command and is valid only
    // while host_command runs; handlers that answer later copy it into their callback.
    const std::function<void(Result<json::Value>)>& done;
};

// Window actions answer null once they are under way.
template <void (Backend::*action)()>
void window_action(const Call& c) {
    (c.backend.*action)();
    c.done(json::Value());
}

// Reads a yes/no state of the window from the backend at the moment of the call.
template <bool (Backend::*query)() const>
void window_flag(const Call& c) {
    c.done(json::Value((c.backend.*query)()));
}

// Answers that never change: the window has no frame of its own and is never
// kept on top, it can always be resized, closed and so on, and the program
// has this one window.
template <bool value>
void always(const Call& c) {
    c.done(json::Value(value));
}

template <Size (Backend::*query)() const>
void window_size(const Call& c) {
    c.done(size_json((c.backend.*query)()));
}

// One position for both: without a frame the window's inner and outer
// corners coincide.
void window_position(const Call& c) { c.done(position_json(c.backend.outer_position())); }

void set_title(const Call& c) {
    auto value = c.args.string("value");
    // A missing or non-string value rejects the call and leaves the title unchanged.
    if (!value) return c.done(err(value.error()));
    c.backend.set_title(*value);
    c.done(json::Value());
}

void title(const Call& c) { c.done(json::Value(c.backend.title())); }
void scale_factor(const Call& c) { c.done(json::Value(c.backend.scale_factor())); }
// The list holds only this Host's own label.
void all_windows(const Call& c) { c.done(json::Value(json::Array{json::Value(c.window_label)})); }

void app_version(const Call& c) { c.done(json::Value(std::string(kVersion))); }
void app_name(const Call& c) { c.done(json::Value(std::string(kProductName))); }
void app_identifier(const Call& c) { c.done(json::Value(std::string(kIdentifier))); }

void listen(const Call& c) {
    auto ev = c.args.string("event");
    if (!ev) return c.done(err(ev.error()));
    // The handler number is the page's own; it is stored and sent back with each event so the page
    // can find its callback.
    auto handler = c.args.record<int64_t>("handler", [](const json::Value& v) { return json::read_integer<int64_t>(v); });
    if (!handler) return c.done(err(handler.error()));
    c.done(json::Value(c.host.listen(std::move(*ev), *handler)));
}

void unlisten(const Call& c) {
    auto ev = c.args.string("event");
    if (!ev) return c.done(err(ev.error()));
    auto id = c.args.get("eventId");
    if (!id) return c.done(err(id.error()));
    // An eventId that is not a number gets the same null answer with nothing removed; an unsigned
    // number is used as is, a signed one is converted.
    if ((*id)->is_number()) {
        const json::Number& n = (*id)->as_number();
        c.host.unlisten(*ev, n.kind == json::NumKind::UInt ? n.u : static_cast<uint64_t>(n.i));
    }
    c.done(json::Value());
}

void emit(const Call& c) {
    auto ev = c.args.string("event");
    if (!ev) return c.done(err(ev.error()));
    // The payload may be any JSON and is taken from the raw arguments; when it is absent,
    // listeners get null. emit_to is routed here too, so it reaches the same listeners.
    const json::Value* p = c.raw.find("payload");
    c.host.emit(*ev, p ? *p : json::Value());
    c.done(json::Value());
}

void open_dialog(const Call& c) {
    OpenDialogOptions opts = dialog_options(c.raw.find("options"));
    bool multiple = opts.multiple;
    c.backend.open_dialog(opts, [done = c.done, multiple](std::vector<std::string> paths) {
        // An empty list means the dialog was dismissed, which the page sees as null.
        if (paths.empty()) return done(json::Value());
        // A name that is not UTF-8 cannot reach the page as text.
        json::Array arr;
        for (const auto& p : paths) {
            auto v = path_to_json(p);
            // One bad name rejects the whole answer rather than dropping just that name.
            if (!v) return done(err(v.error()));
            arr.push_back(std::move(*v));
        }
        // The page asked for one file, so it gets a single string, not a one-element array.
        if (!multiple) return done(std::move(arr.front()));
        done(json::Value(std::move(arr)));
    });
}

void save_dialog(const Call& c) {
    OpenDialogOptions opts = dialog_options(c.raw.find("options"));
    c.backend.save_dialog(opts, [done = c.done](std::optional<std::string> path) {
        if (!path) return done(json::Value());
        // path_to_json's result is passed on as is, so a name that is not UTF-8 rejects the call.
        done(path_to_json(*path));
    });
}

void message_dialog(const Call& c) {
    MessageDialogOptions opts;
    auto message = c.args.string("message");
    if (!message) return c.done(err(message.error()));
    opts.message = *message;
    opts.title = opt_string(&c.raw, "title");
    opts.kind = opt_string(&c.raw, "kind");
    // The answer is "Ok" however the dialog was closed.
    c.backend.message_dialog(opts, [done = c.done] { done(json::Value("Ok")); });
}

// The user's own folders, by the path service's numbering of its base
// folders: 11 is the home folder, 12 the pictures folder. The others are
// nothing the page asks for.
void resolve_directory(const Call& c) {
    auto dir = c.args.record<int64_t>("directory", [](const json::Value& v) { return json::read_integer<int64_t>(v); });
    if (!dir) return c.done(err(dir.error()));
    std::optional<std::string> folder;
    if (*dir == kHomeDirectory) folder = c.backend.user_folder(UserFolder::Home);
    else if (*dir == kPictureDirectory) folder = c.backend.user_folder(UserFolder::Pictures);
    // Any other number, or a folder the backend cannot name, gives the unknown-path error.
    if (!folder) return c.done(err(std::string(kUnknownPath)));
    c.done(path_to_json(*folder));
}

using HostHandler = void (*)(const Call&);

// One host command's name and handler; the table is searched in order by exact name.
struct HostEntry {
    std::string_view name;
    HostHandler handler;
};

// The host commands this shell answers: a part of what capability.cpp
// allows. An allowed command missing here is answered as not found.
constexpr HostEntry kHostTable[] = {
    {"plugin:window|close", window_action<&Backend::close>},
    {"plugin:window|minimize", window_action<&Backend::minimize>},
    {"plugin:window|toggle_maximize", window_action<&Backend::toggle_maximize>},
    {"plugin:window|internal_toggle_maximize", window_action<&Backend::toggle_maximize>},
    {"plugin:window|start_dragging", window_action<&Backend::start_dragging>},
    {"plugin:window|set_title", set_title},
    {"plugin:window|title", title},
    {"plugin:window|is_maximized", window_flag<&Backend::is_maximized>},
    {"plugin:window|is_minimized", window_flag<&Backend::is_minimized>},
    {"plugin:window|is_fullscreen", window_flag<&Backend::is_fullscreen>},
    {"plugin:window|is_focused", window_flag<&Backend::is_focused>},
    {"plugin:window|is_visible", window_flag<&Backend::is_visible>},
    {"plugin:window|is_decorated", always<false>},
    {"plugin:window|is_always_on_top", always<false>},
    {"plugin:window|is_resizable", always<true>},
    {"plugin:window|is_maximizable", always<true>},
    {"plugin:window|is_minimizable", always<true>},
    {"plugin:window|is_closable", always<true>},
    {"plugin:window|is_enabled", always<true>},
    {"plugin:window|inner_size", window_size<&Backend::inner_size>},
    {"plugin:window|outer_size", window_size<&Backend::outer_size>},
    {"plugin:window|inner_position", window_position},
    {"plugin:window|outer_position", window_position},
    {"plugin:window|scale_factor", scale_factor},
    {"plugin:window|get_all_windows", all_windows},
    {"plugin:app|version", app_version},
    {"plugin:app|name", app_name},
    {"plugin:app|identifier", app_identifier},
    {"plugin:app|supports_multiple_windows", always<false>},
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
    {"plugin:event|emit", emit},
    {"plugin:event|emit_to", emit},
    {"plugin:dialog|open", open_dialog},
    {"plugin:dialog|save", save_dialog},
    {"plugin:dialog|message", message_dialog},
    {"plugin:path|resolve_directory", resolve_directory},
};

}  // namespace

Host::Host(Backend& backend, InvokeKey key, std::string page_origin, std::string window_label)
    : backend_(backend), key_(key), page_origin_(std::move(page_origin)), label_(std::move(window_label)) {}

// fmt fills the first {} with post_function_js as a script expression and the second with the
// key's hex; doubled braces are literal braces. The guard keeps the script out of subframes and
// stops a second run, and a property defined this way is neither writable nor configurable, so
// page scripts cannot replace the frozen object.
std::string Host::init_script(std::string_view post_function_js) const {
    // The page's client reads the key and the post function from here; the
    // shell delivers events through `event`.
    return fmt::format(
        R"JS((function () {{
  if (window.top !== window || window.__KAVO_IPC__) return;
  var post = {};
  var sink = null;
  Object.defineProperty(window, "__KAVO_IPC__", {{
    value: Object.freeze({{
      key: "{}",
      post: function (text) {{ return post(text); }},
      onEvent: function (fn) {{ sink = fn; }},
      event: function (e) {{ if (sink) sink(e); }}
    }})
  }});
}})();)JS",
        post_function_js, key_.hex());
}

void Host::handle_message(std::string_view text, std::string_view origin, Reply reply) {
    // This is checked before parsing, so text from a foreign frame never reaches the key
    // comparison.
    if (origin != page_origin_) {
        log::warn(log::target::app, "[ipc] refused a call from {}", origin);
        reply(reject_envelope(kForeignOriginMessage));
        return;
    }
    // Key and shape are checked together; either failure is answered with parse_request's error
    // text.
    auto req = parse_request(text, key_);
    if (!req) {
        reply(reject_envelope(req.error()));
        return;
    }
    commands::Payload payload{std::move(req->args), req->raw_bytes};
    if (is_host_command(req->cmd)) {
        // Host commands are checked against this window's label; other commands are not checked
        // here.
        if (!host_command_allowed(label_, true, req->cmd)) {
            reply(reject_envelope(not_allowed_message(req->cmd)));
            return;
        }
        host_command(req->cmd, payload, [reply](Result<json::Value> r) {
            reply(r ? resolve_envelope(json::to_compact(*r)) : reject_envelope(r.error()));
        });
        return;
    }
    // With no services installed, every command that is not a host command is answered as not
    // found.
    if (!services_) {
        reply(reject_envelope(commands::not_found_message(req->cmd)));
        return;
    }
    // Handlers answer on their own threads; the page is answered on the UI
    // thread only.
    Backend* backend = &backend_;
    // Both callbacks share one Reply, whichever of them the handler calls; shared ownership keeps
    // it alive after this method returns.
    auto shared = std::make_shared<Reply>(std::move(reply));
    commands::Responder responder{
        [backend, shared](std::string json) {
            backend->dispatch([shared, json = std::move(json)] { (*shared)(resolve_envelope(json)); });
        },
        [backend, shared](std::string message) {
            backend->dispatch([shared, message = std::move(message)] { (*shared)(reject_envelope(message)); });
        }};
    std::string name = req->cmd;
    // A false return means no service has that name, and that answer is given at once, still on
    // the UI thread.
    if (!commands::dispatch(*services_, name, std::move(payload), std::move(responder)))
        (*shared)(reject_envelope(commands::not_found_message(name)));
}

void Host::host_command(const std::string& cmd, const commands::Payload& payload, Done done) {
    commands::Args args(cmd, payload);
    // Args is built once so the handler can read typed arguments, while payload.args goes along as
    // the raw object for optional fields.
    for (const HostEntry& e : kHostTable)
        if (e.name == cmd) return e.handler(Call{*this, backend_, label_, args, payload.args, done});
    // Allowed, but nothing this shell offers.
    done(err(commands::not_found_message(cmd)));
}

uint64_t Host::listen(std::string name, int64_t handler) {
    // Ids start at 1 and grow across all event names. A page load clears the listeners but not the
    // counter, so ids never repeat while the Host lives.
    uint64_t id = next_listener_id_++;
    listeners_[std::move(name)].push_back({id, handler});
    return id;
}

void Host::unlisten(std::string_view name, uint64_t id) {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    if (auto it = listeners_.find(name); it != listeners_.end())
        std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
}

void Host::emit(std::string_view name, const json::Value& payload) {
    auto it = listeners_.find(name);
    if (it == listeners_.end() || it->second.empty()) return;
    for (const Listener& l : it->second) {
        // Each listener gets its own script call carrying its id and handler, so the page can
        // route the event to that one callback.
        json::Value e(json::Object{{"event", json::Value(name)},
                                   {"id", json::Value(l.id)},
                                   {"handler", json::Value(l.handler)},
                                   {"payload", payload}});
        // The check on window.__KAVO_IPC__ makes the script do nothing in a page where the channel
        // object is absent.
        backend_.eval_script(fmt::format("window.__KAVO_IPC__ && window.__KAVO_IPC__.event({});", json::to_compact(e)));
    }
}

WindowEvents Host::window_events(std::function<void()> on_destroyed) {
    WindowEvents ev;
    // These lambdas capture this, so the Host must outlive the window that calls them.
    ev.on_message = [this](std::string text, std::string origin, std::function<void(std::string)> reply) {
        handle_message(text, origin, std::move(reply));
    };
    ev.on_resized = [this](Size s) { emit(event::resized, size_json(s)); };
    ev.on_drag = [this](DragKind kind, const std::vector<std::string>& paths, Position pos) {
        json::Value payload = drag_payload(paths, pos);
        switch (kind) {
            case DragKind::Enter: return emit(event::drag_enter, payload);
            case DragKind::Over: return emit(event::drag_over, payload);
            case DragKind::Drop: return emit(event::drag_drop, payload);
            // Leave carries neither paths nor a position, only null.
            case DragKind::Leave: return emit(event::drag_leave, json::Value());
        }
    };
    ev.on_destroyed = std::move(on_destroyed);
    // The listeners belong to the document that asked for them; a reloaded
    // page numbers its handlers afresh and must not get the old ones' events.
    ev.on_page_load = [this] { listeners_.clear(); };
    return ev;
}

// ---------------------------------------------------------------------------

ShellApp::ShellApp(std::unique_ptr<Backend> backend, std::unique_ptr<commands::ClipboardSource> clipboard)
    : backend_(std::move(backend)), clipboard_(std::move(clipboard)), key_(InvokeKey::generate()) {}

// Only a pointer is kept, so the services must outlive the app. install must come before
// create_windows, which hands this pointer to the Host.
void ShellApp::install(const commands::Services& services, std::function<Status()> setup_hook) {
    services_ = &services;
    setup_hook_ = std::move(setup_hook);
}

// create_windows reads the windows and the page origin from this context, so this must run first.
void ShellApp::build_context() { context_ = build_app_context(); }

Status ShellApp::create_windows(const AppPaths& paths) {
    for (const WindowConfig& w : context_.windows) {
        // Only configs whose create flag is false are built here.
        if (w.create) continue;
        // Each Host gets the one key drawn when ShellApp was constructed, and its init script puts
        // that key on the page.
        host_ = std::make_unique<Host>(*backend_, key_, context_.page_origin, w.label);
        host_->set_services(services_);
        Backend* backend = backend_.get();
        // Closing the window runs the app's close step and then ends the loop with exit code 0.
        WindowEvents events = host_->window_events([backend] {
            app::on_main_window_closed();
            backend->quit(0);
        });
        // Each window gets its own webview data folder, named after its label.
        if (auto st = backend_->create_window(context_, w, paths.webviewDir / w.label,
                                              host_->init_script(backend_->channel_post_js()), std::move(events));
            !st)
            return st;
    }
    return {};
}

int ShellApp::run() {
    // The hook runs inside the backend's loop; having no hook counts as success.
    return backend_->run([this] {
        Status st = setup_hook_ ? setup_hook_() : Status{};
        if (!st) {
            std::string msg = app::setup_failure_message(st.error());
            log::error(log::target::app, "{}", msg);
            std::fprintf(stderr, "%s\n", msg.c_str());
            // The failure is both logged and printed; the window is then destroyed and the loop
            // quits with code 1.
            backend_->destroy_window();
            backend_->quit(1);
        }
    });
}

}  // namespace kavo::shell
