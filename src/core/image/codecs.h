#pragma once
// The individual decoders behind image.h. Each reads a header without
// touching pixel data, and decodes only after the allowance check passed.
#include <cstdio>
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

Result<Header> jpeg_header(std::string_view bytes);
Result<Image> jpeg_decode(std::string_view bytes, Want want);

Result<Header> webp_header(std::string_view bytes);
Result<Image> webp_decode(std::string_view bytes, Want want);

// Bytes of a .bmp file (file header + DIB).
Result<Header> bmp_header(std::string_view bytes);
Result<Image> bmp_decode(std::string_view bytes);

}  // namespace kavo::image::detail
