// Plain byte-block layouts that launchers fill and kernels read: the colour-tone mask tables and
// the tone filter's table pointers. Both are trivially copyable (no virtual tables).
#pragma once

#include <cstdint>
#include <type_traits>

namespace sk {

// One mask colour: its centre and latitude, then its membership tables by 16-bit value >> 8.
struct MaskColorTables {
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t tone = 0;
    int32_t latitude = 0;
    int32_t hueTable[256] = {};
    int32_t saturationTable[256] = {};
    int32_t toneTable[256] = {};
    int32_t expanded[768] = {};  // expanded hue [0..255], saturation [256..511], tone [512..767]
};

constexpr int32_t kMaskColorCount = 5;

// The mask block of the skin-mask kernel: five mask colours and the count in use.
struct ColorToneMaskBlock {
    MaskColorTables colours[kMaskColorCount];
    int32_t count = 0;
};
static_assert(std::is_trivially_copyable_v<ColorToneMaskBlock>);

// The tone-filter block of the enhancement kernels: four tables of 65536 int32 (hue shift and
// saturation by hue, an unused one, lightness offset by lightness), then tint and warmth. The
// tables stay owned by the filter and must outlive the launch.
struct ToneFilterBlock {
    const int32_t* table1 = nullptr;
    const int32_t* table2 = nullptr;
    const int32_t* table3 = nullptr;
    const int32_t* table4 = nullptr;
    int32_t tint = 0;
    int32_t warmth = 0;
};
static_assert(std::is_trivially_copyable_v<ToneFilterBlock>);

constexpr int32_t kToneTableEntries = 65536;

// The coefficient block of the recursive Gaussian: feedback weights a1..a3 and gain g.
struct GaussianCoefficients {
    double a1 = 0;
    double a2 = 0;
    double a3 = 0;
    double g = 1;
};
static_assert(sizeof(GaussianCoefficients) == 32);

GaussianCoefficients MakeGaussianCoefficients(double radius);

}  // namespace sk
