#include "engine/alpha.h"

#include "platform/file.h"

#include <optional>

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/resample.h"
#include "base/log.h"
#include "base/oserror.h"
#include "core/paths.h"
#include "base/text.h"
#include "engine/beside.h"
#include "engine/temp_files.h"

namespace kavo::engine {

namespace {

namespace img = kavo::image;
constexpr auto kTarget = log::target::alpha;

std::string fill(std::string_view pattern, std::string_view cause) {
    return fmt::format(fmt::runtime(pattern), cause);
}

// The source's alpha plane, read a band of rows at a time.
Result<img::Buffer> read_alpha_plane(const fs::path& input, uint32_t& w, uint32_t& h) {
    auto src = img::RowReader::open(input, img::Want::Rgba8, img::RowLimit::Picture);
    if (!src) return err(src.error());
    w = src->width();
    h = src->height();
    img::Buffer plane(static_cast<size_t>(w) * h);
    std::vector<uint8_t> band(static_cast<size_t>(w) * 4 * img::kBandRows);
    for (uint32_t y = 0; y < h;) {
        const uint32_t n = std::min(img::kBandRows, h - y);
        if (auto st = src->read(band.data(), n); !st) return err(st.error());
        uint8_t* d = plane.data() + static_cast<size_t>(y) * w;
        for (size_t i = 0, m = static_cast<size_t>(w) * n; i < m; ++i) d[i] = band[i * 4 + 3];
        y += n;
    }
    return plane;
}

}  // namespace

std::pair<fs::path, fs::path> alpha_temp_paths(const fs::path& output) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    const std::string stem = temp_stem(output);
    return {dir / (stem + ".rgb-in.png"), dir / (stem + ".rgb-out.png")};
}

Result<AlphaJob> prepare_alpha(const fs::path& input, const fs::path& output,
                               const std::function<bool()>& ending) {
    log::debug(kTarget, "[alpha] 准备 RGB 预处理：{}", display(input));
    auto read_failed = [](const std::string& cause) {
        log::error(kTarget, "[alpha] 读取图片失败：{}", cause);
        return err(fill("读取图片失败: {}", cause));
    };
    auto write_failed = [](const std::string& cause) {
        log::error(kTarget, "[alpha] 写入临时 RGB 失败：{}", cause);
        return err(fill("写入临时 RGB 失败: {}", cause));
    };
    const auto stopped = [&] { return ending && ending(); };
    // A source that is not streamed is decoded whole as it is opened, in one
    // call that cannot be asked part way: it runs beside and is left to
    // itself when the program ends, as it writes nothing.
    auto opened = beside_unless_ending<Result<img::RowReader>>(
        [input] { return img::RowReader::open(input, img::Want::Rgb8, img::RowLimit::Picture); }, ending);
    if (!opened) return err(std::string(platform::kProgramEnding));
    auto& source = *opened;
    if (!source) return read_failed(source.error());
    AlphaJob job;
    job.hasAlpha = source->has_alpha();
    job.finalOutput = output;
    const auto [in_name, out_name] = alpha_temp_paths(output);

    // Both names are taken before anything is written. The engine's one
    // stays an empty file of ours until the engine writes over it (both
    // bundled engines open their output for writing, which truncates), so
    // the name cannot be taken by anyone else in between.
    auto rgb_in = create_run_file(in_name, ".rgb-in.png");
    if (!rgb_in) return write_failed(rgb_in.error());
    job.rgbIn = rgb_in->path;
    auto rgb_out = create_run_file(out_name, ".rgb-out.png");
    if (!rgb_out) {
        rgb_in->fd.reset();
        std::error_code ec;
        fs::remove(job.rgbIn, ec);
        return write_failed(rgb_out.error());
    }
    job.rgbOut = rgb_out->path;
    Status reserved = platform::close_fd(rgb_out->fd);

    // The copy streams from the source's rows, so only a few strips of it
    // are in memory at any time, and the program's end is asked between
    // them rather than waiting for a large copy.
    std::optional<std::string> source_error;
    bool abandoned = false;
    img::PngRows rows;
    rows.read = [&](uint32_t y0, uint32_t y1, uint8_t* dst) -> Status {
        if (stopped()) {
            abandoned = true;
            return err(std::string(platform::kProgramEnding));
        }
        auto st = source->read(dst, y1 - y0);
        if (!st) source_error = st.error();
        return st;
    };
    Status written = reserved ? img::write_png_rows(rgb_in->fd.get(), source->width(), source->height(), 3,
                                                    img::PngPreset::Fast, rows)
                              : reserved;
    Status closed = platform::close_fd(rgb_in->fd);
    if (written && !closed) written = closed;
    if (!written) {
        remove_alpha_temporaries(job);
        if (abandoned) return err(written.error());
        return source_error ? read_failed(*source_error) : write_failed(written.error());
    }
    return job;
}

