#pragma once
// Decoding what a clipboard offers into 8-bit RGBA pixels, rows top to
// bottom. Portable: the desktop backends read the clipboard and hand the
// bytes here.
//
//   GTK:     "image/png"  → decode_clipboard_png
//            "image/bmp"  → decode_clipboard_bmp (a .bmp file: file header + DIB)
//   Windows: "PNG"        → decode_clipboard_png
//            CF_DIBV5     → decode_clipboard_dib (the raw DIB, no file header)
//
// The bitmap rules are those of core/image/bmp.h; in particular a 32-bit
// BI_RGB bitmap whose header declares the alpha mask 0xFF000000 keeps its
// alpha. Every decoding obeys the 512 MiB allowance. Failures describe what
// went wrong, for "剪贴板中没有可用的图片: {}".
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavo::image {

// Same members as commands::ClipboardSource::Image.
struct ClipboardImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string rgba;  // width * height * 4 bytes
};

Result<ClipboardImage> decode_clipboard_png(std::string_view bytes);
Result<ClipboardImage> decode_clipboard_bmp(std::string_view bytes);
Result<ClipboardImage> decode_clipboard_dib(std::string_view bytes);

}  // namespace kavo::image
