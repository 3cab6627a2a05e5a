#include "engine/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/desktop.h"
#include "core/image/image.h"
#include "core/log.h"
#include "core/record.h"
#include "core/text.h"
#include "engine/adapter.h"
#include "engine/alpha.h"
#include "engine/classify.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kTag = log::target::process;
using Clock = std::chrono::steady_clock;
// How long the pipes of an engine whose process group is empty may stay open
// before the flag and the limit apply again (a helper that left the group).
constexpr std::chrono::seconds kReaderGrace{2};
constexpr std::string_view kSupersededLine = "[process] 新的处理已开始，本次处理已终止";

uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

// Removes a file the run wrote, never the user's source image.
void remove_run_file(const fs::path& p, const fs::path& source) {
    if (p.empty() || same_file(p, source)) return;
    std::error_code ec;
    fs::remove(p, ec);
}

// What stood at a path before the engine started, so that a file the run
// produced can be told from one that was there already.
struct FileMark {
    bool entry = false;  // something stands at the path, a dangling link too
    bool file = false;   // and what it leads to could be looked at
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = 0;
};

FileMark mark_of(const fs::path& p) {
    FileMark m;
    struct stat st {};
    // Only a certain absence counts: a path that cannot be looked at may
    // still hold the user's file.
    m.entry = ::lstat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    if (::stat(p.c_str(), &st) == 0) {
        m.file = true;
        m.dev = st.st_dev;
        m.ino = st.st_ino;
        m.mtime = st.st_mtim;
        m.size = st.st_size;
    }
    return m;
}

// Whether `now` is another file than the one marked, or the same one written
// since: an engine may replace the file or write into it in place.
bool written_since(const FileMark& before, const struct stat& now) {
    return !before.file || now.st_dev != before.dev || now.st_ino != before.ino ||
           now.st_mtim.tv_sec != before.mtime.tv_sec || now.st_mtim.tv_nsec != before.mtime.tv_nsec ||
           now.st_size != before.size;
}

// The reader's text: everything, or nothing when reading failed part way or
// the bytes are not UTF-8.
std::string reader_text(std::shared_future<platform::PipeText>& f) {
    if (!f.valid()) return {};
    const platform::PipeText& t = f.get();
    if (!t.complete || !text::is_valid_utf8(t.bytes)) return {};
    return t.bytes;
}

// The cancelled shape, timed up to now: after the clean-up.
ProcessResult cancelled_result(Clock::time_point start) {
    ProcessResult r;
    r.cancelled = true;
    r.errorCode = "CANCELLED";
    r.durationMs = elapsed_ms(start);
    return r;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

// Everything a started run owns besides the engine in the slot.
struct Started {
    uint64_t run_id = 0;
    ProcessRequest engine_req;
    std::optional<AlphaJob> alpha;
    std::shared_future<platform::PipeText> err, out;
};

// The temporaries never name the source: a run whose temporary names would
// is refused before the split.
void drop_temporaries(const std::optional<AlphaJob>& job) {
    if (job) remove_alpha_temporaries(*job);
}

}  // namespace

void stop_running_engine(ProcessState& state) {
    std::lock_guard lock(state.child_mu);
    state.child.reset();
    // Helpers an ended engine left behind would outlive the program too.
    platform::stop_process_group(state.ended_group);
}

void request_cancel(ProcessState& state) {
    std::lock_guard lock(state.cancel_mu);
    state.cancel = true;
}

Result<ProcessRequest> read_process_request(const json::Value& v) {
    using json::into;
    ProcessRequest r;
    auto st = json::read_record(v, "ProcessRequest",
                                {
                                    {"engineId", into(r.engineId)},
                                    {"modelId", into(r.modelId)},
                                    {"scale", into(r.scale)},
                                    {"denoise", into(r.denoise)},
                                    {"inputPath", into(r.inputPath)},
                                    {"outputPath", into(r.outputPath)},
                                    {"outputFormat", into(r.outputFormat)},
                                    {"options", into(r.options), [&r] { r.options.clear(); }},
                                });
    if (!st) return err(st.error());
    return r;
}

