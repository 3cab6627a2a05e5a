/*
 * Lists what is installed for the front end. It walks the engines root's sub-folders and describes
 * each one from its manifest, or, when there is none, from a recognised legacy folder name with
 * the built-in advanced parameters. It keeps one entry per id, taken from the folder that serves
 * that id, and sorts the entries by id. Model lists come from the manifest when it names any
 * models, and otherwise from the adapter's scan of the disk.
 */
#include "engine/catalogue.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "engine/adapter.h"
#include "engine/folders.h"
#include "engine/waifu2x.h"

namespace kavo::engine {

namespace {

constexpr std::string_view kFound = "[manifest] 发现引擎 {} 个：{}";
constexpr std::string_view kDiskScan = "[engine] 引擎 {} 无 engine.json 模型清单，回退到磁盘扫描";
constexpr std::string_view kUnknownEngine = "未知引擎: {}";

// For example, id "waifu2x" gives "engine.waifu2x.name".
std::string default_name_key(std::string_view id) { return fmt::format("engine.{}.name", id); }

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
        }
    }
    out += '"';
}

}  // namespace

std::vector<EngineInfo> list_engines(const fs::path& engines_root) {
    std::vector<EngineInfo> out;
    // Runs in parallel with `out`: folders[i] is the folder that out[i] was built from, and
    // serves_before compares against it.
    std::vector<std::string> folders;  // the folder each entry of `out` came from
    // One entry per id: the folder that serves the id, as find_engine_dir
    // picks it, and no other folder claiming the same id.
    auto add = [&](EngineInfo e, std::string folder) {
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].id != e.id) continue;
            // The new folder replaces the kept entry only when serves_before ranks it ahead.
            // Otherwise the new description is dropped.
            if (serves_before(folder, folders[i], e.id)) {
                out[i] = std::move(e);
                folders[i] = std::move(folder);
            }
            // Returns whether or not it replaced, so an id never gets a second entry.
            return;
        }
        out.push_back(std::move(e));
        folders.push_back(std::move(folder));
    };
    each_subfolder(engines_root, [&](const fs::path& dir) {
        const std::string name = dir.filename().native();
        // A manifest wins over the legacy name, and the folder name is not checked for UTF-8 on
        // this path.
        if (auto m = load_manifest(dir)) {
            EngineInfo e;
            // This must run before the next line, because that line moves m->id out.
            e.nameKey = m->nameKey ? *m->nameKey : default_name_key(m->id);
            e.id = std::move(m->id);
            e.name = std::move(m->name);
            e.advanced = std::move(m->advanced);
            add(std::move(e), name);
            // Returning true keeps the walk going through every sub-folder.
            return true;
        }
        // Only the legacy path needs a readable folder name; a folder whose name is not valid
        // UTF-8 is passed over.
        if (!text::is_valid_utf8(name)) return true;
        if (auto id = legacy_engine_id(name)) {
            EngineInfo e;
            e.nameKey = default_name_key(*id);
            e.id = std::move(*id);
            e.advanced = builtin_advanced_params();
            add(std::move(e), name);
        }
        return true;
    });
    // Ids are unique by now, and std::string compares byte by byte as unsigned char, so the order
    // is by id bytes.
    std::stable_sort(out.begin(), out.end(), [](const EngineInfo& a, const EngineInfo& b) { return a.id < b.id; });
    log::debug(log::target::manifest, kFound, out.size(), quoted_id_list(out));
    return out;
}

Result<std::vector<ModelInfo>> list_engine_models(const fs::path& engines_root, std::string_view engine_id) {
    // A manifest that lists no models, or no manifest at all, falls through to the disk scan.
    if (auto models = manifest_models(engines_root, engine_id); models && !models->empty()) return std::move(*models);
    auto adapter = select_adapter(engine_id, engines_root);
    // No adapter for the id means the engine is unknown; nothing is scanned.
    if (!adapter) return err(fmt::format(kUnknownEngine, engine_id));
    log::debug(log::target::commands_engine, kDiskScan, engine_id);
    return adapter->installed_models(engines_root);
}

// For example, ids a and b"c give ["a", "b\"c"].
std::string quoted_id_list(const std::vector<EngineInfo>& engines) {
    std::string out = "[";
    for (size_t i = 0; i < engines.size(); ++i) {
        if (i) out += ", ";
        append_quoted(out, engines[i].id);
    }
    out += ']';
    return out;
}

json::Value to_json(const EngineInfo& e) {
    json::Array advanced;
    for (const auto& p : e.advanced) advanced.push_back(to_json(p));
    // A missing name becomes JSON null rather than being left out.
    return json::Value(json::Object{
        {"id", json::Value(e.id)},
        {"nameKey", json::Value(e.nameKey)},
        {"name", e.name ? json::Value(*e.name) : json::Value()},
        {"advanced", json::Value(std::move(advanced))},
    });
}

json::Value engines_to_json(const std::vector<EngineInfo>& engines) {
    json::Array a;
    for (const auto& e : engines) a.push_back(to_json(e));
    return json::Value(std::move(a));
}

}  // namespace kavo::engine
