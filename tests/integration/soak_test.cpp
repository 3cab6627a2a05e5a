// A long session against one dispatcher, driven as the page drives it: a few
// hundred commands of every kind, several in flight at a time, engine runs
// one after another through the stand-in engine with cancels and newer runs
// cutting in. Afterwards the session must have left nothing behind: no child
// process, descriptor or thread, no temporary file, no settings other than
// the last ones stored, and no memory that keeps growing.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "core/config.h"
#include "core/desktop.h"
#include "base/json.h"
#include "core/paths.h"
#include "engine/process_state.h"
#include "support/test_support.h"

using namespace kavo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

namespace {

// Under AddressSanitizer (and ThreadSanitizer) memory comes from the
// sanitizer's own allocator, which holds freed memory back (in quarantine)
// and beside which resident memory says nothing about a leak.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

// The back end keeps no thread of its own between commands: each command's
// task, each pipe reader and each image worker ends with its work, and the
// logger writes on the caller's thread.
constexpr long kLongLivedThreads = 0;

// Room for what the allocator and the thread library keep as the overlap of
// tasks varies (cached thread stacks, trimmed heap ends); a picture kept per
// run, or 5 KiB per command, over the soak's few hundred commands exceeds it.
constexpr long kRssMarginKiB = 2 * 1024;

// Waiting guards only against a hang; nothing here is timed.
constexpr auto kPatience = 60s;

constexpr int kRounds = 100;
constexpr uint32_t kSeed = 20261012;

// The source picture: a varied alpha plane, so the split has work to do, and
// large enough (192 KiB as RGBA) that a picture kept per run would show.
constexpr uint32_t kSourceW = 256, kSourceH = 192;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A number field of /proc/self/status ("Threads", "VmRSS" in KiB), or -1.
long status_field(const std::string& key) {
    std::istringstream in(read_file("/proc/self/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

long thread_count() { return status_field("Threads"); }

long open_fds() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Memory in use, without the free pages the allocator merely keeps: those
// say nothing about a leak.
long live_rss_kib() {
    ::malloc_trim(0);
    return status_field("VmRSS");
}

// Processes the session left: children of this process (zombies too) and
// anything working in a folder of the test's root, where every engine and
// every GPU probe starts.
std::vector<std::string> left_processes(const fs::path& root) {
    std::vector<std::string> out;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size()) continue;  // ended meanwhile
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        std::error_code link_ec;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", link_ec);
        const fs::path inside = link_ec ? fs::path() : cwd.lexically_relative(root);
        if (ppid == self || (!inside.empty() && *inside.begin() != ".."))
            out.push_back(stat.substr(0, close + 1) + " state " + state);
    }
    return out;
}

// Everything below `dir`, folders too, by path.
std::set<fs::path> entries_below(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(it->path());
    return out;
}

std::string listing(const std::set<fs::path>& files) {
    std::string out;
    for (const auto& f : files) out += "\n  " + f.string();
    return out;
}

std::string js(const std::string& s) { return json::to_compact(json::Value(s)); }

class StandInClipboard : public commands::ClipboardSource {
public:
    Result<Image> read_image() override {
        Image img;
        img.width = 8;
        img.height = 6;
        img.rgba.assign(size_t{img.width} * img.height * 4, '\x7f');
        return img;
    }
};

// The program's root with its stand-in engines, and what the dispatcher is
// given once at start-up.
struct World {
    test::LogCapture logs;  // the handlers log as in the program, into a file
    test::TempDir root;
    engine::ProcessState state;
    StandInClipboard clipboard;
    commands::Services services;
    AppPaths paths;
    fs::path source, saved, tmp;

    World() {
        // Every engine behaves one way, chosen by its folder's mode file.
        const std::pair<const char*, std::pair<const char*, bool>> engines[] = {
            {"fine", {"output=copy\nstderr=[0 Soak GPU]\\n", false}},
            {"clear", {"output=scale2\nstderr=[0 Soak GPU]\\n", true}},
            {"broken", {"exit=3\nstderr=decode image failed\\n", false}},
            {"hollow", {"output=empty", false}},
            {"hollowalpha", {"output=empty", true}},
            // Stopped only from outside. The one that writes first writes
            // into its output in place, as the ncnn engines do: a temporary
            // of the stand-in's own would stay when it is killed mid-write.
            {"stuck", {"hang=1", false}},
            {"stuckalpha", {"hang=1", true}},
            {"stuckwritten", {"output=copy\ninplace=1\nhang=1", false}},
        };
        for (const auto& [id, how] : engines) {
            const fs::path folder = root / "engines" / id;
            fs::create_directories(folder / "models");
            write_file(folder / "engine.json",
                       std::string(R"({"id":")") + id +
                           R"(","models":[{"id":"m","scales":[2,4]}],"cli":{"exe":"fake-engine",)"
                           R"("args":["-i","{input}","-o","{output}","-s","{scale}"],"alpha":)" +
                           (how.second ? "true" : "false") + "}}");
            fs::create_symlink(KAVO_FAKE_ENGINE_PATH, folder / "fake-engine");
            write_file(folder / "fake.mode", how.first);
        }
        services.env.exe = root / "kavo";
        services.env.resource_dir = root.path();
        services.process_state = &state;
        services.clipboard = &clipboard;
        auto resolved = resolve_app_paths(services.env);
        EXPECT_TRUE(resolved.ok());
        if (resolved) paths = *resolved;
        source = root / "pictures" / "source.png";
        test::write_rgba_source(source, kSourceW, kSourceH);
        saved = root / "saved";
        tmp = root / "tmp";
        fs::create_directories(tmp);
    }
};

// The GPU probe works in the system's temporary folder: the session's own
// one, so that what a probe leaves there can be seen.
class TempFolderOf {
public:
    explicit TempFolderOf(const fs::path& dir) {
        if (const char* v = std::getenv("TMPDIR")) old_ = v;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempFolderOf() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

struct Reply {
    bool ok = false;
    std::string text;
};

enum class Run {
    None,
    Plain,
    Alpha,
    EngineFails,
    EmptyOutput,
    EmptyOutputAlpha,
    UnknownEngine,
    BadRequest,
    Cancel,
    CancelAlpha,
    CancelAfterWriting,
    Supersede,
    SupersedeAlpha,
    SupersedeTwiceThenCancel,
};
constexpr Run kRunKinds[] = {
    Run::None,          Run::Plain,      Run::Alpha,       Run::EngineFails,        Run::EmptyOutput,
    Run::EmptyOutputAlpha, Run::UnknownEngine, Run::BadRequest, Run::Cancel,     Run::CancelAlpha,
    Run::CancelAfterWriting, Run::Supersede, Run::SupersedeAlpha, Run::SupersedeTwiceThenCancel,
};

enum class Side {
    AppPaths,
    ConfigGet,
    ConfigSet,
    ConfigSetRefused,
    ProbeSource,
    ProbeResult,
    ProbeMissing,
    ProbeNotAnImage,
    Save,
    PathExists,
    PathMissing,
    EngineList,
    Models,
    ModelsUnknown,
    Gpus,
    GpusUnknown,
    SelfCheck,
    Clipboard,
    UnknownCommand,
    BytesPayload,
};
constexpr int kSideKinds = static_cast<int>(Side::BytesPayload) + 1;

class Soak {
public:
    explicit Soak(World& w) : w_(w), rng_(kSeed) {
        stored_config_ = config_to_json(default_app_config());
        auto paths_json = to_json(w_.paths);
        EXPECT_TRUE(paths_json.ok());
        if (paths_json) app_paths_ = json::to_compact(*paths_json);
    }

    // Every kind of round once, with every side command, so that whatever a
    // first use sets up once is in place before memory is measured.
    void warm_up() {
        int side = 0;
        for (Run kind : kRunKinds) {
            std::vector<Side> sides;
            for (int i = 0; i < 2; ++i) sides.push_back(static_cast<Side>(side++ % kSideKinds));
            round(kind, sides);
        }
        between_rounds(true, true);
    }

    void random_round() {
        const Run kind = kRunKinds[rng_() % std::size(kRunKinds)];
        std::vector<Side> sides(rng_() % 6);
        for (auto& s : sides) s = static_cast<Side>(rng_() % kSideKinds);
        round(kind, sides);
        const bool clear = rng_() % 8 == 0;
        const bool late_cancel = rng_() % 10 == 0;
        between_rounds(clear, late_cancel);
    }

    // One settings write alone, so that the last record stored is the last one
    // sent.
    void last_settings() {
        side(Side::ConfigSet);
        collect();
        side(Side::ConfigGet);
        collect();
    }

    bool hung() const { return hung_; }
    int sent() const { return sent_; }
    const std::string& stored_config() const { return stored_config_; }
    const std::set<fs::path>& cache_files() const { return cache_files_; }
    const std::set<fs::path>& saved_files() const { return saved_files_; }
    const std::map<fs::path, std::string>& outputs() const { return outputs_; }

private:
    using Check = std::function<void(const Reply&)>;
    struct Pending {
        std::string what;
        std::shared_future<Reply> reply;
        Check check;
    };

    void send(const std::string& name, json::Value args, Check check, bool bytes = false) {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::shared_future<Reply> reply = promise->get_future().share();
        commands::Responder responder{
            [promise](std::string v) { promise->set_value({true, std::move(v)}); },
            [promise](std::string m) { promise->set_value({false, std::move(m)}); },
        };
        std::string what = name + " " + json::to_compact(args);
        ++sent_;
        commands::Payload payload{json::canonical(std::move(args)), bytes};
        const bool known = commands::dispatch(w_.services, name, std::move(payload), std::move(responder));
        EXPECT_TRUE(known) << what;
        if (known) pending_.push_back({std::move(what), std::move(reply), std::move(check)});
    }

    // Waits for every reply sent so far and checks each against what was
    // expected when it was sent.
    void collect() {
        for (auto& p : pending_) {
            if (p.reply.wait_for(kPatience) != std::future_status::ready) {
                ADD_FAILURE() << "no reply to " << p.what;
                hung_ = true;
                // Free a run that waits for an engine that never ends.
                engine::stop_running_engine(w_.state);
                w_.state.raise_cancel();
                if (p.reply.wait_for(kPatience) != std::future_status::ready) continue;
            }
            SCOPED_TRACE(p.what);
            p.check(p.reply.get());
        }
        pending_.clear();
        settle_settings();
    }

    // Settings writes in the same batch race one another: the file then
    // holds one of them, whole, and that is the record stored from now on.
    void settle_settings() {
        if (batch_configs_.empty()) return;
        const std::string text = read_file(w_.paths.configFile);
        auto file = json::parse(text);
        ASSERT_TRUE(file.ok()) << text;
        bool found = false;
        for (const auto& c : batch_configs_) {
            if (json::canonical(*file) == json::canonical(*json::parse(c))) {
                stored_config_ = c;
                found = true;
            }
        }
        EXPECT_TRUE(found) << text;
        batch_configs_.clear();
    }

    // Settings a config_get may answer now: the stored ones, or any being
    // written beside it.
    bool plausible_config(const std::string& answer) const {
        if (answer == stored_config_) return true;
        for (const auto& c : batch_configs_)
            if (answer == c) return true;
        return false;
    }

    fs::path next_output() {
        return w_.paths.cacheDir / ("result-" + std::to_string(++outputs_made_) + ".png");
    }

    json::Value run_args(const std::string& engine, const fs::path& output) const {
        return json::Value(json::Object{
            {"req", json::Value(json::Object{
                        {"engineId", engine},
                        {"modelId", "m"},
                        {"scale", 2},
                        {"denoise", 0},
                        {"inputPath", w_.source.string()},
                        {"outputPath", output.string()},
                        {"outputFormat", "png"},
                    })},
        });
    }

    // An engine run and the shape its result must have; its output's name.
    enum class Outcome { Success, Failure, Cancelled, Unknown };
    fs::path run(const std::string& engine, Outcome outcome, std::string_view kind) {
        const fs::path output = next_output();
        outputs_[output] = std::string(kind) + " on " + engine;
        const uint32_t k = engine == "clear" ? 2 : 1;
        send("engine_run", run_args(engine, output), [this, output, outcome, k](const Reply& r) {
            ASSERT_TRUE(r.ok) << r.text;
            auto v = json::parse(r.text);
            ASSERT_TRUE(v.ok()) << r.text;
            const auto text_of = [&](const char* key) {
                const json::Value* f = v->find(key);
                return f && f->is_string() ? f->as_string() : std::string("<none>");
            };
            EXPECT_EQ(v->find("success")->as_bool(), outcome == Outcome::Success) << r.text;
            EXPECT_EQ(v->find("cancelled")->as_bool(), outcome == Outcome::Cancelled) << r.text;
            switch (outcome) {
                case Outcome::Success:
                    EXPECT_EQ(text_of("outputPath"), output.string());
                    EXPECT_EQ(text_of("stderr"), "[0 Soak GPU]\n");
                    cache_files_.insert(output);
                    results_.push_back({output, kSourceW * k, kSourceH * k});
                    break;
                case Outcome::Failure: EXPECT_EQ(text_of("errorCode"), "PROCESS_FAILED") << r.text; break;
                case Outcome::Cancelled: EXPECT_EQ(text_of("errorCode"), "CANCELLED") << r.text; break;
                case Outcome::Unknown: EXPECT_EQ(text_of("errorCode"), "UNKNOWN_ENGINE") << r.text; break;
            }
            if (outcome != Outcome::Success) {
                EXPECT_TRUE(v->find("outputPath")->is_null()) << r.text;
            }
        });
        return output;
    }

    // Waits until the run sent last has begun (its reset is past), and
    // sometimes until its engine has started too: a cancel or a newer run
    // sent now is bound to reach it.
    void await_begun(uint64_t before) {
        EXPECT_TRUE(wait_until([&] { return w_.state.next_run_id() > before; })) << "the run never began";
        if (rng_() % 2) {
            EXPECT_TRUE(wait_until([&] { return w_.state.engine_pid().has_value(); })) << "the engine never started";
        }
    }

    void cancel() {
        send("engine_cancel", json::Value(json::Object{}), [](const Reply& r) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.text, "true");
        });
    }

    void sides(const std::vector<Side>& list, size_t from, size_t to) {
        for (size_t i = from; i < to && i < list.size(); ++i) side(list[i]);
    }

    // A run as the page sends it, with the side commands going out while it
    // works; then every reply.
    void round(Run kind, const std::vector<Side>& side_list) {
        // Runs stopped from outside take their first half of the side
        // commands while they wait for the stop.
        const size_t half = side_list.size() / 2;
        size_t early = 0;
        const uint64_t before = w_.state.next_run_id();
        switch (kind) {
            case Run::None: break;
            case Run::Plain: run("fine", Outcome::Success, "plain run"); break;
            case Run::Alpha: run("clear", Outcome::Success, "run with the alpha split"); break;
            case Run::EngineFails: run("broken", Outcome::Failure, "failing engine"); break;
            case Run::EmptyOutput: run("hollow", Outcome::Failure, "empty output"); break;
            case Run::EmptyOutputAlpha:
                run("hollowalpha", Outcome::Failure, "empty output with the alpha split");
                break;
            case Run::UnknownEngine: run("nope", Outcome::Unknown, "unknown engine"); break;
            case Run::BadRequest:
                send("engine_run", json::Value(json::Object{{"req", json::Value(json::Object{{"engineId", "fine"}})}}),
                     [](const Reply& r) {
                         EXPECT_FALSE(r.ok);
                         EXPECT_EQ(r.text, "invalid args `req` for command `engine_run`: missing field `modelId`");
                     });
                break;
            case Run::Cancel:
            case Run::CancelAlpha:
            case Run::CancelAfterWriting: {
                const fs::path out =
                    run(kind == Run::Cancel ? "stuck" : kind == Run::CancelAlpha ? "stuckalpha" : "stuckwritten",
                        Outcome::Cancelled, "cancelled run");
                sides(side_list, 0, early = half);
                await_begun(before);
                if (kind == Run::CancelAfterWriting) {
                    // Once the engine has begun to write its output.
                    wait_until([&] {
                        std::error_code ec;
                        return fs::file_size(out, ec) > 0 && !ec;
                    });
                }
                cancel();
                break;
            }
            case Run::Supersede:
            case Run::SupersedeAlpha:
                run(rng_() % 2 ? "stuck" : "stuckalpha", Outcome::Cancelled, "run cut short by a newer one");
                sides(side_list, 0, early = half);
                await_begun(before);
                run(kind == Run::Supersede ? "fine" : "clear", Outcome::Success, "newer run");
                break;
            case Run::SupersedeTwiceThenCancel: {
                run("stuckalpha", Outcome::Cancelled, "run cut short by a newer one");
                await_begun(before);
                const uint64_t second = w_.state.next_run_id();
                run("stuck", Outcome::Cancelled, "newer run cut short itself");
                sides(side_list, 0, early = half);
                await_begun(second);
                cancel();
                break;
            }
        }
        sides(side_list, early, side_list.size());
        collect();
    }

    // What the page does while nothing runs: clearing the cache (beside
    // commands that do not touch it), and a cancel that comes too late (the
    // next run's reset drops it).
    void between_rounds(bool clear, bool late_cancel) {
        if (late_cancel) {
            cancel();
            collect();
        }
        if (!clear) return;
        side(Side::ConfigGet);
        send("clear_cache", json::Value(json::Object{}), [](const Reply& r) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.text, "null");
        });
        side(Side::Gpus);
        collect();
        EXPECT_TRUE(fs::is_empty(w_.paths.cacheDir)) << listing(entries_below(w_.paths.cacheDir));
        cache_files_.clear();
        results_.clear();
    }

