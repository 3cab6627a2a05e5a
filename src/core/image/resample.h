#pragma once
// Lanczos3 resampling of one 8-bit plane (the alpha plane of a picture whose
// colour an engine enlarged).
//
// Kernel: L(x) = sinc(x)·sinc(x/3) for |x| < 3, else 0, sinc(t) = sin(πt)/(πt).
// Along each axis, output sample o maps to the source position
// c = (o + 0.5)·s/d − 0.5 (s, d: source and destination lengths); with
// f = max(1, s/d) the window is widened when the axis shrinks, and source
// sample i gets the weight L((i − c)/f) for i from floor(c + 0.5 − 3f) to
// ceil(c + 0.5 + 3f) − 1 clipped to the picture; the weights are divided by
// their sum. The vertical pass runs first (into double-precision
// intermediates), then the horizontal pass; results are clamped to 0..255
// and rounded to the nearest integer, halves away from zero. Equal sizes
// copy the plane.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavo::image {

// The resampling of one plane, output row by output row, so a caller that
// builds a picture in strips can fill each strip's rows on its own thread
// without any full-size intermediate. Every row comes out exactly as the
// whole-plane call below computes it.
class Lanczos3Rows {
public:
    // `src` (sw × sh, rows of sw bytes) must outlive the object.
    Lanczos3Rows(const uint8_t* src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh);

    // Writes output rows [y0, y1): one byte per pixel, `dst_step` bytes
    // between neighbours in a row and `dst_stride` bytes between rows, the
    // first row at `dst`. Safe to call from several threads at once.
    void rows(uint32_t y0, uint32_t y1, uint8_t* dst, size_t dst_step, size_t dst_stride) const;

private:
    const uint8_t* src_;
    uint32_t sw_, sh_, dw_, dh_;
    // The horizontal taps, shared by every row: for output column x, its
    // first source column, its count and where its weights start.
    std::vector<uint32_t> first_, count_;
    std::vector<size_t> offset_;
    std::vector<double> weights_;
};

// Resamples `src` (sw × sh, rows of sw bytes) into `dst` (dw × dh), writing
// one byte per pixel with `dst_step` bytes between neighbours in a row and
// `dst_stride` bytes between rows, so the result can land straight in the
// alpha bytes of an RGBA picture. Rows are spread over all cores.
void lanczos3_resample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       size_t dst_step, size_t dst_stride);

}  // namespace kavo::image
