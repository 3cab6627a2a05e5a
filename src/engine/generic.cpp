/*
 * Runs an engine described by a CliSpec. It finds the engine folder, the executable and the models
 * folder. It checks a request against the model's scales and denoise levels and against the
 * presence of model files. It then expands the spec's argument template and appends advanced
 * parameters, taken from the manifest or from the built-in list. The free functions refuse model
 * ids and executable names that could reach outside their folder, and they turn option values into
 * argument text.
 */
#include "engine/generic.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "core/paths.h"
#include "engine/waifu2x.h"
#include "platform/platform.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kLogScale = "[generic] 模型 {} 不支持 {}x 倍数（可用：{}）";
constexpr std::string_view kScaleRefused = "模型 {} 不支持 {}x 倍数";
constexpr std::string_view kLogDenoise = "[generic] 模型 {} 不支持降噪等级 {}（可用：{}）";
constexpr std::string_view kDenoiseRefused = "模型 {} 不支持降噪等级 {}";
constexpr std::string_view kLogFilesMissing = "[generic] 模型文件缺失: {} 下模型 {} 缺少文件（需下列之一：{}）";
constexpr std::string_view kFilesMissing = "模型文件缺失: {} 下模型 {} 缺少文件（需下列之一：{}）{}";
constexpr std::string_view kLogDirMissing = "[generic] 模型目录缺失: {}";
constexpr std::string_view kDirMissing = "模型目录缺失: {}{}";
constexpr std::string_view kLogUnsafeModel = "[generic] 模型名不是纯名称（{}），拒绝运行：{}";

template <typename T>
std::string number_list(const std::vector<T>& v) {
    // For example, {2, 4} gives "[2, 4]".
    return fmt::format("[{}]", fmt::join(v, ", "));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Returns the first model with that id, or null when the list has none.
const ModelInfo* find_model(const std::vector<ModelInfo>& models, std::string_view id) {
    for (const auto& m : models)
        if (m.id == id) return &m;
    return nullptr;
}

}  // namespace

GenericAdapter::GenericAdapter(std::string id, std::string name_key, CliSpec cli, std::vector<ModelInfo> models)
    : id_(std::move(id)), nameKey_(std::move(name_key)), cli_(std::move(cli)), models_(std::move(models)) {}

fs::path GenericAdapter::engine_dir(const fs::path& engines_root) const {
    if (auto dir = find_engine_dir(engines_root, id_)) return *dir;
    // Without a matching folder, this falls back to root/id. The file and folder checks in
    // build_args then report the path as missing.
    return engines_root / id_;
}

fs::path GenericAdapter::exe_path(const fs::path& engines_root) const {
    return engine_dir(engines_root) / (cli_.exe + std::string(platform::kExeSuffix));
}

fs::path GenericAdapter::models_dir(const fs::path& engines_root) const {
    return engine_dir(engines_root) / (cli_.modelDir ? *cli_.modelDir : std::string("models"));
}

Result<ArgList> GenericAdapter::build_args(const fs::path& engines_root, const ProcessRequest& req) const {
    // The id is refused before it is ever joined into a path.
    if (auto why = unsafe_model_id_reason(req.modelId)) {
        log::warn(log::target::generic, kLogUnsafeModel, *why, req.modelId);
        return err(fmt::format(kUnsafeModel, req.modelId, *why));
    }
    const ModelInfo* model = find_model(models_, req.modelId);
    // An id missing from the list skips the scale and denoise checks but still has to pass the
    // file checks.
    if (model) {
        if (std::find(model->scales.begin(), model->scales.end(), req.scale) == model->scales.end()) {
            log::warn(log::target::generic, kLogScale, model->id, req.scale, number_list(model->scales));
            return err(fmt::format(kScaleRefused, model->id, req.scale));
        }
        // An empty list of denoise levels accepts any level.
        if (!model->denoiseLevels.empty() &&
            std::find(model->denoiseLevels.begin(), model->denoiseLevels.end(), req.denoise) ==
                model->denoiseLevels.end()) {
            log::warn(log::target::generic, kLogDenoise, model->id, req.denoise, number_list(model->denoiseLevels));
            return err(fmt::format(kDenoiseRefused, model->id, req.denoise));
        }
    }

    fs::path model_dir = models_dir(engines_root);
    // A model may keep its files in its own sub-folder under the models folder.
    if (model && model->modelDir) model_dir /= *model->modelDir;

    std::error_code ec;
    // Any one existing candidate is enough. With model "m" and scale 4, a candidate
    // "{model}-x{scale}.param" is looked for as "m-x4.param".
    if (!cli_.modelFiles.empty()) {
        bool found = false;
        for (const std::string& candidate : cli_.modelFiles) {
            std::string name = candidate;
            replace_all(name, "{model}", req.modelId);
            replace_all(name, "{scale}", std::to_string(req.scale));
            // An error while checking counts as the file being absent.
            if (fs::is_regular_file(model_dir / name, ec)) {
                found = true;
                break;
            }
        }
        if (!found) {
            const std::string wanted = fmt::format("{}", fmt::join(cli_.modelFiles, " / "));
            log::error(log::target::generic, kLogFilesMissing, display(model_dir), req.modelId, wanted);
            return err(fmt::format(kFilesMissing, display(model_dir), req.modelId, wanted, HINT_ENGINE_PACKAGE));
        }
    } else if (!fs::is_directory(model_dir, ec)) {
        log::error(log::target::generic, kLogDirMissing, display(model_dir));
        return err(fmt::format(kDirMissing, display(model_dir), HINT_ENGINE_PACKAGE));
    }

    ArgList args;
    args.reserve(cli_.args.size());
    // A placeholder is replaced only when it is the whole entry; an entry such as "--in={input}"
    // is passed through verbatim.
    for (const std::string& entry : cli_.args) {
        if (entry == "{input}") args.push_back(path_text(req.inputPath));
        else if (entry == "{output}") args.push_back(path_text(req.outputPath));
        else if (entry == "{model}") args.push_back(req.modelId);
        else if (entry == "{scale}") args.push_back(std::to_string(req.scale));
        else if (entry == "{format}") args.push_back(req.outputFormat);
        else if (entry == "{denoise}") args.push_back(std::to_string(req.denoise));
        else if (entry == "{model_dir}") args.push_back(path_text(model_dir));
        else args.push_back(entry);
    }
    // Advanced parameters always follow the template's arguments.
    append_advanced_args(args, engines_root, req);
    return args;
}

