// Image commands: probing a file, saving a result where the user chose, and
// turning the clipboard's image into a file in the cache folder.
#include <ctime>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "core/desktop.h"
#include "core/image/encode.h"
#include "core/image/probe.h"
#include "core/image/save.h"
#include "base/oserror.h"
#include "platform/file.h"

namespace kavo::commands {

namespace {

constexpr std::string_view kNoClipboardImage = "剪贴板中没有可用的图片: {}";
constexpr std::string_view kBadClipboardData = "无法解析剪贴板图片数据";
constexpr std::string_view kClipboardSaveFailed = "保存剪贴板图片失败: {}";
// Clearing the cache empties its folder whole, so a picture saved there would
// be lost without a word the next time; the save is refused instead.
constexpr std::string_view kSaveIntoCache = "不能保存到缓存目录（清空缓存时会被删除）: {}";

std::string fill(std::string_view pattern, std::string_view cause) {
    return fmt::format(fmt::runtime(pattern), cause);
}

Reply answer(Result<image::ImageInfo> info) {
    if (!info) return err(info.error());
    return json::to_compact(image::to_json(*info));
}

}  // namespace

Reply image_probe(const Services&, const Args& a) {
    auto path = a.string("path");
    if (!path) return err(path.error());
    return answer(image::probe_image(*path));
}

Reply save_result(const Services& s, const Args& a) {
    auto req = a.record<image::SaveRequest>("req", image::read_save_request);
    if (!req) return err(req.error());
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    // Judged on the folder the save writes into, once it exists and as the
    // system resolves it; the save removes the folders it made when refused.
    auto outside_cache = [&paths](const fs::path& folder) -> Status {
        if (is_inside(folder, paths->cacheDir)) return err(fill(kSaveIntoCache, display(paths->cacheDir)));
        return {};
    };
    if (auto st = image::save_result(*req, s.writes, outside_cache); !st) return err(st.error());
    std::string out;
    json::write_string(out, req->dest);
    return out;
}

Reply clipboard_save_image(const Services& s, const Args&) {
    auto paths = resolve_app_paths(s.env);
    if (!paths) return err(paths.error());
    std::error_code ec;
    fs::create_directories(paths->cacheDir, ec);
    if (ec) return err(os_error_text(ec));

    if (!s.clipboard) return err(fill(kNoClipboardImage, "没有窗口，无法读取剪贴板"));
    auto clip = s.clipboard->read_image();
    if (!clip) return err(fill(kNoClipboardImage, clip.error()));

    // width × height of two 32-bit values always fits 64 bits; the factor 4
    // may not, so it is checked before it is applied.
    const uint64_t pixels = static_cast<uint64_t>(clip->width) * clip->height;  // < 2^64
    if (pixels > UINT64_MAX / 4 || clip->rgba.size() < pixels * 4) return err(std::string(kBadClipboardData));

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d-%H%M%S", &local);
    const fs::path file = paths->cacheDir / fmt::format("clipboard-{}.png", stamp);

    auto write = [&clip](int fd) {
        return image::write_png(fd, reinterpret_cast<const uint8_t*>(clip->rgba.data()), clip->width, clip->height,
                                4, image::PngPreset::Fast);
    };
    platform::AtomicWriteOptions options;
    options.in_flight = s.writes;
    if (auto st = platform::write_file_atomic(file, write, options); !st)
        return err(fill(kClipboardSaveFailed, st.error()));
    return answer(image::probe_image(display(file)));
}

}  // namespace kavo::commands
