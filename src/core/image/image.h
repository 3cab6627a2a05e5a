#pragma once
// Decoded pictures and the rule that decides how an image file is read: the
// decoder follows the file name's extension alone, never the content, and a
// decoding whose pixels would not fit the allowance is refused from the
// header, before any pixel buffer exists.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavo::image {

namespace fs = std::filesystem;

// Largest decoded pixel buffer we accept: 512 MiB.
inline constexpr uint64_t kMaxDecodedBytes = 536870912;

enum class Codec { Png, Jpeg, Webp, Bmp };

enum class Layout { Grey, GreyAlpha, Rgb, Rgba };
// Samples are 8-bit, or 16-bit in host byte order.
enum class Depth { U8, U16 };

int channels(Layout l);
inline bool has_alpha(Layout l) { return l == Layout::GreyAlpha || l == Layout::Rgba; }
inline int bytes_per_sample(Depth d) { return d == Depth::U8 ? 1 : 2; }

// A pixel buffer that is not zero-filled on allocation: decoders overwrite
// every byte, and clearing hundreds of megabytes first costs real time.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(size_t n) : data_(n ? new uint8_t[n] : nullptr), size_(n) {}
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// A decoded picture: rows top to bottom, no padding between rows.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    Layout layout = Layout::Rgb;
    Depth depth = Depth::U8;
    Buffer pixels;
    // The layout the decoder delivered, before any conversion asked of it:
    // whether the file "has alpha" is decided by this alone.
    Layout decoded_layout = Layout::Rgb;

    // Whether the file has alpha (its decoded layout carries an alpha
    // channel), whatever form the pixels were converted to since.
    bool has_alpha() const { return image::has_alpha(decoded_layout); }
    size_t bytes_per_pixel() const { return static_cast<size_t>(channels(layout)) * bytes_per_sample(depth); }
    size_t row_bytes() const { return bytes_per_pixel() * width; }
};

// What a header tells before any pixel is decoded.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    Layout layout = Layout::Rgb;
    Depth depth = Depth::U8;
};

// The extension of a path's final component as raw bytes: the text after the
// last dot; none for a name without a dot or whose only dot leads (".png");
// empty for a name that ends in a dot.
std::optional<std::string> raw_extension(const fs::path& p);

// The decoder for a path, or why there is none (unsupported raster format
// versus a format that cannot be determined at all).
Result<Codec> codec_for_path(const fs::path& p);

// The allowance check, in 64-bit arithmetic: refuses when
// width × height × bytes_per_pixel exceeds kMaxDecodedBytes.
Status check_decode_limit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// What a caller wants the pixels as. `Native` keeps the decoder's layout;
// the other two convert while decoding where the decoder can (no second
// full-size buffer), else right after it.
enum class Want { Native, Rgb8, Rgba8 };

// Reads the header of a file (the decoder chosen by its extension).
Result<Header> read_header(const fs::path& p);

// Decodes a whole file. The allowance is checked against the decoder's own
// layout before any pixel buffer is allocated.
Result<Image> decode_file(const fs::path& p, Want want = Want::Native);

// How much of a picture a row reader may hold: with `Picture` the allowance
// applies to the whole picture, exactly as for decode_file; with `Band` only
// kBandRows rows of it must fit, for a picture that passes through a few
// rows at a time and is never held whole.
enum class RowLimit { Picture, Band };
inline constexpr uint32_t kBandRows = 64;

namespace detail {
class RowStream;
}

// A picture's rows, top to bottom, as 8-bit RGB or RGBA (converted exactly
// as to_rgb8 / to_rgba8 convert). A PNG that is not interlaced is decoded
// while it is read, holding a few rows at a time; any other file is decoded
// whole, under the allowance, and handed out from memory.
class RowReader {
public:
    // `want`: Want::Rgb8 or Want::Rgba8. Fails as decode_file fails.
    static Result<RowReader> open(const fs::path& p, Want want, RowLimit limit);
    RowReader(RowReader&&) noexcept;
    RowReader& operator=(RowReader&&) noexcept;
    ~RowReader();

    uint32_t width() const;
    uint32_t height() const;
    int channel_count() const;
    // Whether the file has alpha, decided as Image::has_alpha decides it.
    bool has_alpha() const;
    // The next `rows` rows, width × channel_count() bytes each, into `dst`.
    // Fails with the decoder's description; nothing more can be read then.
    Status read(uint8_t* dst, uint32_t rows);

private:
    struct Parts;
    explicit RowReader(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Decodes bytes held in memory with a given decoder.
Result<Image> decode_memory(Codec codec, std::string_view bytes, Want want = Want::Native);
Result<Header> read_header_memory(Codec codec, std::string_view bytes);

// Converts to 8-bit RGB / RGBA: grey copied to R, G and B, 16-bit samples
// reduced to 8 bits (rounded), alpha dropped (not blended) or set opaque.
// Returns the image itself when it already has that form.
Image to_rgb8(Image img);
Image to_rgba8(Image img);

}  // namespace kavo::image
