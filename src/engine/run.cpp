#include "engine/run.h"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/desktop.h"
#include "core/image/icc.h"
#include "base/log.h"
#include "core/record.h"
#include "base/text.h"
#include "engine/adapter.h"
#include "engine/alpha.h"
#include "engine/classify.h"
#include "engine/upright.h"
#include "platform/file.h"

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
    bool entry = false;                      // something stands at the path, a dangling link too
    std::optional<platform::FileInfo> file;  // what it leads to, when that could be looked at
};

FileMark mark_of(const fs::path& p) {
    FileMark m;
    // Only a certain absence counts: a path that cannot be looked at may
    // still hold the user's file.
    auto entry = platform::stat_entry(p);
    m.entry = !entry || entry->kind != platform::FileKind::Missing;
    if (auto f = platform::stat_path(p); f && f->kind != platform::FileKind::Missing) m.file = *f;
    return m;
}

// Whether `now` is another file than the one marked, or the same one written
// since: an engine may replace the file or write into it in place.
bool written_since(const FileMark& before, const platform::FileInfo& now) {
    return !before.file || !platform::same_file(*before.file, now) || now.mtime_ns != before.file->mtime_ns ||
           now.size != before.file->size;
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
    r.errorCode = std::string(code::kCancelled);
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

// The temporaries never name the source: a run whose temporary names would
// is refused before the split.
void drop_temporaries(const std::optional<AlphaJob>& job) {
    if (job) remove_alpha_temporaries(*job);
}

}  // namespace

void request_cancel(ProcessState& state) { state.raise_cancel(); }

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

