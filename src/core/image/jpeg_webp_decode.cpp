// JPEG (TurboJPEG) and WebP (libwebp) reading. Both libraries want the whole
// file in memory; both report the picture size from the headers alone.
#include <turbojpeg.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include "core/image/codecs.h"

namespace kavo::image::detail {

namespace {

struct Tj {
    tjhandle h = tjInitDecompress();
    ~Tj() {
        if (h) tjDestroy(h);
    }
};

std::string tj_error(tjhandle h) { return fmt::format("JPEG: {}", tjGetErrorStr2(h)); }

struct JpegPlan {
    Header header;
    int colorspace = TJCS_YCbCr;
};

Result<JpegPlan> jpeg_open(Tj& tj, std::string_view bytes) {
    if (!tj.h) return err(fmt::format("JPEG: {}", tjGetErrorStr2(nullptr)));
    if (bytes.size() > 0xffffffffu) return err("JPEG: file too large");
    int w = 0, h = 0, subsamp = -1, cs = -1;
    // A warning (e.g. stray bytes between two segments) still leaves a
    // picture, as in most viewers. TurboJPEG reports a warning met before a
    // real error as a warning too; but a real error leaves the header's
    // values unset or invalid, so only a header read in full is taken.
    if (tjDecompressHeader3(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0 &&
        (tjGetErrorCode(tj.h) == TJERR_FATAL || subsamp < 0 || cs < 0 || w <= 0 || h <= 0))
        return err(tj_error(tj.h));
    if (w <= 0 || h <= 0) return err("JPEG: invalid image size");
    JpegPlan p;
    p.header.width = static_cast<uint32_t>(w);
    p.header.height = static_cast<uint32_t>(h);
    p.header.layout = cs == TJCS_GRAY ? Layout::Grey : Layout::Rgb;
    p.header.depth = Depth::U8;
    p.colorspace = cs;
    return p;
}

}  // namespace

Result<Header> jpeg_header(std::string_view bytes) {
    Tj tj;
    auto p = jpeg_open(tj, bytes);
    if (!p) return err(p.error());
    return p->header;
}

Result<Image> jpeg_decode(std::string_view bytes, Want want) {
    Tj tj;
    auto p = jpeg_open(tj, bytes);
    if (!p) return err(p.error());
    const Header& h = p->header;
    const bool cmyk = p->colorspace == TJCS_CMYK || p->colorspace == TJCS_YCCK;
    // The allowance applies to the decoded layout; a CMYK file is decoded
    // through a four-channel buffer, so that is what must fit.
    const uint64_t bpp = cmyk ? 4 : static_cast<uint64_t>(channels(h.layout));
    if (auto st = check_decode_limit(h.width, h.height, bpp); !st) return err(st.error());

    Image img;
    img.width = h.width;
    img.height = h.height;
    img.layout = h.layout;
    img.decoded_layout = h.layout;
    int pf = h.layout == Layout::Grey ? TJPF_GRAY : TJPF_RGB;
    if (!cmyk && want != Want::Native) {
        pf = want == Want::Rgb8 ? TJPF_RGB : TJPF_RGBA;
        img.layout = want == Want::Rgb8 ? Layout::Rgb : Layout::Rgba;
    }
    if (cmyk) pf = TJPF_CMYK;
    const size_t n = static_cast<size_t>(h.width) * h.height;
    Buffer buf(n * tjPixelSize[pf]);
    // A warning (e.g. a slightly truncated scan) still leaves a picture, as
    // in most viewers; only real errors are refused.
    if (tjDecompress2(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned long>(bytes.size()), buf.data(), static_cast<int>(h.width), 0,
                      static_cast<int>(h.height), pf, 0) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        return err(tj_error(tj.h));
    if (cmyk) {
        // Adobe-style inverted CMYK as libjpeg hands it over.
        Buffer rgb(n * 3);
        const uint8_t* s = buf.data();
        uint8_t* d = rgb.data();
        for (size_t i = 0; i < n; ++i, s += 4, d += 3) {
            const unsigned k = s[3];
            d[0] = static_cast<uint8_t>((s[0] * k + 127) / 255);
            d[1] = static_cast<uint8_t>((s[1] * k + 127) / 255);
            d[2] = static_cast<uint8_t>((s[2] * k + 127) / 255);
        }
        img.layout = Layout::Rgb;
        img.pixels = std::move(rgb);
        return img;
    }
    img.pixels = std::move(buf);
    return img;
}

namespace {

struct WebpPlan {
    Header header;
};

Result<WebpPlan> webp_open(std::string_view bytes) {
    WebPBitstreamFeatures f{};
    const VP8StatusCode rc = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f);
    switch (rc) {
        case VP8_STATUS_OK: break;
        case VP8_STATUS_NOT_ENOUGH_DATA: return err("WebP: not enough data (truncated header)");
        case VP8_STATUS_UNSUPPORTED_FEATURE: return err("WebP: unsupported feature");
        default: return err("WebP: invalid header");
    }
    if (f.width <= 0 || f.height <= 0) return err("WebP: invalid image size");
    if (f.has_animation) return err("WebP: animated images are not supported");
    WebpPlan p;
    p.header.width = static_cast<uint32_t>(f.width);
    p.header.height = static_cast<uint32_t>(f.height);
    p.header.layout = f.has_alpha ? Layout::Rgba : Layout::Rgb;
    p.header.depth = Depth::U8;
    return p;
}

}  // namespace

Result<Header> webp_header(std::string_view bytes) {
    auto p = webp_open(bytes);
    if (!p) return err(p.error());
    return p->header;
}

Result<Image> webp_decode(std::string_view bytes, Want want) {
    auto p = webp_open(bytes);
    if (!p) return err(p.error());
    const Header& h = p->header;
    if (auto st = check_decode_limit(h.width, h.height, channels(h.layout)); !st) return err(st.error());
    Image img;
    img.width = h.width;
    img.height = h.height;
    img.layout = h.layout;
    img.decoded_layout = h.layout;
    if (want == Want::Rgb8) img.layout = Layout::Rgb;
    if (want == Want::Rgba8) img.layout = Layout::Rgba;
    const size_t stride = img.row_bytes();
    const size_t size = stride * img.height;
    if (stride > 0x7fffffff) return err("WebP: image too wide");
    img.pixels = Buffer(size);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* ok =
        img.layout == Layout::Rgba
            ? WebPDecodeRGBAInto(data, bytes.size(), img.pixels.data(), size, static_cast<int>(stride))
            : WebPDecodeRGBInto(data, bytes.size(), img.pixels.data(), size, static_cast<int>(stride));
    if (!ok) return err("WebP: the image data is damaged or truncated");
    return img;
}

}  // namespace kavo::image::detail
