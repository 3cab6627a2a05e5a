#pragma once
// The installation self-check: every engine executable, model folder and
// model file an installed engine needs and that is not on disk.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace kavo::engine {

struct SelfCheckResult {
    bool ok = true;
    std::vector<std::string> missing;  // in the order found
};

SelfCheckResult system_self_check(const std::filesystem::path& engines_root);

json::Value to_json(const SelfCheckResult& r);

}  // namespace kavo::engine
