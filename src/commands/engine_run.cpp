// Engine runs, cancelling them, and listing an engine's GPUs.
#include "commands/handlers.h"
#include "engine/gpu.h"
#include "engine/run.h"
#include "platform/platform.h"

namespace kavo::commands {

Reply engine_run(const Services& s, const Args& a) {
    auto req = a.record<engine::ProcessRequest>("req", engine::read_process_request);
    if (!req) return err(req.error());
    auto result = engine::run_engine(*s.process_state, s.env, *req);
    if (!result) return err(result.error());
    return json::to_compact(engine::to_json(*result));
}

Reply engine_cancel(const Services& s, const Args&) {
    engine::request_cancel(*s.process_state);
    return std::string("true");
}

Reply engine_list_gpus(const Services& s, const Args& a) {
    auto engine_id = a.string("engineId");
    if (!engine_id) return err(engine_id.error());
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    // The program's end waits for the probe as for a run and stops its
    // engine, so neither the engine nor the probe's folder outlives it.
    auto probe = s.process_state->begin_probe();
    auto gpus = engine::list_gpus(*paths, *engine_id, platform::temp_dir(), engine::kGpuProbeLimit,
                                  [&s] { return s.process_state->closing(); });
    if (!gpus) return err(gpus.error());
    return json::to_compact(engine::to_json(*gpus));
}

}  // namespace kavo::commands
