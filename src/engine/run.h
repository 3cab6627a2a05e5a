#pragma once
// One engine run: the request goes in, the engine runs as a supervised child
// process (cancel flag, time limit, exit), and one ProcessResult comes back.
// Engine problems are reported inside the result; only a malformed request or
// an unresolvable layout is an error of the command.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/paths.h"
#include "base/result.h"
#include "engine/process_state.h"
#include "engine/request.h"

namespace kavo::engine {

inline constexpr std::chrono::milliseconds kRunLimit{600'000};
inline constexpr std::chrono::milliseconds kWatchPeriod{80};

struct ProcessResult {
    bool success = false;
    bool cancelled = false;
    std::optional<std::string> outputPath;
    uint64_t durationMs = 0;
    std::optional<std::string> errorCode;
    std::optional<std::string> error;
    std::string stderrText;
};

Result<ProcessRequest> read_process_request(const json::Value& v);

ProcessResult make_error_result(std::string_view code, std::string message);
json::Value to_json(const ProcessResult& r);

// The supervisor. The limit and the watch period are constants of the
// product; tests pass shorter ones here, never through the command.
Result<ProcessResult> run_engine(ProcessState& state, const PathEnv& env, const ProcessRequest& req,
                                 std::chrono::milliseconds limit = kRunLimit,
                                 std::chrono::milliseconds period = kWatchPeriod);

// Raises the cancel flag; the running supervisor notices it on its next pass.
void request_cancel(ProcessState& state);

}  // namespace kavo::engine
