#include "engine/alpha.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "core/image/resample.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace kavo::engine {

namespace {

namespace img = kavo::image;
constexpr auto kTarget = log::target::alpha;

std::string fill(std::string_view pattern, std::string_view cause) {
    return fmt::format(fmt::runtime(pattern), cause);
}

}  // namespace

std::pair<fs::path, fs::path> alpha_temp_paths(const fs::path& output) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    std::string stem = "tmp";
    const fs::path name = output.filename();
    if (!name.empty() && name != "." && name != "..") {
        const std::string s = name.stem().native();
        if (text::is_valid_utf8(s)) stem = s;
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
    std::tie(job.rgbIn, job.rgbOut) = alpha_temp_paths(output);
    if (auto st = img::write_image_file(job.rgbIn, *decoded); !st) {
        log::error(kTarget, "[alpha] 写入临时 RGB 失败：{}", st.error());
        return err(fill("写入临时 RGB 失败: {}", st.error()));
    }
    return job;
}

Status restore_alpha(const AlphaJob& job, const fs::path& input) {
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