    AppConfig random_config() {
        AppConfig c = default_app_config();
        const int n = static_cast<int>(rng_() % 1000);
        c.theme = rng_() % 2 ? "dark" : "light";
        c.windowTitle = "放大 " + std::to_string(n);
        c.engineId = rng_() % 2 ? "fine" : "clear";
        c.modelId = "m";
        c.scale = rng_() % 2 ? 2 : 4;
        c.denoise = static_cast<int32_t>(rng_() % 4) - 1;
        if (rng_() % 2) {
            c.output.outputMode = "custom";
            c.output.customDir = (w_.saved / std::to_string(n)).string();
        }
        c.output.format = rng_() % 2 ? "png" : "webp";
        c.output.jpegQuality = static_cast<uint8_t>(rng_() % 101);
        c.engineAdvanced[c.engineId]["tta"] = json::Value(rng_() % 2 == 0);
        c.engineAdvanced[c.engineId]["gpuId"] = json::Value("0");
        c.ui.sidePanelCollapsed = rng_() % 2;
        c.ui.sidePanelWidth = 200 + static_cast<uint32_t>(rng_() % 300);
        return c;
    }

    // The first answer of a command that reads what does not change during
    // the session; every later one must equal it.
    void stable(const std::string& name, const std::string& args_json, bool ok, const std::string& expected = "") {
        send(name, *json::parse(args_json), [this, key = name + args_json, ok, expected](const Reply& r) {
            EXPECT_EQ(r.ok, ok) << r.text;
            if (!expected.empty()) {
                EXPECT_EQ(r.text, expected);
            }
            auto [it, first] = stable_.emplace(key, r.text);
            if (!first) {
                EXPECT_EQ(r.text, it->second);
            }
        });
    }

