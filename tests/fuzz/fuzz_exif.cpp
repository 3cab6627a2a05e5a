// The EXIF reader takes the first segments of every JPEG the user opens:
// any bytes give one of the eight values (Upright when they make no sense),
// and turning a picture by it keeps every pixel.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/image/orientation.h"

using namespace kavo::image;

namespace {

void check(Orientation o) {
    const auto v = static_cast<unsigned>(o);
    if (v < 1 || v > 8) std::abort();
    Image img;
    img.width = 3;
    img.height = 2;
    img.layout = img.decoded_layout = Layout::Rgb;
    img.pixels = Buffer(18);
    for (size_t i = 0; i < 18; ++i) img.pixels.data()[i] = static_cast<uint8_t>(i);
    const Image up = to_upright(img, o);
    if (up.width * up.height != 6 || up.pixels.size() != 18) std::abort();
    unsigned sum = 0;
    for (size_t i = 0; i < 18; ++i) sum += up.pixels.data()[i];
    if (sum != 17 * 18 / 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(jpeg_orientation(bytes));
    if (auto o = exif_orientation(bytes)) check(*o);
    return 0;
}
