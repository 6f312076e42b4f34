// YCC16, the engine's internal pixel: four 16-bit words |Y|, sign of Y with alpha >> 1, Cr, Cb;
// and the fixed-point conversions between it and 8-bit or 16-bit RGB.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sk {

// One decoded YCC16 pixel: signed luma, the two colour differences and 16-bit alpha.
struct Ycc {
    int32_t y = 0;
    int32_t cr = 0;
    int32_t cb = 0;
    int32_t alpha = 0;
};

struct Rgb {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
};

inline int32_t YccLuma(const uint16_t* p) {
    return (p[1] & 0x8000) ? -static_cast<int32_t>(p[0]) : static_cast<int32_t>(p[0]);
}

inline int32_t YccAlpha(const uint16_t* p) {
    return (p[1] << 1) & 0xFFFF;
}

inline Ycc ReadYcc(const uint16_t* p) {
    return {YccLuma(p), static_cast<int16_t>(p[2]), static_cast<int16_t>(p[3]), YccAlpha(p)};
}

// Writes a pixel from signed luma, the raw alpha bits (alpha16 >> 1, 15 bits) and the colour
// differences; every value is stored as its low 16 bits.
inline void WriteYccBits(uint16_t* p, int32_t y, int32_t alphaBits, int32_t cr, int32_t cb) {
    const uint32_t mag =
        y < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(y)) : static_cast<uint32_t>(y);
    p[0] = static_cast<uint16_t>(mag);
    p[1] = static_cast<uint16_t>((alphaBits & 0x7FFF) | (y < 0 ? 0x8000 : 0));
    p[2] = static_cast<uint16_t>(cr);
    p[3] = static_cast<uint16_t>(cb);
}

inline void WriteYcc(uint16_t* p, int32_t y, int32_t alpha16, int32_t cr, int32_t cb) {
    WriteYccBits(p, y, alpha16 >> 1, cr, cb);
}

// 8-bit channels; the 8-bit luma weight of green is 3230 x 256 (white gives 43844).
inline Ycc RgbToYcc24(int32_t r, int32_t g, int32_t b) {
    Ycc c;
    c.y = (421120 * r + 826880 * g + 160512 * b) >> 13;
    c.cr = (719360 * r - 602880 * g - 116224 * b) >> 13;
    c.cb = (719360 * b - 476672 * g - 242432 * r) >> 13;
    return c;
}

// Alpha bits of a YCC16 pixel for an 8-bit alpha (or an 8-bit average of alphas).
inline int32_t AlphaBits8(int32_t a8) {
    const int32_t a16 = a8 * 257;
    return a16 >= 65535 ? 0x7FFF : (a16 >> 1) & 0x7FFF;
}

inline Ycc RgbToYcc48(int32_t r, int32_t g, int32_t b) {
    Ycc c;
    c.y = (1645 * r + 3226 * g + 627 * b) >> 13;
    c.cr = (2810 * r - 2355 * g - 454 * b) >> 13;
    c.cb = (2810 * b - 1862 * g - 947 * r) >> 13;
    return c;
}

inline int32_t AlphaBits16(int32_t a16) {
    return (a16 >> 1) & 0x7FFF;
}

// Descale of the YCC -> RGB sums: the quotient S >> 10, raised by 2 when bit 10 of S is set.
inline int32_t DescaleYcc(int32_t s) {
    return (s >> 10) + ((s >> 9) & 2);
}

struct RgbSums {
    int32_t r, g, b;
};

// The unscaled sums of the inverse conversion (never beyond 32 bits for 16-bit words).
inline RgbSums YccSums(int32_t y, int32_t cr, int32_t cb) {
    const int32_t yw = 1526 * y;
    return {yw + 2092 * cr, yw - 1066 * cr - 516 * cb, yw + 2644 * cb};
}

inline Rgb YccToRgb48(int32_t y, int32_t cr, int32_t cb) {
    const RgbSums s = YccSums(y, cr, cb);
    return {std::clamp(DescaleYcc(s.r), 0, 65535), std::clamp(DescaleYcc(s.g), 0, 65535),
            std::clamp(DescaleYcc(s.b), 0, 65535)};
}

inline Rgb YccToRgb24(int32_t y, int32_t cr, int32_t cb) {
    const Rgb c = YccToRgb48(y, cr, cb);
    return {c.r >> 8, c.g >> 8, c.b >> 8};
}

// The 8-bit output of the level-0 kernels: descaled sum >> 1 clamped to 15 bits, then rounded.
inline int32_t Descale15To8(int32_t s) {
    const int32_t v = std::clamp(DescaleYcc(s) >> 1, 0, 32767);
    return std::min((v + 64) >> 7, 255);
}

// Rounded single-precision average of a sum of nine samples, truncating toward zero.
inline int32_t Average9(int32_t sum) {
    return static_cast<int32_t>(static_cast<float>(sum) / 9.0f + 0.5f);
}

// Range value of a pixel for the bilateral grid: red-weighted brightness, 0..4095.
inline int32_t RangeValue(const Rgb& c) {
    const uint32_t r12 = static_cast<uint32_t>(c.r) >> 4;
    const uint32_t g12 = static_cast<uint32_t>(c.g) >> 4;
    const uint32_t b12 = static_cast<uint32_t>(c.b) >> 4;
    return static_cast<int32_t>((((2 * r12 + g12 + b12) >> 2) + r12) >> 1);
}

}  // namespace sk