ProcessResult make_error_result(std::string_view code, std::string message) {
    ProcessResult r;
    r.errorCode = std::string(code);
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


namespace {

// One run from its reset to its one result. Each step answers the result
// when the run ends there, or nothing when the run goes on.
class EngineRun {
public:
    EngineRun(ProcessState& state, const ProcessRequest& req, std::chrono::milliseconds limit,
              std::chrono::milliseconds period)
        : state_(state), req_(req), limit_(limit), period_(period), source_(req.inputPath), output_(req.outputPath) {}

    Result<ProcessResult> run(const PathEnv& env) {
        // Reset first: a cancel sent right after the run began must find the
        // flag cleared already, not be wiped by a reset that comes after the
        // steps that take time.
        auto begun = state_.begin_run();
        if (!begun) {
            if (!state_.closing()) log::info(kTag, kSupersededLine);
            return cancelled_result(Clock::now());
        }
        run_.emplace(std::move(*begun));
        if (auto end = prepare(env)) return std::move(*end);
        if (auto end = start()) return std::move(*end);
        if (auto end = supervise()) return std::move(*end);
        if (auto end = drain()) return std::move(*end);
        return finish();
    }

private:
    // The paths, the output's folder, the adapter and, where the engine needs
    // it, the alpha split.
    std::optional<Result<ProcessResult>> prepare(const PathEnv& env) {
        auto paths = resolve_app_paths(env);
        if (!paths) return Result<ProcessResult>(err(paths.error()));
        engines_ = paths->engines;
        {
            std::error_code ec;
            if (output_.has_parent_path()) fs::create_directories(output_.parent_path(), ec);
        }
        adapter_ = select_adapter(req_.engineId, engines_);
        if (!adapter_) {
            log::error(kTag, "[process] 未知引擎：{}", req_.engineId);
            return make_error_result(code::kUnknownEngine, "未知引擎: " + req_.engineId);
        }
        log::info(kTag, "[process] 开始处理：引擎={} 模型={} 倍数={}x 降噪={} 输入={} 输出={} 格式={}", req_.engineId,
                  req_.modelId, req_.scale, req_.denoise, req_.inputPath, req_.outputPath, req_.outputFormat);
        engine_req_ = req_;
        if (auto end = turn_upright()) return std::move(*end);
        if (!adapter_->needs_alpha_split()) return std::nullopt;
        if (auto end = split_alpha()) return std::move(*end);
        return std::nullopt;
    }

    // A source that is shown turned reaches the engine upright: from here
    // on the run reads the upright copy in its place.
    std::optional<ProcessResult> turn_upright() {
        auto copy = prepare_upright(source_, output_, [this] { return state_.closing(); });
        if (!copy) {
            // Stopped by the program's end, the run ends as a cancel would.
            if (state_.closing()) return cancel();
            return make_error_result(code::kProcessFailed, copy.error());
        }
        upright_ = std::move(*copy);
        if (!upright_) return std::nullopt;
        picture_ = upright_.path();
        engine_req_.inputPath = picture_.native();
        return std::nullopt;
    }

    std::optional<ProcessResult> split_alpha() {
        // The RGB copy is written over its temporary name: never let that
        // name be the user's own image.
        auto [tmp_in, tmp_out] = alpha_temp_paths(output_);
        if (same_file(tmp_in, source_) || same_file(tmp_out, source_)) {
            const std::string cause = "临时文件与原图同名：" + display(source_);
            log::error(log::target::alpha, "[alpha] 写入临时 RGB 失败：{}", cause);
            return make_error_result(code::kProcessFailed, "写入临时 RGB 失败: " + cause);
        }
        // The restore writes the final picture in the format the output's
        // name chooses: a name it cannot write is refused now, not after the
        // engine's work, with the words of that late failure.
        if (auto st = check_final_output(output_); !st) {
            log::error(kTag, "[process] alpha 还原失败：{}", st.error());
            return make_error_result(code::kProcessFailed, st.error());
        }
        auto job = prepare_alpha(picture_, output_, [this] { return state_.closing(); });
        if (!job) {
            if (state_.closing()) return cancel();
            return make_error_result(code::kProcessFailed, job.error());
        }
        alpha_ = std::move(*job);
        engine_req_.inputPath = alpha_->rgbIn.native();
        engine_req_.outputPath = alpha_->rgbOut.native();
        return std::nullopt;
    }

    // Every early end after the split leaves no temporaries behind.
    ProcessResult early(std::string_view code, std::string message) {
        drop_temporaries(alpha_);
        return make_error_result(code, std::move(message));
    }

    // Starts the engine and puts it into the slot.
    std::optional<ProcessResult> start() {
        const fs::path exe = adapter_->exe_path(engines_);
        if (!path_exists(exe)) {
            log::error(kTag, "[process] 引擎程序缺失：{}", display(exe));
            return early(code::kEngineNotFound, "引擎程序缺失: " + display(exe));
        }
        auto args = adapter_->build_args(engines_, engine_req_);
        if (!args) {
            log::error(kTag, "[process] 参数校验失败：{}", args.error());
            return early(code::kInvalidParams, args.error());
        }
        log::debug(kTag, "[process] 命令行：{} {}", display(exe), join_args(*args));

        // Taken before the engine starts: nothing of this run has touched
        // either path yet, and a run stopped before this one has cleaned up
        // already.
        output_before_ = mark_of(output_);
        engine_output_ = engine_req_.outputPath;
        engine_output_before_ = mark_of(engine_output_);

        platform::ProcessOptions opts;
        opts.program = exe;
        opts.args = std::move(*args);
        opts.cwd = exe.parent_path();
        auto spawned = platform::Process::spawn(opts);
        if (!spawned) {
            log::error(kTag, "[process] 启动引擎进程失败：{}", spawned.error());
            return early(code::kSpawnFailed, "无法启动引擎: " + spawned.error());
        }
        if (auto e = spawned->take_stderr()) err_ = std::move(*e).read_to_end_async();
        if (auto o = spawned->take_stdout()) out_ = std::move(*o).read_to_end_async();
        const int pid = spawned->pid();
        if (!state_.take_slot(*run_, std::move(*spawned))) {
            // A newer run began while this one was getting ready: its engine
            // keeps the slot, and this one's was stopped before it did any
            // work.
            drop_temporaries(alpha_);
            if (!state_.closing()) log::info(kTag, kSupersededLine);
            return cancelled_result(Clock::now());
        }
        engine_pid_ = pid;
        start_ = Clock::now();
        return std::nullopt;
    }

    // Watches the engine until it exits or is stopped from outside.
    std::optional<ProcessResult> supervise() {
        using Kind = ProcessState::Poll::Kind;
        for (;;) {
            if (auto r = stopped()) return r;
            const ProcessState::Poll polled = state_.poll(*run_);
            switch (polled.kind) {
                case Kind::NotHeld:
                    // Lost the slot since the look above: the next look ends
                    // the run.
                    continue;
                case Kind::Failed:
                    drop_temporaries(alpha_);
                    return make_error_result(code::kWaitFailed, "等待引擎结束失败: " + polled.error);
                case Kind::Exited:
                    exit_ = polled.status;
                    duration_ = elapsed_ms(start_);
                    return std::nullopt;
                case Kind::Running:
                    break;
            }
            std::this_thread::sleep_for(period_);
        }
    }

    // The pipes close when the engine ends, unless something it started still
    // holds them. While anything is left in the engine's process group (or
    // the pipes stay open for long), the flag, the limit and a newer run keep
    // applying to that wait and stop what is left; a reader that merely lags
    // behind a finished engine never turns its result into a stop.
    std::optional<ProcessResult> drain() {
        exit_seen_ = true;
        const auto exited_at = Clock::now();
        const auto finished = [this](const std::shared_future<platform::PipeText>& f) {
            return !f.valid() || f.wait_for(period_) == std::future_status::ready;
        };
        std::optional<ProcessResult> ended;
        while (!ended && !(finished(err_) && finished(out_))) {
            if (!platform::process_group_alive(engine_pid_) && Clock::now() - exited_at < kReaderGrace) continue;
            ended = stopped();
        }
        // Whatever way the run ends, nothing the engine left in its group may
        // go on: once the run has answered, nothing would stop it any more.
        state_.leave_group(engine_pid_);
        return ended;
    }

    // The three ways a run is stopped from outside: the flag, the limit and
    // a newer run. Each answers the ending's result, or nothing.
    std::optional<ProcessResult> stopped() {
        if (state_.cancelled()) return cancel();
        if (Clock::now() - start_ > limit_) {
            stop_and_clean();
            log::warn(kTag, "[process] 处理超时（>10 分钟），已终止引擎");
            return make_error_result(code::kTimeout, "处理超时，建议调小分块(tile)或更换轻量模型");
        }
        // Before the exit the slot tells, after it only the run count: the
        // exited engine has left the slot either way.
        const bool overtaken = exit_seen_ ? !state_.latest(*run_) : !state_.holds(*run_);
        if (overtaken) {
            // A newer run has taken the slot and stopped this engine.
            stop_and_clean();
            log::info(kTag, kSupersededLine);
            return cancelled_result(start_);
        }
        return std::nullopt;
    }

    // The cancel branch: also how the program's end stops a run.
    ProcessResult cancel() {
        stop_and_clean();
        log::info(kTag, "[process] 用户取消处理（引擎已终止）");
        return cancelled_result(start_);
    }

    // Stops this run's engine if it is still in the slot and removes what
    // the run wrote.
    void stop_and_clean() {
        state_.release(*run_);
        // Once the engine has ended, what it started may still be writing.
        if (exit_seen_) platform::stop_process_group(engine_pid_);
        remove_written();
    }

    // Removes what the engine wrote for a run that has no result. A file
    // that stood there before the engine started is the user's (an older
    // result, or any file they named) and stays, even when the engine had
    // begun to write over it. The alpha step's output name is the run's own:
    // it was created empty for the engine to fill.
    void remove_written() {
        if (alpha_ || !engine_output_before_.entry) remove_run_file(engine_output_, source_);
        if (alpha_) remove_run_file(alpha_->rgbIn, source_);
        // So is a result given up while its profile was put in, unless it
        // took the place of a file that stood there.
        if (result_written_ && !output_before_.entry) remove_run_file(output_, source_);
        upright_.remove();
    }

    // The result of an engine that exited by itself.
    ProcessResult finish() {
        const std::string err_text = reader_text(err_);
        const std::string out_text = reader_text(out_);
        // A model that did not load still gives exit 0 and a black picture.
        const bool engine_ok = exit_->code && *exit_->code == 0 && !model_not_loaded(err_text);

        if (alpha_ && engine_ok) {
            if (auto st = restore_alpha(*alpha_, picture_, [this] { return state_.closing(); }); !st) {
                // The program's end stops the run as a cancel would: nothing
                // of it may stay behind once the program has gone.
                if (state_.closing()) return cancel();
                log::error(kTag, "[process] alpha 还原失败：{}", st.error());
                drop_temporaries(alpha_);
                return make_error_result(code::kProcessFailed, st.error());
            }
        }
        // Only a file counts as the result: a folder of that name has a size
        // of its own here, but holds no picture. And only one this run wrote:
        // an older result under the same name says nothing about this run.
        auto now = platform::stat_path(output_);
        if (engine_ok && now && now->kind == platform::FileKind::Regular && now->size > 0 &&
            written_since(output_before_, *now)) {
            result_written_ = true;
            // Stopped by the program's end part way, the profile leaves the
            // run without a result, as a stopped restore does.
            if (auto st = carry_source_profile(); !st && state_.closing()) return cancel();
            log::info(kTag, "[process] 处理成功：输出={} 耗时={}ms", req_.outputPath, duration_);
            ProcessResult r;
            r.success = true;
            r.outputPath = req_.outputPath;
            r.durationMs = duration_;
            r.stderrText = err_text;
            return r;
        }
        return failed(out_text + "\n" + err_text, err_text);
    }

    // The web view colour-manages a JPEG or PNG source that carries a
    // colour profile, and engines write none: without the source's profile
    // the result would show the same pixels in other colours beside it. A
    // WebP's profile the view leaves unused, so there a profile on the result
    // alone would part the two sides. The profile comes from the user's
    // file, whatever the engine was given to read; where it cannot be put
    // in, the result stays as it was written.
    Status carry_source_profile() {
        if (auto codec = image::codec_for_path(source_); !codec || *codec == image::Codec::Webp) return {};
        if (auto profile = image::read_icc_profile(source_))
            return image::embed_icc_profile(output_, *profile, [this] { return state_.closing(); });
        return {};
    }

    ProcessResult failed(const std::string& text, const std::string& err_text) {
        // An engine that failed may still have written (an empty or partial
        // picture): left under the output's name, nothing would ever use or
        // remove it.
        remove_written();
        EngineFailure failure = classify_engine_failure(text);
        log::error(kTag, "[process] 处理失败：code={} message={}", failure.code, failure.message);
        ProcessResult r;
        r.errorCode = failure.code;
        r.error = failure_message_with_suffix(failure, text, exit_->code);
        r.durationMs = duration_;
        r.stderrText = err_text;
        return r;
    }

    ProcessState& state_;
    const ProcessRequest& req_;
    const std::chrono::milliseconds limit_, period_;
    const fs::path source_, output_;
    // Ends the run for the state when it goes, so it is declared before the
    // members that remove files as they go (the upright copy), and goes after
    // them: the program's end waits for the runs to end, and a run whose
    // files were still to be removed then would leave them behind.
    std::optional<ProcessState::Run> run_;
    // The picture the engine's input is made from: the source, or its
    // upright copy (removed with the run, however it ends).
    fs::path picture_ = source_;
    UprightCopy upright_;
    fs::path engines_;
    std::unique_ptr<EngineAdapter> adapter_;
    // The request as the engine sees it: the temporaries in place of the
    // paths when the alpha split runs.
    ProcessRequest engine_req_;
    std::optional<AlphaJob> alpha_;
    FileMark output_before_, engine_output_before_;
    fs::path engine_output_;
    std::shared_future<platform::PipeText> err_, out_;
    int engine_pid_ = -1;
    // The engine's start; a run stopped before it is timed from its own.
    Clock::time_point start_ = Clock::now();
    bool exit_seen_ = false;
    std::optional<platform::ExitStatus> exit_;
    uint64_t duration_ = 0;
    // The output's name holds this run's result (the engine's or the
    // restore's picture).
    bool result_written_ = false;
};

}  // namespace

Result<ProcessResult> run_engine(ProcessState& state, const PathEnv& env, const ProcessRequest& req,
                                 std::chrono::milliseconds limit, std::chrono::milliseconds period) {
    // A NUL would cut the path short where the system reads it, so removing
    // "what the run wrote" could remove another file.
    if (has_nul(req.inputPath) || has_nul(req.outputPath)) return err(std::string(kNulInPath));
    return EngineRun(state, req, limit, period).run(env);
}

}  // namespace kavo::engine