    void side(Side kind) {
        const auto path_arg = [](const fs::path& p) { return json::Value(json::Object{{"path", p.string()}}); };
        switch (kind) {
            case Side::AppPaths:
                send("get_app_paths", json::Value(json::Object{}), [this](const Reply& r) {
                    EXPECT_TRUE(r.ok);
                    EXPECT_EQ(r.text, app_paths_);
                });
                break;
            case Side::ConfigGet:
                send("config_get", json::Value(json::Object{}), [this](const Reply& r) {
                    EXPECT_TRUE(r.ok);
                    EXPECT_TRUE(plausible_config(r.text)) << r.text << "\nstored: " << stored_config_;
                });
                break;
            case Side::ConfigSet: {
                const std::string record = config_to_json(random_config());
                batch_configs_.push_back(record);
                send("config_set", json::Value(json::Object{{"config", *json::parse(record)}}),
                     [record](const Reply& r) {
                         EXPECT_TRUE(r.ok);
                         EXPECT_EQ(r.text, record);
                     });
                break;
            }
            case Side::ConfigSetRefused:
                send("config_set", *json::parse(R"({"config":{"theme":"light"}})"), [](const Reply& r) {
                    EXPECT_FALSE(r.ok);
                    EXPECT_EQ(r.text, "invalid args `config` for command `config_set`: missing field `locale`");
                });
                break;
            case Side::ProbeSource:
                send("image_probe", path_arg(w_.source), [this](const Reply& r) {
                    EXPECT_TRUE(r.ok) << r.text;
                    EXPECT_EQ(r.text, R"({"path":)" + js(w_.source.string()) + R"(,"width":256,"height":192,)"
                                      R"("format":"png","size":)" + std::to_string(fs::file_size(w_.source)) + "}");
                });
                break;
            case Side::ProbeResult: {
                if (results_.empty()) return side(Side::ProbeSource);
                const auto result = results_[rng_() % results_.size()];
                send("image_probe", path_arg(result.path), [result](const Reply& r) {
                    ASSERT_TRUE(r.ok) << r.text;
                    auto v = json::parse(r.text);
                    ASSERT_TRUE(v.ok());
                    EXPECT_EQ(v->find("width")->as_number().u, result.width);
                    EXPECT_EQ(v->find("height")->as_number().u, result.height);
                });
                break;
            }
            case Side::ProbeMissing:
                send("image_probe", path_arg(w_.root / "pictures/none.png"), [](const Reply& r) {
                    EXPECT_FALSE(r.ok);
                    EXPECT_EQ(r.text, "无法读取图片（格式不支持或文件损坏）: No such file or directory (os error 2)");
                });
                break;
            case Side::ProbeNotAnImage:
                send("image_probe", path_arg(w_.root / "engines/fine/engine.json"), [](const Reply& r) {
                    EXPECT_FALSE(r.ok) << r.text;
                });
                break;
            case Side::Save: {
                if (results_.empty()) return side(Side::PathExists);
                const auto& result = results_[rng_() % results_.size()];
                static constexpr const char* kFormats[] = {"png", "jpg", "webp", "tiff"};
                const std::string format = kFormats[rng_() % std::size(kFormats)];
                const fs::path dest = w_.saved / ("copy-" + std::to_string(++saves_) + "." + format);
                send("save_result",
                     json::Value(json::Object{{"req", json::Value(json::Object{
                                                          {"src", result.path.string()},
                                                          {"dest", dest.string()},
                                                          {"format", format},
                                                          {"quality", 90},
                                                          {"pngCompression", 1},
                                                      })}}),
                     [this, dest](const Reply& r) {
                         EXPECT_TRUE(r.ok) << r.text;
                         EXPECT_EQ(r.text, js(dest.string()));
                         saved_files_.insert(dest);
                     });
                break;
            }
            case Side::PathExists:
                send("path_exists", path_arg(w_.source), [](const Reply& r) { EXPECT_EQ(r.text, "true"); });
                break;
            case Side::PathMissing:
                send("path_exists", path_arg(w_.root / "pictures/none.png"),
                     [](const Reply& r) { EXPECT_EQ(r.text, "false"); });
                break;
            case Side::EngineList: stable("engine_list", "{}", true); break;
            case Side::Models: stable("engine_list_models", R"({"engineId":"clear"})", true); break;
            case Side::ModelsUnknown: stable("engine_list_models", R"({"engineId":"nope"})", false); break;
            case Side::Gpus:
                stable("engine_list_gpus", R"({"engineId":"fine"})", true,
                       R"({"gpus":[{"id":"0","name":"Soak GPU"}],"supportsCpu":false})");
                break;
            case Side::GpusUnknown: stable("engine_list_gpus", R"({"engineId":"nope"})", false, "未知引擎: nope"); break;
            case Side::SelfCheck: stable("system_self_check", "{}", true); break;
            case Side::Clipboard:
                send("clipboard_save_image", json::Value(json::Object{}), [this](const Reply& r) {
                    ASSERT_TRUE(r.ok) << r.text;
                    auto v = json::parse(r.text);
                    ASSERT_TRUE(v.ok());
                    const fs::path file = v->find("path")->as_string();
                    EXPECT_EQ(file.parent_path(), w_.paths.cacheDir);
                    EXPECT_EQ(file.filename().string().rfind("clipboard-", 0), 0u) << file;
                    cache_files_.insert(file);
                });
                break;
            case Side::UnknownCommand: {
                ++sent_;
                bool answered = false;
                const auto answer = [&answered](std::string) { answered = true; };
                EXPECT_FALSE(
                    commands::dispatch(w_.services, "engine_runs", {json::Value(json::Object{}), false}, {answer, answer}));
                EXPECT_FALSE(answered);
                break;
            }
            case Side::BytesPayload:
                send("path_exists", json::Value(), [](const Reply& r) {
                    EXPECT_FALSE(r.ok);
                    EXPECT_EQ(r.text.rfind("invalid args `path` for command `path_exists`: ", 0), 0u) << r.text;
                }, true);
                break;
        }
    }

