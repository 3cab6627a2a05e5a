#pragma once
// What is installed, as the front end asks for it: the engines under the
// engines root and the models of one engine. Read afresh on every call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/manifest.h"

namespace kavo::engine {

struct EngineInfo {
    std::string id;
    std::string nameKey;
    std::optional<std::string> name;
    std::vector<ParamSpec> advanced;
};

// Every engine id that a folder answers to by its manifest or legacy name,
// once, described from the folder that serves it (as find_engine_dir picks
// it); sorted by id bytes. Logs the debug line.
std::vector<EngineInfo> list_engines(const std::filesystem::path& engines_root);

// The manifest's models, else the adapter's disk scan, else "未知引擎: {}".
Result<std::vector<ModelInfo>> list_engine_models(const std::filesystem::path& engines_root,
                                                  std::string_view engine_id);

json::Value to_json(const EngineInfo& e);
json::Value engines_to_json(const std::vector<EngineInfo>& engines);

// Ids written as the debug line shows them: ["a", "b\"c"].
std::string quoted_id_list(const std::vector<EngineInfo>& engines);

}  // namespace kavo::engine
