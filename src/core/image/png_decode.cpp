// PNG reading with libspng. The output layout follows the header and the
// transparency chunk: a palette becomes RGB, or RGBA when it carries tRNS; a
// grey or RGB image with a tRNS colour key gains an alpha channel; grey below
// 8 bits is scaled up to 8 bits. Samples keep their 8 or 16 bits.
#include <spng.h>

#include <fmt/format.h>

#include "core/image/codecs.h"

namespace kavo::image::detail {

namespace {

struct Ctx {
    spng_ctx* ctx = spng_ctx_new(0);
    ~Ctx() { spng_ctx_free(ctx); }
};

std::string png_error(int rc) { return fmt::format("PNG: {}", spng_strerror(rc)); }

// Ancillary chunks (text, profiles) are skipped by us anyway; these bounds
// keep a hostile file from making the decoder buffer gigabytes of them.
constexpr size_t kChunkLimit = 64u << 20;
constexpr size_t kCacheLimit = 128u << 20;

struct Plan {
    Header header;
    int fmt = SPNG_FMT_PNG;
    int flags = 0;
};

Result<Plan> open(Ctx& c, const Source& src) {
    if (!c.ctx) return err("PNG: out of memory");
    spng_set_chunk_limits(c.ctx, kChunkLimit, kCacheLimit);
    // Width and height are bounded by our own allowance, not the library's.
    spng_set_image_limits(c.ctx, 0x7fffffffu, 0x7fffffffu);
    int rc = src.file ? spng_set_png_file(c.ctx, src.file)
                      : spng_set_png_buffer(c.ctx, src.bytes.data(), src.bytes.size());
    if (rc) return err(png_error(rc));
    spng_ihdr ihdr{};
    if ((rc = spng_get_ihdr(c.ctx, &ihdr))) return err(png_error(rc));
    Plan plan;
    plan.header.width = ihdr.width;
    plan.header.height = ihdr.height;
    const bool wide = ihdr.bit_depth == 16;
    plan.header.depth = wide ? Depth::U16 : Depth::U8;
    spng_trns trns{};
    bool has_trns = false;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
        ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        rc = spng_get_trns(c.ctx, &trns);
        if (rc == 0)
            has_trns = true;
        else if (rc != SPNG_ECHUNKAVAIL)
            return err(png_error(rc));
    }
    if (has_trns) plan.flags = SPNG_DECODE_TRNS;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            plan.header.layout = has_trns ? Layout::GreyAlpha : Layout::Grey;
            if (wide)
                plan.fmt = has_trns ? SPNG_FMT_GA16 : SPNG_FMT_PNG;
            else
                plan.fmt = has_trns ? SPNG_FMT_GA8 : SPNG_FMT_G8;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            plan.header.layout = has_trns ? Layout::Rgba : Layout::Rgb;
            if (wide)
                plan.fmt = has_trns ? SPNG_FMT_RGBA16 : SPNG_FMT_PNG;
            else
                plan.fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            plan.header.layout = has_trns ? Layout::Rgba : Layout::Rgb;
            plan.header.depth = Depth::U8;
            plan.fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            plan.header.layout = Layout::GreyAlpha;
            plan.fmt = SPNG_FMT_PNG;  // already the layout we want, in host order
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            plan.header.layout = Layout::Rgba;
            plan.fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            break;
        default: return err("PNG: invalid colour type");
    }
    return plan;
}

}  // namespace

Result<Header> png_header(const Source& src) {
    Ctx c;
    auto plan = open(c, src);
    if (!plan) return err(plan.error());
    return plan->header;
}

Result<Image> png_decode(const Source& src, Want want) {
    Ctx c;
    auto plan = open(c, src);
    if (!plan) return err(plan.error());
    const Header& h = plan->header;
    const uint64_t bpp = static_cast<uint64_t>(channels(h.layout)) * bytes_per_sample(h.depth);
    if (auto st = check_decode_limit(h.width, h.height, bpp); !st) return err(st.error());

    Image img;
    img.width = h.width;
    img.height = h.height;
    img.layout = h.layout;
    img.depth = h.depth;
    img.decoded_layout = h.layout;
    int fmt = plan->fmt;
    // 8-bit sources can be decoded straight into the form the caller wants,
    // which spares a second full-size buffer. 16-bit sources are reduced by
    // our own rounding conversion afterwards.
    if (h.depth == Depth::U8 && want != Want::Native) {
        fmt = want == Want::Rgb8 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
        img.layout = want == Want::Rgb8 ? Layout::Rgb : Layout::Rgba;
    }
    size_t size = 0;
    int rc = spng_decoded_image_size(c.ctx, fmt, &size);
    if (rc) return err(png_error(rc));
    if (size != img.row_bytes() * img.height) return err("PNG: unexpected decoded size");
    img.pixels = Buffer(size);
    rc = spng_decode_image(c.ctx, img.pixels.data(), size, fmt, plan->flags);
    if (rc) return err(png_error(rc));
    return img;
}

}  // namespace kavo::image::detail
