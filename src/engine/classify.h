#pragma once
// Turning what a failed engine printed into an error code with a message the
// user can act on, and the excerpt that finishes the generic message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kavo::engine {

// Every code a run reports, engine failures and the supervisor's own alike.
namespace code {
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kTimeout = "TIMEOUT";
inline constexpr std::string_view kUnknownEngine = "UNKNOWN_ENGINE";
inline constexpr std::string_view kEngineNotFound = "ENGINE_NOT_FOUND";
inline constexpr std::string_view kSpawnFailed = "SPAWN_FAILED";
inline constexpr std::string_view kWaitFailed = "WAIT_FAILED";
inline constexpr std::string_view kOutOfMemory = "OUT_OF_MEMORY";
inline constexpr std::string_view kModelNotFound = "MODEL_NOT_FOUND";
inline constexpr std::string_view kNoVulkanDevice = "NO_VULKAN_DEVICE";
inline constexpr std::string_view kInvalidParams = "INVALID_PARAMS";
inline constexpr std::string_view kProcessFailed = "PROCESS_FAILED";
}  // namespace code

struct EngineFailure {
    std::string code;
    std::string message;
};

// `output` is the engine's standard output, "\n", then its standard error.
// Matching is by plain substring on a Unicode lower-cased copy, group by
// group in a fixed order; nothing found gives PROCESS_FAILED.
EngineFailure classify_engine_failure(std::string_view output);

// Whether the engine's standard error shows that the model did not load. The
// engines exit 0 then, with a black picture written: such a run has failed,
// and classify_engine_failure puts it with the model problems.
bool model_not_loaded(std::string_view err_output);

// The lower-casing that matching runs on, as it always has: ill-formed bytes
// kept as they are and capital sigma always σ. (The words are ASCII, so the
// default rules would find the same matches.)
inline constexpr text::LowerRules kMatchLowering{.ill_formed = text::IllFormed::Keep, .final_sigma = false};

// The last line worth showing, walking back from the end: trimmed of Unicode
// white space, skipping empty lines, lines starting with "[" (device and
// progress chatter) and lines ending with "%"; at most 200 characters, then
// "…". Nothing when no line qualifies.
std::optional<std::string> last_output_line(std::string_view output);

// The message an engine failure is reported with. Only PROCESS_FAILED gets a
// suffix: the excerpt line when there is one, else the exit code when it is
// not 0 (nullopt: the exit status carried no number, written "未知").
std::string failure_message_with_suffix(const EngineFailure& failure, std::string_view output,
                                        std::optional<int32_t> exit_code);

}  // namespace kavo::engine
