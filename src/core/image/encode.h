#pragma once
// Image writers.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/image/image.h"
#include "platform/file.h"

namespace kavo::image {

// PNG compression presets; zlib levels 1, 6 and 9.
enum class PngPreset { Fast, Default, Best };

// The save dialog's choice: 0 fast, 2 best, 1 and anything else default.
PngPreset png_preset_for(uint8_t png_compression);

// Clamps a JPEG quality to 1..100 (0 → 1, above 100 → 100).
int jpeg_quality_for(uint8_t quality);

// The writers below take an open file; platform::write_all fills one.
using platform::write_all;

// 8-bit RGB (channels 3) or RGBA (channels 4) rows, top to bottom, without
// padding, written as PNG colour type 2 or 6 at 8 bits with adaptive row
// filtering and no ancillary chunks but `iccp`, when given: a whole iCCP
// chunk (icc.h iccp_chunk), put right after IHDR. Rows are filtered and
// compressed in parallel strips that form one zlib stream. Fails with the
// encoder's or the system's description.
Status write_png(int fd, const uint8_t* pixels, uint32_t width, uint32_t height, int channels, PngPreset preset,
                 std::string_view iccp = {});
Result<std::string> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                               PngPreset preset);

// The rows of a picture too large to hold, for write_png_rows. `read` fills
// rows [y0, y1) at `rows`; the calls come one at a time and in order, each
// continuing where the last one ended. `complete`, when set, then finishes
// rows [y0, y1) in place (for instance fills in a channel computed per row).
// It is called on any of the writer's threads, several at once, and may be
// handed a row a second time (a strip also reads the few rows above it), so
// what it writes must depend on the row's number alone.
struct PngRows {
    std::function<Status(uint32_t y0, uint32_t y1, uint8_t* rows)> read;
    std::function<void(uint32_t y0, uint32_t y1, uint8_t* rows)> complete;
};

// write_png with the rows supplied as the writer goes: only the strips being
// compressed are in memory, and the file is byte for byte what write_png
// writes for the same pixels. A failing `read` ends the writing with its
// text, unchanged.
Status write_png_rows(int fd, uint32_t width, uint32_t height, int channels, PngPreset preset, const PngRows& rows);

// 8-bit RGB pixels as baseline JPEG (4:4:4 from quality 90 up, else 4:2:0).
Result<std::string> encode_jpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);

// 8-bit RGBA pixels as lossless WebP (VP8L); colours under transparent
// pixels are kept.
Result<std::string> encode_webp_lossless(const uint8_t* rgba, uint32_t width, uint32_t height);

// Writes an 8-bit RGB or RGBA image to `path` in the format its extension
// chooses (PNG with the fast preset, JPEG at quality 90, lossless WebP, or a
// 24/32-bit BMP), replacing the file only once it is complete.
Status write_image_file(const fs::path& path, const Image& img);

}  // namespace kavo::image
