/*
 * Fills one face's tone table with a scaled tanh curve, or with the identity when the fill
 * intensity is zero.
 */
#include "engine/face_tone_tables.h"

#include <cmath>

#include "kernels/face_map.h"

namespace sk {

void FillFaceToneTable(int32_t* table, int32_t a, float w) {
    if (a == 0) {
        for (int32_t i = kToneTableFirst; i <= kToneTableLast; ++i) table[i - kToneTableFirst] = i;
        return;
    }
    // The slope k blends w and 1 by a/128, and the -2 makes v equal 43983·tanh(k·i/43983).
    const float s = (float(a) * w + float(128 - a)) * (1.0f / 128.0f) * -2.0f;
    for (int32_t i = kToneTableFirst; i <= kToneTableLast; ++i) {
        const double v = (2.0 / (std::exp(i / 43983.0 * double(s)) + 1.0) - 1.0) * 43983.0;
        table[i - kToneTableFirst] = std::isfinite(v) ? int32_t(v) : 0;
    }
}

}  // namespace sk
