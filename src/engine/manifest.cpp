/*
 * Reads engine packages under the engines root. Each folder's engine.json is read with a size cap,
 * checked for UTF-8, parsed strictly and filled into EngineManifest by record readers built from
 * small Reader combinators. A folder without a valid manifest falls back to its legacy name.
 * find_engine_dir orders the folders with serves_before and reads manifests until one answers.
 * manifest_models turns the chosen manifest's model specs into ModelInfo with names, defaults and
 * absolute sample paths, and the to_json functions render models and parameter specs for the front
 * end.
 */
#include "engine/manifest.h"

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "core/paths.h"
#include "core/record.h"
#include "base/text.h"
#include "engine/folders.h"
#include "platform/file.h"

namespace kavo::engine {

namespace {

using json::Field;
using json::Value;
using Reader = std::function<Status(const Value&)>;

// A plain read failure goes only to the debug log under the first text. A refused file or a parse
// error is a warning under the second.
constexpr std::string_view kReadFailed = "[manifest] 读取引擎清单失败（将回退）：{} -> {}";
constexpr std::string_view kParseFailed = "[manifest] 引擎清单解析失败：{} -> {}";

// A no-op given as the third argument of Field to keys that may be left out, leaving the member at
// its default.
const auto keep = [] {};

// A nullable member: null means the same as leaving the key out.
template <typename T>
Reader nullable(std::optional<T>& dst) {
    // The lambda captures dst by reference, so the Reader may be used only while the record being
    // filled is alive. The value is read into a local and assigned only on success, so a failed
    // read leaves dst as it was.
    return [&dst](const Value& v) -> Status {
        if (v.is_null()) {
            dst.reset();
            return {};
        }
        T value{};
        if (auto st = json::into(value)(v); !st) return st;
        dst = std::move(value);
        return {};
    };
}

template <typename T, typename F>
Reader list_of(std::vector<T>& dst, F read_one) {
    // The items are read into a local vector, and dst is replaced only when every item succeeds.
    // The first failing item's error is returned, and a non-array fails with a type error naming
    // "a sequence".
    return [&dst, read_one](const Value& v) -> Status {
        if (!v.is_array()) return err(json::invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.as_array().size());
        for (const Value& item : v.as_array()) {
            T one{};
            if (auto st = read_one(item, one); !st) return st;
            out.push_back(std::move(one));
        }
        dst = std::move(out);
        return {};
    };
}

template <typename T>
Reader list_of(std::vector<T>& dst) {
    // Without an element reader, each item goes through json::into.
    return list_of(dst, [](const Value& v, T& one) { return json::into(one)(v); });
}

Status read_option(const Value& v, ParamOption& o) {
    return json::read_record(v, "ParamOption", {
                                                   Field{"label", json::into(o.label)},
                                                   Field{"value", json::into(o.value)},
                                               });
}

Status read_param(const Value& v, ParamSpec& p) {
    return json::read_record(v, "ParamSpec",
                             {
                                 Field{"key", json::into(p.key)},
                                 Field{"type", json::into(p.type), keep},
                                 Field{"label", json::into(p.label), keep},
                                 Field{"hint", nullable(p.hint), keep},
                                 Field{"default", json::into(p.defaultValue), keep},
                                 Field{"arg", nullable(p.arg), keep},
                                 Field{"min", nullable(p.min), keep},
                                 Field{"max", nullable(p.max), keep},
                                 Field{"step", nullable(p.step), keep},
                                 Field{"options", list_of(p.options, read_option), keep},
                                 Field{"optionsFrom", nullable(p.optionsFrom), keep},
                                 Field{"placeholder", nullable(p.placeholder), keep},
                                 Field{"omitDefault", json::into(p.omitDefault), keep},
                                 Field{"minNonZero", nullable(p.minNonZero), keep},
                                 Field{"pattern", nullable(p.pattern), keep},
                             });
}

// One string is tried first, then a list of strings; nothing else fits.
Reader read_preview(std::optional<PreviewSpec>& dst) {
    // A string gives one entry with single set, and a list keeps single false. An empty list gives
    // an empty PreviewSpec, not nothing. A non-string element and any other type both give the
    // same kUntaggedPreview error.
    return [&dst](const Value& v) -> Status {
        if (v.is_null()) {
            dst.reset();
            return {};
        }
        if (v.is_string()) {
            dst = PreviewSpec{{v.as_string()}, true};
            return {};
        }
        if (v.is_array()) {
            PreviewSpec p;
            for (const Value& e : v.as_array()) {
                if (!e.is_string()) return err(std::string(kUntaggedPreview));
                p.entries.push_back(e.as_string());
            }
            dst = std::move(p);
            return {};
        }
        return err(std::string(kUntaggedPreview));
    };
}

Status read_model(const Value& v, ModelSpec& m) {
    return json::read_record(v, "ModelSpec",
                             {
                                 Field{"id", json::into(m.id)},
                                 Field{"modelDir", nullable(m.modelDir), keep},
                                 Field{"name", nullable(m.name), keep},
                                 Field{"nameKey", nullable(m.nameKey), keep},
                                 Field{"desc", nullable(m.desc), keep},
                                 Field{"descKey", nullable(m.descKey), keep},
                                 Field{"scales", list_of(m.scales), keep},
                                 Field{"denoiseLevels", list_of(m.denoiseLevels), keep},
                                 Field{"defaultScale", nullable(m.defaultScale), keep},
                                 Field{"defaultDenoise", nullable(m.defaultDenoise), keep},
                                 Field{"preview", read_preview(m.preview), keep},
                             });
}

Status read_cli(const Value& v, CliSpec& c) {
    return json::read_record(v, "CliSpec",
                             {
                                 Field{"exe", json::into(c.exe)},
                                 Field{"modelDir", nullable(c.modelDir), keep},
                                 Field{"modelFiles", list_of(c.modelFiles), keep},
                                 Field{"args", list_of(c.args), keep},
                                 Field{"supportsCpu", json::into(c.supportsCpu), keep},
                                 Field{"alpha", json::into(c.alpha), keep},
                             });
}

// The same as nullable, but the value goes through read_cli, because CliSpec is a record with its
// own fields.
Reader nullable_cli(std::optional<CliSpec>& dst) {
    return [&dst](const Value& v) -> Status {
        if (v.is_null()) {
            dst.reset();
            return {};
        }
        CliSpec c;
        if (auto st = read_cli(v, c); !st) return st;
        dst = std::move(c);
        return {};
    };
}

Status read_manifest(const Value& v, EngineManifest& m) {
    return json::read_record(v, "EngineManifest",
                             {
                                 Field{"id", json::into(m.id)},
                                 Field{"name", nullable(m.name), keep},
                                 Field{"nameKey", nullable(m.nameKey), keep},
                                 Field{"models", list_of(m.models, read_model), keep},
                                 Field{"advanced", list_of(m.advanced, read_param), keep},
                                 Field{"cli", nullable_cli(m.cli), keep},
                             });
}

// A manifest is a few kilobytes; a larger file is not one.
constexpr uint64_t kMaxManifestBytes = 1 << 20;

// The whole file as text; the system's error text when it cannot be read.
// `refused` is set when the file is readable but is no manifest by what it
// is (a FIFO, a device, far too large), which is worth a warning.
Result<std::string> read_text_file(const fs::path& file, bool& refused) {
    // refused is set only when the read failed for a reason other than a system error. A file that
    // reads but is not valid UTF-8 is not refused, so it reaches only the debug log.
    platform::ReadFailure why{};
    auto out = platform::read_file(file, kMaxManifestBytes, &why);
    refused = !out && why != platform::ReadFailure::System;
    if (!out) return out;
    if (!text::is_valid_utf8(*out)) return err("stream did not contain valid UTF-8");
    return out;
}

// An explicit defaultScale wins. Otherwise 4 is used if listed, else the first listed scale, else
// 4: scales {2,3} give 2, {2,4} give 4 and {} gives 4.
uint32_t derive_default_scale(const ModelSpec& m) {
    if (m.defaultScale) return *m.defaultScale;
    if (std::find(m.scales.begin(), m.scales.end(), 4u) != m.scales.end()) return 4;
    if (!m.scales.empty()) return m.scales.front();
    return 4;
}

}  // namespace

Result<EngineManifest> parse_manifest(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return err(v.error());
    EngineManifest m;
    if (auto st = read_manifest(*v, m); !st) return err(st.error());
    return m;
}

std::optional<std::string> legacy_engine_id(std::string_view folder_name) {
    // The comparisons are exact and case-sensitive: "upscayl" as a folder name has no legacy id.
    if (folder_name == "Upscayl") return std::string("upscayl");
    if (folder_name == "waifu2x") return std::string("waifu2x");
    if (folder_name == "Real-ESRGAN") return std::string("realesrgan");
    return std::nullopt;
}

std::optional<std::string> folder_engine_id(const fs::path& engine_dir) {
    // A valid manifest's id wins over the folder's name, even when that name is a legacy one. A
    // name that is not valid UTF-8 answers to nothing.
    if (auto m = load_manifest(engine_dir)) return std::move(m->id);
    const std::string name = engine_dir.filename().native();
    if (!text::is_valid_utf8(name)) return std::nullopt;
    return legacy_engine_id(name);
}

bool serves_before(std::string_view a, std::string_view b, std::string_view engine_id) {
    // For engine "waifu2x", the folder "waifu2x" comes before "a-pack". Between two folders not
    // named by the id, "a" comes before "b".
    const bool a_named = a == engine_id, b_named = b == engine_id;
    if (a_named != b_named) return a_named;
    return a < b;
}

std::optional<fs::path> find_engine_dir(const fs::path& engines_root, std::string_view engine_id) {
    std::vector<fs::path> dirs;
    each_subfolder(engines_root, [&](const fs::path& dir) {
        dirs.push_back(dir);
        return true;
    });
    std::sort(dirs.begin(), dirs.end(), [&](const fs::path& a, const fs::path& b) {
        return serves_before(a.filename().native(), b.filename().native(), engine_id);
    });
    // Manifests are read in that order up to the first folder that answers.
    for (const fs::path& dir : dirs)
        if (folder_engine_id(dir) == engine_id) return dir;
    return std::nullopt;
}

std::optional<EngineManifest> load_manifest(const fs::path& engine_dir) {
    const fs::path file = engine_dir / kManifestFile;
    bool refused = false;
    auto text = read_text_file(file, refused);
    // A file that was refused is warned about like a parse error. Any other read failure, such as
    // a missing file, goes only to the debug log.
    if (!text && refused) {
        log::warn(log::target::manifest, kParseFailed, display(file), text.error());
        return std::nullopt;
    }
    if (!text) {
        log::debug(log::target::manifest, kReadFailed, display(file), text.error());
        return std::nullopt;
    }
    auto m = parse_manifest(*text);
    if (!m) {
        log::warn(log::target::manifest, kParseFailed, display(file), m.error());
        return std::nullopt;
    }
    return std::move(*m);
}

bool is_windows_absolute(std::string_view path) {
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    // Only ASCII drive letters count, followed by a separator. "C:" and the drive-relative "C:x"
    // are not absolute here.
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && is_sep(path[2]))
        return true;
    // Any text of three or more characters that starts with two backslashes counts; "\\" alone
    // does not.
    return path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
}

