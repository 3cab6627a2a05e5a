// The Lanczos3 resampler against a deliberately plain reference: every
// output sample is computed from every source sample, with the kernel,
// window, normalisation, pass order and rounding written out directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/image/resample.h"
#include "image_helpers.h"

using namespace kavo::image;

namespace kavo::test {

// Reference Lanczos3: sinc(x)·sinc(x/3) inside |x| < 3, window stretched by
// the shrink factor, weights normalised, vertical pass first, then the
// horizontal pass, clamp, round half away from zero.
std::vector<uint8_t> reference_lanczos3(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    auto sinc = [](double t) { return t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
    auto kernel = [&](double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; };
    // weights[o][i] for one axis.
    auto axis = [&](int s, int d) {
        std::vector<std::vector<double>> w(d, std::vector<double>(s, 0.0));
        const double ratio = double(s) / d, scale = std::max(1.0, ratio);
        for (int o = 0; o < d; ++o) {
            const double centre = (o + 0.5) * ratio;
            // Samples whose pixel square reaches into the window.
            const int lo = std::max(0, std::min(s - 1, int(std::floor(centre - 3.0 * scale))));
            const int hi = std::min(s, std::max(lo + 1, int(std::ceil(centre + 3.0 * scale))));
            double sum = 0;
            for (int i = lo; i < hi; ++i) sum += w[o][i] = kernel((i - (centre - 0.5)) / scale);
            for (int i = lo; i < hi; ++i) w[o][i] /= sum;
        }
        return w;
    };
    const auto wy = axis(sh, dh), wx = axis(sw, dw);
    std::vector<double> mid(size_t(sw) * dh, 0.0);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < sw; ++x) {
            double acc = 0;
            for (int i = 0; i < sh; ++i)
                if (wy[y][i] != 0.0) acc += src[size_t(i) * sw + x] * wy[y][i];
            mid[size_t(y) * sw + x] = acc;
        }
    std::vector<uint8_t> out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            double acc = 0;
            for (int i = 0; i < sw; ++i)
                if (wx[x][i] != 0.0) acc += mid[size_t(y) * sw + i] * wx[x][i];
            out[size_t(y) * dw + x] = static_cast<uint8_t>(std::round(std::clamp(acc, 0.0, 255.0)));
        }
    return out;
}

}  // namespace kavo::test

TEST(Lanczos3, MatchesTheReferenceExactly) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {
        {16, 12, 32, 24},   // 2x
        {16, 12, 64, 48},   // 4x
        {7, 5, 17, 11},     // uneven enlargement
        {40, 30, 13, 7},    // shrinking widens the window
        {30, 9, 10, 27},    // shrink one axis, enlarge the other
        {1, 1, 5, 4},       // a single pixel
        {3, 1, 3, 8},       // one axis unchanged
        {200, 150, 600, 450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const std::string p = kavo::test::img::pattern(c.sw, c.sh, 2, c.sw * 31 + c.dh);
        std::vector<uint8_t> src(size_t(c.sw) * c.sh);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(p[2 * i + (i % 3 == 0)]);
        std::vector<uint8_t> got(size_t(c.dw) * c.dh);
        lanczos3_resample(src.data(), c.sw, c.sh, got.data(), c.dw, c.dh, 1, c.dw);
        EXPECT_EQ(got, kavo::test::reference_lanczos3(src, c.sw, c.sh, c.dw, c.dh));
    }
}

TEST(Lanczos3, HardEdgeRingsAndIsClamped) {
    // 0 | 255 edge enlarged 4x: the overshoot is clamped, values stay 0..255
    // and both sides keep their extremes.
    std::vector<uint8_t> src(8 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) src[y * 8 + x] = x < 4 ? 0 : 255;
    std::vector<uint8_t> out(32 * 8);
    lanczos3_resample(src.data(), 8, 2, out.data(), 32, 8, 1, 32);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[31], 255);
    EXPECT_EQ(out, kavo::test::reference_lanczos3(src, 8, 2, 32, 8));
}

TEST(Lanczos3, WritesIntoTheAlphaBytesOnlyAndCopiesEqualSizes) {
    const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60};
    std::vector<uint8_t> rgba(3 * 2 * 4, 0xAA);
    lanczos3_resample(src.data(), 3, 2, rgba.data() + 3, 3, 2, 4, 12);
    for (size_t i = 0; i < rgba.size(); ++i) EXPECT_EQ(rgba[i], i % 4 == 3 ? src[i / 4] : 0xAA) << i;

    std::vector<uint8_t> big(6 * 4 * 4, 0xAA);
    lanczos3_resample(src.data(), 3, 2, big.data() + 3, 6, 4, 4, 24);
    const auto ref = kavo::test::reference_lanczos3(src, 3, 2, 6, 4);
    for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], i % 4 == 3 ? ref[i / 4] : 0xAA) << i;
}

// A strip asks for its own band of rows, written from the band's first row
// on: any split of the rows gives the reference, the equal-size copy too.
TEST(Lanczos3, AnyBandOfRowsMatchesTheReference) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{16, 12, 64, 48}, {40, 30, 13, 7}, {9, 7, 9, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const std::string p = kavo::test::img::pattern(c.sw, c.sh, 2, c.sw + c.dh);
        std::vector<uint8_t> src(size_t(c.sw) * c.sh);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(p[2 * i + 1] ^ p[2 * i]);
        const auto ref = kavo::test::reference_lanczos3(src, c.sw, c.sh, c.dw, c.dh);
        const Lanczos3Rows rows(src.data(), c.sw, c.sh, c.dw, c.dh);
        std::vector<uint8_t> got;
        for (int y0 = 0, n = 1; y0 < c.dh; y0 += n, n = n * 2 + 1) {
            const int y1 = std::min(c.dh, y0 + n);
            std::vector<uint8_t> band(size_t(y1 - y0) * c.dw * 2, 0xAA);
            rows.rows(y0, y1, band.data() + 1, 2, size_t(c.dw) * 2);
            for (size_t i = 0; i < band.size(); i += 2) {
                EXPECT_EQ(band[i], 0xAA);
                got.push_back(band[i + 1]);
            }
        }
        EXPECT_EQ(got, ref);
    }
}
