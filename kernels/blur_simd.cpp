// The vectorised vertical recursion of the mask blur, compiled once per target the library
// supports and dispatched at run time.
#include "kernels/blur_simd.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
// HWY_TARGET_INCLUDE names this file, so foreach_target.h includes it again once per enabled
// target. Everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once for
// each target, and the HWY_ONCE block is compiled only once.
#define HWY_TARGET_INCLUDE "kernels/blur_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace sk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// Each field holds one of k's four values in every lane. Columns builds one set, and every strip
// it runs shares that set.
struct Coefficients {
    V a1, a2, a3, g;
};

// One step in the scalar order: ((a1 y1 + a2 y2) + a3 y3) + g x, each product rounded.
HWY_INLINE V Step(const Coefficients& c, V y1, V y2, V y3, V x) {
    // Separate Mul and Add, never a fused multiply-add, in the same left-to-right order as
    // Column's scalar expression. This lets the vector columns and the scalar tail columns agree
    // bit for bit.
    V v = hn::Add(hn::Mul(c.a1, y1), hn::Mul(c.a2, y2));
    v = hn::Add(v, hn::Mul(c.a3, y3));
    return hn::Add(v, hn::Mul(c.g, x));
}

// G vectors of columns from column x, their states held in registers down the rows and back.
template <int G, class M>
HWY_INLINE void Strip(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x,
                      const Coefficients& c, double maxValue) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<M, D> dm;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    V y1[G], y2[G], y3[G];
    // The state starts from row 0, not from row `top`, just as Column does. Row 0 is zero whenever
    // `top` is above zero.
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[0] + x + g * lanes);
    // Only rows top..h-1 are overwritten, so the zero rows above `top` stay as they are.
    for (int32_t i = top; i < h; ++i) {
        double* row = work[i] + x;
        for (int g = 0; g < G; ++g) {
            const V v = Step(c, y1[g], y2[g], y3[g], hn::LoadU(d, row + g * lanes));
            hn::StoreU(v, d, row + g * lanes);
            y3[g] = y2[g];
            y2[g] = y1[g];
            y1[g] = v;
        }
    }
    // The backward pass restarts from the last row's forward result.
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[h - 1] + x + g * lanes);
    const V lo = hn::Zero(d), hi = hn::Set(d, maxValue);
    // This pass runs over every row down to 0, including those above `top`. It reads the work rows
    // and writes only the mask.
    for (int32_t i = h - 1; i >= 0; --i) {
        const double* row = work[i] + x;
        M* out = mask[i] + x;
        for (int g = 0; g < G; ++g) {
            const V v = Step(c, y1[g], y2[g], y3[g], hn::LoadU(d, row + g * lanes));
            const V clamped = hn::Min(hn::Max(v, lo), hi);
            // The clamp keeps the value inside the range of int32 and M. The double-to-int32
            // demotion truncates toward zero, like static_cast in Column.
            hn::StoreU(hn::DemoteTo(dm, hn::DemoteTo(di, clamped)), dm, out + g * lanes);
            y3[g] = y2[g];
            y2[g] = y1[g];
            y1[g] = v;
        }
    }
}

// One column in scalar arithmetic (the last columns that fill no vector).
template <class M>
void Column(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x,
            const double* k, double maxValue) {
    double y1 = work[0][x], y2 = y1, y3 = y1;
    for (int32_t i = top; i < h; ++i) {
        const double v = k[0] * y1 + k[1] * y2 + k[2] * y3 + k[3] * work[i][x];
        work[i][x] = v;
        y3 = y2;
        y2 = y1;
        y1 = v;
    }
    y1 = y2 = y3 = work[h - 1][x];
    for (int32_t i = h - 1; i >= 0; --i) {
        const double v = k[0] * y1 + k[1] * y2 + k[2] * y3 + k[3] * work[i][x];
        // The clamp comes first and the cast then truncates. For example, 12.9 stores 12 and -3.2
        // stores 0.
        mask[i][x] = static_cast<M>(std::clamp(v, 0.0, maxValue));
        y3 = y2;
        y2 = y1;
        y1 = v;
    }
}

template <class M>
void Columns(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x0, int32_t n,
             const double* k, double maxValue) {
    // The range [x0, x0+n) is covered by strips of four vectors, then single vectors, then scalar
    // columns. With 2 lanes and n = 11 that is one 8-column strip, one 2-column strip and one
    // scalar column.
    constexpr int kGroup = 4;
    const D d;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const Coefficients c{hn::Set(d, k[0]), hn::Set(d, k[1]), hn::Set(d, k[2]), hn::Set(d, k[3])};
    const int32_t end = x0 + n;
    int32_t x = x0;
    for (; x + kGroup * lanes <= end; x += kGroup * lanes)
        Strip<kGroup>(work, mask, h, top, x, c, maxValue);
    for (; x + lanes <= end; x += lanes) Strip<1>(work, mask, h, top, x, c, maxValue);
    for (; x < end; ++x) Column(work, mask, h, top, x, k, maxValue);
}

// The entry points are plain per mask type because HWY_EXPORT takes the name of a non-template
// function.
void ColumnsU8(double* const* work, uint8_t* const* mask, int32_t h, int32_t top, int32_t x0,
               int32_t n, const double* k, double maxValue) {
    Columns(work, mask, h, top, x0, n, k, maxValue);
}

void ColumnsU16(double* const* work, uint16_t* const* mask, int32_t h, int32_t top, int32_t x0,
                int32_t n, const double* k, double maxValue) {
    Columns(work, mask, h, top, x0, n, k, maxValue);
}

}  // namespace HWY_NAMESPACE
}  // namespace sk
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sk {

// HWY_EXPORT builds a table of each target's version, and HWY_DYNAMIC_DISPATCH picks an entry from
// it at the time of the call.
HWY_EXPORT(ColumnsU8);
HWY_EXPORT(ColumnsU16);

// The overload is chosen by mask element type: uint8_t goes to ColumnsU8 and uint16_t to
// ColumnsU16.
void VGaussianMaskColumns(double* const* work, uint8_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU8)(work, mask, h, top, x0, n, k, maxValue);
}

void VGaussianMaskColumns(double* const* work, uint16_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU16)(work, mask, h, top, x0, n, k, maxValue);
}

}  // namespace sk
#endif
