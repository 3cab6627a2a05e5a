// One libFuzzer entry per format, chosen at compile time: the header read
// (what a probe does), a full decoding in the decoder's own layout and as
// 8-bit RGBA, as the save and alpha paths ask for, and the colour profile.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/image/bmp.h"
#include "core/image/clipboard_decode.h"
#include "core/image/icc.h"
#include "core/image/image.h"

using namespace kavo::image;

namespace {

void check(const Header& h, const Image& img) {
    // A decoding must agree with its header and fill exactly its buffer.
    if (img.width != h.width || img.height != h.height) std::abort();
    if (img.pixels.size() != img.row_bytes() * img.height) std::abort();
}

// The colour profile read from the same bytes: within the cap, and put
// back into the picture it came from, read again unchanged.
void profile(Codec codec, std::string_view bytes) {
    auto p = icc_profile_of(codec, bytes);
    if (!p) return;
    if (p->empty() || p->size() > kMaxIccBytes) std::abort();
    auto again = with_icc_profile(codec, bytes, *p);
    if (again && icc_profile_of(codec, *again) != p) std::abort();
}

void run(Codec codec, std::string_view bytes) {
    profile(codec, bytes);
    auto h = read_header_memory(codec, bytes);
    auto native = decode_memory(codec, bytes, Want::Native);
    if (native && !h) std::abort();
    if (native) check(*h, *native);
    auto rgba = decode_memory(codec, bytes, Want::Rgba8);
    if (rgba) {
        if (!h) std::abort();
        check(*h, *rgba);
        if (rgba->layout != Layout::Rgba) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#if defined(KAVO_FUZZ_TARGET_png)
    run(Codec::Png, bytes);
    (void)decode_clipboard_png(bytes);
#elif defined(KAVO_FUZZ_TARGET_jpeg)
    run(Codec::Jpeg, bytes);
#elif defined(KAVO_FUZZ_TARGET_webp)
    run(Codec::Webp, bytes);
#elif defined(KAVO_FUZZ_TARGET_bmp)
    run(Codec::Bmp, bytes);
    (void)decode_clipboard_bmp(bytes);
#elif defined(KAVO_FUZZ_TARGET_dib)
    auto h = dib_header(bytes);
    auto img = decode_clipboard_dib(bytes);
    if (img) {
        if (!h) std::abort();
        if (img->width != h->width || img->height != h->height) std::abort();
        if (img->rgba.size() != static_cast<size_t>(img->width) * img->height * 4) std::abort();
    }
#endif
    return 0;
}
