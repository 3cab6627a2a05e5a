// The command channel: request parsing (malformed, wrong key), origin and
// capability checks, routing to the commands and to the host's own services,
// and replies marshalled to the UI thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/text.h"
#include "engine/process_state.h"
#include "shell/host.h"
#include "shell/ipc.h"
#include "unit/shell_fake_backend.h"
#include "support/test_support.h"

namespace kavo::shell {
namespace {

// A fixed 16-byte key, so every request in these tests can carry a known text form; kHex is that
// key written as hex, as the first test checks.
const InvokeKey kKey = InvokeKey::from_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
constexpr std::string_view kHex = "0102030405060708090a0b0c0d0e0f10";

// Builds request text with args pasted in raw rather than quoted, so callers can pass an object,
// an array or a string literal to exercise the shape checks; key defaults to the valid hex, so
// only the part under test is wrong.
std::string request(std::string_view cmd, std::string_view args = "{}", std::string_view key = kHex) {
    return fmt::format(R"({{"key":"{}","cmd":"{}","args":{}}})", key, cmd, args);
}

TEST(InvokeKeyTest, HexAndMatching) {
    EXPECT_EQ(kKey.hex(), kHex);
    EXPECT_TRUE(kKey.matches(kHex));
    EXPECT_FALSE(kKey.matches("0102030405060708090a0b0c0d0e0f11"));
    // Matching is an exact text comparison: the same bytes in upper-case hex are refused, and so
    // is an empty string.
    EXPECT_FALSE(kKey.matches("0102030405060708090A0B0C0D0E0F10"));
    EXPECT_FALSE(kKey.matches(""));
    // generate() gives a fresh key on each call, so two in a row differ, and each prints as 32 hex
    // digits.
    EXPECT_NE(InvokeKey::generate().hex(), InvokeKey::generate().hex());
    EXPECT_EQ(InvokeKey::generate().hex().size(), 32u);
}

TEST(ParseRequest, Rejections) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each case breaks one rule. The key is refused when it is absent, not a string, too short or
    // one digit off. cmd must be a non-empty string. args, when present, must be an object and
    // cannot come together with bytes.
    const Case cases[] = {
        {"", "malformed IPC request: "},
        {"not json", "malformed IPC request: "},
        {"[1,2]", "malformed IPC request: expected an object"},
        {R"({"cmd":"get_app_paths","args":{}})", "invalid invoke key"},
        {request("get_app_paths", "{}", "0102030405060708090a0b0c0d0e0f11"), "invalid invoke key"},
        {request("get_app_paths", "{}", "0102"), "invalid invoke key"},
        {R"({"key":1,"cmd":"x"})", "invalid invoke key"},
        {fmt::format(R"({{"key":"{}"}})", kHex), "malformed IPC request: missing command name"},
        {fmt::format(R"({{"key":"{}","cmd":""}})", kHex), "malformed IPC request: missing command name"},
        {fmt::format(R"({{"key":"{}","cmd":7}})", kHex), "malformed IPC request: missing command name"},
        {request("path_exists", "[1]"), "malformed IPC request: args must be an object"},
        {request("path_exists", "\"x\""), "malformed IPC request: args must be an object"},
        {fmt::format(R"({{"key":"{}","cmd":"x","args":{{}},"bytes":[1]}})", kHex),
         "malformed IPC request: both args and bytes"},
    };
    for (const Case& c : cases) {
        auto r = parse_request(c.text, kKey);
        ASSERT_FALSE(r) << c.text;
        // The test uses starts_with, not equality, because for "" and "not json" the fixed prefix
        // is followed by the JSON parser's own reason, which these tests do not pin down.
        EXPECT_TRUE(r.error().starts_with(c.message)) << c.text << " → " << r.error();
    }
}

TEST(ParseRequest, Accepted) {
    // A repeated key and an unknown key in args are both accepted at parse time; the unknown
    // "extra" is kept in the parsed object.
    auto r = parse_request(request("path_exists", R"({"path":"/a","path":"/b","extra":[1]})"), kKey);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->cmd, "path_exists");
    EXPECT_FALSE(r->raw_bytes);
    // One occurrence per key, the last one winning, keys sorted.
    EXPECT_EQ(json::to_compact(r->args), R"({"extra":[1],"path":"/b"})");

