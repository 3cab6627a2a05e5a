/*
 * Resamples one 8-bit plane with the Lanczos3 kernel. The constructor computes the horizontal taps
 * for every output column once. rows() computes each output row's vertical taps, sums the weighted
 * source rows into one row of doubles, then applies the shared horizontal taps to each column.
 * lanczos3_resample splits the output into bands of rows and runs rows() on each band in parallel,
 * all through one shared object.
 */
#include "core/image/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/image/parallel.h"

namespace kavo::image {

namespace {

// At t = 0 the formula would be 0/0; its limit is 1.
double sinc(double t) {
    if (t == 0.0) return 1.0;
    const double a = t * std::numbers::pi;
    return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The normalised taps of output sample `o` on an axis of `src_len` source
// and `dst_len` output samples, appended to `weights`; the first source
// index and the count are returned.
std::pair<uint32_t, uint32_t> taps_for(uint32_t o, uint32_t src_len, uint32_t dst_len, std::vector<double>& weights) {
    const double ratio = static_cast<double>(src_len) / dst_len;
    // Example: 100 source and 50 output samples give ratio 2, scale 2 and support 6; for o = 0 the
    // centre is 1.0, left is floor(-5), clamped to 0, and right is ceil(7) = 7, so source samples
    // 0 to 6 get the weights L((i - 0.5)/2).
    const double scale = std::max(1.0, ratio);
    const double support = 3.0 * scale;
    const double centre = (o + 0.5) * ratio;
    int64_t left = static_cast<int64_t>(std::floor(centre - support));
    left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(src_len) - 1);
    int64_t right = static_cast<int64_t>(std::ceil(centre + support));
    // Clamping right to at least left + 1 keeps one tap for every output sample, even at the
    // picture's edge.
    right = std::clamp<int64_t>(right, left + 1, src_len);
    const double c = centre - 0.5;
    const size_t at = weights.size();
    double sum = 0.0;
    for (int64_t i = left; i < right; ++i) {
        const double w = lanczos3((static_cast<double>(i) - c) / scale);
        weights.push_back(w);
        sum += w;
    }
    // Dividing by the sum makes the taps add up to 1, so a flat plane stays flat.
    for (size_t k = at; k < weights.size(); ++k) weights[k] /= sum;
    return {static_cast<uint32_t>(left), static_cast<uint32_t>(right - left)};
}

inline uint8_t to_byte(double v) {
    v = std::clamp(v, 0.0, 255.0);
    return static_cast<uint8_t>(std::round(v));  // std::round: halves away from zero
}

}  // namespace

Lanczos3Rows::Lanczos3Rows(const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh)
    : src_(src), sw_(sw), sh_(sh), dw_(dw), dh_(dh) {
    // Empty or equal sizes build no table; rows() then returns at once or copies.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || (sw == dw && sh == dh)) return;
    first_.resize(dw);
    count_.resize(dw);
    offset_.resize(dw);
    for (uint32_t x = 0; x < dw; ++x) {
        offset_[x] = weights_.size();
        std::tie(first_[x], count_[x]) = taps_for(x, sw, dw, weights_);
    }
}

void Lanczos3Rows::rows(uint32_t y0, uint32_t y1, uint8_t* dst, size_t step, size_t stride) const {
    if (sw_ == 0 || sh_ == 0 || dw_ == 0 || dh_ == 0) return;
    y1 = std::min(y1, dh_);
    if (sw_ == dw_ && sh_ == dh_) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* s = src_ + static_cast<size_t>(y) * sw_;
            uint8_t* d = dst + (y - y0) * stride;
            for (uint32_t x = 0; x < dw_; ++x) d[x * step] = s[x];
        }
        return;
    }
    // One row of the vertical pass at a time: the intermediate picture
    // never exists as a whole. The vertical taps are made per row, so a
    // tall result costs no table.
    std::vector<double> row(sw_);
    std::vector<double> vw;
    for (uint32_t y = y0; y < y1; ++y) {
        vw.clear();
        const auto [first, n] = taps_for(y, sh_, dh_, vw);
        std::fill(row.begin(), row.end(), 0.0);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* s = src_ + static_cast<size_t>(first + k) * sw_;
            const double wk = vw[k];
            for (uint32_t x = 0; x < sw_; ++x) row[x] += s[x] * wk;
        }
        uint8_t* d = dst + (y - y0) * stride;
        for (uint32_t x = 0; x < dw_; ++x) {
            const double* hw = weights_.data() + offset_[x];
            const double* r = row.data() + first_[x];
            double acc = 0.0;
            for (uint32_t k = 0, m = count_[x]; k < m; ++k) acc += r[k] * hw[k];
            d[x * step] = to_byte(acc);
        }
    }
}

void lanczos3_resample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       size_t step, size_t stride) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    const Lanczos3Rows resampler(src, sw, sh, dw, dh);
    // Example: dh 1000 with 8 workers gives 1000/32 + 1 = 32 rows per band and 32 bands; a band
    // never exceeds 64 rows.
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(64, dh / (worker_count() * 4) + 1));
    const size_t bands = (dh + band - 1) / band;
    parallel_for(bands, [&](size_t b) {
        const uint32_t y0 = static_cast<uint32_t>(b * band);
        const uint32_t y1 = std::min<uint32_t>(dh, y0 + band);
        // Bands cover disjoint output rows and rows() only reads the shared object, so no two
        // threads write the same byte.
        resampler.rows(y0, y1, dst + y0 * stride, step, stride);
    });
}

}  // namespace kavo::image
