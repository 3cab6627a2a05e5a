// BMP writing: 24-bit BI_RGB, or 32-bit bit fields with a V4 header when
// there is alpha, rows top-down.
#include <algorithm>

#include "core/image/codecs.h"

namespace kavo::image::detail {

std::string bmp_encode(const Image& img) {
    const bool alpha = img.layout == Layout::Rgba;
    const uint32_t bpp = alpha ? 32 : 24;
    const uint64_t stride = ((static_cast<uint64_t>(img.width) * bpp + 31) / 32) * 4;
    const uint32_t header = alpha ? 108 : 40;
    const uint64_t data = stride * img.height;
    std::string out;
    out.reserve(14 + header + data);
    auto le16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v));
        out.push_back(static_cast<char>(v >> 8));
    };
    auto le32 = [&](uint32_t v) {
        le16(v & 0xffff);
        le16(v >> 16);
    };
    out += "BM";
    le32(static_cast<uint32_t>(std::min<uint64_t>(14 + header + data, 0xffffffffu)));
    le32(0);
    le32(14 + header);
    le32(header);
    le32(img.width);
    le32(static_cast<uint32_t>(-static_cast<int32_t>(img.height)));  // top-down rows
    le16(1);
    le16(bpp);
    le32(alpha ? 3 : 0);  // BI_BITFIELDS / BI_RGB
    le32(static_cast<uint32_t>(std::min<uint64_t>(data, 0xffffffffu)));
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    if (alpha) {
        le32(0x00FF0000u);
        le32(0x0000FF00u);
        le32(0x000000FFu);
        le32(0xFF000000u);
        le32(0x73524742u);  // 'sRGB'
        out.append(48, '\0');
    }
    const int ch = alpha ? 4 : 3;
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* s = img.pixels.data() + static_cast<size_t>(y) * img.width * ch;
        const size_t start = out.size();
        for (uint32_t x = 0; x < img.width; ++x, s += ch) {
            out.push_back(static_cast<char>(s[2]));
            out.push_back(static_cast<char>(s[1]));
            out.push_back(static_cast<char>(s[0]));
            if (alpha) out.push_back(static_cast<char>(s[3]));
        }
        out.append(static_cast<size_t>(stride - (out.size() - start)), '\0');
    }
    return out;
}

}  // namespace kavo::image::detail
