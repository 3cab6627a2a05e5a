/*
 * Reads an image file's header, orientation and file attributes into an ImageInfo, exchanging
 * width and height when the orientation turns the picture on its side, and writes that record as a
 * JSON object.
 */
#include "core/image/probe.h"

#include <fmt/format.h>

#include "core/image/orientation.h"
#include "base/text.h"
#include "platform/file.h"

namespace kavo::image {

Result<ImageInfo> probe_image(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    auto header = read_header(path);
    // A header that cannot be read fails the whole probe, with the cause put into the kProbeFailed
    // pattern.
    if (!header) return err(fmt::format(fmt::runtime(kProbeFailed), header.error()));
    ImageInfo info;
    info.path = std::string(path_text);
    // The size as the picture is shown: turned upright.
    const bool swapped = swaps_sides(read_orientation(path));
    info.width = swapped ? header->height : header->width;
    info.height = swapped ? header->width : header->height;
    auto st = platform::stat_path(path);
    // A failed stat does not fail the probe: size stays 0.
    info.size = st ? st->size : 0;
    auto ext = raw_extension(path);
    info.format = ext ? text::unicode_lower(*ext) : std::string();
    return info;
}

json::Value to_json(const ImageInfo& info) {
    json::Object o;
    o.emplace_back("path", json::Value(info.path));
    o.emplace_back("width", json::Value(info.width));
    o.emplace_back("height", json::Value(info.height));
    o.emplace_back("format", json::Value(info.format));
    o.emplace_back("size", json::Value(info.size));
    return json::Value(std::move(o));
}

}  // namespace kavo::image
