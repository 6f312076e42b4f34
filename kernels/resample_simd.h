// Row arithmetic of the resampling kernels, vectorised for the processor the program runs on
// (chosen at run time) with the scalar arithmetic's rounding, so every target gives the same
// values.
#pragma once

#include <cstdint>

namespace sk {

// For i < n: Average9(a[i] + b[i] + c[i]), the rounded single-precision average of nine samples.
void Average9Row(const int32_t* a, const int32_t* b, const int32_t* c, int32_t n, int32_t* out);

}  // namespace sk
