// JPEG writing with TurboJPEG.
#include <turbojpeg.h>

#include <fmt/format.h>

#include "core/image/encode.h"

namespace kavo::image {

// Clamps to TurboJPEG's 1 to 100 range: 0 becomes 1, 150 becomes 100, and 75 stays 75.
int jpeg_quality_for(uint8_t q) {
    if (q == 0) return 1;
    if (q > 100) return 100;
    return q;
}

Result<std::string> encode_jpeg(const uint8_t* rgb, uint32_t w, uint32_t h, int quality) {
    if (w == 0 || h == 0 || w > 65535 || h > 65535)
        return err(fmt::format("JPEG: {}x{} is outside the 65535 x 65535 that JPEG can hold", w, h));
    tjhandle tj = tjInitCompress();
    if (!tj) return err(fmt::format("JPEG: {}", tjGetErrorStr2(nullptr)));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // From quality 90 up, chroma keeps full resolution; below that it is halved both ways.
    const int subsamp = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    // A pitch of 0 tells TurboJPEG the RGB rows are packed, at width × 3 bytes each.
    const int rc = tjCompress2(tj, rgb, static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB, &out, &size, subsamp,
                               quality, TJFLAG_ACCURATEDCT);
    std::string result;
    std::string error;
    if (rc != 0)
        error = fmt::format("JPEG: {}", tjGetErrorStr2(tj));
    else
        result.assign(reinterpret_cast<const char*>(out), size);
    // The library's output buffer is freed on both paths, after the result or the error message
    // has been copied out.
    tjFree(out);
    tjDestroy(tj);
    if (!error.empty()) return err(error);
    return result;
}

}  // namespace kavo::image
