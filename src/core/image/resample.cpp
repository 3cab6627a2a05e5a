#include "core/image/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/image/parallel.h"

namespace kavo::image {

namespace {

double sinc(double t) {
    if (t == 0.0) return 1.0;
    const double a = t * std::numbers::pi;
    return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The taps of one axis: for every output sample, its first source index and
// normalised weights.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<size_t> offset;
    std::vector<double> weights;
};

Taps make_taps(uint32_t src_len, uint32_t dst_len) {
    Taps t;
    t.first.resize(dst_len);
    t.count.resize(dst_len);
    t.offset.resize(dst_len);
    const double ratio = static_cast<double>(src_len) / dst_len;
    const double scale = std::max(1.0, ratio);
    const double support = 3.0 * scale;
    for (uint32_t o = 0; o < dst_len; ++o) {
        const double centre = (o + 0.5) * ratio;
        int64_t left = static_cast<int64_t>(std::floor(centre - support));
        left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(src_len) - 1);
        int64_t right = static_cast<int64_t>(std::ceil(centre + support));
        right = std::clamp<int64_t>(right, left + 1, src_len);
        const double c = centre - 0.5;
        t.first[o] = static_cast<uint32_t>(left);
        t.count[o] = static_cast<uint32_t>(right - left);
        t.offset[o] = t.weights.size();
        double sum = 0.0;
        for (int64_t i = left; i < right; ++i) {
            const double w = lanczos3((static_cast<double>(i) - c) / scale);
            t.weights.push_back(w);
            sum += w;
        }
        for (size_t k = t.offset[o]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    return t;
}

inline uint8_t to_byte(double v) {
    v = std::clamp(v, 0.0, 255.0);
    return static_cast<uint8_t>(std::round(v));  // std::round: halves away from zero
}

}  // namespace

void lanczos3_resample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       size_t step, size_t stride) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    if (sw == dw && sh == dh) {
        for (uint32_t y = 0; y < dh; ++y) {
            const uint8_t* s = src + static_cast<size_t>(y) * sw;
            uint8_t* d = dst + y * stride;
            for (uint32_t x = 0; x < dw; ++x) d[x * step] = s[x];
        }
        return;
    }
    const Taps vt = make_taps(sh, dh);
    const Taps ht = make_taps(sw, dw);
    // Each output row needs only its own row of the vertical pass, so the
    // intermediate picture never exists as a whole: every band of rows
    // keeps one row of sw doubles.
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(64, dh / (worker_count() * 4) + 1));
    const size_t bands = (dh + band - 1) / band;
    parallel_for(bands, [&](size_t b) {
        std::vector<double> row(sw);
        const uint32_t y0 = static_cast<uint32_t>(b * band);
        const uint32_t y1 = std::min<uint32_t>(dh, y0 + band);
        for (uint32_t y = y0; y < y1; ++y) {
            const double* w = vt.weights.data() + vt.offset[y];
            const uint32_t first = vt.first[y], n = vt.count[y];
            std::fill(row.begin(), row.end(), 0.0);
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t* s = src + static_cast<size_t>(first + k) * sw;
                const double wk = w[k];
                for (uint32_t x = 0; x < sw; ++x) row[x] += s[x] * wk;
            }
            uint8_t* d = dst + y * stride;
            for (uint32_t x = 0; x < dw; ++x) {
                const double* hw = ht.weights.data() + ht.offset[x];
                const double* r = row.data() + ht.first[x];
                double acc = 0.0;
                for (uint32_t k = 0, m = ht.count[x]; k < m; ++k) acc += r[k] * hw[k];
                d[x * step] = to_byte(acc);
            }
        }
    });
}

}  // namespace kavo::image
