// The vectorised row kernels: the vertical recursion of the mask blur and the colours back from
// hue, saturation and lightness, compiled once per target the library supports and dispatched
// at run time.
#include <algorithm>

#include "kernels/blur_simd.h"
#include "kernels/hsl_simd.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/simd_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace sk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

struct Coefficients {
    V a1, a2, a3, g;
};

// One step in the scalar order: ((a1 y1 + a2 y2) + a3 y3) + g x, each product rounded.
HWY_INLINE V Step(const Coefficients& c, V y1, V y2, V y3, V x) {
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
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[0] + x + g * lanes);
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
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[h - 1] + x + g * lanes);
    const V lo = hn::Zero(d), hi = hn::Set(d, maxValue);
    for (int32_t i = h - 1; i >= 0; --i) {
        const double* row = work[i] + x;
        M* out = mask[i] + x;
        for (int g = 0; g < G; ++g) {
            const V v = Step(c, y1[g], y2[g], y3[g], hn::LoadU(d, row + g * lanes));
            const V clamped = hn::Min(hn::Max(v, lo), hi);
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
        mask[i][x] = static_cast<M>(std::clamp(v, 0.0, maxValue));
        y3 = y2;
        y2 = y1;
        y1 = v;
    }
}

template <class M>
void Columns(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x0, int32_t n,
             const double* k, double maxValue) {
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

void ColumnsU8(double* const* work, uint8_t* const* mask, int32_t h, int32_t top, int32_t x0,
               int32_t n, const double* k, double maxValue) {
    Columns(work, mask, h, top, x0, n, k, maxValue);
}

void ColumnsU16(double* const* work, uint16_t* const* mask, int32_t h, int32_t top, int32_t x0,
                int32_t n, const double* k, double maxValue) {
    Columns(work, mask, h, top, x0, n, k, maxValue);
}


// --- colours back from hue, saturation and lightness ---------------------------------------


// One channel: t brought into 0..1, then the ramps p + (q - p) 6 t and p + (q - p) 6 (2/3 - t)
// on either side of the plateau q, each product rounded as the scalar code rounds it.
HWY_INLINE V HueChannel(V p, V q, V t) {
    const D d;
    const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
    t = hn::IfThenElse(hn::Lt(t, zero), hn::Add(t, one), t);
    t = hn::IfThenElse(hn::Gt(t, one), hn::Sub(t, one), t);
    const V slope = hn::Mul(hn::Sub(q, p), hn::Set(d, 6.0));
    const V rising = hn::Add(p, hn::Mul(slope, t));
    const V falling = hn::Add(p, hn::Mul(slope, hn::Sub(hn::Set(d, 2.0 / 3.0), t)));
    V v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 2.0 / 3.0)), falling, p);
    v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 2.0)), q, v);
    return hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 6.0)), rising, v);
}

// The channel of a fraction in 0..65535, truncated.
HWY_INLINE void StoreFull(V v, int32_t* out) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    hn::StoreU(hn::DemoteTo(di, hn::Mul(v, hn::Set(d, 65535.0))), di, out);
}

double HueChannelScalar(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2.0) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * 6 * (2.0 / 3.0 - t);
    return p;
}

void HslRowToRgbImpl(const int32_t* HWY_RESTRICT hi, const int32_t* HWY_RESTRICT si,
                     const int32_t* HWY_RESTRICT li, int32_t n, int32_t* HWY_RESTRICT r,
                     int32_t* HWY_RESTRICT g, int32_t* HWY_RESTRICT b) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const V scale = hn::Set(d, 65535.0), one = hn::Set(d, 1.0), half = hn::Set(d, 0.5);
    const V third = hn::Set(d, 1.0 / 3.0), zero = hn::Zero(d);
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const V h = hn::Div(hn::PromoteTo(d, hn::LoadU(di, hi + x)), scale);
        const V s = hn::Div(hn::PromoteTo(d, hn::LoadU(di, si + x)), scale);
        const V l = hn::Div(hn::PromoteTo(d, hn::LoadU(di, li + x)), scale);
        const V q = hn::IfThenElse(hn::Lt(l, half), hn::Mul(l, hn::Add(one, s)),
                                   hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
        const V p = hn::Sub(hn::Mul(hn::Set(d, 2.0), l), q);
        const auto grey = hn::Eq(s, zero);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, hn::Add(h, third))), r + x);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, h)), g + x);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, hn::Sub(h, third))), b + x);
    }
    for (; x < n; ++x) {
        const double h = hi[x] / 65535.0, s = si[x] / 65535.0, l = li[x] / 65535.0;
        double c[3] = {l, l, l};
        if (s != 0) {
            const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
            const double p = 2 * l - q;
            c[0] = HueChannelScalar(p, q, h + 1.0 / 3.0);
            c[1] = HueChannelScalar(p, q, h);
            c[2] = HueChannelScalar(p, q, h - 1.0 / 3.0);
        }
        r[x] = static_cast<int32_t>(c[0] * 65535);
        g[x] = static_cast<int32_t>(c[1] * 65535);
        b[x] = static_cast<int32_t>(c[2] * 65535);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace sk
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sk {

HWY_EXPORT(ColumnsU8);
HWY_EXPORT(ColumnsU16);

void VGaussianMaskColumns(double* const* work, uint8_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU8)(work, mask, h, top, x0, n, k, maxValue);
}

void VGaussianMaskColumns(double* const* work, uint16_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU16)(work, mask, h, top, x0, n, k, maxValue);
}

HWY_EXPORT(HslRowToRgbImpl);

void HslRowToRgb(const int32_t* h, const int32_t* s, const int32_t* l, int32_t n, int32_t* r,
                 int32_t* g, int32_t* b) {
    HWY_DYNAMIC_DISPATCH(HslRowToRgbImpl)(h, s, l, n, r, g, b);
}

}  // namespace sk
#endif
