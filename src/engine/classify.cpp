/*
 * Sorts the output of a failed engine into an error code and a message the user can act on. It
 * lower-cases the text and tests fixed groups of words in table order, and the first word that
 * matches decides the result. It also spots the two ncnn lines that mean the model never loaded.
 * For the generic failure, it finds a last output line worth quoting, capped at 200 Unicode
 * characters, and adds that line, or the exit code, to the message.
 */
#include "engine/classify.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/waifu2x.h"

namespace kavo::engine {

namespace {

// What ncnn prints when a model's .param cannot be read (empty, garbage, or
// its first line alone) or lacks the blobs the engine feeds and reads: the
// engines go on regardless, write a black picture and exit 0. Neither line
// comes from a model that loaded.
constexpr std::array<std::string_view, 2> kModelNotLoaded = {"network graph not ready", "find_blob_index_by_name"};

struct Group {
    std::string_view code;
    std::vector<std::string_view> words;
    std::string message;
};

// Built once, on first use. Order matters: "device not found" hits "not found" in the model group
// before "device" in the Vulkan group, so it gives MODEL_NOT_FOUND.
const std::array<Group, 4>& groups() {
    static const std::array<Group, 4> table = {{
        {code::kOutOfMemory,
         {"allocate", "out of memory", "oom"},
         "显存/内存不足，请在设置-高级中调小分块大小(tile，如 200/100)或更换轻量模型"},
        {code::kModelNotFound,
         {"_wfopen", "unknown model dir", "failed to load model", "no such file", "not found", "cannot open",
          "failed to open", kModelNotLoaded[0], kModelNotLoaded[1]},
         std::string("模型或引擎资源加载失败，请确认程序目录下的 engines 与模型文件完整（未被杀毒软件隔离或移动）") +
             std::string(HINT_ENGINE_PACKAGE)},
        {code::kNoVulkanDevice,
         {"vulkan", "no gpu", "gpu", "driver", "device"},
         "未检测到可用的 Vulkan 设备或显卡驱动过旧，请更新显卡驱动，或在高级设置中尝试使用 CPU"},
        {code::kInvalidParams,
         {"invalid", "unknown argument", "usage:"},
         "参数不合法，请在设置-高级中恢复默认参数后重试"},
    }};
    return table;
}

constexpr std::string_view kGenericMessage = "引擎处理失败，请检查图片或调整参数后重试";
constexpr std::string_view kExcerptSuffix = "{}（引擎输出：{}）";
constexpr std::string_view kExitSuffix = "{}（引擎异常退出，代码 {}）";
// Counted in Unicode scalars, not bytes.
constexpr size_t kExcerptChars = 200;

std::vector<text::Scalar> scalars(std::string_view s) {
    std::vector<text::Scalar> out;
    for (size_t i = 0; i < s.size();) {
        text::Scalar d = text::decode_at(s, i);
        // An undecodable byte counts as one U+FFFD of length 1, so the loop always moves forward.
        if (d.len == 0) d = {0xFFFD, 1};
        out.push_back(d);
        i += d.len;
    }
    return out;
}

}  // namespace

EngineFailure classify_engine_failure(std::string_view output) {
    const std::string lower = text::unicode_lower(output, kMatchLowering);
    // The first group in table order, then the first word within it, decides the code.
    for (const Group& g : groups())
        for (std::string_view w : g.words)
            if (lower.find(w) != std::string::npos) return {std::string(g.code), g.message};
    // With no match, the generic code carries the generic message; the caller adds the suffix.
    return {std::string(code::kProcessFailed), std::string(kGenericMessage)};
}

// Uses the same lowering as classification, so the two always agree on these lines.
bool model_not_loaded(std::string_view err_output) {
    const std::string lower = text::unicode_lower(err_output, kMatchLowering);
    for (std::string_view w : kModelNotLoaded)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

std::optional<std::string> last_output_line(std::string_view output) {
    size_t end = output.size();
    for (;;) {
        // Walks back from `end`. For "a\nb\n", the first pass finds the empty line after the last
        // newline, and the second pass yields "b".
        size_t nl = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = text::trim(output.substr(begin, end - begin));
        // Skips blank lines, lines starting with "[" and lines ending with "%".
        if (!line.empty() && line.front() != '[' && line.back() != '%') {
            auto chars = scalars(line);
            if (chars.size() <= kExcerptChars) return std::string(line);
            size_t bytes = 0;
            // Adds up the byte lengths of the first 200 scalars, so the cut lands on a character
            // boundary before "…" is appended.
            for (size_t k = 0; k < kExcerptChars; ++k) bytes += chars[k].len;
            return std::string(line.substr(0, bytes)) + "…";
        }
        // The first line was reached without any line qualifying.
        if (nl == std::string_view::npos) return std::nullopt;
        end = nl;
    }
}

std::string failure_message_with_suffix(const EngineFailure& failure, std::string_view output,
                                        std::optional<int32_t> exit_code) {
    // Specific codes already tell the user what to do, so they get no suffix.
    if (failure.code != code::kProcessFailed) return failure.message;
    // An excerpt line takes precedence over the exit code.
    if (auto line = last_output_line(output)) return fmt::format(kExcerptSuffix, failure.message, *line);
    if (!exit_code) return fmt::format(kExitSuffix, failure.message, "未知");
    if (*exit_code != 0) return fmt::format(kExitSuffix, failure.message, *exit_code);
    // Exit code 0 with nothing to quote leaves the message bare.
    return failure.message;
}

}  // namespace kavo::engine
