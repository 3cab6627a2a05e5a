#pragma once
// Which GPUs an engine sees: the engine is started on two probe files that do
// not exist, prints its device list and fails; the device lines are read out
// of its output.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/paths.h"
#include "base/result.h"

namespace kavo::engine {

struct GpuInfo {
    std::string id;
    std::string name;
    bool operator==(const GpuInfo&) const = default;
};

struct GpuListResult {
    std::vector<GpuInfo> gpus;
    bool supportsCpu = false;
};

inline constexpr std::string_view kGpuProbeIn = "__kavo_gpu_probe_in__.png";
inline constexpr std::string_view kGpuProbeOut = "__kavo_gpu_probe_out__.png";
// The probe files live in a folder of this name (plus a random suffix) made
// for the probe inside the temporary folder, and removed afterwards.
inline constexpr std::string_view kGpuProbeDirPrefix = "kavo-gpu-probe-";
// An engine given a missing input exits at once; one that does not is
// stopped after this long rather than leaving the command unanswered.
inline constexpr std::chrono::seconds kGpuProbeLimit{30};

// Device lines such as "[0 NVIDIA GeForce RTX 3060]  queueC=2[8]", in order
// of first appearance; the first line of an id wins.
std::vector<GpuInfo> parse_gpu_lines(std::string_view text);

// `ending`, when given, is asked while the engine runs: once the program is
// ending, the engine is stopped, the probe's folder removed, and the probe
// fails with "枚举 GPU 已停止: 程序正在退出".
Result<GpuListResult> list_gpus(const AppPaths& paths, std::string_view engine_id, const fs::path& temp_dir,
                                std::chrono::milliseconds limit = kGpuProbeLimit,
                                const std::function<bool()>& ending = {});

json::Value to_json(const GpuListResult& r);

}  // namespace kavo::engine