namespace {

Status final_write_failed(bool has_alpha, const std::string& cause) {
    if (has_alpha)
        log::error(kTarget, "[alpha] 写入最终结果（含 alpha）失败：{}", cause);
    else
        log::error(kTarget, "[alpha] 写入最终结果失败：{}", cause);
    return err(fill("写入最终结果失败: {}", cause));
}

}  // namespace

Status check_final_output(const fs::path& output) {
    // Whether the source has alpha is known only once it is read.
    if (auto codec = img::codec_for_path(output); !codec) return final_write_failed(false, codec.error());
    return {};
}

Status restore_alpha(const AlphaJob& job, const fs::path& input, const std::function<bool()>& ending) {
    auto read_failed = [](const std::string& cause) {
        log::error(kTarget, "[alpha] 读取引擎输出失败：{}", cause);
        return err(fill("读取引擎输出失败: {}", cause));
    };
    auto write_failed = [&](const std::string& cause) { return final_write_failed(job.hasAlpha, cause); };
    // The name was held by an empty file of ours: an engine that wrote
    // nothing left it as it was, which is the engine's output missing.
    if (auto st = platform::stat_path(job.rgbOut); st && st->kind == platform::FileKind::Regular && st->size == 0)
        return read_failed(os_error_text(ENOENT));

    // The result is never held whole: its rows are decoded, given their
    // alpha and compressed a strip at a time, so a result far larger than
    // the decode allowance is restored in a few strips' worth of memory
    // (plus the source's alpha plane).
    auto result = img::RowReader::open(job.rgbOut, job.hasAlpha ? img::Want::Rgba8 : img::Want::Rgb8,
                                       img::RowLimit::Band);
    if (!result) return read_failed(result.error());
    const uint32_t dw = result->width(), dh = result->height();
    const int ch = result->channel_count();

    img::Buffer plane;
    uint32_t sw = 0, sh = 0;
    if (job.hasAlpha) {
        auto p = read_alpha_plane(input, sw, sh);
        if (!p) return err(fill("重读原图失败: {}", p.error()));
        plane = std::move(*p);
    }
    std::optional<img::Lanczos3Rows> alpha;
    if (job.hasAlpha) alpha.emplace(plane.data(), sw, sh, dw, dh);
    const size_t row_bytes = static_cast<size_t>(dw) * ch;

    // A large result takes longer to restore than the program's end waits:
    // stopped between strips, its half-written picture goes with it.
    bool abandoned = false;
    std::optional<std::string> result_error;
    auto read_rows = [&](uint32_t y0, uint32_t y1, uint8_t* dst) -> Status {
        if (ending && ending()) {
            abandoned = true;
            return err(std::string(platform::kProgramEnding));
        }
        auto s = result->read(dst, y1 - y0);
        if (!s) result_error = s.error();
        return s;
    };

    auto codec = img::codec_for_path(job.finalOutput);
    if (codec && *codec != img::Codec::Png) {
        // The other writers need the whole picture; the program itself only
        // ever asks for PNG.
        if (auto lim = img::check_decode_limit(dw, dh, ch); !lim) return read_failed(lim.error());
        img::Image out;
        out.width = dw;
        out.height = dh;
        out.layout = ch == 4 ? img::Layout::Rgba : img::Layout::Rgb;
        out.pixels = img::Buffer(row_bytes * dh);
        if (auto s = read_rows(0, dh, out.pixels.data()); !s) return abandoned ? s : read_failed(s.error());
        if (job.hasAlpha) img::lanczos3_resample(plane.data(), sw, sh, out.pixels.data() + 3, dw, dh, 4, row_bytes);
        if (auto s = img::write_image_file(job.finalOutput, out); !s) return write_failed(s.error());
        remove_alpha_temporaries(job);
        return {};
    }
    if (!codec) return write_failed(codec.error());

    img::PngRows rows;
    rows.read = read_rows;
    if (alpha)
        rows.complete = [&](uint32_t y0, uint32_t y1, uint8_t* dst) { alpha->rows(y0, y1, dst + 3, 4, row_bytes); };
    // Written beside the final name and moved over it once complete, so a
    // failed restore never replaces an existing output.
    auto written = platform::write_file_atomic(job.finalOutput, [&](int fd) {
        return img::write_png_rows(fd, dw, dh, ch, img::PngPreset::Fast, rows);
    });
    if (!written && abandoned) return written;
    if (!written) return result_error ? read_failed(*result_error) : write_failed(written.error());
    remove_alpha_temporaries(job);
    return {};
}

void remove_alpha_temporaries(const AlphaJob& job) {
    std::error_code ec;
    fs::remove(job.rgbIn, ec);
    fs::remove(job.rgbOut, ec);
}

}  // namespace kavo::engine
