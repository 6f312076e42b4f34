// Separable blurs: the recursive (third-order IIR) Gaussian, forward then backward along each
// line, over 8-bit and 16-bit masks (double precision) and over the luma of RGB images (single
// precision); and running box blurs (motion blurs) of 16-bit values and 24-bit pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/blur_simd.h"
#include "kernels/kernel_blocks.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {

GaussianCoefficients MakeGaussianCoefficients(double radius) {
    const double sigma = radius * 0.25;
    double q;
    if (sigma < 0.5) {
        q = 0.11477050185203552;
    } else if (sigma < 2.5) {
        q = 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma);
    } else {
        q = 0.98711 * sigma - 0.9633;
    }
    const double q2 = q * q, q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    GaussianCoefficients c;
    c.a1 = b1 / b0;
    c.a2 = b2 / b0;
    c.a3 = b3 / b0;
    c.g = 1 - (b1 + b2 + b3) / b0;
    return c;
}

namespace {

bool ReadCoefficients(const KernelArgs& args, size_t i, GaussianCoefficients* c) {
    const uint8_t* data = ArgData(args, i);
    if (!data || ArgSize(args, i) < static_cast<int64_t>(sizeof(GaussianCoefficients))) {
        return false;
    }
    std::memcpy(c, data, sizeof *c);
    return true;
}

template <class T>
struct Coeffs {
    T a1, a2, a3, g;
};

template <class T>
Coeffs<T> As(const GaussianCoefficients& c) {
    return {static_cast<T>(c.a1), static_cast<T>(c.a2), static_cast<T>(c.a3), static_cast<T>(c.g)};
}

// Forward then backward recursion over a line held in `line` (input in, result out).
template <class T>
void RecursiveLine(T* line, int32_t n, const Coeffs<T>& k) {
    if (n <= 0) return;
    T y1 = line[0], y2 = line[0], y3 = line[0];
    for (int32_t i = 0; i < n; ++i) {
        const T y = k.a1 * y1 + k.a2 * y2 + k.a3 * y3 + k.g * line[i];
        line[i] = y;
        y3 = y2;
        y2 = y1;
        y1 = y;
    }
    T z1 = line[n - 1], z2 = z1, z3 = z1;
    for (int32_t i = n - 1; i >= 0; --i) {
        const T z = k.a1 * z1 + k.a2 * z2 + k.a3 * z3 + k.g * line[i];
        line[i] = z;
        z3 = z2;
        z2 = z1;
        z1 = z;
    }
}

// Forward then backward recursion over `lanes` lines side by side (each line's arithmetic is
// RecursiveLine's; independent lines keep the processor's pipelines busy where one line's
// recursion would wait on its previous value). Each line starts its forward pass at first[l]:
// the values before it are zeros and stay zeros.
template <int Lanes>
void RecursiveLines(double* const* lines, const int32_t* first, int32_t n,
                    const Coeffs<double>& k) {
    double y1[Lanes], y2[Lanes], y3[Lanes];
    int32_t start = n;
    for (int l = 0; l < Lanes; ++l) {
        y1[l] = y2[l] = y3[l] = lines[l][0];
        start = std::min(start, first[l]);
    }
    auto step = [&](int32_t i) {
        for (int l = 0; l < Lanes; ++l) {
            const double v = k.a1 * y1[l] + k.a2 * y2[l] + k.a3 * y3[l] + k.g * lines[l][i];
            lines[l][i] = v;
            y3[l] = y2[l];
            y2[l] = y1[l];
            y1[l] = v;
        }
    };
    for (int32_t i = start; i < n; ++i) step(i);
    for (int l = 0; l < Lanes; ++l) y1[l] = y2[l] = y3[l] = lines[l][n - 1];
    for (int32_t i = n - 1; i >= 0; --i) step(i);
}

// Horizontal mask pass over the rows first..end-1 into the double rows. A row of zeros gives
// zeros (the recursion of zeros from a zero start is +0.0 throughout) and skips the recursion;
// the others run four at a time, each starting at its first non-zero value.
template <class M>
void HGaussianMaskRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate,
                       size_t count) {
    if (args.size() != count) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    GaussianCoefficients c;
    if (w <= 0 || h <= 0 || !ReadCoefficients(args, 2, &c)) return;
    const Coeffs<double> k = As<double>(c);
    constexpr int kLanes = 4;
    double* lines[kLanes];
    int32_t starts[kLanes];
    int lanes = 0;
    for (int32_t row = std::max(first, 0); row < end && row < h && !gate(row); ++row) {
        const M* src = ArgRowOf<M>(args, 0, row, w);
        double* out = ArgRowOf<double>(args, 1, row, w);
        if (!src || !out) continue;
        int32_t nz = 0;
        while (nz < w && src[nz] == 0) ++nz;
        for (int32_t i = 0; i < w; ++i) out[i] = static_cast<double>(src[i]);
        if (nz == w) continue;
        lines[lanes] = out;
        starts[lanes] = nz;
        if (++lanes == kLanes) {
            RecursiveLines<kLanes>(lines, starts, w, k);
            lanes = 0;
        }
    }
    for (int l = 0; l < lanes; ++l) RecursiveLines<1>(&lines[l], &starts[l], w, k);
}

