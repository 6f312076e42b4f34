// Float to integer conversion of the kernels' single-precision results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sk {

// Float to int toward zero, limited to [lo, hi]; NaN gives 0 limited to the range.
inline int32_t ToInt(float v, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) {
    if (std::isnan(v)) return std::clamp(0, lo, hi);
    if (v <= static_cast<float>(lo)) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

}  // namespace sk
