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
// copy the plane. Rows are spread over all cores.
#include <cstddef>
#include <cstdint>

namespace kavo::image {

// Resamples `src` (sw × sh, rows of sw bytes) into `dst` (dw × dh), writing
// one byte per pixel with `dst_step` bytes between neighbours in a row and
// `dst_stride` bytes between rows, so the result can land straight in the
// alpha bytes of an RGBA picture.
void lanczos3_resample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
                       size_t dst_step, size_t dst_stride);

}  // namespace kavo::image
