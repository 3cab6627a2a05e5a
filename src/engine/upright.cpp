#include "engine/upright.h"

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/orientation.h"
#include "base/log.h"
#include "core/paths.h"
#include "engine/temp_files.h"
#include "platform/file.h"

namespace kavo::engine {

namespace {

namespace img = kavo::image;
constexpr auto kTarget = log::target::process;
constexpr std::string_view kSuffix = ".upright-in.png";

}  // namespace

UprightCopy& UprightCopy::operator=(UprightCopy&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::exchange(o.path_, {});
    }
    return *this;
}

void UprightCopy::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    path_.clear();
}

fs::path upright_temp_path(const fs::path& output) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    return dir / (temp_stem(output) + std::string(kSuffix));
}

Result<UprightCopy> prepare_upright(const fs::path& input, const fs::path& output) {
    const img::Orientation way = img::read_orientation(input);
    if (way == img::Orientation::Upright) return UprightCopy();
    log::debug(kTarget, "[process] 原图按 EXIF 方向 {} 摆正后交给引擎：{}", static_cast<int>(way),
               display(input));
    auto read_failed = [](const std::string& cause) {
        log::error(kTarget, "[process] 读取图片失败：{}", cause);
        return err(fmt::format("读取图片失败: {}", cause));
    };
    auto write_failed = [](const std::string& cause) {
        log::error(kTarget, "[process] 写入临时图片失败：{}", cause);
        return err(fmt::format("写入临时图片失败: {}", cause));
    };
    auto source = img::decode_file(input);
    if (!source) return read_failed(source.error());
    // Transparency goes with the pixels; everything else is 8-bit RGB, as
    // the engines read it anyway.
    img::Image pixels = source->has_alpha() ? img::to_rgba8(std::move(*source)) : img::to_rgb8(std::move(*source));
    const img::Image upright = img::to_upright(pixels, way);
    pixels = img::Image();

    auto file = create_run_file(upright_temp_path(output), kSuffix);
    if (!file) return write_failed(file.error());
    UprightCopy copy(file->path);
    Status written = img::write_png(file->fd.get(), upright.pixels.data(), upright.width, upright.height,
                                    img::channels(upright.layout), img::PngPreset::Fast);
    Status closed = platform::close_fd(file->fd);
    if (written && !closed) written = closed;
    if (!written) return write_failed(written.error());
    return copy;
}

}  // namespace kavo::engine
