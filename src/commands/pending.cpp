// Commands whose components are not built yet answer with a clear rejection.
#include <fmt/format.h>

#include "commands/handlers.h"

namespace kavo::commands {

namespace {
Reply not_built(std::string_view name) { return err(fmt::format("命令尚未实现: {}", name)); }
}  // namespace

Reply engine_list_gpus(const Services&, const Args&) { return not_built("engine_list_gpus"); }
Reply engine_run(const Services&, const Args&) { return not_built("engine_run"); }
Reply engine_cancel(const Services&, const Args&) { return not_built("engine_cancel"); }

}  // namespace kavo::commands
