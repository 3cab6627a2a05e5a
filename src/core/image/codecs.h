#pragma once
// The individual decoders behind image.h. Each reads a header without
// touching pixel data, and decodes only after the allowance check passed.
// Also the one writer that encode.h does not offer on its own.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/image/image.h"

namespace kavo::image::detail {

// A byte source: either a whole buffer in memory or an open file.
struct Source {
    std::string_view bytes;  // used when file == nullptr
    std::FILE* file = nullptr;
};

Result<Header> png_header(const Source& src);
Result<Image> png_decode(const Source& src, Want want);

// Rows handed out one after another, converted to 8-bit RGB or RGBA.
class RowStream {
public:
    virtual ~RowStream() = default;
    // The next `rows` rows into `dst`; the decoder's description on failure.
    virtual Status read(uint8_t* dst, uint32_t rows) = 0;

    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;                       // of the rows handed out
    Layout decoded_layout = Layout::Rgb;    // as Image::decoded_layout
};

// A PNG read row by row (`want`: Rgb8 or Rgba8), or nullptr for an
// interlaced PNG, whose rows only exist once the whole picture is decoded.
Result<std::unique_ptr<RowStream>> png_rows(const Source& src, Want want, RowLimit limit);

// `n` pixels of `layout` and `depth` as 8-bit RGB (out_channels 3) or RGBA
// (4), exactly as to_rgb8 / to_rgba8 convert them.
void convert_to8(const uint8_t* src, Layout layout, Depth depth, size_t n, uint8_t* dst, int out_channels);

Result<Header> jpeg_header(std::string_view bytes);
Result<Image> jpeg_decode(std::string_view bytes, Want want);

Result<Header> webp_header(std::string_view bytes);
Result<Image> webp_decode(std::string_view bytes, Want want);

// Bytes of a .bmp file (file header + DIB).
Result<Header> bmp_header(std::string_view bytes);
Result<Image> bmp_decode(std::string_view bytes);
// An 8-bit RGB or RGBA image as a .bmp file: 24-bit, or 32-bit with its
// alpha, rows top-down.
std::string bmp_encode(const Image& img);

}  // namespace kavo::image::detail
