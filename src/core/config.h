#pragma once
// The user's settings record and its file, config.json. The back end only
// stores the record: it checks JSON types and integer widths, never meanings.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/identity.h"
#include "base/json.h"
#include "base/result.h"

namespace kavo {

struct OutputConfig {
    std::string outputMode = "source";
    std::optional<std::string> customDir;
    std::string nameSuffix = "_${scale}x";
    std::string format = "source";
    uint8_t jpegQuality = 90;
    uint8_t pngCompression = 1;
    bool operator==(const OutputConfig&) const = default;
};

struct UiConfig {
    bool sidePanelCollapsed = false;
    uint32_t sidePanelWidth = 320;
    bool operator==(const UiConfig&) const = default;
};

// Parameter key → any JSON value, per engine id; both levels in byte order.
using EngineAdvanced = std::map<std::string, std::map<std::string, json::Value>>;

struct AppConfig {
    std::string theme = "dark";
    std::string locale = "zh-CN";
    std::string windowTitle = std::string(identity::kProductName);
    std::string engineId = "realesrgan";
    std::string modelId = "realesrgan-x4plus";
    uint32_t scale = 4;
    int32_t denoise = 0;
    OutputConfig output;
    EngineAdvanced engineAdvanced;
    UiConfig ui;
    bool operator==(const AppConfig&) const = default;
};

AppConfig default_app_config();

// The record read from a JSON value (file text or command argument).
Result<AppConfig> read_app_config(const json::Value& v);
// The record read from the file's text: strict JSON, member keys given twice
// refused, only JSON white space around the one value.
Result<AppConfig> parse_app_config(std::string_view text);

json::Value to_json(const AppConfig& c);
std::string config_to_json(const AppConfig& c);     // compact: command replies
std::string config_to_pretty(const AppConfig& c);   // the file's layout

// Never fails: the stored record, or the defaults. Text that cannot be read
// as a record is moved to config.json.bak first.
AppConfig load_config(const std::filesystem::path& path);
// Builds the whole text, writes config.json.tmp, moves it over the file.
// Fails with the system's error text.
Status write_config(const std::filesystem::path& path, const AppConfig& c);

}  // namespace kavo
