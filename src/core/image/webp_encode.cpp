// Lossless WebP writing with libwebp.
#include <webp/encode.h>

#include <fmt/format.h>

#include "core/image/encode.h"

namespace kavo::image {

namespace {

// Maps libwebp's encoder error codes to short English causes. The two partition overflow codes
// share one text, and any code not listed here falls to the generic text.
std::string_view webp_error(WebPEncodingError e) {
    switch (e) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
        case VP8_ENC_ERROR_NULL_PARAMETER: return "a required parameter is missing";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture is larger than 16383 x 16383 or empty";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition overflow";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
        case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would exceed 4 GiB";
        case VP8_ENC_ERROR_USER_ABORT: return "aborted";
        default: return "encoding failed";
    }
}

}  // namespace

// Takes tightly packed RGBA rows (row stride w * 4) and answers the complete lossless WebP file as
// bytes held in memory. The size is checked before any libwebp call, so an empty or oversized
// picture gets the same message the library's bad-dimension code would give.
Result<std::string> encode_webp_lossless(const uint8_t* rgba, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
        return err(fmt::format("WebP: {}", webp_error(VP8_ENC_ERROR_BAD_DIMENSION)));
    WebPConfig config;
    if (!WebPConfigInit(&config)) return err("WebP: library version mismatch");
    config.lossless = 1;
    // Keeps the RGB values under fully transparent pixels as they are, instead of letting the
    // lossless encoder change them.
    config.exact = 1;
    config.thread_level = 1;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return err("WebP: library version mismatch");
    pic.use_argb = 1;
    pic.width = static_cast<int>(w);
    pic.height = static_cast<int>(h);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    std::string error;
    // The stride cannot overflow int: w is at most WEBP_MAX_DIMENSION (16383), so w * 4 is at most
    // 65532.
    if (!WebPPictureImportRGBA(&pic, rgba, static_cast<int>(w) * 4))
        error = fmt::format("WebP: {}", webp_error(pic.error_code));
    else if (!WebPEncode(&config, &pic))
        error = fmt::format("WebP: {}", webp_error(pic.error_code));
    // The picture is freed on every path. The bytes are copied into `out` before the writer is
    // cleared, because clearing releases writer.mem.
    WebPPictureFree(&pic);
    std::string out;
    if (error.empty()) out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!error.empty()) return err(error);
    return out;
}

}  // namespace kavo::image