    // With no args member the request still parses, and args becomes an empty object, so commands
    // see {} rather than a missing value.
    auto none = parse_request(fmt::format(R"({{"key":"{}","cmd":"engine_cancel"}})", kHex), kKey);
    ASSERT_TRUE(none);
    EXPECT_EQ(json::to_compact(none->args), "{}");

    // A bytes member in place of args sets raw_bytes; a command that expects a named value refuses
    // it later, as CommandsAnswerOnTheUiThread shows.
    auto bytes = parse_request(fmt::format(R"({{"key":"{}","cmd":"path_exists","bytes":[1,2]}})", kHex), kKey);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->raw_bytes);
}

TEST(Envelopes, AndOrigins) {
    // resolve_envelope puts already-serialised JSON under "ok" unchanged, while reject_envelope
    // takes plain text and escapes it as a JSON string under "err", hence the escaped quotes.
    EXPECT_EQ(resolve_envelope("[1,true]"), R"({"ok":[1,true]})");
    EXPECT_EQ(reject_envelope("Command \"x\" not found"), R"({"err":"Command \"x\" not found"})");
    // origin_of keeps scheme, host and port and drops path, query and fragment. Schemes with no
    // host, such as about: and file:, give an empty origin, which the host then refuses like any
    // foreign one.
    EXPECT_EQ(origin_of("kavo://localhost/index.html"), "kavo://localhost");
    EXPECT_EQ(origin_of("kavo://localhost"), "kavo://localhost");
    EXPECT_EQ(origin_of("http://localhost:1420/?a#b"), "http://localhost:1420");
    EXPECT_EQ(origin_of("about:blank"), "");
    EXPECT_EQ(origin_of("file:///etc/passwd"), "");
}

class HostTest : public ::testing::Test {
protected:
    // The host is bound to one key, one allowed origin and the window label "main". Services are
    // attached before any message is handled, since commands reach the process state and the exe
    // path through them.
    HostTest() : host(backend, kKey, "kavo://localhost", "main") {
        services.env.exe = root.path() / "kavo";
        services.process_state = &state;
        host.set_services(&services);
    }
    // Sends one message and returns the reply (pumping dispatched replies).
    std::string call(const std::string& text, std::string_view origin = "kavo://localhost", bool async = false) {
        // handle_message answers through the callback. For calls the test marks async, the reply
        // only arrives after the backend pumps one dispatched item, so a missing pump would leave
        // reply empty.
        std::optional<std::string> reply;
        host.handle_message(text, origin, [&](std::string r) { reply = std::move(r); });
        if (async) backend.pump_one();
        // A missing reply fails the test here, but call() still returns "" so the caller's
        // comparison also reports what was expected.
        EXPECT_TRUE(reply.has_value());
        return reply.value_or("");
    }
    test::TempDir root;
    FakeBackend backend;
    engine::ProcessState state;
    commands::Services services;
    // Declared last, so root, backend, state and services are built before the host that uses them
    // and are destroyed after it, since members are destroyed in reverse order.
    Host host;
};

