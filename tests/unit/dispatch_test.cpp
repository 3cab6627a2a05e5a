/*
 * Drives commands::dispatch end to end. Each test builds Services over a temporary resource
 * folder, sends a command name with a JSON payload, and waits for the one reply the Responder
 * receives. The tests cover exact name matching, the wording of argument rejections and compact
 * JSON replies. They also cover config_set storing and echoing the parsed record, and many
 * requests in flight at once.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "engine/process_state.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::commands;

namespace {

// Outcome of one dispatch. When dispatched is false the name matched no command, and ok and text
// keep their defaults.
struct Answer {
    bool dispatched = false;
    bool ok = false;
    std::string text;
};

// Turns the callback Responder into a blocking call. Both callbacks fill one promise held by
// shared_ptr so every copy of them shares it, and the future yields whichever of resolve or reject
// ran. A handler answering twice would throw future_error from the second set_value.
Answer call(const Services& s, std::string_view name, Payload payload) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    Responder r{[promise](std::string v) { promise->set_value({true, std::move(v)}); },
                [promise](std::string m) { promise->set_value({false, std::move(m)}); }};
    Answer a;
    a.dispatched = dispatch(s, name, std::move(payload), r);
    // An unmatched name gets no reply to wait for, so return before touching the future.
    if (!a.dispatched) return a;
    auto [ok, text] = future.get();
    a.ok = ok;
    a.text = text;
    return a;
}

// Parses the JSON text and wraps its canonical form in a Payload whose second field is false. The
// ArgumentErrors test builds a bytes payload directly by passing true there.
Payload args(const char* json_text) {
    auto v = json::parse(json_text);
    EXPECT_TRUE(v.ok()) << json_text;
    return Payload{json::canonical(*v), false};
}

// Services rooted in a fresh temporary folder. The exe path and resource folder both live in it
// and it holds an empty engines folder, so config writes land under dir/config. process_state
// points at the fixture's own state, which lives as long as services.
struct Fixture {
    test::TempDir dir;
    engine::ProcessState state;
    Services services;
    Fixture() {
        fs::create_directories(dir / "engines");
        services.env.exe = dir / "kavo";
        services.env.resource_dir = dir.path();
        services.process_state = &state;
    }
};

}  // namespace

// Every name in kCommandNames must dispatch, and matching is exact. A case change, a missing
// letter, a trailing space or newline, an embedded NUL, an empty name and plugin-style names all
// fail.
TEST(Dispatch, OnlyTheFifteenExactNamesMatch) {
    Fixture f;
    for (auto name : kCommandNames) EXPECT_TRUE(call(f.services, name, args("{}")).dispatched) << name;
    using namespace std::string_view_literals;
    for (std::string_view name : {"Engine_List_Gpus"sv, "engine_list_gpu"sv, "engine_list_gpus "sv, "path_exists\n"sv,
                                  ""sv, "get_app_paths\0x"sv, "config"sv, "plugin:window|close"sv}) {
        EXPECT_FALSE(call(f.services, name, args("{}")).dispatched) << name;
    }
    // not_found_message quotes the name exactly as given, with its case kept.
    EXPECT_EQ(not_found_message("Engine_List_Gpus"), "Command Engine_List_Gpus not found");
}

TEST(Dispatch, ArgumentErrors) {
    Fixture f;
    struct Case {
        const char* command;
        Payload payload;
        const char* rejection;
    } cases[] = {
        {"path_exists", args("{}"),
         "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
        {"path_exists", args(R"({"Path":"/"})"),
         "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
        {"path_exists", args(R"({"path":5})"),
         "invalid args `path` for command `path_exists`: invalid type: integer `5`, expected a string"},
        {"path_exists", args(R"({"path":null})"),
         "invalid args `path` for command `path_exists`: invalid type: null, expected a string"},
        {"path_exists", args("[1]"),
         "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
        {"open_in_explorer", Payload{json::Value(), true},
         "invalid args `path` for command `open_in_explorer`: command open_in_explorer expected a value for key "
         "path but the IPC call used a bytes payload"},
        {"config_set", args(R"({"config":{"theme":"dark"}})"),
         "invalid args `config` for command `config_set`: missing field `locale`"},
        {"config_set", args(R"({"config":"x"})"),
         "invalid args `config` for command `config_set`: invalid type: string \"x\", expected struct AppConfig"},
    };
    // Each rejection names the argument and command before the reason. Keys match
    // case-sensitively, a non-object payload counts as missing the key, a bytes payload is refused
    // for a value key, and config_set names a missing struct field such as locale.
    for (auto& c : cases) {
        Answer a = call(f.services, c.command, std::move(c.payload));
        ASSERT_TRUE(a.dispatched);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.text, c.rejection);
    }
}

// Unknown payload keys are ignored, and replies are compact JSON: no newlines, no space after
// colons, and get_app_paths opens with its root key.
TEST(Dispatch, RepliesAreCompactJsonAndExtraKeysAreIgnored) {
    Fixture f;
    Answer a = call(f.services, "path_exists", args(R"({"path":"/","other":[1,2]})"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "true");
    // An empty path is answered false rather than rejected as an argument error.
    a = call(f.services, "path_exists", args(R"({"path":""})"));
    EXPECT_EQ(a.text, "false");
    a = call(f.services, "get_app_paths", args("{}"));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text.find('\n'), std::string::npos);
    EXPECT_EQ(a.text.find("\": "), std::string::npos);
    EXPECT_EQ(a.text.rfind("{\"root\":", 0), 0u);
}

// config_set answers with the record as parsed and stored, not as sent. The unknown key extra
// disappears, the absent customDir comes back null, the absent pngCompression comes back as 1, and
// the keys inside engineAdvanced come out sorted.
TEST(Dispatch, ConfigSetAnswersTheRecordAsRead) {
    Fixture f;
    Answer a = call(
        f.services, "config_set",
        args(R"({"config":{"theme":"light","locale":"en-US","windowTitle":"t","engineId":"e","modelId":"m",)"
             R"("scale":2,"denoise":-1,"extra":1,"output":{"outputMode":"source","nameSuffix":"_x","format":"png",)"
             R"("jpegQuality":0},"engineAdvanced":{"w":{"tta":true,"gpuId":"0"}},)"
             R"("ui":{"sidePanelCollapsed":true,"sidePanelWidth":280}}})"));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text,
              R"({"theme":"light","locale":"en-US","windowTitle":"t","engineId":"e","modelId":"m","scale":2,)"
              R"("denoise":-1,"output":{"outputMode":"source","customDir":null,"nameSuffix":"_x","format":"png",)"
              R"("jpegQuality":0,"pngCompression":1},"engineAdvanced":{"w":{"gpuId":"0","tta":true}},)"
              R"("ui":{"sidePanelCollapsed":true,"sidePanelWidth":280}})");
    // config_get returning the same text shows the record was stored, not merely echoed.
    EXPECT_EQ(call(f.services, "config_get", args("{}")).text, a.text);

    // A refused record writes nothing.
    const std::string before = test::read_file(f.dir / "config/config.json");
    Answer bad = call(f.services, "config_set", args(R"({"config":{"theme":"dark"}})"));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(test::read_file(f.dir / "config/config.json"), before);
}

TEST(Dispatch, HandlersRunAsTheirOwnTasks) {
    Fixture f;
    // Many requests at once, answered in any order, each exactly once.
    std::vector<std::future<Answer>> pending;
    // Starts 32 requests on separate threads, alternating an existing and a missing path. Each
    // future must hold the answer for its own index, so replies crossed between requests or lost
    // would fail.
    for (int i = 0; i < 32; ++i)
        pending.push_back(std::async(std::launch::async, [&f, i] {
            return call(f.services, "path_exists", args(i % 2 ? R"({"path":"/"})" : R"({"path":"/nope/x"})"));
        }));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(pending[static_cast<size_t>(i)].get().text, i % 2 ? "true" : "false");
}