    struct Picture {
        fs::path path;
        uint32_t width, height;
    };

    World& w_;
    std::mt19937 rng_;
    std::vector<Pending> pending_;
    bool hung_ = false;
    int sent_ = 0;
    int outputs_made_ = 0;
    int saves_ = 0;
    std::string app_paths_;
    std::string stored_config_;
    std::vector<std::string> batch_configs_;
    std::map<std::string, std::string> stable_;
    std::vector<Picture> results_;          // successful runs' outputs since the cache was last cleared
    std::set<fs::path> cache_files_;       // everything the cache folder may hold
    std::set<fs::path> saved_files_;       // every picture saved
    std::map<fs::path, std::string> outputs_;  // each output name and the run it was for
};

}  // namespace

TEST(Soak, ALongSessionOfMixedCommandsLeavesNothingBehind) {
    // One allocator arena: with one per core, resident memory follows how
    // many tasks happened to overlap rather than what the session keeps.
    if (!kSanitizerAllocator) ::mallopt(M_ARENA_MAX, 1);
    auto world = std::make_unique<World>();
    const TempFolderOf temp_folder(world->tmp);
    // Taken before the first command.
    const long threads_at_start = thread_count();
    const long fds_at_start = open_fds();
    ASSERT_GT(threads_at_start, 0);
    const fs::path root = fs::canonical(world->root.path());
    Soak soak(*world);
    // Replies can come before their task's thread has ended, and a pipe
    // reader ends only after its engine.
    const auto settle = [&] {
        wait_until([&] { return thread_count() <= threads_at_start + kLongLivedThreads; }, 20s);
    };

    soak.warm_up();
    settle();
    const long rss_warm = kSanitizerAllocator ? 0 : live_rss_kib();

    for (int i = 0; i < kRounds && !soak.hung(); ++i) soak.random_round();
    if (!soak.hung()) soak.last_settings();
    if (soak.hung()) {
        // A task may still use the world: leave it to the process's end.
        world.release();
        FAIL() << "a command never answered";
    }

    settle();
    const long threads_after = thread_count();
    const long fds_after = open_fds();
    const long rss_after = kSanitizerAllocator ? 0 : live_rss_kib();
    GTEST_LOG_(INFO) << soak.sent() << " commands; threads " << threads_at_start << " -> " << threads_after
                     << ", descriptors " << fds_at_start << " -> " << fds_after << ", resident KiB " << rss_warm
                     << " -> " << rss_after;

    // 1. No engine or probe outlives its command, not even as a zombie.
    EXPECT_EQ(left_processes(root), std::vector<std::string>{});
    EXPECT_FALSE(world->state.engine_pid().has_value());
    EXPECT_EQ(world->state.live_runs(), 0);

    // 2. Descriptors and threads are back where they were.
    EXPECT_LE(fds_after, fds_at_start);
    EXPECT_LE(threads_after, threads_at_start + kLongLivedThreads);

    // 3. The cache holds the results and clipboard pictures asked for, the
    //    save folder the saved copies, and the temporary folder nothing.
    const std::set<fs::path> in_cache = entries_below(world->paths.cacheDir);
    for (const auto& f : in_cache) {
        if (soak.cache_files().count(f)) continue;
        auto what = soak.outputs().find(f);
        ADD_FAILURE() << "left in the cache: " << f << (what != soak.outputs().end() ? " (" + what->second + ")" : "");
    }
    for (const auto& f : soak.cache_files()) EXPECT_TRUE(in_cache.count(f)) << "missing from the cache: " << f;
    EXPECT_EQ(entries_below(world->saved), soak.saved_files()) << listing(entries_below(world->saved));
    EXPECT_EQ(entries_below(world->tmp), std::set<fs::path>{}) << listing(entries_below(world->tmp));

    // 4. The settings file is whole and holds the last record stored.
    EXPECT_EQ(entries_below(world->paths.configDir), std::set<fs::path>{world->paths.configFile})
        << listing(entries_below(world->paths.configDir));
    const std::string text = read_file(world->paths.configFile);
    auto file = json::parse(text);
    ASSERT_TRUE(file.ok()) << file.error() << "\n" << text;
    EXPECT_EQ(json::canonical(*file), json::canonical(*json::parse(soak.stored_config()))) << text;

    // 5. Memory stays flat once the first round of each kind has set up what
    //    it keeps; not looked at under a sanitizer's allocator.
    if (!kSanitizerAllocator) {
        EXPECT_LE(rss_after, rss_warm + kRssMarginKiB);
    }
}