TEST_F(HostTest, RefusalsBeforeAnyWork) {
    struct Case {
        std::string text;
        std::string origin;
        std::string reply;
    };
    // Every case is stopped before any command runs: a foreign or empty origin, a key that does
    // not match, a name that differs only in letter case, plugin commands refused as "not
    // allowed", and an unknown plugin command refused as "not found".
    const Case cases[] = {
        {request("path_exists", R"({"path":"/"})"), "http://evil.example", R"({"err":"IPC call from a foreign origin refused"})"},
        {request("path_exists", R"({"path":"/"})"), "", R"({"err":"IPC call from a foreign origin refused"})"},
        {request("path_exists", R"({"path":"/"})", "00000000000000000000000000000000"), "kavo://localhost",
         R"({"err":"invalid invoke key"})"},
        {request("Engine_List_Gpus"), "kavo://localhost", R"({"err":"Command Engine_List_Gpus not found"})"},
        {request("plugin:window|set_size", R"({"label":"main","value":{"width":10,"height":10}})"),
         "kavo://localhost", R"({"err":"window.set_size not allowed"})"},
        {request("plugin:fs|read_file", R"({"path":"/etc/passwd"})"), "kavo://localhost",
         R"({"err":"fs.read_file not allowed"})"},
        {request("plugin:menu|new"), "kavo://localhost", R"({"err":"Command plugin:menu|new not found"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.text, c.origin), c.reply) << c.text;
    // Empty call and queue records show that the refusals reached neither the window nor the reply
    // queue.
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_TRUE(backend.queue.empty());
}

TEST_F(HostTest, CommandsAnswerOnTheUiThread) {
    // path_exists goes through the command table and replies through the UI-thread queue, so each
    // call here needs the pump. Argument errors come back the same way and name both the key and
    // the command.
    EXPECT_EQ(call(request("path_exists", R"({"path":"/"})"), "kavo://localhost", true), R"({"ok":true})");
    EXPECT_EQ(call(request("path_exists"), "kavo://localhost", true),
              R"({"err":"invalid args `path` for command `path_exists`: command path_exists missing required key path"})");
    EXPECT_EQ(call(fmt::format(R"({{"key":"{}","cmd":"path_exists","bytes":[1]}})", kHex), "kavo://localhost", true),
              R"({"err":"invalid args `path` for command `path_exists`: command path_exists expected a value for key path but the IPC call used a bytes payload"})");
}

TEST_F(HostTest, WindowAndDialogCommands) {
    // These window actions reply inline, with no pump, and the backend records them in call order;
    // the label is optional, since only the first call passes one.
    EXPECT_EQ(call(request("plugin:window|minimize", R"({"label":"main"})")), R"({"ok":null})");
    EXPECT_EQ(call(request("plugin:window|toggle_maximize")), R"({"ok":null})");
    EXPECT_EQ(call(request("plugin:window|start_dragging")), R"({"ok":null})");
    EXPECT_EQ(call(request("plugin:window|close")), R"({"ok":null})");
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"minimize", "toggle_maximize", "start_dragging", "close"}));

    // set_title stores the title, so title then returns it, non-ASCII text included; a set_title
    // without value is refused by the argument check.
    EXPECT_EQ(call(request("plugin:window|set_title", R"({"label":"main","value":"新标题"})")), R"({"ok":null})");
    EXPECT_EQ(call(request("plugin:window|title")), R"({"ok":"新标题"})");
    EXPECT_EQ(call(request("plugin:window|set_title", R"({"label":"main"})")),
              R"({"err":"invalid args `value` for command `plugin:window|set_title`: command plugin:window|set_title missing required key value"})");
    // These replies come from the backend's window state: not maximized, 1280×800.
    EXPECT_EQ(call(request("plugin:window|is_maximized")), R"({"ok":false})");
    EXPECT_EQ(call(request("plugin:window|inner_size")), R"({"ok":{"width":1280,"height":800}})");

    // The filters in options become the backend's filter list with name and extensions kept in
    // order, and a single-file open replies with the chosen path as a plain string.
    EXPECT_EQ(call(request("plugin:dialog|open",
                           R"({"options":{"multiple":false,"filters":[{"name":"Images","extensions":["jpg","png"]}]}})")),
              R"({"ok":"/pictures/a.png"})");
    ASSERT_EQ(backend.last_open.filters.size(), 1u);
    EXPECT_EQ(backend.last_open.filters[0].name, "Images");
    EXPECT_EQ(backend.last_open.filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));
    // A save with no chosen path replies null, not an error.
    EXPECT_EQ(call(request("plugin:dialog|save")), R"({"ok":null})");
}

