// The command-line program stopped by a signal while it works: Ctrl+C in a
// terminal reaches kavo-cmd but not the engine, which runs in a process
// group of its own. The real signal goes to the real program; afterwards no
// process of the engine's group is left, and nothing the run or the save
// wrote stays beside its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <zlib.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "support/exif_jpeg.h"
#include "support/icc_fixtures.h"
#include "support/kavo_cmd.h"

using namespace kavo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

namespace {

// kavo-cmd started without waiting for it, its output thrown away; with
// `ignored`, started ignoring that signal, as nohup starts a program (the
// hang-up) or a shell a background job (Ctrl+C).
class Started {
public:
    Started(const test::CmdRoot& root, const std::string& name, const std::string& args,
            const fs::path& temp = {}, int ignored = 0) {
        std::vector<std::string> argv{KAVO_CMD_PATH, "--root", root.dir.path().string(), name, args};
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (root.user / "config").string(),
                                     "XDG_CACHE_HOME=" + (root.user / "cache").string()};
        if (!temp.empty()) env.push_back("TMPDIR=" + temp.string());
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("XDG_CONFIG_HOME=", 0) != 0 && kv.rfind("XDG_CACHE_HOME=", 0) != 0 &&
                (temp.empty() || kv.rfind("TMPDIR=", 0) != 0))
                env.push_back(kv);
        }
        std::vector<char*> args_p, env_p;
        for (auto& a : argv) args_p.push_back(a.data());
        args_p.push_back(nullptr);
        for (auto& e : env) env_p.push_back(e.data());
        env_p.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (root.user / "kavo-cmd.out").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // An ignored signal stays ignored across the start of a program:
        // ignored here for as long as the start takes.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        if (ignored) ::sigaction(ignored, &ignore, &before);
        if (posix_spawn(&pid_, args_p[0], &fa, nullptr, args_p.data(), env_p.data()) != 0) pid_ = -1;
        if (ignored) ::sigaction(ignored, &before, nullptr);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Started() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }

    // The wait status once it has ended, or nothing after `patience`.
    std::optional<int> wait_end(std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Keeps the calling thread, and the processes it starts meanwhile, to one
// core, as on a busy machine: a program started so takes its time over each
// step, which then outlasts a signal sent once the step has begun.
class OnOneCore {
public:
    OnOneCore() {
        CPU_ZERO(&before_);
        if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &before_)) continue;
            CPU_SET(cpu, &one);
            break;
        }
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCore() { release(); }
    void release() {
        if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
        pinned_ = false;
    }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

// Two fields of /proc/PID/stat: the parent and the process group.
struct Stat {
    int ppid = 0, pgrp = 0;
    bool zombie = false;
};
std::optional<Stat> proc_stat(int pid) {
    const std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    Stat st;
    if (std::sscanf(s.c_str() + close + 2, "%c %d %d", &state, &st.ppid, &st.pgrp) != 3) return std::nullopt;
    st.zombie = state == 'Z';
    return st;
}

std::vector<int> live_pids(const std::function<bool(const Stat&)>& match) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto st = proc_stat(std::stoi(name)); st && !st->zombie && match(*st)) out.push_back(std::stoi(name));
    }
    return out;
}

// The processes of a group, the helpers its leader started included.
std::vector<int> group_members(int pgrp) {
    return live_pids([pgrp](const Stat& s) { return s.pgrp == pgrp; });
}

// The group of the first child `parent` starts (an engine, or a GPU probe's
// engine, leads a group of its own), or -1 when none comes within `patience`.
int first_child_group(int parent, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (auto kids = live_pids([&](const Stat& s) { return s.ppid == parent; }); !kids.empty()) return kids.front();
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

// Never leaves an engine group behind, whatever fails.
struct ReapGroup {
    int pgrp = -1;
    ~ReapGroup() {
        if (pgrp > 0) ::kill(-pgrp, SIGKILL);
    }
};

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename());
    return out;
}

// The hidden temporary a write of `name` in `dir` fills before moving it
// into place, if one is there.
std::optional<fs::path> temporary_of(const fs::path& dir, const std::string& name) {
    for (const auto& n : names_in(dir))
        if (n.rfind("." + name + ".", 0) == 0) return dir / n;
    return std::nullopt;
}