constexpr int32_t kColumnBlock = 64;

// The vertical recursion of up to kColumnBlock columns from column x0: forward in place in the
// double rows, backward into the mask rows. Leading rows of zeros stay zeros in the forward pass
// (from a zero start) and are skipped.
template <class M>
void VGaussianMaskBlock(double* const* work, M* const* mask, int32_t h, int32_t x0, int32_t n,
                        const Coeffs<double>& k, double maxValue) {
    int32_t top = 0;
    auto zeroRow = [&](int32_t i) {
        for (int32_t j = 0; j < n; ++j)
            if (work[i][x0 + j] != 0.0) return false;
        return true;
    };
    while (top < h && zeroRow(top)) ++top;
    const double kv[4] = {k.a1, k.a2, k.a3, k.g};
    VGaussianMaskColumns(work, mask, h, top, x0, n, kv, maxValue);
}

// Vertical mask pass over the columns first..end-1: forward in place in the double buffer,
// backward into the mask, clamped to the mask's range. The columns' recursions are independent
// and run side by side, row by row, with each column's arithmetic unchanged.
template <class M>
void VGaussianMaskRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate,
                       size_t count, double maxValue) {
    if (args.size() != count) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    GaussianCoefficients c;
    if (w <= 0 || h <= 0 || !ReadCoefficients(args, 2, &c)) return;
    // The columns this chunk runs: up to the first one the cancel poll stops at.
    int32_t stop = std::max(first, 0);
    while (stop < end && stop < w && !gate(stop)) ++stop;
    const int32_t x0 = std::max(first, 0), n = stop - x0;
    if (n <= 0) return;
    std::vector<double*> work(h);
    std::vector<M*> mask(h);
    for (int32_t i = 0; i < h; ++i) {
        work[i] = ArgRowOf<double>(args, 0, i, w);
        mask[i] = ArgRowOf<M>(args, 1, i, w);
        if (!work[i] || !mask[i]) return;
    }
    const Coeffs<double> k = As<double>(c);
    for (int32_t b0 = 0; b0 < n; b0 += kColumnBlock)
        VGaussianMaskBlock(work.data(), mask.data(), h, x0 + b0, std::min(kColumnBlock, n - b0), k,
                           maxValue);
}

// Luma of 8-bit or 16-bit RGB as the YCC conversions give it, taken as 16 bits.
template <class T>
void LumaRow(const ChannelRow<T>& c, int32_t w, float* out) {
    const int32_t s = c.step;
    for (int32_t i = 0; i < w; ++i) {
        const int32_t r = c.r[i * s], g = c.g[i * s], b = c.b[i * s];
        const int32_t y = sizeof(T) == 1 ? RgbToYcc24(r, g, b).y : RgbToYcc48(r, g, b).y;
        out[i] = static_cast<float>(static_cast<uint16_t>(y));
    }
}

template <class T>
void HGaussianPixelY(const KernelArgs& args, int32_t row) {
    if (args.size() != 5) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    GaussianCoefficients c;
    if (row < 0 || row >= h || w <= 0 || !ReadCoefficients(args, 2, &c)) return;
    const ChannelRow<T> src = ArgChannels<T>(args, 0, row);
    float* out = ArgRowOf<float>(args, 1, row, w);
    if (!src || !out) return;
    LumaRow(src, w, out);
    RecursiveLine(out, w, As<float>(c));
}

// Column range of a block of the vertical luma passes, or false when it holds no column.
bool BlockColumns(const KernelArgs& args, int32_t block, int32_t* x0, int32_t* x1) {
    const int32_t w = ArgInt(args, 3), bw = ArgInt(args, 5);
    if (block < 0 || bw <= 0 || w <= 0) return false;
    const int64_t start = static_cast<int64_t>(block) * bw;
    if (start >= w) return false;
    *x0 = static_cast<int32_t>(start);
    *x1 = static_cast<int32_t>(std::min<int64_t>(start + bw, w));
    return true;
}

// One vertical luma pass over a block of columns: the recursion runs in place through the float
// rows of argument 1, top down, or bottom up (Up) also clamping each value into the 16-bit rows
// of argument 0.
template <bool Up>
void VGaussianPixelYPass(const KernelArgs& args, int32_t block) {
    if (args.size() != 6) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    GaussianCoefficients c;
    int32_t x0, x1;
    if (h <= 0 || !BlockColumns(args, block, &x0, &x1) || !ReadCoefficients(args, 2, &c)) return;
    const Coeffs<float> k = As<float>(c);
    float* p[4] = {};
    for (int32_t n = 0; n < h; ++n) {
        const int32_t i = Up ? h - 1 - n : n;
        p[0] = ArgRowOf<float>(args, 1, i, w);
        uint16_t* out = Up ? ArgRowOf<uint16_t>(args, 0, i, w) : nullptr;
        if (!p[0] || (Up && !out)) return;
        if (n == 0) p[1] = p[2] = p[3] = p[0];
        for (int32_t x = x0; x < x1; ++x) {
            const float z = k.a1 * p[1][x] + k.a2 * p[2][x] + k.a3 * p[3][x] + k.g * p[0][x];
            p[0][x] = z;
            if constexpr (Up) out[x] = static_cast<uint16_t>(std::clamp(z, 0.0f, 65535.0f));
        }
        p[3] = p[2];
        p[2] = p[1];
        p[1] = p[0];
    }
}