// The rest of the host commands the shell answers, each looked up by its
// full name: a command that reached the wrong answer, or none, shows here.
TEST_F(HostTest, EveryOtherHostCommandGetsItsAnswer) {
    struct Case {
        std::string_view cmd;
        std::string args;
        std::string reply;
    };
    // Window queries answer from the backend and app queries from the program constants. A name
    // missing from the host's table is not found even under the plugin:app prefix. The message
    // dialog requires message but not title or kind.
    const Case cases[] = {
        {"plugin:window|is_minimized", "{}", R"({"ok":false})"},
        {"plugin:window|is_fullscreen", "{}", R"({"ok":false})"},
        {"plugin:window|is_focused", "{}", R"({"ok":true})"},
        {"plugin:window|is_visible", "{}", R"({"ok":true})"},
        {"plugin:window|is_decorated", "{}", R"({"ok":false})"},
        {"plugin:window|is_always_on_top", "{}", R"({"ok":false})"},
        {"plugin:window|is_resizable", "{}", R"({"ok":true})"},
        {"plugin:window|is_maximizable", "{}", R"({"ok":true})"},
        {"plugin:window|is_minimizable", "{}", R"({"ok":true})"},
        {"plugin:window|is_closable", "{}", R"({"ok":true})"},
        {"plugin:window|is_enabled", "{}", R"({"ok":true})"},
        {"plugin:window|outer_size", "{}", R"({"ok":{"width":1280,"height":800}})"},
        {"plugin:window|inner_position", "{}", R"({"ok":{"x":0,"y":0}})"},
        {"plugin:window|outer_position", "{}", R"({"ok":{"x":0,"y":0}})"},
        {"plugin:window|scale_factor", "{}", R"({"ok":1.0})"},
        {"plugin:window|get_all_windows", "{}", R"({"ok":["main"]})"},
        {"plugin:app|version", "{}", fmt::format(R"({{"ok":"{}"}})", kVersion)},
        {"plugin:app|name", "{}", fmt::format(R"({{"ok":"{}"}})", kProductName)},
        {"plugin:app|identifier", "{}", fmt::format(R"({{"ok":"{}"}})", kIdentifier)},
        {"plugin:app|supports_multiple_windows", "{}", R"({"ok":false})"},
        {"plugin:app|tauri_version", "{}", R"({"err":"Command plugin:app|tauri_version not found"})"},
        {"plugin:event|emit_to", R"({"event":"custom","payload":1})", R"({"ok":null})"},
        {"plugin:dialog|message", R"({"message":"Done","title":"KAVO","kind":"info"})", R"({"ok":"Ok"})"},
        {"plugin:dialog|message", R"({"title":"KAVO"})",
         R"({"err":"invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key message"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(request(c.cmd, c.args)), c.reply) << c.cmd << " " << c.args;

    // In this test only this call reaches backend.calls: the 24 cases above record nothing, and
    // internal_toggle_maximize is recorded under the same name as toggle_maximize.
    EXPECT_EQ(call(request("plugin:window|internal_toggle_maximize")), R"({"ok":null})");
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"toggle_maximize"}));
}

TEST_F(HostTest, DialogAnswersReachThePageAsTextOrAreRefused) {
    // One shared refusal, so any of the three calls in a case can expect it.
    constexpr std::string_view kNotUtf8 = R"({"err":"path contains invalid UTF-8 characters"})";
    struct Case {
        std::vector<std::string> open;
        std::optional<std::string> save;
        std::string_view open_one, open_many, save_reply;
    };
    // A single non-UTF-8 path refuses the whole open answer, even when an earlier path is valid,
    // while save is answered on its own and still replies null. With no paths, both opens reply
    // null, and a single open returns only the first path.
    const Case cases[] = {
        {{"/图/a.png", "/b.png"}, "/图/c.png", R"({"ok":"/图/a.png"})", R"({"ok":["/图/a.png","/b.png"]})",
         R"({"ok":"/图/c.png"})"},
        {{}, std::nullopt, R"({"ok":null})", R"({"ok":null})", R"({"ok":null})"},
        {{"/pictures/\xff.png"}, "/pictures/\xfe.png", kNotUtf8, kNotUtf8, kNotUtf8},
        {{"/ok.png", "/pictures/\xff.png"}, std::nullopt, kNotUtf8, kNotUtf8, R"({"ok":null})"},
    };
    for (const Case& c : cases) {
        // The backend's answers are set before each round, and all three calls in the round read
        // those same answers.
        backend.open_answer = c.open;
        backend.save_answer = c.save;
        EXPECT_EQ(call(request("plugin:dialog|open", R"({"options":{}})")), c.open_one);
        EXPECT_EQ(call(request("plugin:dialog|open", R"({"options":{"multiple":true}})")), c.open_many);
        EXPECT_EQ(call(request("plugin:dialog|save")), c.save_reply);
    }
}

