/*
 * Turns clipboard bytes into 8-bit RGBA rows. PNG and .bmp files go through decode_memory, and a
 * bare DIB goes through decode_dib. finish then normalises the result with to_rgba8 and copies its
 * pixels into the string, or puts the format's name in front of the decoder's error.
 */
#include "core/image/clipboard_decode.h"

#include <cstring>

#include <fmt/format.h>

#include "core/image/bmp.h"
#include "core/image/image.h"

namespace kavo::image {

namespace {

Result<ClipboardImage> finish(Result<Image> decoded, std::string_view what) {
    if (!decoded) return err(fmt::format("the clipboard's {} data cannot be decoded: {}", what, decoded.error()));
    Image img = to_rgba8(std::move(*decoded));
    ClipboardImage out;
    out.width = img.width;
    out.height = img.height;
    out.rgba.assign(reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size());
    return out;
}

}  // namespace

Result<ClipboardImage> decode_clipboard_png(std::string_view bytes) {
    return finish(decode_memory(Codec::Png, bytes, Want::Rgba8), "PNG");
}

Result<ClipboardImage> decode_clipboard_bmp(std::string_view bytes) {
    return finish(decode_memory(Codec::Bmp, bytes, Want::Rgba8), "bitmap");
}

Result<ClipboardImage> decode_clipboard_dib(std::string_view bytes) {
    return finish(decode_dib(bytes), "bitmap");
}

}  // namespace kavo::image
