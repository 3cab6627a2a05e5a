#pragma once
// Engine packages under the engines root: which folder answers to an engine
// id, the `engine.json` description a package may carry, and the model form
// handed to the front end. Nothing is cached: every call reads the folders
// again, so an edited or newly unpacked package counts at the next command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kavo::engine {

namespace fs = std::filesystem;

struct ParamOption {
    std::string label;
    json::Value value;  // null is a real choice
};

struct ParamSpec {
    std::string key;
    std::string type = "string";
    std::string label;
    std::optional<std::string> hint;
    json::Value defaultValue;  // JSON key "default"
    std::optional<std::string> arg;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
    std::vector<ParamOption> options;
    std::optional<std::string> optionsFrom;
    std::optional<std::string> placeholder;
    bool omitDefault = false;
    std::optional<double> minNonZero;
    std::optional<std::string> pattern;
};

// One sample folder, or a list of them.
struct PreviewSpec {
    std::vector<std::string> entries;
    bool single = false;  // written as one string
};

struct ModelSpec {
    std::string id;
    std::optional<std::string> modelDir;
    std::optional<std::string> name;
    std::optional<std::string> nameKey;
    std::optional<std::string> desc;
    std::optional<std::string> descKey;
    std::vector<uint32_t> scales;
    std::vector<int32_t> denoiseLevels;
    std::optional<uint32_t> defaultScale;
    std::optional<int32_t> defaultDenoise;
    std::optional<PreviewSpec> preview;
};

struct CliSpec {
    std::string exe;
    std::optional<std::string> modelDir;
    std::vector<std::string> modelFiles;
    std::vector<std::string> args;
    bool supportsCpu = false;
    bool alpha = false;
};

struct EngineManifest {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> nameKey;
    std::vector<ModelSpec> models;
    std::vector<ParamSpec> advanced;
    std::optional<CliSpec> cli;
};

// A model as the back end holds it and hands it to the front end.
struct ModelInfo {
    std::string id;
    std::string nameKey;
    std::string descKey;
    std::vector<uint32_t> scales;
    std::vector<int32_t> denoiseLevels;
    uint32_t defaultScale = 0;
    int32_t defaultDenoise = 0;
    std::vector<std::string> preview;  // full paths written with "/"
    std::optional<std::string> modelDir;

    bool operator==(const ModelInfo&) const = default;
};

inline constexpr std::string_view kManifestFile = "engine.json";
inline constexpr std::string_view kUntaggedPreview = "data did not match any variant of untagged enum PreviewSpec";

// Strict reading of a manifest's text (no byte-order mark, no duplicate keys,
// integers apart from floats); the error names the record or the position.
Result<EngineManifest> parse_manifest(std::string_view text);

// The engine ids of the folder names that packages used before manifests.
std::optional<std::string> legacy_engine_id(std::string_view folder_name);

// The engine id a folder answers to: its manifest's id, or, without a valid
// manifest, the id of its legacy name; nothing for any other folder.
std::optional<std::string> folder_engine_id(const fs::path& engine_dir);

// Whether, of two folders that answer to `engine_id`, the one named `a`
// serves it rather than the one named `b`: the folder named by the id comes
// first, then the others by their names in byte order. Lookup, listing and
// self-check all pick by this, so a package whose manifest claims another
// package's id can neither take the id over nor show it twice, whatever
// order the file system lists folders in.
bool serves_before(std::string_view a, std::string_view b, std::string_view engine_id);

// The folder under `engines_root` that serves `engine_id` (see serves_before)
// among those whose manifest id, or, without a valid manifest, whose legacy
// name answers to it.
std::optional<fs::path> find_engine_dir(const fs::path& engines_root, std::string_view engine_id);

// The folder's `engine.json`, or nothing (the failure is logged).
std::optional<EngineManifest> load_manifest(const fs::path& engine_dir);

// The models that the engine's manifest declares, with keys and defaults
// filled in and sample folders made absolute; nothing without folder or
// manifest.
std::optional<std::vector<ModelInfo>> manifest_models(const fs::path& engines_root, std::string_view engine_id);

// True for the absolute forms of Windows paths: a drive letter with a root
// separator ("C:\x", "C:/x") and the "\\" prefixes (network shares, verbatim
// and device paths). Pure text, so it holds on every platform.
bool is_windows_absolute(std::string_view path);

// A sample folder entry as the front end receives it: absolute entries kept,
// others placed in `engine_dir`, every backslash turned into "/".
std::string preview_path(const fs::path& engine_dir, std::string_view entry);

json::Value to_json(const ModelInfo& m);
json::Value to_json(const ParamSpec& p);
json::Value models_to_json(const std::vector<ModelInfo>& models);

}  // namespace kavo::engine