TEST_F(HostTest, UserFoldersAsTheDesktopNamesThem) {
    struct Case {
        std::optional<std::string> home, pictures;
        std::string_view args, reply;
    };
    // In these cases directory 12 answers with the pictures folder and 11 with home. A folder the
    // backend lacks, or directory 7, gives "unknown path". An empty path leaves the folder as it
    // is, and a non-UTF-8 folder is refused.
    const Case cases[] = {
        {"/home/me", "/home/me/图片", R"({"directory":12})", R"({"ok":"/home/me/图片"})"},
        {"/home/me", "/home/me/图片", R"({"directory":11,"path":""})", R"({"ok":"/home/me"})"},
        {"/home/me", std::nullopt, R"({"directory":12})", R"({"err":"unknown path"})"},
        {std::nullopt, std::nullopt, R"({"directory":11})", R"({"err":"unknown path"})"},
        {"/home/me", "/home/me/Pictures", R"({"directory":7})", R"({"err":"unknown path"})"},
        {"/home/\xff", std::nullopt, R"({"directory":11})", R"({"err":"path contains invalid UTF-8 characters"})"},
        {"/home/me", std::nullopt, R"({})",
         R"({"err":"invalid args `directory` for command `plugin:path|resolve_directory`: command plugin:path|resolve_directory missing required key directory"})"},
    };
    for (const Case& c : cases) {
        backend.home_folder = c.home;
        backend.pictures_folder = c.pictures;
        EXPECT_EQ(call(request("plugin:path|resolve_directory", c.args)), c.reply) << c.args;
    }
}

TEST_F(HostTest, EventsReachOnlyTheirListeners) {
    // listen returns a host-side id counted from 1 across all events, not the page's handler
    // number; unlisten later takes that id as eventId.
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"kavo://resize","handler":7})")), R"({"ok":1})");
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"custom","handler":8})")), R"({"ok":2})");
    // emit builds one script per matching listener, so only the resize listener, handler 7, gets a
    // script, and the payload is embedded as JSON.
    host.emit("kavo://resize", json::Value(json::Object{{"width", json::Value(10)}}));
    ASSERT_EQ(backend.scripts.size(), 1u);
    EXPECT_NE(backend.scripts[0].find(R"("handler":7)"), std::string::npos);
    EXPECT_NE(backend.scripts[0].find(R"("payload":{"width":10})"), std::string::npos);

    // An emit sent by the page also reaches the page's own listeners, here the custom one with
    // handler 8, and the call replies null.
    EXPECT_EQ(call(request("plugin:event|emit", R"({"event":"custom","payload":"hi"})")), R"({"ok":null})");
    ASSERT_EQ(backend.scripts.size(), 2u);
    EXPECT_NE(backend.scripts[1].find(R"("handler":8)"), std::string::npos);

    // After unlisten with id 1, the same event produces no script, so the count stays at two.
    EXPECT_EQ(call(request("plugin:event|unlisten", R"({"event":"kavo://resize","eventId":1})")), R"({"ok":null})");
    host.emit("kavo://resize", json::Value());
    EXPECT_EQ(backend.scripts.size(), 2u);
}

TEST_F(HostTest, ANewPageGetsNoEventsOfTheListenersBeforeIt) {
    // window_events ties window callbacks to this host. on_page_load drops every listener
    // registered by the page it replaces.
    WindowEvents events = host.window_events({});
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"kavo://resize","handler":1})")), R"({"ok":1})");
    events.on_page_load();
    // The reloaded page numbers its handlers from 1 again, for another event.
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"kavo://drag-drop","handler":1})")), R"({"ok":2})");
    // The resize listener left with the old page, so a resize produces no script.
    events.on_resized({800, 600});
    EXPECT_TRUE(backend.scripts.empty());
    events.on_drag(DragKind::Drop, {"/a.png"}, {});
    ASSERT_EQ(backend.scripts.size(), 1u);
    EXPECT_NE(backend.scripts[0].find(R"("event":"kavo://drag-drop")"), std::string::npos);
}

// What GTK hands over is the name's bytes, already taken out of the URI; the
// page gets each as JSON text in a script it can run. A name that is not UTF-8
// ends the list with the reason, so the page still hears of the drop.
TEST_F(HostTest, DraggedPathsReachThePageAsTextOrWithTheReason) {
    WindowEvents events = host.window_events({});
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"kavo://drag-drop","handler":4})")), R"({"ok":1})");
    constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";
    struct Case {
        std::vector<std::string> dropped;
        std::vector<std::string> paths;
        std::optional<std::string_view> error;
    };
    // Names with spaces, % and # pass through unescaped. The path list stops at the first name
    // that is not UTF-8, keeping earlier names and dropping later ones. An empty drop still sends
    // an event, with an empty list and no error.
    const Case cases[] = {
        {{"/pictures/plain.png"}, {"/pictures/plain.png"}, std::nullopt},
        {{"/图片/猫.png", "/b.png"}, {"/图片/猫.png", "/b.png"}, std::nullopt},
        {{"/a b/100% #1?x=2.png"}, {"/a b/100% #1?x=2.png"}, std::nullopt},
        {{"/pictures/\xff\xfe.png"}, {}, kNotUtf8},
        {{"/ok.png", "/pictures/\xff.png", "/later.png"}, {"/ok.png"}, kNotUtf8},
        {{}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped.empty() ? "(none)" : c.dropped.front());
        // Clearing before each case lets every case read its own event at scripts[0].
        backend.scripts.clear();
        // Position (3,4) travels in the payload as {"x":3,"y":4}.
        events.on_drag(DragKind::Drop, c.dropped, {3, 4});
        ASSERT_EQ(backend.scripts.size(), 1u);
        const std::string& js = backend.scripts[0];
        // Even when raw bytes were dropped, the script stays valid UTF-8, because undecodable
        // names never enter it.
        EXPECT_TRUE(text::is_valid_utf8(js));
        const std::string_view head = "window.__KAVO_IPC__ && window.__KAVO_IPC__.event(";
        ASSERT_TRUE(js.starts_with(head) && js.ends_with(");")) << js;
        // The script is the event JSON wrapped in a guarded call. Cutting off the head and the two
        // trailing characters ");" leaves text that must parse as the event.
        auto event = json::parse(std::string_view(js).substr(head.size(), js.size() - head.size() - 2));
        ASSERT_TRUE(event) << event.error();
        const json::Value* payload = event->find("payload");
        ASSERT_TRUE(payload && payload->is_object());
        std::vector<std::string> paths;
        for (const auto& p : payload->find("paths")->as_array()) paths.push_back(p.as_string());
        EXPECT_EQ(paths, c.paths);
        const json::Value* error = payload->find("error");
        // error is absent when every name decodes, so its absence compares as nullopt.
        EXPECT_EQ(error ? std::optional<std::string_view>(error->as_string()) : std::nullopt, c.error);
        EXPECT_EQ(json::to_compact(*payload->find("position")), R"({"x":3,"y":4})");
    }
}

