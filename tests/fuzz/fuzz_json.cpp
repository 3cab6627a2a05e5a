// libFuzzer entry over the text readers that take files from outside: the
// JSON parser and writers, the settings record and an engine's manifest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.h"
#include "base/json.h"
#include "base/text.h"
#include "engine/manifest.h"

using namespace kavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = json::parse(text)) {
        // What we write we must read back to the same value, in both layouts.
        const std::string compact = json::to_compact(*v);
        auto again = json::parse(compact);
        if (!again || json::to_compact(*again) != compact) std::abort();
        auto pretty = json::parse(json::to_pretty(*v));
        if (!pretty || json::to_compact(*pretty) != compact) std::abort();
        if (!text::is_valid_utf8(compact)) std::abort();
    }
    if (auto c = parse_app_config(text)) {
        auto back = parse_app_config(config_to_pretty(*c));
        if (!back || config_to_json(*back) != config_to_json(*c)) std::abort();
    }
    (void)engine::parse_manifest(text);
    return 0;
}
