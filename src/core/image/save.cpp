#include "core/image/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/oserror.h"
#include "core/paths.h"
#include "core/record.h"

namespace kavo::image {

Result<SaveRequest> read_save_request(const json::Value& v) {
    SaveRequest r;
    Status st = json::read_record(v, "SaveRequest",
                                  {
                                      {"src", json::into(r.src)},
                                      {"dest", json::into(r.dest)},
                                      {"format", json::into(r.format)},
                                      {"quality", json::into(r.quality)},
                                      {"pngCompression", json::into(r.pngCompression)},
                                  });
    if (!st) return err(st.error());
    return r;
}

namespace {

std::string fill(std::string_view pattern, std::string_view cause) {
    return fmt::format(fmt::runtime(pattern), cause);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Byte copy through a temporary file, so `dest` equal to `src` survives.
Status copy_bytes(const fs::path& src, const fs::path& dest) {
    if (has_nul(src)) return err(fill(msg::kCopyFailed, kNulInPath));
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return err(fill(msg::kCopyFailed, last_os_error()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    auto out = ReplacingFile::create(dest);
    if (!out) return err(fill(msg::kCopyFailed, out.error()));
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(fill(msg::kCopyFailed, last_os_error()));
        }
        if (n == 0) break;
        if (auto st = write_all(out->fd(), buf.data(), static_cast<size_t>(n)); !st)
            return err(fill(msg::kCopyFailed, st.error()));
    }
    if (auto st = out->commit(true); !st) return err(fill(msg::kCopyFailed, st.error()));
    return {};
}

}  // namespace

Status save_result(const SaveRequest& req) {
    const fs::path src{req.src};
    const fs::path dest{req.dest};
    if (has_nul(dest)) return err(std::string(kNulInPath));
    if (dest.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return err(os_error_text(ec));
    }
    const std::string format = ascii_lower(req.format);
    const bool png = format == "png";
    const bool jpeg = format == "jpg" || format == "jpeg";
    const bool webp = format == "webp";
    if (!png && !jpeg && !webp) return copy_bytes(src, dest);

    // The source is decoded completely (and closed) before the destination
    // is touched, so `dest` equal to `src` rewrites the file in place.
    // JPEG and WebP take the pixels in one fixed form, which the decoders
    // deliver directly where they can (no second full-size buffer).
    auto decoded = decode_file(src, png ? Want::Native : jpeg ? Want::Rgb8 : Want::Rgba8);
    if (!decoded) return err(fill(msg::kReadFailed, decoded.error()));
    Image img = std::move(*decoded);

    std::string_view encode_failed;
    if (png) {
        img = img.has_alpha() ? to_rgba8(std::move(img)) : to_rgb8(std::move(img));
        encode_failed = msg::kPngFailed;
    } else if (jpeg) {
        img = to_rgb8(std::move(img));
        encode_failed = msg::kJpegFailed;
    } else {
        img = to_rgba8(std::move(img));
        encode_failed = msg::kWebpFailed;
    }

    auto file = ReplacingFile::create(dest);
    if (!file) return err(file.error());

    Status written;
    if (png) {
        written = write_png(file->fd(), img.pixels.data(), img.width, img.height, channels(img.layout),
                            png_preset_for(req.pngCompression));
    } else {
        auto bytes = jpeg ? encode_jpeg(img.pixels.data(), img.width, img.height, jpeg_quality_for(req.quality))
                          : encode_webp_lossless(img.pixels.data(), img.width, img.height);
        written = bytes ? write_all(file->fd(), bytes->data(), bytes->size()) : Status(err(bytes.error()));
    }
    if (!written) return err(fill(encode_failed, written.error()));
    if (auto st = file->commit(true); !st) return err(st.error());
    return {};
}

}  // namespace kavo::image
