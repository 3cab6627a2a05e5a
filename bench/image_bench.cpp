// The image work of one engine run, as the benchmark script times it:
//   kavo-image-bench inputs DIR          writes src.png (1024², RGBA), result.png
//                                        (4096², RGB, as an engine leaves it) and
//                                        big.png (4096², RGBA) into DIR
//   kavo-image-bench roundtrip SRC RESULT FINAL
//                                        prepare_alpha (decode SRC, write the RGB
//                                        copy), the engine's output appearing as
//                                        RESULT, then restore_alpha (decode it,
//                                        resample the alpha, write FINAL)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "engine/alpha.h"

using namespace kavo;
namespace fs = std::filesystem;

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "kavo-image-bench: %s\n", what.c_str());
    return 1;
}

// Photograph-like content: smooth shading, a few hard shapes and fine noise,
// with an alpha plane of soft and hard edges.
std::string make_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::string px(static_cast<size_t>(w) * h * 4, '\0');
    uint32_t r = seed;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            const double u = double(x) / w, v = double(y) / h;
            const double noise = ((r >> 24) & 7) - 3.5;
            const bool disc = (u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5) < 0.05;
            uint8_t* p = reinterpret_cast<uint8_t*>(px.data()) + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = static_cast<uint8_t>(std::clamp(120 + 100 * std::sin(6 * u) + noise, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(disc ? 220.0 : 90 + 80 * v + noise, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(60 + 150 * u * v + noise, 0.0, 255.0));
            const double d = std::hypot(u - 0.5, v - 0.5);
            p[3] = static_cast<uint8_t>(d > 0.45 ? 0 : d > 0.35 ? std::clamp((0.45 - d) * 2550, 0.0, 255.0) : 255);
            if (x % 256 < 16) p[3] = 0;  // hard stripes
        }
    return px;
}

int write(const std::string& path, const std::string& px, uint32_t w, uint32_t h, int ch) {
    auto png = image::encode_png(reinterpret_cast<const uint8_t*>(px.data()), w, h, ch, image::PngPreset::Default);
    if (!png) return fail(png.error());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(png->data(), 1, png->size(), f) != png->size() || std::fclose(f) != 0)
        return fail("cannot write " + path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "inputs") == 0) {
        const std::string dir = argv[2];
        const std::string src = make_rgba(1024, 1024, 1);
        if (int rc = write(dir + "/src.png", src, 1024, 1024, 4)) return rc;
        // The engine's result: the source's colour enlarged 4x (bilinear, so
        // it is smooth like a real upscale), RGB only.
        const uint32_t W = 4096;
        std::string big(static_cast<size_t>(W) * W * 4, '\0');
        const auto* s = reinterpret_cast<const uint8_t*>(src.data());
        for (uint32_t y = 0; y < W; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const double fx = std::clamp((x + 0.5) / 4 - 0.5, 0.0, 1022.999), fy = std::clamp((y + 0.5) / 4 - 0.5, 0.0, 1022.999);
                const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
                const double ax = fx - x0, ay = fy - y0;
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](uint32_t xx, uint32_t yy) { return double(s[(static_cast<size_t>(yy) * 1024 + xx) * 4 + c]); };
                    const double v = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                                     (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
                    big[(static_cast<size_t>(y) * W + x) * 4 + c] = static_cast<char>(std::lround(v));
                }
            }
        if (int rc = write(dir + "/big.png", big, W, W, 4)) return rc;
        std::string rgb(static_cast<size_t>(W) * W * 3, '\0');
        for (size_t i = 0, n = static_cast<size_t>(W) * W; i < n; ++i) std::memcpy(&rgb[i * 3], &big[i * 4], 3);
        return write(dir + "/result.png", rgb, W, W, 3);
    }
    if (argc == 5 && std::strcmp(argv[1], "roundtrip") == 0) {
        const fs::path src = argv[2], result = argv[3], final_out = argv[4];
        auto job = engine::prepare_alpha(src, final_out);
        if (!job) return fail(job.error());
        // The engine: its output appears at rgbOut (a link, so no time is
        // spent copying a file the real engine would have written).
        std::error_code ec;
        fs::remove(job->rgbOut, ec);
        fs::create_hard_link(result, job->rgbOut, ec);
        if (ec) return fail("cannot link the engine result: " + ec.message());
        if (auto st = engine::restore_alpha(*job, src); !st) return fail(st.error());
        return 0;
    }
    std::fprintf(stderr, "usage: kavo-image-bench inputs DIR | roundtrip SRC RESULT FINAL\n");
    return 2;
}
