// The vertical recursion of the mask blur over many columns side by side, vectorised for the
// processor the program runs on (chosen at run time). Each column's arithmetic is the scalar
// order without fused multiply-add, so every target gives the same bytes.
#pragma once

#include <cstdint>

namespace sk {

// For the columns x0..x0+n-1 of the rows work[0..h-1]: the forward recursion
// v = a1 y1 + a2 y2 + a3 y3 + g x (k holds a1, a2, a3, g) from the rows' first value, in place
// in the work rows from row `top` (the rows above it are zeros and stay zeros), then the backward
// recursion from the last row into the mask rows, clamped to [0, maxValue] and truncated.
void VGaussianMaskColumns(double* const* work, uint8_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue);
void VGaussianMaskColumns(double* const* work, uint16_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue);

}  // namespace sk
