/*
 * Converts the settings record to and from JSON and stores it in a file. Reading goes text →
 * json::parse → read_app_config, which hands json::read_record a table pairing each member name
 * with a target in a fresh default AppConfig; nested objects go through the read_output, read_ui
 * and read_engine_advanced helpers. to_json writes every member back in a fixed order for both the
 * compact and the pretty text. load_config returns the defaults on any failure, and write_config
 * builds the whole text before it takes the save lock around the atomic write.
 */
#include "core/config.h"

#include <mutex>

#include "base/oserror.h"
#include "core/record.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace kavo {

namespace fs = std::filesystem;
using json::Field;
using json::into;
using json::Value;

// The member initialisers in config.h are the defaults; nothing is set here.
AppConfig default_app_config() { return AppConfig{}; }

namespace {

// Reads the nested output object into `o`. The customDir and pngCompression entries carry a third
// lambda beside their targets, which clears the optional folder or sets the compression back to 1.
Status read_output(const Value& v, OutputConfig& o) {
    return json::read_record(v, "OutputConfig",
                             {
                                 {"outputMode", into(o.outputMode)},
                                 {"customDir", into(o.customDir), [&o] { o.customDir.reset(); }},
                                 {"nameSuffix", into(o.nameSuffix)},
                                 {"format", into(o.format)},
                                 {"jpegQuality", into(o.jpegQuality)},
                                 {"pngCompression", into(o.pngCompression), [&o] { o.pngCompression = 1; }},
                             });
}

Status read_ui(const Value& v, UiConfig& u) {
    return json::read_record(v, "UiConfig",
                             {
                                 {"sidePanelCollapsed", into(u.sidePanelCollapsed)},
                                 {"sidePanelWidth", into(u.sidePanelWidth)},
                             });
}

// Accepts an object of objects and copies each parameter value as it stands, of any JSON type.
// `out` is cleared only once the outer object has been read, so a failure in one engine's
// parameters leaves the engines read before it in `out`.
Status read_engine_advanced(const Value& v, EngineAdvanced& out) {
    auto engines = json::read_map(v);
    if (!engines) return err(engines.error());
    out.clear();
    for (auto& [engine, params] : *engines) {
        auto m = json::read_map(params);
        if (!m) return err(m.error());
        auto& dst = out[engine];
        for (auto& [k, pv] : *m) dst[k] = std::move(pv);
    }
    return {};
}

}  // namespace

Result<AppConfig> read_app_config(const Value& v) {
    AppConfig c;
    auto st = json::read_record(
        v, "AppConfig",
        {
            {"theme", into(c.theme)},
            {"locale", into(c.locale)},
            {"windowTitle", into(c.windowTitle)},
            {"engineId", into(c.engineId)},
            {"modelId", into(c.modelId)},
            {"scale", into(c.scale)},
            {"denoise", into(c.denoise)},
            {"output", [&c](const Value& x) { return read_output(x, c.output); }},
            {"engineAdvanced", [&c](const Value& x) { return read_engine_advanced(x, c.engineAdvanced); },
             [&c] { c.engineAdvanced.clear(); }},
            {"ui", [&c](const Value& x) { return read_ui(x, c.ui); }},
        });
    // Any failure discards the partly filled record and returns only the error.
    if (!st) return err(st.error());
    return c;
}

Result<AppConfig> parse_app_config(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return err(v.error());
    return read_app_config(*v);
}

// customDir without a value becomes JSON null; the uint8_t members are widened to uint32_t and
// denoise to int64_t before they become JSON values.
json::Value to_json(const AppConfig& c) {
    json::Object output{
        {"outputMode", c.output.outputMode},
        {"customDir", c.output.customDir ? Value(*c.output.customDir) : Value()},
        {"nameSuffix", c.output.nameSuffix},
        {"format", c.output.format},
        {"jpegQuality", static_cast<uint32_t>(c.output.jpegQuality)},
        {"pngCompression", static_cast<uint32_t>(c.output.pngCompression)},
    };
    // Engines and their parameters come out in the std::map key order, so the same record always
    // gives the same text.
    json::Object advanced;
    for (const auto& [engine, params] : c.engineAdvanced) {
        json::Object p;
        for (const auto& [k, pv] : params) p.emplace_back(k, pv);
        advanced.emplace_back(engine, Value(std::move(p)));
    }
    json::Object ui{
        {"sidePanelCollapsed", c.ui.sidePanelCollapsed},
        {"sidePanelWidth", c.ui.sidePanelWidth},
    };
    return Value(json::Object{
        {"theme", c.theme},
        {"locale", c.locale},
        {"windowTitle", c.windowTitle},
        {"engineId", c.engineId},
        {"modelId", c.modelId},
        {"scale", c.scale},
        {"denoise", static_cast<int64_t>(c.denoise)},
        {"output", Value(std::move(output))},
        {"engineAdvanced", Value(std::move(advanced))},
        {"ui", Value(std::move(ui))},
    });
}

std::string config_to_json(const AppConfig& c) { return json::to_compact(to_json(c)); }
std::string config_to_pretty(const AppConfig& c) { return json::to_pretty(to_json(c)); }

namespace {

// replace_extension swaps only the last extension: config.json with ".json.bak" gives
// config.json.bak, and a name with no extension just gains it.
fs::path with_extension(const fs::path& p, const char* ext) {
    fs::path out = p;
    out.replace_extension(ext);
    return out;
}

// Serialises the temporary-file steps of overlapping saves so two saves never
// interleave their writes and moves on the one config.json.tmp.
std::mutex g_save_mu;

// Settings are a few kilobytes; anything far larger is not a settings file.
constexpr uint64_t kMaxConfigBytes = 1 << 20;

}  // namespace

AppConfig load_config(const fs::path& path) {
    // A file that cannot be read (a FIFO, a device or a folder in its place
    // included) gives the defaults and is left where it is. An oversized
    // regular file is moved aside like any other text that is no record.
    platform::ReadFailure why{};
    auto read = platform::read_file(path, kMaxConfigBytes, &why);
    if (!read) {
        if (why == platform::ReadFailure::TooLarge)
            (void)platform::replace_file(path, with_extension(path, ".json.bak"));
        return default_app_config();
    }
    const std::string& text = *read;
    // Text must be valid UTF-8 before it is parsed; a parse or record failure falls through to the
    // move below.
    if (text::is_valid_utf8(text)) {
        if (auto c = parse_app_config(text)) return std::move(*c);
    }
    // Unreadable text (not UTF-8 included) is kept aside rather than lost
    // when the defaults are written over it.
    (void)platform::replace_file(path, with_extension(path, ".json.bak"));
    // The move's result is ignored: the defaults are returned whether or not the .bak file was
    // made.
    return default_app_config();
}

Status write_config(const fs::path& path, const AppConfig& c) {
    std::error_code ec;
    // A bare file name has no parent path, so no folder is created for it; folders that already
    // exist are not an error.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return err(os_error_text(ec));
    }
    const std::string text = config_to_pretty(c);
    platform::AtomicWriteOptions options;
    // The temporary name comes from the target, so every save of one path uses the same file,
    // which is why the write below runs under the lock.
    options.temp = with_extension(path, ".json.tmp");
    options.mode = 0644;
    options.keep_mode = false;
    // The lock is taken only after the text is built, so serialising runs outside it and only the
    // write and move are serialised.
    std::lock_guard lock(g_save_mu);
    return platform::write_file_atomic(path, text, options);
}

}  // namespace kavo
