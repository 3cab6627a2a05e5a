/*
 * Chooses a decoder for an image file from its extension and drives it in one of three ways:
 * header only, whole picture, or rows on demand. PNG files reach their decoder as an open stdio
 * stream, while JPEG, WebP and BMP are given bytes in memory. Header reads take only a prefix, or
 * for JPEG only the segments its header needs. Every whole-picture path converts to 8-bit RGB or
 * RGBA afterwards when the decoder left another form, through one shared pixel converter.
 * RowReader streams PNG rows where the PNG decoder offers a row stream, and otherwise wraps a
 * whole decoded Image in WholeRows.
 */
#include "core/image/image.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/image/byte_input.h"
#include "core/image/codecs.h"
#include "core/image/jpeg_segments.h"
#include "core/paths.h"
#include "platform/file.h"

namespace kavo::image {

int channels(Layout l) {
    switch (l) {
        case Layout::Grey: return 1;
        case Layout::GreyAlpha: return 2;
        case Layout::Rgb: return 3;
        case Layout::Rgba: return 4;
    }
    // Reached only for a value outside the four enumerators; four is the widest layout.
    return 4;
}

std::optional<std::string> raw_extension(const fs::path& p) {
    const std::string name = p.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot covers both ".png" and "."; for example "photo.JPG" gives "JPG" and "a." gives
    // an empty extension.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // "." and ".." name folders, not files with an extension.
    if (name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

namespace {

using text::ascii_lower;

struct NamedFormat {
    std::string_view ext;
    std::string_view name;
};

// Raster formats we know by name but do not read.
constexpr std::array<NamedFormat, 16> kUnsupported = {{
    {"gif", "Gif"}, {"tif", "Tiff"}, {"tiff", "Tiff"}, {"tga", "Tga"}, {"dds", "Dds"}, {"ico", "Ico"},
    {"hdr", "Hdr"}, {"exr", "OpenExr"}, {"ff", "Farbfeld"}, {"avif", "Avif"}, {"qoi", "Qoi"},
    {"pbm", "Pnm"}, {"pam", "Pnm"}, {"ppm", "Pnm"}, {"pgm", "Pnm"}, {"pnm", "Pnm"},
}};

}  // namespace

Result<Codec> codec_for_path(const fs::path& p) {
    auto ext = raw_extension(p);
    if (!ext) return err("The image format could not be determined (the file name has no extension)");
    // The comparison ignores ASCII case, so "PNG" and "Png" both pick the PNG decoder.
    const std::string e = ascii_lower(*ext);
    if (e == "png" || e == "apng") return Codec::Png;
    if (e == "jpg" || e == "jpeg" || e == "jfif") return Codec::Jpeg;
    if (e == "webp") return Codec::Webp;
    if (e == "bmp") return Codec::Bmp;
    // A known but unsupported extension gets a message naming its format, so callers can tell it
    // apart from an unknown name.
    for (const auto& f : kUnsupported)
        if (f.ext == e) return err(fmt::format("The image format {} is not supported", f.name));
    return err("The image format could not be determined");
}

Status check_decode_limit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    // width and height are at most 2^32 - 1 and bytes per pixel at most 8, so
    // the product is checked in steps that cannot overflow 64 bits.
    const uint64_t pixels = width * height;  // < 2^64
    if (height != 0 && pixels / height != width) return err("Memory limit exceeded");
    // Dividing the allowance instead of multiplying keeps the comparison within 64 bits. For
    // example, 16384 x 16384 at 4 bytes is 268435456 pixels, above 536870912 / 4 = 134217728, so
    // it is refused. A bytes-per-pixel of zero skips this check.
    if (bytes_per_pixel != 0 && pixels > kMaxDecodedBytes / bytes_per_pixel)
        return err(fmt::format("Memory limit exceeded: {}x{} pixels at {} bytes each need more than {} bytes",
                               width, height, bytes_per_pixel, kMaxDecodedBytes));
    return {};
}

namespace {

// An image file is read only when it is a regular file no larger than the
// decoding allowance: a bigger one cannot hold a picture we would decode.
Result<platform::Fd> open_read(const fs::path& p) { return platform::open_regular(p, kMaxDecodedBytes); }

Result<std::string> read_whole(const platform::Fd& fd) {
    std::string out;
    if (auto st = platform::read_rest(fd, out, kMaxDecodedBytes); !st) return err(st.error());
    return out;
}

}  // namespace

Result<Header> read_header_memory(Codec codec, std::string_view bytes) {
    switch (codec) {
        // The PNG input pairs in-memory bytes with a null stream; the file paths pass empty bytes
        // and a stream instead.
        case Codec::Png: return detail::png_header({bytes, nullptr});
        case Codec::Jpeg: return detail::jpeg_header(bytes);
        case Codec::Webp: return detail::webp_header(bytes);
        case Codec::Bmp: return detail::bmp_header(bytes);
    }
    return err("unknown decoder");
}

Result<Header> read_header(const fs::path& p) {
    auto codec = codec_for_path(p);
    if (!codec) return err(codec.error());
    auto opened = open_read(p);
    if (!opened) return err(opened.error());
    switch (*codec) {
        case Codec::Png: {
            // The descriptor moves into a stdio stream, which the PNG header reader consumes.
            auto file = platform::read_stream(std::move(*opened));
            if (!file) return err(file.error());
            return detail::png_header({{}, file->get()});
        }
        case Codec::Jpeg: {
            // The JPEG header may sit behind large metadata segments: the
            // decoder gets the segments it reads for the header alone, and
            // the whole file only where the walk over them finds no scan.
            if (auto size = platform::stat_fd(*opened)) {
                // If fstat fails, or the segment walk finds no scan, control falls through to
                // reading the whole file, still capped at the allowance.
                FileInput in(*opened, size->size);
                if (auto head = jpeg_header_bytes(in)) return detail::jpeg_header(*head);
            }
            auto bytes = read_whole(*opened);
            if (!bytes) return err(bytes.error());
            return detail::jpeg_header(*bytes);
        }
        case Codec::Webp: {
            // The headers of every WebP variant lie in its first bytes; a file
            // with a large metadata chunk before them is read whole.
            auto prefix = platform::read_some(*opened, 1 << 16);
            if (!prefix) return err(prefix.error());
            auto h = detail::webp_header(*prefix);
            // A file shorter than 65536 bytes arrives whole in the prefix, so its result stands
            // whether or not it parsed. For example, a 10000-byte file gives a 10000-byte prefix.
            // Only a failed parse of a full 65536-byte prefix reads the rest and tries again.
            if (h || prefix->size() < (1u << 16)) return h;
            // The prefix is kept and extended, so its bytes are not read a second time.
            std::string bytes = std::move(*prefix);
            if (auto st = platform::read_rest(*opened, bytes, kMaxDecodedBytes); !st) return err(st.error());
            return detail::webp_header(bytes);
        }
        case Codec::Bmp: {
            // This covers the 14-byte BMP file header plus 124 bytes, the largest standard info
            // header. A shorter file gives a shorter prefix, which the header reader judges.
            auto prefix = platform::read_some(*opened, 14 + 124);
            if (!prefix) return err(prefix.error());
            return detail::bmp_header(*prefix);
        }
    }
    return err("unknown decoder");
}

Result<Image> decode_memory(Codec codec, std::string_view bytes, Want want) {
    // The result starts as an error, so a codec value outside the switch yields "unknown decoder".
    Result<Image> img = err("unknown decoder");
    switch (codec) {
        case Codec::Png: img = detail::png_decode({bytes, nullptr}, want); break;
        case Codec::Jpeg: img = detail::jpeg_decode(bytes, want); break;
        case Codec::Webp: img = detail::webp_decode(bytes, want); break;
        // The BMP decoder takes no Want; the conversion below gives its pixels the requested form.
        case Codec::Bmp: img = detail::bmp_decode(bytes); break;
    }
    if (!img) return img;
    // When the decoder already delivered the wanted form, to_rgb8 and to_rgba8 return the image
    // unchanged.
    if (want == Want::Rgb8) return to_rgb8(std::move(*img));
    if (want == Want::Rgba8) return to_rgba8(std::move(*img));
    return img;
}

Result<Image> decode_file(const fs::path& p, Want want) {
    auto codec = codec_for_path(p);
    if (!codec) return err(codec.error());
    auto opened = open_read(p);
    if (!opened) return err(opened.error());
    if (*codec == Codec::Png) {
        auto file = platform::read_stream(std::move(*opened));
        if (!file) return err(file.error());
        // PNG is decoded from the stream rather than from memory, so it repeats decode_memory's
        // conversion step here.
        auto img = detail::png_decode({{}, file->get()}, want);
        if (!img) return img;
        if (want == Want::Rgb8) return to_rgb8(std::move(*img));
        if (want == Want::Rgba8) return to_rgba8(std::move(*img));
        return img;
    }
    auto bytes = read_whole(*opened);
    if (!bytes) return err(bytes.error());
    // The descriptor is closed once the bytes are in memory, so it is not held open while
    // decoding.
    opened->reset();
    return decode_memory(*codec, *bytes, want);
}

namespace {

// Rows of a picture that had to be decoded whole.
class WholeRows final : public detail::RowStream {
public:
    // The stream description is copied from the image. Keeping decoded_layout lets has_alpha
    // report the file's alpha even after conversion.
    explicit WholeRows(Image img) : img_(std::move(img)) {
        width = img_.width;
        height = img_.height;
        channels = image::channels(img_.layout);
        decoded_layout = img_.decoded_layout;
    }
    Status read(uint8_t* dst, uint32_t rows) override {
        // y_ only advances after this check passes, so it never exceeds height and height - y_
        // cannot wrap.
        if (rows > height - y_) return err("read past the last row");
        const size_t n = img_.row_bytes() * rows;
        // Rows are unpadded, so the requested rows form one contiguous slice starting at row y_.
        // dst must hold row_bytes() × rows bytes.
        std::memcpy(dst, img_.pixels.data() + img_.row_bytes() * y_, n);
        y_ += rows;
        return {};
    }

private:
    Image img_;
    uint32_t y_ = 0;
};

}  // namespace

struct RowReader::Parts {
    platform::FileStream file{nullptr, &std::fclose};  // declared first: the stream reading it goes first
    std::unique_ptr<detail::RowStream> stream;
};

RowReader::RowReader(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

Result<RowReader> RowReader::open(const fs::path& p, Want want, RowLimit limit) {
    auto codec = codec_for_path(p);
    if (!codec) return err(codec.error());
    auto parts = std::make_unique<Parts>();
    if (*codec == Codec::Png) {
        auto opened = open_read(p);
        if (!opened) return err(opened.error());
        auto file = platform::read_stream(std::move(*opened));
        if (!file) return err(file.error());
        parts->file = std::move(*file);
        // A successful call may still yield a null stream, meaning this PNG must be decoded whole.
        // In that case its stdio stream is closed and decode_file below reopens the file.
        auto rows = detail::png_rows({{}, parts->file.get()}, want, limit);
        if (!rows) return err(rows.error());
        parts->stream = std::move(*rows);
        if (!parts->stream) parts->file.reset();
    }
    // This covers non-PNG files and PNGs without a row stream. The whole picture is decoded under
    // the allowance, and `limit` plays no part here.
    if (!parts->stream) {
        auto img = decode_file(p, want);
        if (!img) return err(img.error());
        parts->stream = std::make_unique<WholeRows>(std::move(*img));
    }
    return RowReader(std::move(parts));
}

// open always sets parts_->stream, but a moved-from RowReader has no Parts and must not be
// queried.
uint32_t RowReader::width() const { return parts_->stream->width; }
uint32_t RowReader::height() const { return parts_->stream->height; }
int RowReader::channel_count() const { return parts_->stream->channels; }
bool RowReader::has_alpha() const { return image::has_alpha(parts_->stream->decoded_layout); }
Status RowReader::read(uint8_t* dst, uint32_t rows) { return parts_->stream->read(dst, rows); }

namespace {

// Rounds v × 255 / 65535 to the nearest value: 65535 gives 255, 257 gives 1 and 128 gives 0.
inline uint8_t to8(uint16_t v) { return static_cast<uint8_t>((static_cast<uint32_t>(v) * 255u + 32767u) / 65535u); }

template <int OutCh>
void convert_pixels(const uint8_t* src, Layout layout, Depth depth, size_t n, uint8_t* d) {
    const int ch = channels(layout);
    const bool grey = ch <= 2;
    const bool alpha = has_alpha(layout);
    // Writes one output pixel; the alpha argument is ignored when the output has three channels.
    auto emit = [&](size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        d[i * OutCh + 0] = r;
        d[i * OutCh + 1] = g;
        d[i * OutCh + 2] = b;
        if constexpr (OutCh == 4) d[i * OutCh + 3] = a;
        (void)a;
    };
    if (depth == Depth::U8) {
        const uint8_t* s = src;
        for (size_t i = 0; i < n; ++i, s += ch) {
            // Grey layouts copy their single value into R, G and B. A missing alpha becomes 255
            // (opaque), and with three-channel output alpha is dropped.
            if (grey)
                emit(i, s[0], s[0], s[0], alpha ? s[1] : 255);
            else
                emit(i, s[0], s[1], s[2], alpha ? s[3] : 255);
        }
    } else {
        // 16-bit samples are in host byte order and are read as uint16_t, ch of them per pixel.
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
        for (size_t i = 0; i < n; ++i, s += ch) {
            if (grey)
                emit(i, to8(s[0]), to8(s[0]), to8(s[0]), alpha ? to8(s[1]) : 255);
            else
                emit(i, to8(s[0]), to8(s[1]), to8(s[2]), alpha ? to8(s[3]) : 255);
        }
    }
}

template <int OutCh>
Image convert8(const Image& src) {
    Image out;
    out.width = src.width;
    out.height = src.height;
    out.layout = OutCh == 3 ? Layout::Rgb : Layout::Rgba;
    out.depth = Depth::U8;
    // The decoder's layout is carried over so that has_alpha survives the conversion.
    out.decoded_layout = src.decoded_layout;
    // The pixel count is computed in size_t. The new buffer holds n × OutCh bytes, and
    // convert_pixels writes every one of them.
    const size_t n = static_cast<size_t>(src.width) * src.height;
    out.pixels = Buffer(n * OutCh);
    convert_pixels<OutCh>(src.pixels.data(), src.layout, src.depth, n, out.pixels.data());
    return out;
}

}  // namespace

Image to_rgb8(Image img) {
    // An image already in the target form is returned as is, with no pixel copy.
    if (img.layout == Layout::Rgb && img.depth == Depth::U8) return img;
    return convert8<3>(img);
}

Image to_rgba8(Image img) {
    if (img.layout == Layout::Rgba && img.depth == Depth::U8) return img;
    return convert8<4>(img);
}

namespace detail {

// Any out_channels value other than 3 produces four-channel output.
void convert_to8(const uint8_t* src, Layout layout, Depth depth, size_t n, uint8_t* dst, int out_channels) {
    if (out_channels == 3)
        convert_pixels<3>(src, layout, depth, n, dst);
    else
        convert_pixels<4>(src, layout, depth, n, dst);
}

}  // namespace detail

}  // namespace kavo::image