std::string preview_path(const fs::path& engine_dir, std::string_view entry) {
    std::string text;
    // The platform's own absolute forms, such as "/opt/x" on POSIX, are kept as well. Relative
    // entries are joined onto the engine folder before display.
    if (is_windows_absolute(entry) || fs::path(entry).is_absolute()) {
        text = text::lossy_utf8(entry);
    } else {
        text = display(engine_dir / fs::path(entry));
    }
    // The swap comes after the join, so "samples\a" under the folder ends as ".../samples/a", with
    // the folder's own separators turned as well.
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::optional<std::vector<ModelInfo>> manifest_models(const fs::path& engines_root, std::string_view engine_id) {
    auto dir = find_engine_dir(engines_root, engine_id);
    if (!dir) return std::nullopt;
    auto manifest = load_manifest(*dir);
    if (!manifest) return std::nullopt;
    std::vector<ModelInfo> out;
    out.reserve(manifest->models.size());
    for (const ModelSpec& s : manifest->models) {
        ModelInfo m;
        m.id = s.id;
        // A literal name wins over nameKey, and the id is the last fallback; the description is
        // chosen the same way.
        m.nameKey = s.name ? *s.name : s.nameKey ? *s.nameKey : s.id;
        m.descKey = s.desc ? *s.desc : s.descKey ? *s.descKey : s.id;
        m.scales = s.scales;
        m.denoiseLevels = s.denoiseLevels;
        m.defaultScale = derive_default_scale(s);
        // A model without defaultDenoise reports 0.
        m.defaultDenoise = s.defaultDenoise.value_or(0);
        if (s.preview)
            for (const std::string& e : s.preview->entries) m.preview.push_back(preview_path(*dir, e));
        m.modelDir = s.modelDir;
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

// An absent optional is written as JSON null rather than left out, so every ParamSpec key is
// always present.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
Value opt(const std::optional<double>& d) { return d ? Value(*d) : Value(); }

}  // namespace

json::Value to_json(const ModelInfo& m) {
    json::Array scales, levels, preview;
    for (uint32_t s : m.scales) scales.emplace_back(s);
    for (int32_t d : m.denoiseLevels) levels.emplace_back(static_cast<int64_t>(d));
    for (const auto& p : m.preview) preview.emplace_back(p);
    json::Object o{
        {"id", Value(m.id)},
        {"nameKey", Value(m.nameKey)},
        {"descKey", Value(m.descKey)},
        {"scales", Value(std::move(scales))},
        {"denoiseLevels", Value(std::move(levels))},
        {"defaultScale", Value(m.defaultScale)},
        {"defaultDenoise", Value(static_cast<int64_t>(m.defaultDenoise))},
        {"preview", Value(std::move(preview))},
    };
    // Unlike the ParamSpec optionals, modelDir is left out entirely when unset.
    if (m.modelDir) o.emplace_back("modelDir", Value(*m.modelDir));
    return Value(std::move(o));
}

json::Value models_to_json(const std::vector<ModelInfo>& models) {
    json::Array a;
    a.reserve(models.size());
    for (const auto& m : models) a.push_back(to_json(m));
    return Value(std::move(a));
}

json::Value to_json(const ParamSpec& p) {
    json::Array options;
    // Each option is written as a label and value pair; a null value stays null, since null is a
    // real choice.
    for (const auto& o : p.options) options.emplace_back(json::Object{{"label", Value(o.label)}, {"value", o.value}});
    return Value(json::Object{
        {"key", Value(p.key)},
        {"type", Value(p.type)},
        {"label", Value(p.label)},
        {"hint", opt(p.hint)},
        {"default", p.defaultValue},
        {"arg", opt(p.arg)},
        {"min", opt(p.min)},
        {"max", opt(p.max)},
        {"step", opt(p.step)},
        {"options", Value(std::move(options))},
        {"optionsFrom", opt(p.optionsFrom)},
        {"placeholder", opt(p.placeholder)},
        {"omitDefault", Value(p.omitDefault)},
        {"minNonZero", opt(p.minNonZero)},
        {"pattern", opt(p.pattern)},
    });
}

}  // namespace kavo::engine
