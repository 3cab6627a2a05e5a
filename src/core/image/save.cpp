#include "core/image/save.h"

#include "base/text.h"

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/icc.h"
#include "core/image/image.h"
#include "base/oserror.h"
#include "core/paths.h"
#include "core/record.h"
#include "platform/file.h"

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

using text::ascii_lower;

// Byte copy through a temporary file, so `dest` equal to `src` survives.
// Only a regular file is copied: a link to a device or a FIFO named like an
// image would otherwise fill the disk or hold the worker forever.
Status copy_bytes(const fs::path& src, const fs::path& dest, platform::WritesInFlight* in_flight) {
    if (has_nul(src)) return err(fill(msg::kCopyFailed, kNulInPath));
    auto in = platform::open_regular(src, UINT64_MAX);
    if (!in) return err(fill(msg::kCopyFailed, in.error()));
    auto copy = [&in](int out) -> Status {
        std::vector<char> buf(1 << 20);
        for (uint64_t at = 0;;) {
            auto n = platform::read_at(*in, at, buf.data(), buf.size());
            if (!n) return err(n.error());
            if (*n == 0) return {};
            if (auto st = platform::write_all(out, buf.data(), *n); !st) return st;
            at += *n;
        }
    };
    platform::AtomicWriteOptions options;
    options.durable = true;
    options.in_flight = in_flight;
    if (auto st = platform::write_file_atomic(dest, copy, options); !st) return err(fill(msg::kCopyFailed, st.error()));
    return {};
}

// The folders a save made for its destination, outermost first. Those still
// empty when the save ends are removed again, innermost first: a refused or
// failed save leaves no folder behind, while the folders that hold a written
// file stay. A folder that was there before is never touched.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            std::error_code ec;
            // Removing a folder never takes its content, so one that holds anything stays.
            if (fs::symlink_status(*it, ec).type() == fs::file_type::directory) fs::remove(*it, ec);
        }
    }

    // Makes `folder` and every missing folder above it; the system's error
    // text alone on failure.
    Status make(const fs::path& folder) {
        fs::path at;
        for (const fs::path& part : folder) {
            at /= part;
            auto info = platform::stat_path(at);
            if (!info) return err(info.error());
            if (info->kind == platform::FileKind::Directory) continue;
            // What the system answers for a path that goes through a file.
            if (info->kind != platform::FileKind::Missing) return err(os_error_text(ENOTDIR));
            std::error_code ec;
            if (fs::create_directory(at, ec)) made_.push_back(at);
            else if (ec) return err(os_error_text(ec));
        }
        return {};
    }

private:
    std::vector<fs::path> made_;
};

// The path the save writes: the final name of `dest` in the real path of its
// folder, made first where missing. That folder is judged by `check` as the
// system resolves it (a ".." after a link leads out of the link's target),
// and the write goes into that same folder. The final name is not followed:
// the write replaces whatever stands there, a link too.
Result<fs::path> destination(const fs::path& dest, MadeFolders& made, const FolderCheck& check) {
    // A name that is a folder's ("x.png/", "x/.") would only make that folder.
    const fs::path name = dest.filename();
    if (name.empty() || name == "." || name == "..") return err(fill(msg::kNoFileName, display(dest)));
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    if (auto st = made.make(folder); !st) return err(st.error());
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return err(os_error_text(ec));
    if (check) {
        if (auto st = check(real); !st) return err(st.error());
    }
    return real / name;
}

}  // namespace

Status save_result(const SaveRequest& req, platform::WritesInFlight* in_flight, const FolderCheck& check) {
    const fs::path src{req.src};
    if (has_nul(req.dest)) return err(std::string(kNulInPath));
    MadeFolders made;
    auto target = destination(req.dest, made, check);
    if (!target) return err(target.error());
    const fs::path& dest = *target;
    const std::string format = ascii_lower(req.format);
    const bool png = format == "png";
    const bool jpeg = format == "jpg" || format == "jpeg";
    const bool webp = format == "webp";
    if (!png && !jpeg && !webp) return copy_bytes(src, dest, in_flight);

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

    // A result that carries a colour profile is shown colour-managed (it has
    // its source's); a copy without it would show other colours.
    const std::optional<std::string> profile = read_icc_profile(src);

    auto write = [&](int fd) -> Status {
        Status written;
        if (png) {
            // Streamed like a PNG without a profile: the profile's chunk goes
            // out with the header, not into a copy of the whole file.
            auto iccp = profile ? iccp_chunk(*profile) : Result<std::string>(std::string());
            written = iccp ? write_png(fd, img.pixels.data(), img.width, img.height, channels(img.layout),
                                       png_preset_for(req.pngCompression), *iccp)
                           : Status(err(iccp.error()));
        } else {
            auto bytes = jpeg ? encode_jpeg(img.pixels.data(), img.width, img.height, jpeg_quality_for(req.quality))
                              : encode_webp_lossless(img.pixels.data(), img.width, img.height);
            if (bytes && profile) bytes = with_icc_profile(jpeg ? Codec::Jpeg : Codec::Webp, *bytes, *profile);
            written = bytes ? platform::write_all(fd, bytes->data(), bytes->size()) : Status(err(bytes.error()));
        }
        if (!written) return err(fill(encode_failed, written.error()));
        return {};
    };
    platform::AtomicWriteOptions options;
    options.durable = true;
    options.in_flight = in_flight;
    if (auto st = platform::write_file_atomic(dest, write, options); !st) return st;
    return {};
}

}  // namespace kavo::image
