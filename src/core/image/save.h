#pragma once
// Saving a result image where the user chose: re-encoded as PNG, JPEG or
// lossless WebP, or copied byte for byte for any other format value. A
// colour profile the result carries goes with it into every format.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace kavo::platform {
class WritesInFlight;
}

namespace kavo::image {

struct SaveRequest {
    std::string src;
    std::string dest;
    std::string format;
    uint8_t quality = 0;
    uint8_t pngCompression = 0;
};

// The strict record reader's form of SaveRequest (all five members required).
Result<SaveRequest> read_save_request(const json::Value& v);

// Judges the folder a save is about to write into, given as its real path
// (made if it was missing, every link and ".." resolved as the system does);
// a refusal ends the save with its message before anything is written.
using FolderCheck = std::function<Status(const std::filesystem::path& folder)>;

// Writes `req.dest`. The destination is written under a temporary name in
// its folder and renamed over `dest` only when complete, so a failed save
// leaves an existing file as it was; the folders it made for `dest` are
// removed again. Fails with the messages below. With `in_flight`, the
// program's end waits for the save or removes its temporary.
Status save_result(const SaveRequest& req, platform::WritesInFlight* in_flight = nullptr,
                   const FolderCheck& check = {});

namespace msg {
inline constexpr std::string_view kReadFailed = "读取结果图失败: {}";
inline constexpr std::string_view kPngFailed = "PNG 编码失败: {}";
inline constexpr std::string_view kJpegFailed = "JPEG 编码失败: {}";
inline constexpr std::string_view kWebpFailed = "WEBP 编码失败: {}";
inline constexpr std::string_view kCopyFailed = "保存失败: {}";
inline constexpr std::string_view kNoFileName = "保存路径须以文件名结尾: {}";
}  // namespace msg

}  // namespace kavo::image
