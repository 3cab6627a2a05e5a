/*
 * Chooses the adapter for an engine id. The waifu2x id gets its built-in adapter before any
 * engine.json is looked at. Any other id gets a config-driven adapter built from its engine.json,
 * or null with a warning when none can be built.
 */
#include <fmt/format.h>

#include "base/log.h"
#include "engine/adapter.h"
#include "engine/generic.h"
#include "engine/waifu2x.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kBuiltin = "[engine] 使用专用适配器：waifu2x";
constexpr std::string_view kNoCli = "[generic] 引擎 {} 的 engine.json 未提供 cli 块，无法走通用适配器";
constexpr std::string_view kUnsafeExe = "[generic] 引擎 {} 的 engine.json 中 cli.exe 不是纯文件名（{}），拒绝启动：{}";
constexpr std::string_view kGeneric = "[engine] 使用通用（配置驱动）适配器：{}";
constexpr std::string_view kNoAdapter = "[engine] 无法为引擎 {} 创建适配器（缺少 engine.json 的 cli 块？）";

// Null when the engine's folder or manifest cannot be found, when the manifest has no cli block,
// or when unsafe_exe_reason objects to cli.exe; only the last two are logged here.
std::unique_ptr<EngineAdapter> build_generic(std::string_view engine_id, const fs::path& engines_root) {
    auto dir = find_engine_dir(engines_root, engine_id);
    if (!dir) return nullptr;
    auto manifest = load_manifest(*dir);
    if (!manifest) return nullptr;
    if (!manifest->cli) {
        log::debug(log::target::generic, kNoCli, engine_id);
        return nullptr;
    }
    if (auto why = unsafe_exe_reason(manifest->cli->exe)) {
        log::warn(log::target::generic, kUnsafeExe, engine_id, *why, manifest->cli->exe);
        return nullptr;
    }
    // Without a nameKey in the manifest, the id "foo" gets "engine.foo.name".
    std::string name_key = manifest->nameKey ? *manifest->nameKey : fmt::format("engine.{}.name", engine_id);
    // Models that cannot be read leave the adapter with an empty list rather than refusing it.
    auto models = manifest_models(engines_root, engine_id);
    return std::make_unique<GenericAdapter>(std::string(engine_id), std::move(name_key), std::move(*manifest->cli),
                                            models ? std::move(*models) : std::vector<ModelInfo>{});
}

}  // namespace

std::unique_ptr<EngineAdapter> select_adapter(std::string_view engine_id, const fs::path& engines_root) {
    if (engine_id == kWaifu2xId) {
        log::debug(log::target::engine, kBuiltin);
        return std::make_unique<Waifu2xAdapter>();
    }
    if (auto adapter = build_generic(engine_id, engines_root)) {
        log::debug(log::target::engine, kGeneric, engine_id);
        return adapter;
    }
    log::warn(log::target::engine, kNoAdapter, engine_id);
    return nullptr;
}

}  // namespace kavo::engine
