/*
 * Covers how engine failures become user messages. classify_engine_failure lowers the output with
 * Unicode rules and matches it against word groups in a fixed order, yielding a code and that
 * code's fixed message. model_not_loaded spots model-loading failures in output printed after an
 * exit of zero. last_output_line picks a short excerpt, and failure_message_with_suffix adds that
 * excerpt or the exit code to the generic process-failed message only.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "engine/classify.h"
#include "engine/waifu2x.h"

using namespace kavo::engine;

namespace {

// Builds the long inputs for the length limit of last_output_line.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ClassifyEngineFailure, GroupsWordsAndOrder) {
    // Words match as substrings, so "zoom" and "room" land in the out-of-memory group and
    // "invalidated" in the invalid-parameter group; text matching nothing, empty text included,
    // gives kProcessFailed. In the order cases, memory beats device and parameters, model files
    // beat device, and device beats parameters.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", code::kProcessFailed},
        {"\n", code::kProcessFailed},
        {"something went wrong", code::kProcessFailed},
        {"vkAllocateMemory failed", code::kOutOfMemory},
        {"OUT OF MEMORY", code::kOutOfMemory},
        {"zoom", code::kOutOfMemory},
        {"room for improvement", code::kOutOfMemory},
        {"_wfopen model.param failed", code::kModelNotFound},
        {"Unknown Model Dir x", code::kModelNotFound},
        {"failed to load model", code::kModelNotFound},
        {"No such file or directory", code::kModelNotFound},
        {"file NOT FOUND", code::kModelNotFound},
        {"cannot open x", code::kModelNotFound},
        {"failed to open x", code::kModelNotFound},
        {"vkCreateInstance failed (Vulkan)", code::kNoVulkanDevice},
        {"no GPU", code::kNoVulkanDevice},
        {"please update the driver", code::kNoVulkanDevice},
        {"no devices", code::kNoVulkanDevice},
        {"invalidated", code::kInvalidParams},
        {"Unknown argument -q", code::kInvalidParams},
        {"Usage: upscaler -i infile", code::kInvalidParams},
        // Group order decides between several matches.
        {"device failed to open", code::kModelNotFound},
        {"out of memory on vulkan", code::kOutOfMemory},
        {"unknown argument gpu", code::kNoVulkanDevice},
        {"invalid oom", code::kOutOfMemory},
        // Lower-casing is Unicode: the Kelvin sign lowers to k, "İ" to i and a
        // combining dot, which breaks the word.
        {"UN\xE2\x84\xAANOWN ARGUMENT", code::kInvalidParams},
        {"\xC4\xB0NVALID", code::kProcessFailed},
        {"ÄRGER: OUT OF MEMORY", code::kOutOfMemory},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(classify_engine_failure(text).code, want) << text;
}

// Each code has one fixed message; empty output gets the generic one, which the suffix test below
// extends.
TEST(ClassifyEngineFailure, Messages) {
    EXPECT_EQ(classify_engine_failure("oom").message,
              "显存/内存不足，请在设置-高级中调小分块大小(tile，如 200/100)或更换轻量模型");
    EXPECT_EQ(classify_engine_failure("not found").message,
              "模型或引擎资源加载失败，请确认程序目录下的 engines 与模型文件完整（未被杀毒软件隔离或移动）"
              "（引擎与模型为独立分发的引擎包，请下载对应引擎的完整包并解压合并到程序目录）");
    EXPECT_EQ(classify_engine_failure("gpu").message,
              "未检测到可用的 Vulkan 设备或显卡驱动过旧，请更新显卡驱动，或在高级设置中尝试使用 CPU");
    EXPECT_EQ(classify_engine_failure("usage:").message, "参数不合法，请在设置-高级中恢复默认参数后重试");
    EXPECT_EQ(classify_engine_failure("").message, "引擎处理失败，请检查图片或调整参数后重试");
}

// The engines' standard error as they print it (lavapipe's device lines),
// taken from runs on a 16×16 PNG.
constexpr std::string_view kDeviceLines =
    "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  queueC=0[1]  queueG=0[1]  queueT=0[1]\n"
    "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  bugsbn1=0  bugbilz=0  bugcopc=0  bugihfa=0\n"
    "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  fp16-p/s/a=1/1/1  int8-p/s/a=1/1/1\n"
    "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  subgroup=8  basic=1  vote=1  ballot=1  shuffle=1\n";

// Device information lines, a progress line and empty output are healthy. "parse ... failed" and
// "find_blob_index_by_name ... failed" lines mark an unloaded model, while a failed image decode
// does not.
TEST(ModelNotLoaded, WhatTheEnginesPrintAfterAnExitOfZero) {
    const std::string d(kDeviceLines);
    const std::pair<std::string, bool> cases[] = {
        // Healthy runs.
        {d, false},
        {d + "0.00%\n", false},
        {"", false},
        // An empty or garbage .param (both print the same), waifu2x then Real-ESRGAN.
        {d + "parse magic failed\nnetwork graph not ready\nfind_blob_index_by_name Input1 failed\nTry\n"
             "find_blob_index_by_name Eltwise4 failed\nTry\n",
         true},
        {d + "parse magic failed\nnetwork graph not ready\nfind_blob_index_by_name data failed\nTry\n"
             "find_blob_index_by_name output failed\nTry\n0.00%\n",
         true},
        // A .param of its first line alone.
        {d + "parse layer_count failed\nnetwork graph not ready\nfind_blob_index_by_name data failed\nTry\n"
             "find_blob_index_by_name output failed\nTry\n0.00%\n",
         true},
        // A model that loaded but lacks the blobs the engine uses.
        {d + "find_blob_index_by_name data failed\nTry\n", true},
        // A source the engine could not read is no model problem.
        {d + "decode image /tmp/in.png failed\n", false},
    };
    for (const auto& [err, want] : cases) {
        EXPECT_EQ(model_not_loaded(err), want) << err;
        if (want) {
            // Reported with the words for missing or broken model files.
            EXPECT_EQ(classify_engine_failure("\n" + err).code, code::kModelNotFound) << err;
        }
    }
}

// Lowering covers every script shown, full-width letters included. One character can grow into two
// code points, and bytes that form no valid UTF-8 are copied unchanged instead of failing.
TEST(UnicodeLower, Mapping) {
    EXPECT_EQ(kavo::text::unicode_lower("ABC xyz", kMatchLowering), "abc xyz");
    EXPECT_EQ(kavo::text::unicode_lower("ÄÖÜ ΣΑΣ АБВ", kMatchLowering), "äöü σασ абв");
    EXPECT_EQ(kavo::text::unicode_lower("中文 ＡＢ", kMatchLowering), "中文 ａｂ");
    EXPECT_EQ(kavo::text::unicode_lower("\xC4\xB0", kMatchLowering), "i\xCC\x87");
    EXPECT_EQ(kavo::text::unicode_lower("A\xFF" "B", kMatchLowering), "a\xFF" "b");  // ill-formed bytes kept
}

// The excerpt is the last line that is neither blank, nor a line starting with "[", nor a
// percentage. It is trimmed of ASCII and wide blanks, keeps its case, and is cut to 200 characters
// plus an ellipsis. 200 three-byte characters pass whole, so the limit counts characters, not
// bytes; "x]" stays because it does not start with "[".
TEST(LastOutputLine, Excerpts) {
    const std::string cjk200 = repeat("图", 200);
    const std::string cjk250 = repeat("图", 250);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {"only line", "only line"},
        {"first\nlast\n", "last"},
        {"  padded line \r\n", "padded line"},
        {"\xC2\xA0\xE3\x80\x80wide blanks\t\xE3\x80\x80", "wide blanks"},
        {"error here\n[0 llvmpipe]\n12.50%\n", "error here"},
        {"error here\n  [gpu] info  \r\n 50%  \r\n", "error here"},
        {"error here\n100%\t\n", "error here"},
        {"error here\n  45.5% \n", "error here"},
        {"[only bracket]\n99%", std::nullopt},
        {"a % inside\n", "a % inside"},
        {"keeps Letter CASE", "keeps Letter CASE"},
        {"x]\n", "x]"},
        {cjk200, cjk200},
        {"before\n" + cjk250 + "\n", repeat("图", 200) + "…"},
        {repeat("a", 201), repeat("a", 200) + "…"},
        {repeat("a", 200), repeat("a", 200)},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(last_output_line(text), want) << text;
}

// The exit code is written as a signed 32-bit number: 0xC0000005 read as signed is 3221225477 −
// 4294967296 = −1073741819. An excerpt takes precedence over the code, exit 0 with no excerpt adds
// nothing, and no code at all is written as unknown.
TEST(FailureSuffix, OnlyProcessFailedGetsOne) {
    const std::string generic = "引擎处理失败，请检查图片或调整参数后重试";
    struct Case {
        std::string output;
        std::optional<int32_t> exit_code;
        std::string want;
    };
    const Case cases[] = {
        {"", 1, generic + "（引擎异常退出，代码 1）"},
        {"", -1073741819, generic + "（引擎异常退出，代码 -1073741819）"},
        {"", static_cast<int32_t>(0xC0000005u), generic + "（引擎异常退出，代码 -1073741819）"},
        {"", std::nullopt, generic + "（引擎异常退出，代码 未知）"},
        {"", 0, generic},
        {"stdout line\n[progress]\n", 0, generic + "（引擎输出：stdout line）"},
        {"bad thing happened\n", 3, generic + "（引擎输出：bad thing happened）"},
        // A progress-only output has no excerpt: the exit code is used instead.
        {"10%\n", 2, generic + "（引擎异常退出，代码 2）"},
    };
    for (const auto& c : cases) {
        const EngineFailure f = classify_engine_failure(c.output);
        EXPECT_EQ(failure_message_with_suffix(f, c.output, c.exit_code), c.want) << c.output;
    }
    // Other codes are never finished.
    const EngineFailure oom = classify_engine_failure("out of memory\nfatal");
    // An out-of-memory failure keeps its message unchanged despite a non-zero code and usable
    // text.
    EXPECT_EQ(failure_message_with_suffix(oom, "out of memory\nfatal", 1), oom.message);
}

}  // namespace