// Running mean of a line with window k and half width h; a window of 0 copies the line.
template <class Get, class Put>
void RunningBox(int32_t n, int32_t window, Get get, Put put) {
    if (n <= 0) return;
    int32_t wp = (window % 2 != 0) ? window : window + 1;
    if (wp == 1) wp = 3;
    const int32_t k = wp % n;
    if (k <= 0) {
        for (int32_t j = 0; j < n; ++j) put(j, get(j));
        return;
    }
    const int32_t h = k / 2;
    int64_t total = 0;
    for (int32_t j = 0; j < k; ++j) total += get(j);
    int64_t v = total / k;
    for (int32_t j = 0; j < n; ++j) {
        if (j > h && j + h < n) {
            total += get(j + h) - get(j - h - 1);
            v = total / k;
        }
        put(j, static_cast<int32_t>(v));
    }
}

// Running box blur of one row (argument 0 into argument 1) of C interleaved channels of T, each
// channel on its own.
template <class T, int C>
void MotionBlurRow(const KernelArgs& args, int32_t row) {
    if (args.size() != 5) return;
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3);
    if (row < 0 || row >= h || w <= 0) return;
    const T* src = ArgRowOf<T>(args, 0, row, C * static_cast<int64_t>(w));
    T* dst = ArgRowOf<T>(args, 1, row, C * static_cast<int64_t>(w));
    if (!src || !dst) return;
    for (int ch = 0; ch < C; ++ch) {
        RunningBox(
            w, ArgInt(args, 4), [&](int32_t j) { return static_cast<int32_t>(src[C * j + ch]); },
            [&](int32_t j, int32_t v) { dst[C * j + ch] = static_cast<T>(v); });
    }
}

// The same down one column.
template <class T, int C>
void MotionBlurColumn(const KernelArgs& args, int32_t column) {
    if (args.size() != 5) return;
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3);
    if (column < 0 || column >= w || h <= 0) return;
    std::vector<const T*> src(h);
    std::vector<T*> dst(h);
    for (int32_t i = 0; i < h; ++i) {
        src[i] = ArgRowOf<T>(args, 0, i, C * static_cast<int64_t>(w));
        dst[i] = ArgRowOf<T>(args, 1, i, C * static_cast<int64_t>(w));
        if (!src[i] || !dst[i]) return;
    }
    for (int ch = 0; ch < C; ++ch) {
        const int32_t at = C * column + ch;
        RunningBox(
            h, ArgInt(args, 4), [&](int32_t j) { return static_cast<int32_t>(src[j][at]); },
            [&](int32_t j, int32_t v) { dst[j][at] = static_cast<T>(v); });
    }
}

}  // namespace

void HGaussianMask8Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    HGaussianMaskRows<uint8_t>(args, first, end, gate, 6);
}

void HGaussianMask16Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    HGaussianMaskRows<uint16_t>(args, first, end, gate, 5);
}

void VGaussianMask8Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    VGaussianMaskRows<uint8_t>(args, first, end, gate, 6, 255.0);
}

void VGaussianMask16Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    VGaussianMaskRows<uint16_t>(args, first, end, gate, 5, 65535.0);
}

void VGaussianMask8(const KernelArgs& args, int32_t column) {
    VGaussianMask8Rows(args, column, column + 1, {});
}

void VGaussianMask16(const KernelArgs& args, int32_t column) {
    VGaussianMask16Rows(args, column, column + 1, {});
}

void HGaussianPixelY24(const KernelArgs& args, int32_t row) {
    HGaussianPixelY<uint8_t>(args, row);
}

void HGaussianPixelY48(const KernelArgs& args, int32_t row) {
    HGaussianPixelY<uint16_t>(args, row);
}

void VGaussianPixelYDown(const KernelArgs& args, int32_t block) {
    VGaussianPixelYPass<false>(args, block);
}

void VGaussianPixelYUp(const KernelArgs& args, int32_t block) {
    VGaussianPixelYPass<true>(args, block);
}

void HMotionBlur(const KernelArgs& args, int32_t row) {
    MotionBlurRow<uint16_t, 1>(args, row);
}

void VMotionBlur(const KernelArgs& args, int32_t column) {
    MotionBlurColumn<uint16_t, 1>(args, column);
}

void MotionBlurPixel24H(const KernelArgs& args, int32_t row) {
    MotionBlurRow<uint8_t, 3>(args, row);
}

void MotionBlurPixel24V(const KernelArgs& args, int32_t column) {
    MotionBlurColumn<uint8_t, 3>(args, column);
}

}  // namespace sk