ProcessResult make_error_result(std::string code, std::string message) {
    ProcessResult r;
    r.errorCode = std::move(code);
    r.error = std::move(message);
    return r;
}

json::Value to_json(const ProcessResult& r) {
    auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); };
    return json::Value(json::Object{
        {"success", r.success},
        {"cancelled", r.cancelled},
        {"outputPath", opt(r.outputPath)},
        {"durationMs", r.durationMs},
        {"errorCode", opt(r.errorCode)},
        {"error", opt(r.error)},
        {"stderr", r.stderrText},
    });
}

Result<ProcessResult> run_engine(ProcessState& state, const PathEnv& env, const ProcessRequest& req,
                                 std::chrono::milliseconds limit, std::chrono::milliseconds period) {
    // A NUL would cut the path short where the system reads it, so removing
    // "what the run wrote" could remove another file.
    if (has_nul(req.inputPath) || has_nul(req.outputPath)) return err(std::string(kNulInPath));
    // Reset first: a cancel sent right after the run began must find the flag
    // cleared already, not be wiped by a reset that comes after the steps
    // that take time. Stop an engine left in the slot, then clear the flag.
    // This is the only place that holds both locks, always the slot's first.
    Started run;
    {
        std::lock_guard child_lock(state.child_mu);
        state.child.reset();
        std::lock_guard cancel_lock(state.cancel_mu);
        state.cancel = false;
        run.run_id = state.next_run_id++;
    }
    const auto latest = [&] { return state.next_run_id.load() == run.run_id + 1; };
    {
        // The run just stopped notices within one period and cleans up; an
        // even newer run makes this one moot.
        std::unique_lock lock(state.child_mu);
        state.runs_done.wait(lock, [&] { return state.live_runs == 0 || !latest(); });
        if (!latest()) {
            log::info(kTag, kSupersededLine);
            return cancelled_result(Clock::now());
        }
        ++state.live_runs;
    }
    struct Live {
        ProcessState& state;
        ~Live() {
            {
                std::lock_guard lock(state.child_mu);
                --state.live_runs;
            }
            state.runs_done.notify_all();
        }
    } live{state};

    auto paths = resolve_app_paths(env);
    if (!paths) return err(paths.error());
    const fs::path engines = paths->engines;
    const fs::path source = req.inputPath;
    const fs::path output = req.outputPath;
    {
        std::error_code ec;
        if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
    }

    auto adapter = select_adapter(req.engineId, engines);
    if (!adapter) {
        log::error(kTag, "[process] 未知引擎：{}", req.engineId);
        return make_error_result("UNKNOWN_ENGINE", "未知引擎: " + req.engineId);
    }
    log::info(kTag, "[process] 开始处理：引擎={} 模型={} 倍数={}x 降噪={} 输入={} 输出={} 格式={}", req.engineId,
              req.modelId, req.scale, req.denoise, req.inputPath, req.outputPath, req.outputFormat);

    run.engine_req = req;
    if (adapter->needs_alpha_split()) {
        // The RGB copy is written over its temporary name: never let that
        // name be the user's own image.
        auto [tmp_in, tmp_out] = alpha_temp_paths(output);
        if (same_file(tmp_in, source) || same_file(tmp_out, source)) {
            const std::string cause = "临时文件与原图同名：" + display(source);
            log::error(log::target::alpha, "[alpha] 写入临时 RGB 失败：{}", cause);
            return make_error_result("PROCESS_FAILED", "写入临时 RGB 失败: " + cause);
        }
        // The restore writes the final picture in the format the output's
        // name chooses: a name it cannot write is refused now, not after the
        // engine's work, with the words of that late failure.
        if (auto codec = image::codec_for_path(output); !codec) {
            const std::string message = "写入最终结果失败: " + codec.error();
            log::error(log::target::alpha, "[alpha] 写入最终结果失败：{}", codec.error());
            log::error(kTag, "[process] alpha 还原失败：{}", message);
            return make_error_result("PROCESS_FAILED", message);
        }
        auto job = prepare_alpha(source, output);
        if (!job) return make_error_result("PROCESS_FAILED", job.error());
        run.alpha = std::move(*job);
        run.engine_req.inputPath = run.alpha->rgbIn.native();
        run.engine_req.outputPath = run.alpha->rgbOut.native();
    }
    // Every early end after the split leaves no temporaries behind.
    auto early = [&](std::string code, std::string message) {
        drop_temporaries(run.alpha);
        return make_error_result(std::move(code), std::move(message));
    };

    const fs::path exe = adapter->exe_path(engines);
    if (!path_exists(exe)) {
        log::error(kTag, "[process] 引擎程序缺失：{}", display(exe));
        return early("ENGINE_NOT_FOUND", "引擎程序缺失: " + display(exe));
    }
    auto args = adapter->build_args(engines, run.engine_req);
    if (!args) {
        log::error(kTag, "[process] 参数校验失败：{}", args.error());
        return early("INVALID_PARAMS", args.error());
    }
    log::debug(kTag, "[process] 命令行：{} {}", display(exe), join_args(*args));

    // Taken before the engine starts: nothing of this run has touched either
    // path yet, and a run stopped before this one has cleaned up already.
    const FileMark output_before = mark_of(output);
    const FileMark engine_output_before = mark_of(run.engine_req.outputPath);

    platform::ProcessOptions opts;
    opts.program = exe;
    opts.args = std::move(*args);
    opts.cwd = exe.parent_path();
    auto spawned = platform::Process::spawn(opts);
    if (!spawned) {
        log::error(kTag, "[process] 启动引擎进程失败：{}", spawned.error());
        return early("SPAWN_FAILED", "无法启动引擎: " + spawned.error());
    }
    if (auto e = spawned->take_stderr()) run.err = std::move(*e).read_to_end_async();
    if (auto o = spawned->take_stdout()) run.out = std::move(*o).read_to_end_async();
    int engine_pid = -1;
    bool exit_seen = false;
    {
        std::lock_guard lock(state.child_mu);
        if (!latest()) {
            // A newer run began while this one was getting ready: its engine
            // keeps the slot, and this one's is stopped before it does any work.
            { platform::Process late = std::move(*spawned); }
            drop_temporaries(run.alpha);
            log::info(kTag, kSupersededLine);
            return cancelled_result(Clock::now());
        }
        engine_pid = spawned->pid();
        state.child = ProcessState::Running{run.run_id, std::move(*spawned)};
    }
    const auto start = Clock::now();
    const fs::path engine_output = run.engine_req.outputPath;

    // Stops this run's engine if it is still in the slot and removes what
    // the run wrote. Called with the slot lock held.
    auto stop_and_clean = [&] {
        if (state.child && state.child->run_id == run.run_id) state.child.reset();
        // Once the engine has ended, what it started may still be writing.
        if (exit_seen) platform::stop_process_group(engine_pid);
        // A file that stood there before the engine started is the user's
        // (an older result, or any file they named) and stays, even when the
        // engine had begun to write over it.
        if (!engine_output_before.entry) remove_run_file(engine_output, source);
        if (run.alpha) remove_run_file(run.alpha->rgbIn, source);
    };
    // The three ways a run is stopped from outside: the flag, the limit and
    // a newer run. Each answers the ending's result, or nothing.
    auto stopped = [&]() -> std::optional<ProcessResult> {
        bool cancelled;
        {
            std::lock_guard lock(state.cancel_mu);
            cancelled = state.cancel;
        }
        if (cancelled) {
            std::lock_guard lock(state.child_mu);
            stop_and_clean();
            log::info(kTag, "[process] 用户取消处理（引擎已终止）");
            return cancelled_result(start);
        }
        if (Clock::now() - start > limit) {
            std::lock_guard lock(state.child_mu);
            stop_and_clean();
            log::warn(kTag, "[process] 处理超时（>10 分钟），已终止引擎");
            return make_error_result("TIMEOUT", "处理超时，建议调小分块(tile)或更换轻量模型");
        }
        std::lock_guard lock(state.child_mu);
        const bool in_slot = state.child && state.child->run_id == run.run_id;
        if ((!exit_seen && !in_slot) || (exit_seen && !latest())) {
            // A newer run has taken the slot and stopped this engine.
            stop_and_clean();
            log::info(kTag, kSupersededLine);
            return cancelled_result(start);
        }
        return std::nullopt;
    };

    std::optional<platform::ExitStatus> exit;
    uint64_t duration = 0;
    for (;;) {
        if (auto r = stopped()) return std::move(*r);
        {
            std::lock_guard lock(state.child_mu);
            // Lost the slot since the look above: the next look ends the run.
            if (!state.child || state.child->run_id != run.run_id) continue;
            auto polled = state.child->process.try_wait();
            if (!polled) {
                state.child.reset();
                drop_temporaries(run.alpha);
                return make_error_result("WAIT_FAILED", "等待引擎结束失败: " + polled.error());
            }
            if (*polled) {
                exit = **polled;
                duration = elapsed_ms(start);
                state.child.reset();
                state.ended_group = engine_pid;
            }
        }
        if (exit) break;
        std::this_thread::sleep_for(period);
    }

    // The pipes close when the engine ends, unless something it started still
    // holds them. While anything is left in the engine's process group (or
    // the pipes stay open for long), the flag, the limit and a newer run keep
    // applying to that wait and stop what is left; a reader that merely lags
    // behind a finished engine never turns its result into a stop.
    exit_seen = true;
    const auto exited_at = Clock::now();
    auto finished = [&](const std::shared_future<platform::PipeText>& f) {
        return !f.valid() || f.wait_for(period) == std::future_status::ready;
    };
    // Whatever way the run ends, nothing the engine left in its group may go
    // on: once the run has answered, nothing would stop it any more.
    auto leave_group = [&] {
        std::lock_guard lock(state.child_mu);
        platform::stop_process_group(engine_pid);
        if (state.ended_group == engine_pid) state.ended_group = -1;
    };
    while (!(finished(run.err) && finished(run.out))) {
        if (!platform::process_group_alive(engine_pid) && Clock::now() - exited_at < kReaderGrace) continue;
        if (auto r = stopped()) {
            leave_group();
            return std::move(*r);
        }
    }
    leave_group();

    const std::string err_text = reader_text(run.err);
    const std::string out_text = reader_text(run.out);
    const bool exited_zero = exit->code && *exit->code == 0;

    if (run.alpha && exited_zero) {
        if (auto st = restore_alpha(*run.alpha, source); !st) {
            log::error(kTag, "[process] alpha 还原失败：{}", st.error());
            drop_temporaries(run.alpha);
            return make_error_result("PROCESS_FAILED", st.error());
        }
    }
    // Only a file counts as the result: a folder of that name has a size of
    // its own here, but holds no picture. And only one this run wrote: an
    // older result under the same name says nothing about this run.
    struct stat st {};
    if (exited_zero && ::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        written_since(output_before, st)) {
        log::info(kTag, "[process] 处理成功：输出={} 耗时={}ms", req.outputPath, duration);
        ProcessResult r;
        r.success = true;
        r.outputPath = req.outputPath;
        r.durationMs = duration;
        r.stderrText = err_text;
        return r;
    }

    drop_temporaries(run.alpha);
    const std::string text = out_text + "\n" + err_text;
    EngineFailure failure = classify_engine_failure(text);
    log::error(kTag, "[process] 处理失败：code={} message={}", failure.code, failure.message);
    ProcessResult r;
    r.errorCode = failure.code;
    r.error = failure_message_with_suffix(failure, text, exit->code);
    r.durationMs = duration;
    r.stderrText = err_text;
    return r;
}

}  // namespace kavo::engine