// Rejects names that contain a separator, are "." or "..", begin with a drive letter and colon
// (such as "c:x"), or contain a NUL character.
std::optional<std::string> path_reach_reason(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return std::string("含有目录分隔符");
    if (name == "." || name == "..") return std::string("指向目录");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::string("含有盘符");
    if (name.find('\0') != std::string_view::npos) return std::string("含有空字符");
    return std::nullopt;
}

// An executable name must also be non-empty.
std::optional<std::string> unsafe_exe_reason(std::string_view exe) {
    if (exe.empty()) return std::string("为空");
    return path_reach_reason(exe);
}

std::optional<std::string> unsafe_model_id_reason(std::string_view model_id) {
    if (auto why = path_reach_reason(model_id)) return why;
    // Not a way out on its own, but no model is named so, and an engine that
    // builds a path from the id itself must not be handed one.
    if (model_id.find("..") != std::string_view::npos) return std::string("含有“..”");
    return std::nullopt;
}

void append_advanced_args(ArgList& args, const fs::path& engines_root, const ProcessRequest& req) {
    std::vector<ParamSpec> specs;
    if (auto dir = find_engine_dir(engines_root, req.engineId))
        if (auto manifest = load_manifest(*dir)) specs = std::move(manifest->advanced);
    // Falls back to the built-in list when there is no folder, no manifest, or a manifest with an
    // empty advanced list.
    if (specs.empty()) specs = builtin_advanced_params();
    append_param_args(args, specs, req.options);
}

void append_param_args(ArgList& args, const std::vector<ParamSpec>& specs, const json::Object& options) {
    for (const ParamSpec& spec : specs) {
        // A spec without a flag never produces an argument.
        if (!spec.arg) continue;
        const json::Value* value = nullptr;
        // Options arrive as a map: one entry per key, the last one given.
        for (const auto& [key, v] : options)
            if (key == spec.key) value = &v;
        // A missing or null option leaves the parameter out.
        if (!value || value->is_null()) continue;
        // A switch is its flag alone; anything but true leaves it off, so a
        // text value can never ride along as an argument of its own.
        if (spec.type == "boolean") {
            if (value->is_bool() && value->as_bool()) args.push_back(*spec.arg);
            continue;
        }
        // A non-boolean spec given true gets its flag alone, and false drops it.
        if (value->is_bool()) {
            if (value->as_bool()) args.push_back(*spec.arg);
            continue;
        }
        // A spec without a default never omits: its default is null, and a
        // null value never gets this far.
        if (spec.omitDefault && json::canonical(*value) == json::canonical(spec.defaultValue)) continue;
        // The flag and its value go in as two separate arguments.
        args.push_back(*spec.arg);
        args.push_back(option_value_text(*value));
    }
}

// Integers print exactly by kind, and floats go through float_arg_text. Arrays and objects become
// compact JSON.
std::string option_value_text(const json::Value& v) {
    switch (v.type()) {
        case json::Type::String: return v.as_string();
        case json::Type::Number: {
            const json::Number& n = v.as_number();
            switch (n.kind) {
                case json::NumKind::UInt: return std::to_string(n.u);
                case json::NumKind::Int: return std::to_string(n.i);
                case json::NumKind::Float: return float_arg_text(n.f);
            }
            break;
        }
        case json::Type::Bool: return v.as_bool() ? "true" : "false";
        case json::Type::Null: return "null";
        case json::Type::Array:
        case json::Type::Object: return json::to_compact(v);
    }
    // A number kind not listed above falls through to an empty string.
    return {};
}

std::string float_arg_text(double d) {
    std::string s = json::format_float(d);
    size_t e = s.find('e');
    // Adds a sign to a positive exponent, so "1e21" becomes "1e+21". A negative exponent stays as
    // it is.
    if (e != std::string::npos && e + 1 < s.size() && s[e + 1] != '-') s.insert(e + 1, "+");
    return s;
}

// The path is simplified first and then rendered for display.
std::string path_text(const fs::path& p) { return display(simplify_path(p)); }

}  // namespace kavo::engine
