// Writing a picture to a file in the format its name asks for; each
// format's writer has its own file.
#include "core/image/encode.h"

#include <cstring>

#include "core/image/codecs.h"
#include "platform/file.h"

namespace kavo::image {

Status write_image_file(const fs::path& path, const Image& img) {
    // Other depths and layouts are refused before any file is opened, so each writer below can
    // assume 8-bit samples with 3 or 4 channels.
    if (img.depth != Depth::U8 || (img.layout != Layout::Rgb && img.layout != Layout::Rgba))
        return err("only 8-bit RGB or RGBA pictures are written");
    // The extension picks the format; an unknown one fails with codec_for_path's text.
    auto codec = codec_for_path(path);
    if (!codec) return err(codec.error());
    const int ch = channels(img.layout);
    // write_file_atomic passes this lambda the open new file, and the Status it returns is that
    // call's result.
    auto write = [&](int fd) -> Status {
        Status st;
        switch (*codec) {
            case Codec::Png:
                st = write_png(fd, img.pixels.data(), img.width, img.height, ch, PngPreset::Fast);
                break;
            case Codec::Jpeg: {
                Image rgb;
                const Image* src = &img;
                // encode_jpeg takes packed RGB only, so RGBA pixels are copied 3 bytes of every 4
                // and alpha is dropped: a 2×1 picture's 8 bytes become 6.
                if (ch == 4) {
                    rgb.width = img.width;
                    rgb.height = img.height;
                    rgb.pixels = Buffer(static_cast<size_t>(img.width) * img.height * 3);
                    const uint8_t* s = img.pixels.data();
                    uint8_t* d = rgb.pixels.data();
                    for (size_t i = 0, n = static_cast<size_t>(img.width) * img.height; i < n; ++i, s += 4, d += 3)
                        std::memcpy(d, s, 3);
                    src = &rgb;
                }
                auto bytes = encode_jpeg(src->pixels.data(), img.width, img.height, 90);
                st = bytes ? write_all(fd, bytes->data(), bytes->size()) : Status(err(bytes.error()));
                break;
            }
            case Codec::Webp: {
                Image rgba;
                const Image* src = &img;
                // encode_webp_lossless takes RGBA only. to_rgba8 takes its image by move, so RGB
                // pixels are first copied into a new Rgb image, which leaves img unchanged.
                if (ch == 3) {
                    Image copy;
                    copy.width = img.width;
                    copy.height = img.height;
                    copy.layout = Layout::Rgb;
                    copy.pixels = Buffer(img.pixels.size());
                    std::memcpy(copy.pixels.data(), img.pixels.data(), img.pixels.size());
                    rgba = to_rgba8(std::move(copy));
                    src = &rgba;
                }
                auto bytes = encode_webp_lossless(src->pixels.data(), img.width, img.height);
                st = bytes ? write_all(fd, bytes->data(), bytes->size()) : Status(err(bytes.error()));
                break;
            }
            case Codec::Bmp: {
                // The BMP writer takes RGB or RGBA as it is and keeps alpha in a 32-bit file.
                const std::string bytes = detail::bmp_encode(img);
                st = write_all(fd, bytes.data(), bytes.size());
                break;
            }
        }
        return st;
    };
    return platform::write_file_atomic(path, write);
}

}  // namespace kavo::image
