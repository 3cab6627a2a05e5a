#pragma once
// One upscaling request as the front end sends it to an engine run. Members
// carry the JSON key names.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace kavo::engine {

struct ProcessRequest {
    std::string engineId;
    std::string modelId;
    uint32_t scale = 0;
    int32_t denoise = 0;
    std::string inputPath;
    std::string outputPath;
    std::string outputFormat;
    json::Object options;  // parameter key -> any JSON value
};

}  // namespace kavo::engine