std::string describe(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// A manifest engine "fake" whose executable is the stand-in engine.
fs::path add_fake(const test::CmdRoot& r, const std::string& mode, bool alpha) {
    fs::path folder = r.dir / "engines" / "fake";
    fs::create_directories(folder / "models");
    write_file(folder / "engine.json",
               R"({"id":"fake","models":[{"id":"m","scales":[2]}],"cli":{"exe":"fake-engine",)"
               R"("args":["-i","{input}","-o","{output}","-s","{scale}"],"alpha":)" +
                   std::string(alpha ? "true" : "false") + "}}");
    fs::create_symlink(KAVO_FAKE_ENGINE_PATH, folder / "fake-engine");
    write_file(folder / "fake.mode", mode);
    return folder;
}

// A camera's JPEG that says it is turned: the run reads an upright copy.
void write_turned_jpeg(const fs::path& p) {
    std::vector<uint8_t> rgb(32 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    write_file(p, test::turned_jpeg(rgb.data(), 32, 16, 6));
}

// Noise over a gradient, 8-bit RGB: slow to compress.
std::vector<uint8_t> noisy_rgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        px[i] = static_cast<uint8_t>((i / 3 % w) / 12 + (seed >> 27));
    }
    return px;
}

// A picture that takes its time to compress.
void write_noisy_png(const fs::path& p, uint32_t w, uint32_t h) {
    const std::vector<uint8_t> px = noisy_rgb(w, h);
    auto png = image::encode_png(px.data(), w, h, 3, image::PngPreset::Fast);
    ASSERT_TRUE(png.ok());
    write_file(p, *png);
}

// A camera's large JPEG that says it is turned: the run first writes it
// upright, which takes its time.
void write_large_turned_jpeg(const fs::path& p, uint32_t w, uint32_t h) {
    const std::vector<uint8_t> px = noisy_rgb(w, h);
    write_file(p, test::turned_jpeg(px.data(), w, h, 6));
}

// A tagged PNG whose image data comes in one-byte IDAT chunks: a valid
// picture of modest size that takes long to copy chunk by chunk, as the
// profile's embedding copies the result.
void write_png_of_many_chunks(const fs::path& p) {
    const std::vector<uint8_t> px = noisy_rgb(1000, 700);
    auto png = image::encode_png(px.data(), 1000, 700, 3, image::PngPreset::Fast);
    ASSERT_TRUE(png.ok());
    const auto be32 = [](const std::string& s, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
    };
    std::string data;
    for (size_t at = 8; at + 12 <= png->size();) {
        const uint32_t len = be32(*png, at);
        if (png->compare(at + 4, 4, "IDAT") == 0) data += png->substr(at + 8, len);
        at += 12 + size_t{len};
    }
    std::string out = png->substr(0, 8 + 25);  // the signature and IHDR
    out.reserve(data.size() * 13 + 64);
    for (const char byte : data) {
        char c[13] = {0, 0, 0, 1, 'I', 'D', 'A', 'T', byte};
        const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(c + 4), 5);
        for (int k = 0; k < 4; ++k) c[9 + k] = static_cast<char>(crc >> (24 - 8 * k));
        out.append(c, 13);
    }
    out += png->substr(png->size() - 12);  // IEND
    write_file(p, test::icc::png_with(out, test::icc::profile()));
}

constexpr auto kPatience = 20s;  // well past the program's own grace at its end

}  // namespace

