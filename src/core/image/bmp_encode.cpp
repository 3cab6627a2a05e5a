// BMP writing: 24-bit BI_RGB, or 32-bit bit fields with a V4 header when
// there is alpha, rows top-down.
#include <algorithm>

#include "core/image/byte_order.h"
#include "core/image/codecs.h"

namespace kavo::image::detail {

// Writes a 14-byte file header, then a 40-byte info header for RGB or a 108-byte V4 header
// carrying BGRA masks for RGBA. A negative height marks the rows as top-down, and each row is
// padded to the stride.
std::string bmp_encode(const Image& img) {
    const bool alpha = img.layout == Layout::Rgba;
    const uint32_t bpp = alpha ? 32 : 24;
    // Example: width 5 in RGB gives (120+31)/32 = 4 words, 16 bytes: 15 of pixels and 1 of
    // padding.
    const uint64_t stride = ((static_cast<uint64_t>(img.width) * bpp + 31) / 32) * 4;
    const uint32_t header = alpha ? 108 : 40;
    const uint64_t data = stride * img.height;
    std::string out;
    out.reserve(14 + header + data);
    out += "BM";
    // The size fields hold 32 bits; a larger total is stored as 0xFFFFFFFF.
    put_le32(out, static_cast<uint32_t>(std::min<uint64_t>(14 + header + data, 0xffffffffu)));
    put_le32(out, 0);
    put_le32(out, 14 + header);
    put_le32(out, header);
    put_le32(out, img.width);
    put_le32(out, static_cast<uint32_t>(-static_cast<int32_t>(img.height)));  // top-down rows
    put_le16(out, 1);
    put_le16(out, bpp);
    put_le32(out, alpha ? 3 : 0);  // BI_BITFIELDS / BI_RGB
    put_le32(out, static_cast<uint32_t>(std::min<uint64_t>(data, 0xffffffffu)));
    // Horizontal and vertical resolution, in pixels per metre.
    put_le32(out, 2835);
    put_le32(out, 2835);
    put_le32(out, 0);
    put_le32(out, 0);
    if (alpha) {
        put_le32(out, 0x00FF0000u);
        put_le32(out, 0x0000FF00u);
        put_le32(out, 0x000000FFu);
        put_le32(out, 0xFF000000u);
        put_le32(out, 0x73524742u);  // 'sRGB'
        // The remaining 48 bytes of the V4 header, the colour endpoints and gamma, are zero.
        out.append(48, '\0');
    }
    const int ch = alpha ? 4 : 3;
    for (uint32_t y = 0; y < img.height; ++y) {
        // Source rows are packed without padding: width times channels bytes each.
        const uint8_t* s = img.pixels.data() + static_cast<size_t>(y) * img.width * ch;
        const size_t start = out.size();
        for (uint32_t x = 0; x < img.width; ++x, s += ch) {
            out.push_back(static_cast<char>(s[2]));
            out.push_back(static_cast<char>(s[1]));
            out.push_back(static_cast<char>(s[0]));
            if (alpha) out.push_back(static_cast<char>(s[3]));
        }
        // Pads the row just written up to the stride.
        out.append(static_cast<size_t>(stride - (out.size() - start)), '\0');
    }
    return out;
}

}  // namespace kavo::image::detail
