#pragma once
// Device-independent bitmaps: the pixel part of a .bmp file and what the
// Windows clipboard offers as CF_DIB / CF_DIBV5.
//
// Accepted: BITMAPCOREHEADER and BITMAPINFOHEADER up to BITMAPV5HEADER;
// 1, 4 and 8 bits with a palette; 16 and 32 bits as BI_RGB (5-5-5 and BGRX)
// or bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS); 24 bits BGR; bottom-up and
// top-down rows. A 32-bit BI_RGB bitmap whose header declares the alpha mask
// 0xFF000000 is read as bit fields with the header's colour masks (or
// 0x00FF0000 / 0x0000FF00 / 0x000000FF when all three are zero), so that its
// alpha survives. The result is 8-bit RGB, or RGBA when an alpha mask is in
// effect. Run-length and embedded JPEG/PNG bitmaps are refused.
#include <string_view>

#include "core/image/image.h"

namespace kavo::image {

// A raw DIB: the header, optional masks and palette, then the pixels.
Result<Header> dib_header(std::string_view dib);
Result<Image> decode_dib(std::string_view dib);

}  // namespace kavo::image