TEST(StopSignal, EndsTheEngineAndRemovesWhatTheRunWrote) {
    enum class Source { Png, TurnedJpeg };
    struct Case {
        const char* name;
        int signal;
        std::string mode;
        bool alpha;
        Source source = Source::Png;
        bool output_stood_there = false;
        // The engine itself has ended with its whole result: that result
        // may stay, as the run's success.
        bool engine_done = false;
    } cases[] = {
        {"Ctrl+C during the alpha split's run", SIGINT, "hang=1", true},
        {"a kill while the engine writes its output", SIGTERM, "output=copy\nhang=1", false},
        {"a hang-up during the run of a turned JPEG", SIGHUP, "hang=1", true, Source::TurnedJpeg},
        {"a kill while an ended engine's helper holds the pipes", SIGTERM, "output=copy\nlinger=1", false,
         Source::Png, false, true},
        {"Ctrl+C while the engine writes over a file that stood there", SIGINT, "output=copy\nhang=1", false,
         Source::Png, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CmdRoot r;
        const fs::path folder = add_fake(r, c.mode, c.alpha);
        const fs::path source = r.dir / (c.source == Source::Png ? "src.png" : "src.jpg");
        if (c.source == Source::Png)
            test::write_rgba_source(source);
        else
            write_turned_jpeg(source);
        const std::string source_bytes = read_file(source);
        const fs::path out = r.dir / "out";
        fs::create_directories(out);
        if (c.output_stood_there) write_file(out / "result-1.png", "the user's own file");
        const std::set<std::string> before = names_in(out);
        const auto contents = [&out] {
            std::map<std::string, std::string> m;
            for (const auto& n : names_in(out)) m[n] = read_file(out / n);
            return m;
        };
        const auto contents_before = contents();

        Started cmd(r, "engine_run",
                    R"({"req":{"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" +
                        test::js(source.string()) + R"(,"outputPath":)" + test::js((out / "result-1.png").string()) +
                        R"(,"outputFormat":"png"}})");
        ASSERT_GT(cmd.pid(), 0);

        // The engine's group: the engine itself while it runs, or the group
        // of the helper it left.
        ReapGroup reap;
        const bool lingers = c.mode.find("linger") != std::string::npos;
        for (int i = 0; i < 1000 && reap.pgrp < 0; ++i) {
            if (lingers) {
                if (const std::string pid = read_file(folder / "linger.pid"); !pid.empty())
                    if (auto st = proc_stat(std::stoi(pid))) reap.pgrp = st->pgrp;
            } else if (auto kids = live_pids([&](const Stat& s) { return s.ppid == cmd.pid(); }); !kids.empty()) {
                reap.pgrp = kids.front();
            }
            if (reap.pgrp < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(reap.pgrp, 0) << "no engine came";
        // The engine has its input and has begun to write.
        if (c.mode.find("output=copy") != std::string::npos) {
            const fs::path written = out / "result-1.png";
            for (int i = 0; i < 500 && read_file(written).rfind("\x89PNG", 0) != 0; ++i)
                std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_NE(contents(), contents_before) << "the run wrote nothing to leave behind";

        ASSERT_EQ(::kill(cmd.pid(), c.signal), 0);
        const auto status = cmd.wait_end(kPatience);
        ASSERT_TRUE(status) << "kavo-cmd did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
        EXPECT_EQ(read_file(r.user / "kavo-cmd.out"), "");

        EXPECT_EQ(group_members(reap.pgrp), std::vector<int>{}) << "the engine's group lives on";
        std::set<std::string> left = names_in(out);
        if (c.engine_done && left.erase("result-1.png")) {
            EXPECT_TRUE(image::decode_file(out / "result-1.png", image::Want::Native).ok());
        }
        EXPECT_EQ(left, before) << describe(names_in(out));
        EXPECT_EQ(read_file(source), source_bytes);
    }
}

// A save under way when the signal comes is finished or its temporary is
// removed: never a hidden partial file beside the target, and the target is
// either as it was or the whole picture.
TEST(StopSignal, ASaveUnderWayLeavesNoPartialFile) {
    for (bool stood_there : {false, true}) {
        SCOPED_TRACE(stood_there ? "over a file that stood there" : "a new file");
        test::CmdRoot r;
        const fs::path source = r.dir / "result.png";
        write_noisy_png(source, 3000, 3000);
        const fs::path pictures = r.dir / "pictures";
        fs::create_directories(pictures);
        const fs::path target = pictures / "noise_2x.png";
        if (stood_there) write_file(target, "an older picture");

        Started cmd(r, "save_result",
                    R"({"req":{"src":)" + test::js(source.string()) + R"(,"dest":)" + test::js(target.string()) +
                        R"(,"format":"png","quality":90,"pngCompression":2}})");
        ASSERT_GT(cmd.pid(), 0);
        auto temporary = [&] { return temporary_of(pictures, "noise_2x.png").has_value(); };
        for (int i = 0; i < 2000 && !temporary(); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(temporary()) << "the save never began";

        ASSERT_EQ(::kill(cmd.pid(), SIGTERM), 0);
        const auto status = cmd.wait_end(kPatience);
        ASSERT_TRUE(status) << "kavo-cmd did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;

        const std::set<std::string> left = names_in(pictures);
        if (left.empty() && !stood_there) continue;  // not finished in time: nothing of it stays
        ASSERT_EQ(left, std::set<std::string>{"noise_2x.png"}) << describe(left);
        const std::string now = read_file(target);
        if (stood_there && now == "an older picture") continue;
        auto decoded = image::decode_file(target, image::Want::Native);
        ASSERT_TRUE(decoded.ok()) << "a partial picture: " << decoded.error();
        EXPECT_EQ(decoded->width, 3000u);
    }
}

// The engine has ended and its result is being given back its alpha plane
// when the signal comes: a large result would take longer than the program's
// end waits, so the restore stops there and nothing of the run stays, no
// half-written result and no temporary.
TEST(StopSignal, ARestoreUnderWayLeavesNothing) {
    test::CmdRoot r;
    add_fake(r, "output=scale2", true);
    const fs::path source = r.dir / "src.png";
    write_noisy_png(source, 1500, 1500);
    const fs::path out = r.dir / "out";
    fs::create_directories(out);

    Started cmd(r, "engine_run",
                R"({"req":{"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" +
                    test::js(source.string()) + R"(,"outputPath":)" + test::js((out / "result-1.png").string()) +
                    R"(,"outputFormat":"png"}})");
    ASSERT_GT(cmd.pid(), 0);
    // The restore writes beside the result's name and moves its file there.
    // Seen while that file is still small, the signal comes with most of the
    // strips still to write, not as the finished file is moved into place.
    auto restoring = [&] {
        std::error_code ec;
        const auto file = temporary_of(out, "result-1.png");
        return file && fs::file_size(*file, ec) < 1'000'000 && !ec;
    };
    for (int i = 0; i < 6000 && !restoring(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(restoring()) << "the restore was not seen early: " << describe(names_in(out));

    ASSERT_EQ(::kill(cmd.pid(), SIGTERM), 0);
    const auto status = cmd.wait_end(kPatience);
    ASSERT_TRUE(status) << "kavo-cmd did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
    EXPECT_EQ(names_in(out), std::set<std::string>{}) << describe(names_in(out));
}

// The run is still getting the engine's picture ready when the signal
// comes: each step that writes a large file (the upright copy of a turned
// source, the alpha split's RGB copy, the source's profile put into the
// result) stops between its strips, and the run ends as a cancel would:
// nothing of it stays beside the output, not the step's file, not the hidden
// temporary of a write, and no result the profile never reached.
TEST(StopSignal, APreparationStepUnderWayLeavesNothing) {
    enum class Source { TurnedJpeg, NoisyPng, ManyChunks };
    struct Case {
        const char* name;
        int signal;
        Source source;
        std::string mode;
        bool alpha;
        // The step's own file, seen while it is still small: the step has
        // begun and has most of its work before it.
        std::function<std::optional<fs::path>(const fs::path& out)> under_way;
    } cases[] = {
        {"a kill during the upright copy of a turned JPEG", SIGTERM, Source::TurnedJpeg, "hang=1", true,
         [](const fs::path& out) -> std::optional<fs::path> { return out / "result-1.upright-in.png"; }},
        {"Ctrl+C during the alpha split's RGB copy", SIGINT, Source::NoisyPng, "hang=1", true,
         [](const fs::path& out) -> std::optional<fs::path> { return out / "result-1.rgb-in.png"; }},
        {"a hang-up while the profile goes into the result", SIGHUP, Source::ManyChunks, "output=verbatim", false,
         [](const fs::path& out) { return temporary_of(out, "result-1.png"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CmdRoot r;
        add_fake(r, c.mode, c.alpha);
        const fs::path source = r.dir / (c.source == Source::TurnedJpeg ? "src.jpg" : "src.png");
        switch (c.source) {
            case Source::TurnedJpeg: write_large_turned_jpeg(source, 7000, 6000); break;
            case Source::NoisyPng: write_noisy_png(source, 9000, 8000); break;
            case Source::ManyChunks: write_png_of_many_chunks(source); break;
        }
        const std::string source_bytes = read_file(source);
        const fs::path out = r.dir / "out";
        fs::create_directories(out);

        OnOneCore pinned;
        Started cmd(r, "engine_run",
                    R"({"req":{"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" +
                        test::js(source.string()) + R"(,"outputPath":)" + test::js((out / "result-1.png").string()) +
                        R"(,"outputFormat":"png"}})");
        pinned.release();
        ASSERT_GT(cmd.pid(), 0);
        auto stepping = [&] {
            std::error_code ec;
            const auto file = c.under_way(out);
            return file && fs::file_size(*file, ec) < 1'000'000 && !ec;
        };
        for (int i = 0; i < 12000 && !stepping(); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(stepping()) << "the step was not seen early: " << describe(names_in(out));

        ASSERT_EQ(::kill(cmd.pid(), c.signal), 0);
        const auto status = cmd.wait_end(kPatience);
        ASSERT_TRUE(status) << "kavo-cmd did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
        EXPECT_EQ(names_in(out), std::set<std::string>{}) << describe(names_in(out));
        EXPECT_EQ(read_file(source), source_bytes);
    }
}

// A GPU probe under way: its engine, in a group of its own, is stopped with
// the program, and the probe's folder in the temporary folder goes too.
TEST(StopSignal, AGpuProbeUnderWayLeavesNothing) {
    test::CmdRoot r;
    const fs::path folder = add_fake(r, "argv=1\nhang=1", false);
    const fs::path tmp = r.dir / "tmp";
    fs::create_directories(tmp);
    Started cmd(r, "engine_list_gpus", R"({"engineId":"fake"})", tmp);
    ASSERT_GT(cmd.pid(), 0);
    ReapGroup reap{first_child_group(cmd.pid(), 10s)};
    ASSERT_GT(reap.pgrp, 0) << "no probe came";
    for (int i = 0; i < 500 && !fs::exists(folder / "argv.txt"); ++i) std::this_thread::sleep_for(10ms);

    ASSERT_EQ(::kill(cmd.pid(), SIGTERM), 0);
    const auto status = cmd.wait_end(kPatience);
    ASSERT_TRUE(status) << "kavo-cmd did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
    EXPECT_EQ(group_members(reap.pgrp), std::vector<int>{}) << "the probe's engine lives on";
    EXPECT_EQ(names_in(tmp), std::set<std::string>{}) << describe(names_in(tmp));
}

// Started with a stop signal ignored, the program keeps ignoring it while it
// works, and the others still end it as they always do, the engine and the
// run's files with it.
TEST(StopSignal, OneIgnoredAtTheStartStaysIgnored) {
    struct Case {
        const char* name;
        int ignored;
    } cases[] = {
        {"started by nohup: the hang-up", SIGHUP},
        {"started as a background job: Ctrl+C", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CmdRoot r;
        add_fake(r, "hang=1", true);
        test::write_rgba_source(r.dir / "src.png");
        const fs::path out = r.dir / "out";
        fs::create_directories(out);

        Started cmd(r, "engine_run",
                    R"({"req":{"engineId":"fake","modelId":"m","scale":2,"denoise":0,"inputPath":)" +
                        test::js((r.dir / "src.png").string()) + R"(,"outputPath":)" +
                        test::js((out / "result-1.png").string()) + R"(,"outputFormat":"png"}})",
                    {}, c.ignored);
        ASSERT_GT(cmd.pid(), 0);
        // The engine runs (in a group of its own): the program has taken
        // over its stop signals long before.
        ReapGroup reap{first_child_group(cmd.pid(), 20s)};
        ASSERT_GT(reap.pgrp, 0) << "no engine came";

        // The ignored signal first: were it taken, the program would end by
        // it before it ever looked at the SIGTERM sent after it.
        ASSERT_EQ(::kill(cmd.pid(), c.ignored), 0);
        ASSERT_EQ(::kill(cmd.pid(), SIGTERM), 0);
        const auto status = cmd.wait_end(kPatience);
        ASSERT_TRUE(status) << "kavo-cmd did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
        EXPECT_EQ(group_members(reap.pgrp), std::vector<int>{}) << "the engine's group lives on";
        EXPECT_EQ(names_in(out), std::set<std::string>{}) << "the run left files behind";
    }
}
