/*
 * Defines the three known waifu2x models and the adapter that lists them, finds installed model
 * folders under engines_root/waifu2x/models, and turns a request into the engine's command line.
 * Folder names map back to ids through the table, and unknown folders are kept as models of their
 * own. build_args checks scale and denoise against the table when the id is known, then checks
 * that the model folder exists and holds a .param file before assembling the arguments.
 */
#include "engine/waifu2x.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "core/paths.h"
#include "base/text.h"
#include "engine/generic.h"
#include "platform/platform.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kScaleRefused = "模型 {} 不支持 {}x";
constexpr std::string_view kDenoiseOnly = "仅降噪模式下需选择降噪等级 0-3";
constexpr std::string_view kModelDirMissing = "模型目录缺失: {}（模型 {} 不属于当前引擎？）{}";
constexpr std::string_view kParamMissing = "模型文件缺失: {} 下没有 .param 文件{}";
constexpr std::string_view kLogUnsafeModel = "[engine] waifu2x 模型名不是纯名称（{}），拒绝运行：{}";

// Offered for every table model; -1 is the no-denoising choice that a scale-1 request may not use.
const std::vector<int32_t> kDenoiseLevels = {-1, 0, 1, 2, 3};

const Waifu2xModel* find_model(std::string_view id) {
    for (const auto& m : waifu2x_model_table())
        if (m.id == id) return &m;
    return nullptr;
}

// A table model with its sample folders as `preview_of` writes them.
template <typename F>
ModelInfo table_entry(const Waifu2xModel& t, F preview_of) {
    // Name and description are locale keys built from the id, e.g. "model.cunet.name"; each model
    // gets two preview samples.
    ModelInfo m;
    m.id = std::string(t.id);
    m.nameKey = fmt::format("model.{}.name", t.id);
    m.descKey = fmt::format("model.{}.desc", t.id);
    m.scales = t.scales;
    m.denoiseLevels = kDenoiseLevels;
    m.defaultScale = 2;
    m.defaultDenoise = 0;
    m.preview = {preview_of(fmt::format("previews/{}/1", t.id)), preview_of(fmt::format("previews/{}/2", t.id))};
    return m;
}

// Ids outside the table rank after every table model, and the stable sort keeps them in directory
// order among themselves.
int rank_of(std::string_view id) {
    const auto& table = waifu2x_model_table();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].id == id) return static_cast<int>(i);
    return static_cast<int>(table.size());
}

// A table folder maps to its id; any other folder loses every leading "models-", so
// "models-models-foo" becomes "foo".
std::string model_id_of_folder(std::string_view folder) {
    for (const auto& m : waifu2x_model_table())
        if (m.folder == folder) return std::string(m.id);
    constexpr std::string_view prefix = "models-";
    while (folder.substr(0, prefix.size()) == prefix) folder.remove_prefix(prefix.size());
    return std::string(folder);
}

// The text after the last dot of a name that does not start with that dot.
bool has_param_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    // Example: "x.param" and "a.b.param" pass; ".param" and "param" do not.
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "param";
}

bool holds_param_file(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // An unreadable folder, or an error part way through the listing, counts as holding no .param
    // file.
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (has_param_extension(it->path().filename().native())) return true;
    }
    return false;
}

}  // namespace

const std::vector<Waifu2xModel>& waifu2x_model_table() {
    static const std::vector<Waifu2xModel> table = {
        {"cunet", "models-cunet", {1, 2}},
        {"upconv-anime", "models-upconv_7_anime_style_art_rgb", {2}},
        {"upconv-photo", "models-upconv_7_photo", {2}},
    };
    return table;
}

std::vector<ParamSpec> builtin_advanced_params() {
    std::vector<ParamSpec> out(4);
    ParamSpec& tta = out[0];
    tta.key = "tta";
    tta.type = "boolean";
    tta.label = "TTA 模式（更慢、细节略增）";
    tta.defaultValue = json::Value(false);
    tta.arg = "-x";

    ParamSpec& tile = out[1];
    tile.key = "tileSize";
    tile.type = "int";
    tile.label = "分块大小（0=自动）";
    tile.hint = "0=自动；否则 32–4096（引擎要求 ≥32）";
    tile.defaultValue = json::Value(0);
    tile.arg = "-t";
    // Together with minNonZero, the accepted sizes are 0 or 32 through 4096.
    tile.min = 0;
    tile.max = 4096;
    tile.step = 100;
    tile.omitDefault = true;
    tile.minNonZero = 32;

    ParamSpec& gpu = out[2];
    gpu.key = "gpuId";
    gpu.type = "enum";
    gpu.label = "GPU 设备";
    gpu.defaultValue = json::Value("auto");
    gpu.arg = "-g";
    gpu.optionsFrom = "gpus";
    gpu.omitDefault = true;

    ParamSpec& threads = out[3];
    threads.key = "threads";
    threads.type = "string";
    threads.label = "线程数（load:proc:save）";
    threads.hint = "格式 load:proc:save，如 1:2:2（多卡可写 1:2,2,2:2）";
    threads.defaultValue = json::Value("1:2:2");
    threads.arg = "-j";
    threads.omitDefault = true;
    // Three colon-separated groups, each a comma-separated list of positive integers without
    // leading zeros: "1:2,2,2:2" matches, while "0:2:2" and "1:2" do not.
    threads.pattern = R"(^[1-9]\d*(?:,[1-9]\d*)*:[1-9]\d*(?:,[1-9]\d*)*:[1-9]\d*(?:,[1-9]\d*)*$)";
    return out;
}

