/*
 * Finds which GPUs an engine reports. The engine's executable is started on input and output names
 * inside a newly made private folder, so it prints its device list and then fails. The "[id name]"
 * lines are then read out of its stdout and stderr. list_gpus picks the adapter, checks that the
 * executable exists, runs it with a time limit and a stop callback, and removes the folder on
 * every return. It passes the joined output to parse_gpu_lines, and to_json turns the result into
 * the object that is sent on.
 */
#include "engine/gpu.h"

#include "core/desktop.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/adapter.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kTag = log::target::gpu;

// Splits at the first white-space scalar: (before, after).
std::pair<std::string_view, std::string_view> split_at_space(std::string_view s) {
    // The text is walked by decoded scalars, so a multi-byte white-space character splits too. A
    // byte that does not decode (length 0) is stepped over as one byte, so the loop always
    // advances.
    for (size_t i = 0; i < s.size();) {
        text::Scalar d = text::decode_at(s, i);
        if (d.len == 0) d.len = 1;
        if (d.len && text::is_unicode_space(d.cp)) return {s.substr(0, i), s.substr(i + d.len)};
        i += d.len;
    }
    // Without a space the whole text is the id and the name is empty, which parse_gpu_lines
    // rejects.
    return {s, {}};
}

bool all_digits(std::string_view s) {
    // An empty id is refused, so "[ NVIDIA]" (space first, empty id) is not a device line.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::vector<GpuInfo> parse_gpu_lines(std::string_view text) {
    std::vector<GpuInfo> out;
    size_t pos = 0;
    // The test is "<=" so that a last line without a newline is still read; pos then jumps past
    // the end to finish.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_start(line);
        if (line.empty() || line.front() != '[') continue;
        // The first ']' closes the id and name, so trailing text does not matter. For "[0 NVIDIA
        // GeForce RTX 3060]  queueC=2[8]" the inner text is "0 NVIDIA GeForce RTX 3060", which
        // gives id "0" and name "NVIDIA GeForce RTX 3060".
        size_t close = line.find(']');
        if (close == std::string_view::npos) continue;
        auto [id, name] = split_at_space(line.substr(1, close - 1));
        id = text::trim(id);
        name = text::trim(name);
        if (!all_digits(id) || name.empty()) continue;
        bool seen = false;
        // A linear scan: a later line with an id already seen is dropped, so the first line of
        // each id wins and the order of first appearance is kept.
        for (const auto& g : out) seen = seen || g.id == id;
        if (!seen) out.push_back({std::string(id), std::string(name)});
    }
    return out;
}

Result<GpuListResult> list_gpus(const AppPaths& paths, std::string_view engine_id, const fs::path& temp_dir,
                                std::chrono::milliseconds limit, const std::function<bool()>& ending) {
    auto adapter = select_adapter(engine_id, paths.engines);
    if (!adapter) return err("未知引擎: " + std::string(engine_id));
    GpuListResult result;
    result.supportsCpu = adapter->supports_cpu();
    const fs::path exe = adapter->exe_path(paths.engines);
    if (!path_exists(exe)) {
        log::error(kTag, "[gpu] 引擎程序缺失，无法枚举 GPU：{}", display(exe));
        return err("引擎程序缺失: " + display(exe));
    }
    log::debug(kTag, "[gpu] 探测引擎 {} 的 GPU 设备（启动引擎进程）", engine_id);

    // Fixed names in the shared temporary folder could be planted by anyone:
    // an image there would be upscaled, a link there would have the engine
    // write through it. A fresh folder of our own holds neither.
    auto probe_dir = platform::make_private_dir(temp_dir, kGpuProbeDirPrefix);
    if (!probe_dir) {
        log::error(kTag, "[gpu] 启动引擎以枚举 GPU 失败：{}", probe_dir.error());
        return err("无法启动引擎以枚举 GPU: " + probe_dir.error());
    }
    // The destructor removes the probe folder on every return below, including a failed start, a
    // stop and a timeout; removal errors are ignored through the error_code.
    struct RemoveAfter {
        fs::path dir;
        ~RemoveAfter() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove_after{*probe_dir};

    platform::ProcessOptions opts;
    opts.program = exe;
    // Both names lie in the fresh, empty folder, so the input does not exist there.
    opts.args = {"-i", (*probe_dir / kGpuProbeIn).native(), "-o", (*probe_dir / kGpuProbeOut).native()};
    opts.cwd = exe.parent_path();
    opts.in = platform::Stdio::Inherit;
    auto done = platform::run_to_end(opts, limit, ending);
    if (!done) {
        log::error(kTag, "[gpu] 启动引擎以枚举 GPU 失败：{}", done.error());
        return err("无法启动引擎以枚举 GPU: " + done.error());
    }
    // A stop is checked before the timeout, so an ending program reports the stop even if the
    // limit also ran out.
    if (done->stopped) return err(std::string("枚举 GPU 已停止: 程序正在退出"));
    if (done->timed_out) {
        // Whole seconds, truncated: a limit of 30000 ms reports 30.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        log::error(kTag, "[gpu] 引擎 {} 在 {} 秒内未结束，已终止（无法枚举 GPU）", engine_id, secs);
        return err(fmt::format("枚举 GPU 超时: 引擎在 {} 秒内未结束，已终止", secs));
    }
    // The exit status is not looked at: the engine is expected to fail on
    // the missing input once it has printed its devices.
    const std::string text = text::lossy_utf8(done->out.bytes) + "\n" + text::lossy_utf8(done->err.bytes);
    result.gpus = parse_gpu_lines(text);
    log::debug(kTag, "[gpu] 引擎 {} 枚举到 GPU {} 个", engine_id, result.gpus.size());
    if (result.gpus.empty()) log::warn(kTag, "[gpu] 引擎 {} 未枚举到任何 GPU 设备（可能缺少 Vulkan 驱动）", engine_id);
    return result;
}

json::Value to_json(const GpuListResult& r) {
    json::Array gpus;
    for (const auto& g : r.gpus) gpus.push_back(json::Value(json::Object{{"id", g.id}, {"name", g.name}}));
    return json::Value(json::Object{{"gpus", json::Value(std::move(gpus))}, {"supportsCpu", r.supportsCpu}});
}

}  // namespace kavo::engine