TEST_F(HostTest, ListenRefusesAHandlerThatIsNoInteger) {
    const std::string_view outer = "invalid args `handler` for command `plugin:event|listen`: ";
    struct Case {
        std::string_view handler, cause;
    };
    // The handler must fit a signed 64-bit integer. A fraction, an exponent form, the largest
    // unsigned 64-bit value, a string and null are each refused with a message naming the type or
    // value found.
    const Case cases[] = {
        {"1.5", "invalid type: floating point `1.5`, expected i64"},
        {"1e300", "invalid type: floating point `1e300`, expected i64"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
        {"\"7\"", "invalid type: string \"7\", expected i64"},
        {"null", "invalid type: null, expected i64"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(request("plugin:event|listen", fmt::format(R"({{"event":"e","handler":{}}})", c.handler))),
                  reject_envelope(std::string(outer) + std::string(c.cause)))
            << c.handler;
    // A negative handler is accepted, and it gets id 1 because the refused calls above allocated
    // no id.
    EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"e","handler":-3})")), R"({"ok":1})");
}

TEST_F(HostTest, InitScriptCarriesTheKeyAndNothingElseGlobal) {
    // Only three fragments are checked: the key's hex text, the __KAVO_IPC__ name and a call to
    // Object.freeze.
    std::string js = host.init_script("function (t) { return 0; }");
    EXPECT_NE(js.find(std::string(kHex)), std::string::npos);
    EXPECT_NE(js.find("__KAVO_IPC__"), std::string::npos);
    EXPECT_NE(js.find("Object.freeze"), std::string::npos);
}

}  // namespace
}  // namespace kavo::shell
