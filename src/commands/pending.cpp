// Commands whose components are not built yet answer with a clear rejection.
#include <fmt/format.h>

#include "commands/handlers.h"

namespace kavo::commands {

namespace {
Reply not_built(std::string_view name) { return err(fmt::format("命令尚未实现: {}", name)); }
}  // namespace

Reply image_probe(const Services&, const Args&) { return not_built("image_probe"); }
Reply save_result(const Services&, const Args&) { return not_built("save_result"); }
Reply clipboard_save_image(const Services&, const Args&) { return not_built("clipboard_save_image"); }
Reply engine_list_gpus(const Services&, const Args&) { return not_built("engine_list_gpus"); }
Reply engine_run(const Services&, const Args&) { return not_built("engine_run"); }
Reply engine_cancel(const Services&, const Args&) { return not_built("engine_cancel"); }

}  // namespace kavo::commands
