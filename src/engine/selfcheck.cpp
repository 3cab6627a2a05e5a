/*
 * Walks each subfolder of the engines root, works out the engine id it stands for (the manifest's
 * id, else the folder name), and checks only the folder that find_engine_dir resolves for that id.
 * The built-in waifu2x folder is checked against the fixed model table, and any other engine
 * against its manifest's cli section: the executable, the models folder, and for each model either
 * a folder or one of the listed file names. Each gap is logged as a warning and appended to one
 * list, and ok depends only on whether that list is empty.
 */
#include "engine/selfcheck.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/paths.h"
#include "base/text.h"
#include "engine/folders.h"
#include "engine/generic.h"
#include "engine/manifest.h"
#include "engine/waifu2x.h"
#include "platform/platform.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kWaifuExe = "[selfcheck] waifu2x 可执行文件缺失：{}";
constexpr std::string_view kWaifuModel = "[selfcheck] waifu2x 模型目录缺失：{}";
constexpr std::string_view kEngineExe = "[selfcheck] 引擎 {} 可执行文件缺失：{}";
constexpr std::string_view kModelsDir = "[selfcheck] 引擎 {} 模型目录缺失：{}";
constexpr std::string_view kModelFiles = "[selfcheck] 引擎 {} 模型 {} 文件缺失（目录 {}）";
constexpr std::string_view kModelFilesEntry = "{} 模型 {} 文件缺失";
constexpr std::string_view kModelDir = "[selfcheck] 引擎 {} 模型 {} 目录缺失：{}";
constexpr std::string_view kFound = "[selfcheck] 自检发现 {} 项缺失";
constexpr std::string_view kPassed = "[selfcheck] 自检通过：所有引擎可执行文件与模型文件齐全";

// A built-in model folder counts as installed only when this file is in it; the folder alone is
// not enough.
constexpr std::string_view kProofFile = "scale2.0x_model.bin";

const auto target = log::target::commands_system;

// File information can be read (links followed): a folder of that name counts.
bool present(const fs::path& p) {
    // A failed status query yields a status that exists rejects, so an unreadable path is reported
    // as missing rather than failing the check.
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // Searching resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

void check_builtin(const fs::path& dir, std::vector<std::string>& missing) {
    const fs::path exe = dir / (std::string(kWaifu2xExeStem) + std::string(platform::kExeSuffix));
    if (!present(exe)) {
        log::warn(target, kWaifuExe, display(exe));
        missing.push_back(display(exe));
    }
    for (const auto& m : waifu2x_model_table()) {
        const fs::path model_dir = dir / "models" / m.folder;
        if (!present(model_dir / kProofFile)) {
            log::warn(target, kWaifuModel, display(model_dir));
            missing.push_back(display(model_dir));
        }
    }
}

void check_manifest_engine(const fs::path& examined, const fs::path& engines_root, const std::string& id,
                           std::vector<std::string>& missing) {
    auto engine_dir = find_engine_dir(engines_root, id);
    // An engine with no resolvable folder, no readable manifest or no cli section adds nothing to
    // the list.
    if (!engine_dir) return;
    auto manifest = load_manifest(*engine_dir);
    if (!manifest || !manifest->cli) return;
    const CliSpec& cli = *manifest->cli;

    // The executable is looked for in the resolved engine folder, falling back to the examined
    // folder; the models folder is always taken from the examined one.
    const fs::path exe_dir = find_engine_dir(engines_root, id).value_or(examined);
    const fs::path exe = exe_dir / (cli.exe + std::string(platform::kExeSuffix));
    // A name the engine run refuses (one reaching outside the engine folder)
    // counts as missing even where it happens to name an existing file.
    if (unsafe_exe_reason(cli.exe) || !present(exe)) {
        log::warn(target, kEngineExe, id, display(exe));
        missing.push_back(display(exe));
    }

    const fs::path models_dir = examined / (cli.modelDir ? *cli.modelDir : std::string("models"));
    auto models = manifest_models(engines_root, id);
    // Without a model list, only the models folder itself has to be a directory.
    if (!models || models->empty()) {
        if (!is_dir(models_dir)) {
            log::warn(target, kModelsDir, id, display(models_dir));
            missing.push_back(display(models_dir));
        }
        return;
    }
    for (const ModelInfo& m : *models) {
        const fs::path model_dir = m.modelDir ? models_dir / *m.modelDir : models_dir;
        if (!cli.modelFiles.empty()) {
            bool found = false;
            // Any one candidate present as a regular file satisfies the model. Example: candidate
            // "{model}-x{scale}.bin" for model id "foo" with default scale 2 is looked for as
            // "foo-x2.bin".
            for (const std::string& candidate : cli.modelFiles) {
                std::string name = candidate;
                replace_all(name, "{model}", m.id);
                replace_all(name, "{scale}", std::to_string(m.defaultScale));
                if (is_file(model_dir / name)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                log::warn(target, kModelFiles, id, m.id, display(model_dir));
                // Unlike the other entries, this one pairs the model folder with the model id,
                // since no single missing path can be shown.
                missing.push_back(fmt::format(kModelFilesEntry, display(model_dir), m.id));
            }
        } else if (!is_dir(model_dir)) {
            log::warn(target, kModelDir, id, m.id, display(model_dir));
            missing.push_back(display(model_dir));
        }
    }
}

}  // namespace

SelfCheckResult system_self_check(const fs::path& engines_root) {
    SelfCheckResult r;
    each_subfolder(engines_root, [&](const fs::path& dir) {
        std::string id;
        if (auto m = load_manifest(dir)) {
            id = m->id;
        } else {
            // A name that is not valid UTF-8 is skipped entirely, neither checked nor counted.
            id = dir.filename().native();
            if (!text::is_valid_utf8(id)) return true;
        }
        // Only the folder that serves the id is what runs would use; another
        // folder claiming the same id is neither checked nor counted.
        if (find_engine_dir(engines_root, id) != dir) return true;
        if (id == kWaifu2xId) check_builtin(dir, r.missing);
        else check_manifest_engine(dir, engines_root, id, r.missing);
        return true;
    });
    // ok is derived from the list alone, so it is false exactly when at least one entry was added.
    if (!r.missing.empty()) log::warn(target, kFound, r.missing.size());
    else log::info(target, kPassed);
    r.ok = r.missing.empty();
    return r;
}

json::Value to_json(const SelfCheckResult& r) {
    json::Array missing;
    for (const auto& m : r.missing) missing.emplace_back(m);
    // Serialised as an object holding "ok" and a "missing" array of the same strings.
    return json::Value(json::Object{{"ok", json::Value(r.ok)}, {"missing", json::Value(std::move(missing))}});
}

}  // namespace kavo::engine