std::string Waifu2xAdapter::id() const { return std::string(kWaifu2xId); }

std::string Waifu2xAdapter::name_key() const { return "engine.waifu2x.name"; }

// The fixed layout: engines_root/waifu2x/waifu2x-ncnn-vulkan plus the platform's executable
// suffix.
fs::path Waifu2xAdapter::exe_path(const fs::path& engines_root) const {
    return engines_root / kWaifu2xId / (std::string(kWaifu2xExeStem) + std::string(platform::kExeSuffix));
}

fs::path Waifu2xAdapter::models_dir(const fs::path& engines_root) const {
    return engines_root / kWaifu2xId / "models";
}

std::vector<ModelInfo> Waifu2xAdapter::models() const {
    std::vector<ModelInfo> out;
    // The identity lambda leaves previews as the relative "previews/<id>/1" and "/2";
    // installed_models resolves them against the engine folder instead.
    for (const auto& t : waifu2x_model_table()) out.push_back(table_entry(t, [](std::string p) { return p; }));
    return out;
}

std::vector<ModelInfo> Waifu2xAdapter::installed_models(const fs::path& engines_root) const {
    std::vector<ModelInfo> out;
    const fs::path engine_dir = engines_root / kWaifu2xId;
    std::error_code ec;
    fs::directory_iterator it(models_dir(engines_root), ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Only subfolders whose type can be read and whose names are valid UTF-8 become models.
        if (!it->is_directory(type_ec) || type_ec) continue;
        const std::string name = it->path().filename().native();
        if (!text::is_valid_utf8(name)) continue;
        std::string id = model_id_of_folder(name);
        if (const Waifu2xModel* t = find_model(id)) {
            out.push_back(table_entry(*t, [&](const std::string& p) { return preview_path(engine_dir, p); }));
        } else {
            // An unknown folder becomes a model named by its own id, offering scales 1 and 2, with
            // no denoise levels and no previews.
            ModelInfo m;
            m.id = id;
            m.nameKey = id;
            m.descKey = id;
            m.scales = {1, 2};
            m.defaultScale = 2;
            m.defaultDenoise = 0;
            out.push_back(std::move(m));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ModelInfo& a, const ModelInfo& b) { return rank_of(a.id) < rank_of(b.id); });
    return out;
}

Result<ArgList> Waifu2xAdapter::build_args(const fs::path& engines_root, const ProcessRequest& req) const {
    // An id outside the table is a folder name below the models folder; an
    // absolute one would replace that folder when joined.
    if (auto why = unsafe_model_id_reason(req.modelId)) {
        log::warn(log::target::engine, kLogUnsafeModel, *why, req.modelId);
        return err(fmt::format(kUnsafeModel, req.modelId, *why));
    }
    const Waifu2xModel* known = find_model(req.modelId);
    if (known) {
        // Scale and denoise limits apply to table models only; an unknown id goes straight to the
        // folder checks.
        if (std::find(known->scales.begin(), known->scales.end(), req.scale) == known->scales.end())
            return err(fmt::format(kScaleRefused, req.modelId, req.scale));
        // At scale 1 the engine only denoises, so "no denoising" is no request.
        if (req.scale == 1 && (req.denoise < 0 || req.denoise > 3)) return err(std::string(kDenoiseOnly));
    }
    // A known id maps to its table folder, e.g. "upconv-photo" to "models-upconv_7_photo"; an
    // unknown id is used as the folder name itself.
    const fs::path model_dir =
        models_dir(engines_root) / (known ? std::string(known->folder) : req.modelId);
    std::error_code ec;
    if (!fs::is_directory(model_dir, ec))
        return err(fmt::format(kModelDirMissing, display(model_dir), req.modelId, HINT_ENGINE_PACKAGE));
    if (!holds_param_file(model_dir)) return err(fmt::format(kParamMissing, display(model_dir), HINT_ENGINE_PACKAGE));

    // Input, output and model folder are passed as path text, followed by denoise, scale and
    // output format; advanced parameters are appended after these.
    ArgList args = {
        "-i", path_text(req.inputPath),
        "-o", path_text(req.outputPath),
        "-m", path_text(model_dir),
        "-n", std::to_string(req.denoise),
        "-s", std::to_string(req.scale),
        "-f", req.outputFormat,
    };
    append_advanced_args(args, engines_root, req);
    return args;
}

}  // namespace kavo::engine
