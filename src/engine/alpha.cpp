#include "engine/alpha.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/resample.h"
#include "core/json.h"
#include "core/log.h"
#include "core/oserror.h"
#include "core/paths.h"

namespace kavo::engine {

namespace {

namespace img = kavo::image;
constexpr auto kTarget = log::target::alpha;

std::string fill(std::string_view pattern, std::string_view cause) {
    return fmt::format(fmt::runtime(pattern), cause);
}

struct Created {
    fs::path path;
    int fd = -1;
};

// Creates a file that did not exist before, beside the output: `preferred`
// when that name is free and short enough, else ".kavo-XXXXXX<suffix>" in
// the same folder, short enough for any folder. O_EXCL never opens what is
// already there, a link planted at the name included, so nothing of the
// user's is written over.
Result<Created> create_new(const fs::path& preferred, std::string_view suffix) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ::open(preferred.c_str(), kFlags, 0666);
    if (fd >= 0) return Created{preferred, fd};
    if (errno != EEXIST && errno != ENAMETOOLONG) return err(last_os_error());
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0;; ++attempt) {
        std::string name = ".kavo-";
        for (int i = 0; i < 6; ++i) name += kChars[rng() % kChars.size()];
        name += suffix;
        fs::path p = preferred.parent_path() / name;
        fd = ::open(p.c_str(), kFlags, 0666);
        if (fd >= 0) return Created{std::move(p), fd};
        if (errno != EEXIST || attempt >= 16) return err(last_os_error());
    }
}

Status close_fd(int fd) {
    if (::close(fd) != 0) return err(last_os_error());
    return {};
}

}  // namespace

std::pair<fs::path, fs::path> alpha_temp_paths(const fs::path& output) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    std::string stem = "tmp";
    const fs::path name = output.filename();
    if (!name.empty() && name != "." && name != "..") {
        const std::string s = name.stem().native();
        if (json::is_valid_utf8(s)) stem = s;
    }
    return {dir / (stem + ".rgb-in.png"), dir / (stem + ".rgb-out.png")};
}

Result<AlphaJob> prepare_alpha(const fs::path& input, const fs::path& output) {
    log::debug(kTarget, "[alpha] 准备 RGB 预处理：{}", display(input));
    auto decoded = img::decode_file(input, img::Want::Rgb8);
    if (!decoded) {
        log::error(kTarget, "[alpha] 读取图片失败：{}", decoded.error());
        return err(fill("读取图片失败: {}", decoded.error()));
    }
    AlphaJob job;
    job.hasAlpha = decoded->has_alpha();
    job.finalOutput = output;
    auto write_failed = [](const std::string& cause) {
        log::error(kTarget, "[alpha] 写入临时 RGB 失败：{}", cause);
        return err(fill("写入临时 RGB 失败: {}", cause));
    };
    const auto [in_name, out_name] = alpha_temp_paths(output);

    // Both names are taken before anything is written. The engine's one
    // stays an empty file of ours until the engine writes over it (both
    // bundled engines open their output for writing, which truncates), so
    // the name cannot be taken by anyone else in between.
    auto rgb_in = create_new(in_name, ".rgb-in.png");
    if (!rgb_in) return write_failed(rgb_in.error());
    job.rgbIn = rgb_in->path;
    auto rgb_out = create_new(out_name, ".rgb-out.png");
    if (!rgb_out) {
        ::close(rgb_in->fd);
        ::unlink(job.rgbIn.c_str());
        return write_failed(rgb_out.error());
    }
    job.rgbOut = rgb_out->path;
    Status written = close_fd(rgb_out->fd);
    if (written)
        written = img::write_png(rgb_in->fd, decoded->pixels.data(), decoded->width, decoded->height, 3,
                                 img::PngPreset::Fast);
    Status closed = close_fd(rgb_in->fd);
    if (written && !closed) written = closed;
    if (!written) {
        remove_alpha_temporaries(job);
        return write_failed(written.error());
    }
    return job;
}

Status restore_alpha(const AlphaJob& job, const fs::path& input) {
    // The name was held by an empty file of ours: an engine that wrote
    // nothing left it as it was, which is the engine's output missing.
    struct stat st {};
    if (::stat(job.rgbOut.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        const std::string cause = os_error_text(ENOENT);
        log::error(kTarget, "[alpha] 读取引擎输出失败：{}", cause);
        return err(fill("读取引擎输出失败: {}", cause));
    }
    // With alpha, the result is decoded straight into the final RGBA picture
    // and the resampled plane is written into its alpha bytes: no second
    // full-size picture exists at any time.
    auto result = img::decode_file(job.rgbOut, job.hasAlpha ? img::Want::Rgba8 : img::Want::Rgb8);
    if (!result) {
        log::error(kTarget, "[alpha] 读取引擎输出失败：{}", result.error());
        return err(fill("读取引擎输出失败: {}", result.error()));
    }
    img::Image& out = *result;
    if (job.hasAlpha) {
        auto source = img::decode_file(input, img::Want::Rgba8);
        if (!source) return err(fill("重读原图失败: {}", source.error()));
        const uint32_t sw = source->width, sh = source->height;
        img::Buffer plane(static_cast<size_t>(sw) * sh);
        const uint8_t* s = source->pixels.data();
        for (size_t i = 0, n = plane.size(); i < n; ++i) plane.data()[i] = s[i * 4 + 3];
        source->pixels = img::Buffer();
        img::lanczos3_resample(plane.data(), sw, sh, out.pixels.data() + 3, out.width, out.height, 4,
                               static_cast<size_t>(out.width) * 4);
        out.layout = img::Layout::Rgba;
        if (auto st = img::write_image_file(job.finalOutput, out); !st) {
            log::error(kTarget, "[alpha] 写入最终结果（含 alpha）失败：{}", st.error());
            return err(fill("写入最终结果失败: {}", st.error()));
        }
    } else {
        if (auto st = img::write_image_file(job.finalOutput, out); !st) {
            log::error(kTarget, "[alpha] 写入最终结果失败：{}", st.error());
            return err(fill("写入最终结果失败: {}", st.error()));
        }
    }
    remove_alpha_temporaries(job);
    return {};
}

void remove_alpha_temporaries(const AlphaJob& job) {
    ::unlink(job.rgbIn.c_str());
    ::unlink(job.rgbOut.c_str());
}

}  // namespace kavo::engine
