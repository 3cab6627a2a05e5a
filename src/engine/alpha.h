#pragma once
// Keeping a picture's transparency away from engines that only handle RGB.
//
// Before the engine runs, prepare_alpha writes an 8-bit RGB PNG copy of the
// source beside the requested output and names a second file for the
// engine's result:
//
//     auto job = engine::prepare_alpha(request.inputPath, request.outputPath);
//     if (!job) → end the run with "PROCESS_FAILED" and job.error()
//     engine request: inputPath = job->rgbIn, outputPath = job->rgbOut
//
// Both files are new files of the run's own, never a file that was there:
// "<stem>.rgb-in.png" and "<stem>.rgb-out.png" when those names are free and
// short enough, else ".kavo-XXXXXX.rgb-in.png" / ".kavo-XXXXXX.rgb-out.png"
// in the same folder. The engine's name is held by an empty file until the
// engine writes over it.
//
// After the engine exited with code 0, restore_alpha re-encodes the engine's
// result to job.finalOutput, with the source's alpha plane enlarged to the
// result's size (Lanczos3) when the source has alpha, and removes both
// temporaries:
//
//     if (auto st = engine::restore_alpha(*job, request.inputPath); !st)
//         → end the run with "PROCESS_FAILED" and st.error()
//
// Neither step holds a whole picture beyond the source's alpha plane: rows
// are decoded, completed and compressed a strip at a time, so a result
// larger than the decode allowance is restored all the same.
//
// A failed restore leaves both temporaries; a failed prepare leaves none; a
// cancelled or timed-out run removes them itself (remove_alpha_temporaries).
// Both calls are plain synchronous work (decoding, resampling and encoding
// on all cores); they write their own log lines under
// vexlar_lib::engine::alpha.
#include <filesystem>
#include <functional>
#include <utility>

#include "base/result.h"

namespace kavo::engine {

namespace fs = std::filesystem;

struct AlphaJob {
    fs::path rgbIn;        // the RGB copy of the source that the engine reads
    fs::path rgbOut;       // the file the engine writes
    fs::path finalOutput;  // the request's output path
    bool hasAlpha = false; // the decoded source carries an alpha channel
};

// The names the two temporaries get when they are free: "<stem>.rgb-in.png"
// and "<stem>.rgb-out.png" in the output's folder ("." without one); the
// stem is the file name without its last extension, "tmp" when there is no
// file name or the stem is not valid UTF-8.
std::pair<fs::path, fs::path> alpha_temp_paths(const fs::path& output);

// Fails with "读取图片失败: {}" or "写入临时 RGB 失败: {}". `ending`, when
// given, is asked while the source is opened (which then runs beside: see
// engine/beside.h) and before each strip of the copy: once it says the
// program is ending, the split stops, logs nothing, removes both temporaries
// and fails.
Result<AlphaJob> prepare_alpha(const fs::path& input, const fs::path& output,
                               const std::function<bool()>& ending = {});

// Whether the restore can write a final picture under this name (its
// extension chooses the format); fails, before any work, exactly as the
// restore would after it: "写入最终结果失败: {}" and its log line.
Status check_final_output(const fs::path& output);

// Fails with "读取引擎输出失败: {}", "重读原图失败: {}" or "写入最终结果失败: {}".
// `ending`, when given, is asked before each strip of the result: once it
// says the program is ending, the restore stops, logs nothing, leaves the
// final name as it was and fails; the temporaries stay for the caller.
Status restore_alpha(const AlphaJob& job, const fs::path& input, const std::function<bool()>& ending = {});

// Removes both temporaries, ignoring failures (cancel and time-out). They
// are the run's own files, so nothing else goes with them.
void remove_alpha_temporaries(const AlphaJob& job);

}  // namespace kavo::engine
