#pragma once
// Handler bodies, grouped by the component that owns them. Each returns the
// compact JSON answer or the rejection message.
#include <string>

#include "commands/dispatch.h"

namespace kavo::commands {

using Reply = Result<std::string>;

// paths and settings
Reply get_app_paths(const Services& s, const Args& a);
Reply config_get(const Services& s, const Args& a);
Reply config_set(const Services& s, const Args& a);
// images
Reply image_probe(const Services& s, const Args& a);
Reply save_result(const Services& s, const Args& a);
Reply clipboard_save_image(const Services& s, const Args& a);
// desktop services
Reply clear_cache(const Services& s, const Args& a);
Reply open_in_explorer(const Services& s, const Args& a);
Reply path_exists(const Services& s, const Args& a);
// engines
Reply engine_list(const Services& s, const Args& a);
Reply engine_list_models(const Services& s, const Args& a);
Reply engine_list_gpus(const Services& s, const Args& a);
Reply engine_run(const Services& s, const Args& a);
Reply engine_cancel(const Services& s, const Args& a);
Reply system_self_check(const Services& s, const Args& a);

}  // namespace kavo::commands
