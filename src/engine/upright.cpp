#include "engine/upright.h"

#include <cstring>

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/orientation.h"
#include "base/log.h"
#include "core/paths.h"
#include "engine/beside.h"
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

Result<UprightCopy> prepare_upright(const fs::path& input, const fs::path& output,
                                    const std::function<bool()>& ending) {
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
    const auto stopped = [&] { return ending && ending(); };
    const auto abandon = [] { return err(std::string(platform::kProgramEnding)); };
    // The decode is one call that cannot be asked part way, so it runs
    // beside and is left to itself when the program ends: it writes nothing.
    auto decoded = beside_unless_ending<Result<img::Image>>([input] { return img::decode_file(input); }, ending);
    if (!decoded) return abandon();
    auto& source = *decoded;
    if (!source) return read_failed(source.error());
    // Transparency goes with the pixels; everything else is 8-bit RGB, as
    // the engines read it anyway.
    img::Image pixels = source->has_alpha() ? img::to_rgba8(std::move(*source)) : img::to_rgb8(std::move(*source));
    const img::Image upright = img::to_upright(pixels, way);
    pixels = img::Image();
    if (stopped()) return abandon();

    auto file = create_run_file(upright_temp_path(output), kSuffix);
    if (!file) return write_failed(file.error());
    UprightCopy copy(file->path);
    // A large copy takes longer to compress than the program's end waits:
    // it is handed to the writer a strip at a time and stopped between them,
    // its half-written file going with the copy.
    bool abandoned = false;
    const size_t row_bytes = upright.row_bytes();
    img::PngRows rows;
    rows.read = [&](uint32_t y0, uint32_t y1, uint8_t* dst) -> Status {
        if (stopped()) {
            abandoned = true;
            return abandon();
        }
        std::memcpy(dst, upright.pixels.data() + row_bytes * y0, row_bytes * (y1 - y0));
        return {};
    };
    Status written = img::write_png_rows(file->fd.get(), upright.width, upright.height, img::channels(upright.layout),
                                         img::PngPreset::Fast, rows);
    Status closed = platform::close_fd(file->fd);
    if (written && !closed) written = closed;
    if (!written && abandoned) return err(written.error());
    if (!written) return write_failed(written.error());
    return copy;
}

}  // namespace kavo::engine
