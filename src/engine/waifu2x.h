#pragma once
// The built-in waifu2x-ncnn-vulkan adapter: fixed layout, three known models,
// no manifest needed.
#include <string_view>
#include <vector>

#include "engine/adapter.h"

namespace kavo::engine {

// Appended, without a separator, to every message about missing model
// folders or files.
inline constexpr std::string_view HINT_ENGINE_PACKAGE =
    "（引擎与模型为独立分发的引擎包，请下载对应引擎的完整包并解压合并到程序目录）";

inline constexpr std::string_view kWaifu2xId = "waifu2x";
inline constexpr std::string_view kWaifu2xExeStem = "waifu2x-ncnn-vulkan";

struct Waifu2xModel {
    std::string_view id;
    std::string_view folder;
    std::vector<uint32_t> scales;
};
// The known models, in the order the front end lists them.
const std::vector<Waifu2xModel>& waifu2x_model_table();

// The expert parameters of engines without their own list (tta, tileSize,
// gpuId, threads), built afresh on every call.
std::vector<ParamSpec> builtin_advanced_params();

class Waifu2xAdapter final : public EngineAdapter {
public:
    std::string id() const override;
    std::string name_key() const override;
    fs::path exe_path(const fs::path& engines_root) const override;
    fs::path models_dir(const fs::path& engines_root) const override;
    std::vector<ModelInfo> models() const override;
    std::vector<ModelInfo> installed_models(const fs::path& engines_root) const override;
    Result<ArgList> build_args(const fs::path& engines_root, const ProcessRequest& req) const override;
    bool supports_cpu() const override { return true; }
    bool needs_alpha_split() const override { return true; }
};

}  // namespace kavo::engine
