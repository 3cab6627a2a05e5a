/*
 * Decodes device-independent bitmaps, from a .bmp file or from raw DIB bytes, into 8-bit RGB or
 * RGBA images. parse reads the header into a Dib record of dimensions, compression, masks and the
 * palette and pixel offsets within the DIB. decode_parsed then checks the size limit and the
 * palette, and either expands run-length data or reads uncompressed rows, using Mask for 16- and
 * 32-bit pixels. The file entry points strip the 14-byte file header with split_file and take the
 * pixel offset from it, while decode_dib places the pixels right after the header, masks and
 * palette.
 */
#include "core/image/bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/image/byte_order.h"
#include "core/image/codecs.h"

namespace kavo::image {

namespace {

// Compression codes as stored in the header's compression field.
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5,
                   kBiAlphaBitfields = 6;

// One channel's bit field: the mask, its lowest set bit, its width and the largest value it holds.
// get scales a field of any width to 0–255 with rounding, so a 5-bit field (max 31) holding 16
// gives (16*255+15)/31 = 132. A zero mask always reads as 0.
struct Mask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    uint64_t max = 0;

    static Result<Mask> make(uint32_t m, int bitcount) {
        Mask k;
        k.mask = m;
        if (m == 0) return k;
        // For 16-bit pixels a mask may not use bits above bit 15; at 32 bits every mask fits, and
        // the shift would exceed the type, so no test is made.
        if (bitcount < 32 && (m >> bitcount) != 0) return err("BMP: a bit field mask exceeds the pixel size");
        k.shift = std::countr_zero(m);
        const uint32_t v = m >> k.shift;
        // Adding 1 to a run of ones carries out of it, so v & (v+1) is zero only for a contiguous
        // run: 0b0111 passes, 0b0101 does not.
        if ((v & (v + 1)) != 0) return err("BMP: a bit field mask is not contiguous");
        k.bits = std::popcount(v);
        // bits can reach 32, so max is held in 64 bits.
        k.max = (uint64_t{1} << k.bits) - 1;
        return k;
    }
    uint8_t get(uint32_t px) const {
        if (!mask) return 0;
        const uint64_t v = (px & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

// Everything decoding needs from the header; palette_at and pixels_at count from the start of the
// DIB, not of the file.
struct Dib {
    uint32_t header_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool top_down = false;
    uint16_t bitcount = 0;
    uint32_t compression = kBiRgb;
    uint32_t masks[4] = {0, 0, 0, 0};  // r g b a
    bool alpha = false;
    bool bitfields = false;
    size_t palette_at = 0;  // offset of the palette within the DIB
    uint32_t palette_count = 0;
    // Bytes per palette colour: 3 after the 12-byte core header, 4 otherwise.
    int palette_entry = 4;
    size_t pixels_at = 0;  // offset of the pixels within the DIB (raw layout)
    // Bytes per stored row, padded to a multiple of four.
    uint64_t stride = 0;
};

Result<Dib> parse(std::string_view b) {
    Dib d;
    if (b.size() < 4) return err("BMP: truncated header");
    d.header_size = le32(b, 0);
    const uint32_t hs = d.header_size;
    if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return err(fmt::format("BMP: unknown header size {}", hs));
    // `b` must hold the whole declared header before any field past the size is read.
    if (b.size() < hs) return err("BMP: truncated header");
    int64_t w = 0, h = 0;
    uint16_t planes = 0;
    // The 12-byte core header has 16-bit dimensions and no compression field, so compression stays
    // BI_RGB.
    if (hs == 12) {
        w = le16(b, 4);
        h = static_cast<int16_t>(le16(b, 6));
        planes = le16(b, 8);
        d.bitcount = le16(b, 10);
        d.palette_entry = 3;
    } else {
        w = static_cast<int32_t>(le32(b, 4));
        // A negative height means top-down rows; it is taken in int64_t, so -h cannot overflow
        // even for the smallest 32-bit value.
        h = static_cast<int32_t>(le32(b, 8));
        planes = le16(b, 12);
        d.bitcount = le16(b, 14);
        // A 16-byte header ends before the compression field, so it is taken as BI_RGB.
        d.compression = hs >= 20 ? le32(b, 16) : kBiRgb;
    }
    if (planes != 1) return err("BMP: the plane count must be 1");
    if (w <= 0) return err("BMP: invalid width");
    if (h == 0) return err("BMP: invalid height");
    d.top_down = h < 0;
    d.width = static_cast<uint32_t>(w);
    d.height = static_cast<uint32_t>(h < 0 ? -h : h);
    switch (d.compression) {
        case kBiRgb: case kBiBitfields: case kBiAlphaBitfields: break;
        case kBiRle8: case kBiRle4:
            if (d.bitcount != (d.compression == kBiRle8 ? 8 : 4))
                return err("BMP: run-length compression does not match the bit depth");
            if (d.top_down) return err("BMP: a top-down bitmap cannot be run-length compressed");
            break;
        case kBiJpeg: case kBiPng: return err("BMP: embedded JPEG or PNG bitmaps are not supported");
        default: return err(fmt::format("BMP: unknown compression {}", d.compression));
    }
    const uint16_t bc = d.bitcount;
    if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32)
        return err(fmt::format("BMP: unsupported bit depth {}", bc));
    size_t at = hs;
    if (d.compression == kBiBitfields || d.compression == kBiAlphaBitfields) {
        if (bc != 16 && bc != 32) return err("BMP: bit fields need 16 or 32 bits per pixel");
        d.bitfields = true;
        const int n = d.compression == kBiAlphaBitfields ? 4 : 3;
        // Headers of 52 bytes or more carry the colour masks at offset 40, and the alpha mask at
        // 52 only from 56 bytes on; shorter headers are followed by the masks, which moves the
        // palette and pixel offsets.
        if (hs >= 52) {
            for (int i = 0; i < 3; ++i) d.masks[i] = le32(b, 40 + 4 * i);
            if (hs >= 56) d.masks[3] = le32(b, 52);
        } else {
            // A short header is followed by its masks.
            if (b.size() < at + 4u * n) return err("BMP: truncated bit field masks");
            for (int i = 0; i < n; ++i) d.masks[i] = le32(b, at + 4 * i);
            at += 4u * n;
        }
    } else if (bc == 32 && hs >= 56 && le32(b, 52) == 0xFF000000u) {
        // An uncompressed 32-bit bitmap that declares an alpha mask keeps its
        // alpha: read it as bit fields.
        d.bitfields = true;
        for (int i = 0; i < 3; ++i) d.masks[i] = le32(b, 40 + 4 * i);
        d.masks[3] = 0xFF000000u;
        if (!d.masks[0] && !d.masks[1] && !d.masks[2]) {
            d.masks[0] = 0x00FF0000u;
            d.masks[1] = 0x0000FF00u;
            d.masks[2] = 0x000000FFu;
        }
    } else if (bc == 16) {
        d.masks[0] = 0x7C00;
        d.masks[1] = 0x03E0;
        d.masks[2] = 0x001F;
        d.bitfields = true;
    } else if (bc == 32) {
        d.masks[0] = 0x00FF0000u;
        d.masks[1] = 0x0000FF00u;
        d.masks[2] = 0x000000FFu;
        d.bitfields = true;
    }
    // Alpha comes only from a non-zero fourth mask, so plain BI_RGB and three-mask bit fields give
    // RGB.
    d.alpha = d.bitfields && d.masks[3] != 0;
    if (bc <= 8) {
        // The used-colours count sits at offset 32 in headers that reach it; zero means the full
        // 2^bitcount entries, so 256 for 8 bits, and more than that is refused.
        uint32_t used = hs >= 36 ? le32(b, 32) : 0;
        const uint32_t full = 1u << bc;
        if (used == 0) used = full;
        if (used > full) return err("BMP: palette larger than the bit depth allows");
        d.palette_count = used;
        d.palette_at = at;
        at += static_cast<size_t>(used) * d.palette_entry;
    }
    d.pixels_at = at;
    // Example: width 3 at 24 bits gives (72+31)/32 = 3 words, 12 bytes: 9 of pixels and 3 of
    // padding.
    d.stride = ((static_cast<uint64_t>(d.width) * bc + 31) / 32) * 4;
    return d;
}

// Output is always 8 bits per channel, whatever the stored depth.
Header header_of(const Dib& d) {
    Header h;
    h.width = d.width;
    h.height = d.height;
    h.layout = d.alpha ? Layout::Rgba : Layout::Rgb;
    h.depth = Depth::U8;
    return h;
}

bool run_length(const Dib& d) { return d.compression == kBiRle8 || d.compression == kBiRle4; }

// Expands run-length data into one palette index per pixel, rows top-down.
// Pixels the data skips (deltas, early line and bitmap ends) keep index 0;
// pixels past the right edge are dropped. Data that ends between two
// commands ends the bitmap; data cut short inside a command is refused.
Result<std::vector<uint8_t>> expand_run_length(const Dib& d, std::string_view data) {
    const bool four = d.compression == kBiRle4;
    const uint64_t w = d.width, h = d.height;
    std::vector<uint8_t> index(static_cast<size_t>(w * h), 0);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    uint64_t x = 0, row = 0;  // row 0 is the bottom one; both only grow
    auto put = [&](uint8_t v) {
        // Rows arrive bottom-up, so the row counted from the bottom lands in output row h-1-row.
        if (x < w) index[static_cast<size_t>((h - 1 - row) * w + x)] = v;
        ++x;
    };
    size_t i = 0;
    // Expansion stops when every row is done or the data runs out; rows not reached stay index 0.
    while (row < h && i < n) {
        if (n - i < 2) return err("BMP: the pixel data is truncated");
        const uint8_t count = p[i], value = p[i + 1];
        i += 2;
        if (count > 0) {  // a run of one index, or of two alternating nibbles
            // In RLE4 the value byte holds two indices, high nibble first, used in turn: count 5
            // with 0x12 gives 1,2,1,2,1. The run is cut at the right edge.
            for (int k = 0; k < count && x < w; ++k) put(four ? (k % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (n - i < 2) return err("BMP: the pixel data is truncated");
            // x and row only grow here, so a delta past the last row ends the loop.
            x += p[i];
            row += p[i + 1];
            i += 2;
        } else {  // `value` indices given one by one, padded to 16 bits
            // In RLE4, `value` nibbles take (value+1)/2 bytes; the run is then padded to an even
            // byte count, so 5 nibbles take 3 bytes plus 1 pad byte.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (n - i < bytes) return err("BMP: the pixel data is truncated");
            for (int k = 0; k < value; ++k) put(four ? (k % 2 ? p[i + k / 2] & 0x0F : p[i + k / 2] >> 4) : p[i + k]);
            // The min lets data that ends right before the pad byte still finish cleanly.
            i += std::min(n - i, bytes + (bytes & 1));
        }
    }
    return index;
}

// `b` holds the DIB header (and what follows it); `pixels` the pixel rows.
Result<Image> decode_parsed(const Dib& d, std::string_view b, std::string_view pixels) {
    const Header h = header_of(d);
    // The size limit is checked before any pixel buffer is allocated.
    if (auto st = check_decode_limit(h.width, h.height, channels(h.layout)); !st) return err(st.error());
    // The palette must lie inside `b` before paint reads from it; `b` holds the palette in both
    // entry points.
    if (d.bitcount <= 8 && b.size() < d.palette_at + static_cast<size_t>(d.palette_count) * d.palette_entry)
        return err("BMP: truncated palette");
    Image img;
    img.width = h.width;
    img.height = h.height;
    img.layout = h.layout;
    img.decoded_layout = h.layout;
    const int ch = channels(h.layout);
    const auto* pal = reinterpret_cast<const uint8_t*>(b.data()) + d.palette_at;
    // Writes the palette colour (stored BGR) as RGB; false for an index the
    // palette does not have.
    auto paint = [&](uint32_t idx, uint8_t* o) {
        // An index beyond the declared palette count is refused, even when the bit depth could
        // address it.
        if (idx >= d.palette_count) return false;
        const uint8_t* e = pal + static_cast<size_t>(idx) * d.palette_entry;
        o[0] = e[2];
        o[1] = e[1];
        o[2] = e[0];
        return true;
    };

    if (run_length(d)) {
        auto index = expand_run_length(d, pixels);
        if (!index) return err(index.error());
        // The expanded indices are already top-down and one per pixel, so they are painted in
        // order.
        img.pixels = Buffer(img.row_bytes() * img.height);
        uint8_t* o = img.pixels.data();
        for (uint8_t idx : *index) {
            if (!paint(idx, o)) return err("BMP: palette index out of range");
            o += ch;
        }
        return img;
    }
    // 64-bit: stride ≤ 2^32 * 4 and height < 2^31, so the product fits.
    const uint64_t need = d.stride * d.height;
    // `need` counts every row with its padding, the last one included.
    if (pixels.size() < need) return err("BMP: the pixel data is truncated");

    Mask masks[4];
    // Masks are built only for bit-field pixels; palette and 24-bit pixels do not use them.
    if (d.bitfields) {
        for (int i = 0; i < 4; ++i) {
            auto m = Mask::make(d.masks[i], d.bitcount);
            if (!m) return err(m.error());
            masks[i] = *m;
        }
    }
    img.pixels = Buffer(img.row_bytes() * img.height);
    for (uint32_t y = 0; y < d.height; ++y) {
        // Bottom-up data stores the last image row first, so output row y reads stored row
        // height-1-y.
        const uint32_t src_row = d.top_down ? y : d.height - 1 - y;
        const auto* s = reinterpret_cast<const uint8_t*>(pixels.data()) + src_row * d.stride;
        uint8_t* o = img.pixels.data() + static_cast<size_t>(y) * img.row_bytes();
        for (uint32_t x = 0; x < d.width; ++x, o += ch) {
            switch (d.bitcount) {
                case 1: case 4: case 8: {
                    const uint32_t bit = x * d.bitcount;
                    // Indices are packed from the most significant bit: at 4 bits, pixel 3 starts
                    // at bit 12, so it is byte 1 shifted by 8-4-4 = 0, the low nibble.
                    const uint32_t idx = (s[bit / 8] >> (8 - d.bitcount - bit % 8)) & ((1u << d.bitcount) - 1);
                    if (!paint(idx, o)) return err("BMP: palette index out of range");
                    break;
                }
                case 24:
                    // 24-bit pixels are stored B, G, R and are swapped into RGB.
                    o[0] = s[x * 3 + 2];
                    o[1] = s[x * 3 + 1];
                    o[2] = s[x * 3];
                    break;
                default: {
                    // Every 16- and 32-bit bitmap leaves parse with bit fields set, so `masks`
                    // always holds its fields here.
                    const uint32_t px = d.bitcount == 16 ? le16(s + x * 2) : le32(s + x * 4);
                    o[0] = masks[0].get(px);
                    o[1] = masks[1].get(px);
                    o[2] = masks[2].get(px);
                    // ch is 4 only when an alpha mask is in effect.
                    if (ch == 4) o[3] = masks[3].get(px);
                    break;
                }
            }
        }
    }
    return img;
}

// `dib` is everything after the 14-byte file header; off_bits is the pixel offset counted from the
// start of the file.
struct FileParts {
    std::string_view dib;
    uint32_t off_bits = 0;
};

Result<FileParts> split_file(std::string_view bytes) {
    // The extra 4 bytes ensure the DIB header's own size field is present.
    if (bytes.size() < 14 + 4) return err("BMP: truncated file header");
    if (bytes[0] != 'B' || bytes[1] != 'M') return err("BMP: missing the BM signature");
    // Bytes 10 to 13 of the file header give the offset of the pixel data.
    return FileParts{bytes.substr(14), le32(bytes, 10)};
}

}  // namespace

Result<Header> dib_header(std::string_view dib) {
    auto d = parse(dib);
    if (!d) return err(d.error());
    return header_of(*d);
}

Result<Image> decode_dib(std::string_view dib) {
    auto d = parse(dib);
    if (!d) return err(d.error());
    // The masks and palette that parse counted must fit in the bytes given before the pixels are
    // taken from after them.
    if (dib.size() < d->pixels_at) return err("BMP: truncated header");
    return decode_parsed(*d, dib, dib.substr(d->pixels_at));
}

namespace detail {

Result<Header> bmp_header(std::string_view bytes) {
    auto parts = split_file(bytes);
    if (!parts) return err(parts.error());
    return dib_header(parts->dib);
}

Result<Image> bmp_decode(std::string_view bytes) {
    auto parts = split_file(bytes);
    if (!parts) return err(parts.error());
    auto d = parse(parts->dib);
    if (!d) return err(d.error());
    // The file header says where the pixels start; a writer that left it
    // zero gets the position that follows the header and palette.
    uint64_t off = parts->off_bits;
    if (off == 0) off = 14 + d->pixels_at;
    // The offset must lie after the whole DIB header and no further than the file's end; a 40-byte
    // header needs at least 54. It may skip past the palette or a gap.
    if (off < 14 + static_cast<uint64_t>(d->header_size) || off > bytes.size())
        return err("BMP: the pixel data offset lies outside the file");
    return decode_parsed(*d, parts->dib, bytes.substr(off));
}

}  // namespace detail

}  // namespace kavo::image
