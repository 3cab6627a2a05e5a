#pragma once
// The facts of one image file, from its header alone.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/image/image.h"
#include "base/json.h"

namespace kavo::image {

struct ImageInfo {
    std::string path;  // exactly as the caller gave it
    // As the picture is shown: the header's size turned upright
    // (orientation.h), so a JPEG turned a quarter has the two exchanged.
    uint32_t width = 0;
    uint32_t height = 0;
    std::string format;  // the extension, lower-cased (text::unicode_lower); "" without one
    uint64_t size = 0;   // 0 when the file's attributes cannot be read
};

inline constexpr std::string_view kProbeFailed = "无法读取图片（格式不支持或文件损坏）: {}";

// Reads the header with the decoder that the extension chooses; no pixel is
// decoded. Fails with kProbeFailed filled with the cause.
Result<ImageInfo> probe_image(std::string_view path);

// {"path","width","height","format","size"} in that order.
json::Value to_json(const ImageInfo& info);

}  // namespace kavo::image
