#pragma once
// Handing the engine the picture as it is shown. A JPEG whose EXIF block
// says it is turned is shown upright (core/image/orientation.h), but the
// engines read the stored pixels as they are; so before the engine starts,
// a turned source is written upright to a PNG beside the requested output,
// and the run reads that copy in place of the source from then on (the
// engine's input, and the alpha split's source):
//
//     auto copy = engine::prepare_upright(request.inputPath, request.outputPath);
//     if (!copy) → end the run with "PROCESS_FAILED" and copy.error()
//     if (*copy) → the run's source is copy->path()
//
// The copy is named "<stem>.upright-in.png" when that name is free, else
// ".kavo-XXXXXX.upright-in.png" in the same folder: always a new file of the
// run's own, removed when the run ends, however it ends.
#include <filesystem>
#include <functional>
#include <utility>

#include "base/result.h"

namespace kavo::engine {

namespace fs = std::filesystem;

// The upright copy of a turned source; empty for a source shown as stored.
// It removes its file when it goes away.
class UprightCopy {
public:
    UprightCopy() = default;
    explicit UprightCopy(fs::path path) : path_(std::move(path)) {}
    UprightCopy(UprightCopy&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    UprightCopy& operator=(UprightCopy&& o) noexcept;
    UprightCopy(const UprightCopy&) = delete;
    UprightCopy& operator=(const UprightCopy&) = delete;
    ~UprightCopy() { remove(); }

    explicit operator bool() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }
    // Removes the file now, ignoring failures; nothing is left to remove later.
    void remove();

private:
    fs::path path_;
};

// The name the copy gets when it is free: "<stem>.upright-in.png" in the
// output's folder ("." without one), the stem as for the alpha temporaries.
fs::path upright_temp_path(const fs::path& output);

// An empty copy when the source is shown as it is stored (or its way up
// cannot be read: then it is taken as stored). Fails with
// "读取图片失败: {}" when the turned source cannot be decoded, or with
// "写入临时图片失败: {}" when the copy cannot be written; nothing is left
// behind then. `ending`, when given, is asked while the source is decoded
// (which then runs beside: see engine/beside.h), after the turn and before
// each strip of the copy: once it says the program is ending, the copy
// stops, logs nothing, removes what it wrote and fails.
Result<UprightCopy> prepare_upright(const fs::path& input, const fs::path& output,
                                    const std::function<bool()>& ending = {});

}  // namespace kavo::engine
