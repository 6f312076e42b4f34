// The vectorised row kernels: the vertical recursion of the mask blur, the colours back from
// hue, saturation and lightness and the averages of the 2x down-scale, compiled once per target
// the library supports and dispatched at run time.
#include <algorithm>

#include "kernels/blur_simd.h"
#include "kernels/hsl_simd.h"
#include "kernels/resample_simd.h"
#include "kernels/ycc16.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes this file once per enabled target, so everything between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per instruction set, while the
// HWY_ONCE block at the end is compiled a single time.
#define HWY_TARGET_INCLUDE "kernels/simd_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Applies the current target's attributes to the code that follows, up to HWY_AFTER_NAMESPACE.
HWY_BEFORE_NAMESPACE();
namespace sk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// The four recursion weights broadcast to every lane: a1..a3 multiply the three previous outputs
// (newest first) and g multiplies the current input. Columns fills them from k[0]..k[3] in that
// order.
struct Coefficients {
    V a1, a2, a3, g;
};

// One step in the scalar order: ((a1 y1 + a2 y2) + a3 y3) + g x, each product rounded.
HWY_INLINE V Step(const Coefficients& c, V y1, V y2, V y3, V x) {
    // The products are added left to right and not fused, matching the evaluation order of k[0]*y1
    // + k[1]*y2 + k[2]*y3 + k[3]*x in Column. The vector and scalar columns therefore produce the
    // same doubles.
    V v = hn::Add(hn::Mul(c.a1, y1), hn::Mul(c.a2, y2));
    v = hn::Add(v, hn::Mul(c.a3, y3));
    return hn::Add(v, hn::Mul(c.g, x));
}

// G vectors of columns from column x, their states held in registers down the rows and back.
template <int G, class M>
HWY_INLINE void Strip(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x,
                      const Coefficients& c, double maxValue) {
    // Each lane is one column, so G vectors of `lanes` doubles cover G*lanes adjacent columns
    // starting at x. For example, G = 4 with 4 lanes covers 16 columns.
    const D d;
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<M, D> dm;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    V y1[G], y2[G], y3[G];
    // The three states are seeded from row 0 whatever `top` is, so the forward pass starts as if
    // the rows before it repeated row 0.
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[0] + x + g * lanes);
    // The forward pass overwrites work rows top..h-1 in place. Rows above top keep their values,
    // but the backward pass still reads them.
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
    // The backward pass is seeded from the last forward output. It reads work without writing it,
    // and writes every mask row from h-1 down to 0.
    for (int g = 0; g < G; ++g) y1[g] = y2[g] = y3[g] = hn::LoadU(d, work[h - 1] + x + g * lanes);
    const V lo = hn::Zero(d), hi = hn::Set(d, maxValue);
    for (int32_t i = h - 1; i >= 0; --i) {
        const double* row = work[i] + x;
        M* out = mask[i] + x;
        for (int g = 0; g < G; ++g) {
            const V v = Step(c, y1[g], y2[g], y3[g], hn::LoadU(d, row + g * lanes));
            // The value is clamped before narrowing, so the double-to-int32 conversion, which
            // truncates toward zero, and the int32-to-M conversion both get values that fit in M.
            const V clamped = hn::Min(hn::Max(v, lo), hi);
            hn::StoreU(hn::DemoteTo(dm, hn::DemoteTo(di, clamped)), dm, out + g * lanes);
            y3[g] = y2[g];
            y2[g] = y1[g];
            // The state carries the unclamped value. Only the stored mask is clamped, as in
            // Column.
            y1[g] = v;
        }
    }
}

// One column in scalar arithmetic (the last columns that fill no vector).
template <class M>
void Column(double* const* work, M* const* mask, int32_t h, int32_t top, int32_t x, const double* k,
            double maxValue) {
    // One column at a time, with the same seeding, pass order and clamping as Strip. Columns uses
    // it for the columns left over after the vector strips.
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
        // std::clamp followed by static_cast truncates toward zero, which matches the vector
        // DemoteTo path.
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
    // Wider strips keep more independent recursions in flight down each row.
    for (; x + kGroup * lanes <= end; x += kGroup * lanes)
        Strip<kGroup>(work, mask, h, top, x, c, maxValue);
    for (; x + lanes <= end; x += lanes) Strip<1>(work, mask, h, top, x, c, maxValue);
    for (; x < end; ++x) Column(work, mask, h, top, x, k, maxValue);
}

// A plain, non-template function per mask type, because HWY_EXPORT needs a single function name to
// build its per-target table.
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
    // h is in 0..1, so h ± 1/3 lies in -1/3..4/3. A single wrap in each direction brings t into
    // 0..1.
    t = hn::IfThenElse(hn::Lt(t, zero), hn::Add(t, one), t);
    t = hn::IfThenElse(hn::Gt(t, one), hn::Sub(t, one), t);
    const V slope = hn::Mul(hn::Sub(q, p), hn::Set(d, 6.0));
    const V rising = hn::Add(p, hn::Mul(slope, t));
    const V falling = hn::Add(p, hn::Mul(slope, hn::Sub(hn::Set(d, 2.0 / 3.0), t)));
    // Both ramps are computed in every lane and then selected from the widest threshold down. The
    // last select (t < 1/6) wins, which reproduces HueChannelScalar's if-chain. For example, t =
    // 0.4 fails t < 1/6 and passes t < 1/2, so it gives q.
    V v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 2.0 / 3.0)), falling, p);
    v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 2.0)), q, v);
    return hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 6.0)), rising, v);
}

// The channel of a fraction in 0..65535, truncated.
HWY_INLINE void StoreFull(V v, int32_t* out) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    // DemoteTo truncates toward zero, matching the static_cast in HslRowToRgbImpl's scalar tail.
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
        // Inputs in 0..65535 become fractions in 0..1 before the conversion.
        const V h = hn::Div(hn::PromoteTo(d, hn::LoadU(di, hi + x)), scale);
        const V s = hn::Div(hn::PromoteTo(d, hn::LoadU(di, si + x)), scale);
        const V l = hn::Div(hn::PromoteTo(d, hn::LoadU(di, li + x)), scale);
        // The lightness halves use different formulas for q. p is then its mirror about l.
        const V q = hn::IfThenElse(hn::Lt(l, half), hn::Mul(l, hn::Add(one, s)),
                                   hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
        const V p = hn::Sub(hn::Mul(hn::Set(d, 2.0), l), q);
        // Zero saturation gives grey: all three channels take l and the hue ramps are discarded.
        const auto grey = hn::Eq(s, zero);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, hn::Add(h, third))), r + x);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, h)), g + x);
        StoreFull(hn::IfThenElse(grey, l, HueChannel(p, q, hn::Sub(h, third))), b + x);
    }
    // The columns that do not fill a whole vector, using the scalar formulas.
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

// --- hue, saturation and lightness of colours ----------------------------------------------

// Integer quotients in double precision: the numerators stay below 2^31 and the divisors
// below 2^16, so a quotient is never rounded across an integer and truncation gives the
// integer division's result.
void RgbRowToHslImpl(const int32_t* HWY_RESTRICT ri, const int32_t* HWY_RESTRICT gi,
                     const int32_t* HWY_RESTRICT bi, int32_t n, int32_t* HWY_RESTRICT ho,
                     int32_t* HWY_RESTRICT so, int32_t* HWY_RESTRICT lo) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    auto k = [&](double v) { return hn::Set(d, v); };
    const V zero = hn::Zero(d), one = k(1.0), top = k(65535.0);
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const V r = hn::PromoteTo(d, hn::LoadU(di, ri + x));
        const V g = hn::PromoteTo(d, hn::LoadU(di, gi + x));
        const V b = hn::PromoteTo(d, hn::LoadU(di, bi + x));
        const V mx = hn::Max(hn::Max(r, g), b), mn = hn::Min(hn::Min(r, g), b);
        // Floor of the half-sum equals the integer halving (mx + mn) / 2 for the non-negative
        // channel values this row works on.
        const V l = hn::Floor(hn::Mul(hn::Add(mx, mn), k(0.5)));
        const V diff = hn::Sub(mx, mn);
        const auto grey = hn::Eq(diff, zero);
        // Grey lanes would divide by zero in the hue quotient. They divide by one instead, and
        // their hue is overwritten with zero afterwards.
        const V safeDiff = hn::IfThenElse(grey, one, diff);
        const auto upper = hn::Ge(l, k(32768.0));
        // Below the midpoint the saturation divides by l, at or above it by 65535 - l.
        V den = hn::IfThenElse(upper, hn::Sub(top, l), l);
        // Grey lanes and lanes with l == 0 take denominator 1 and saturation 0, so no lane divides
        // by zero.
        const auto noSat = hn::Or(grey, hn::Eq(l, zero));
        den = hn::IfThenElse(noSat, one, den);
        // For example, r = 65535, g = b = 0 gives l = 32767 and den = 32767, so the quotient
        // truncates to 65537. The Min with 65535 on the store brings it back to 65535.
        V sat = hn::Trunc(hn::Div(hn::Mul(diff, k(32768.0)), den));
        sat = hn::IfThenElse(noSat, zero, sat);
        // Red is tested first and green second, so on a tie for the maximum, red beats green and
        // green beats blue.
        const auto isR = hn::Eq(mx, r), isG = hn::Eq(mx, g);
        V num =
            hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g)));
        // When red is the maximum and g < b, the numerator g - b is negative. The added 65535
        // lifts that hue back into range.
        V offset = hn::IfThenElse(isR, hn::IfThenElse(hn::Lt(g, b), top, zero),
                                  hn::IfThenElse(isG, k(21845.0), k(43690.0)));
        V hue = hn::Add(hn::Trunc(hn::Div(hn::Mul(num, k(10922.0)), safeDiff)), offset);
        hue = hn::IfThenElse(grey, zero, hue);
        hn::StoreU(hn::DemoteTo(di, hn::Min(hue, top)), di, ho + x);
        hn::StoreU(hn::DemoteTo(di, hn::Min(sat, top)), di, so + x);
        hn::StoreU(hn::DemoteTo(di, l), di, lo + x);
    }
    // The columns that do not fill a vector go through RgbToHsl.
    for (; x < n; ++x) {
        const Hsl c = RgbToHsl(ri[x], gi[x], bi[x]);
        ho[x] = c.h;
        so[x] = c.s;
        lo[x] = c.l;
    }
}

// --- 8-bit luma round trip ------------------------------------------------------------------

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;

// RgbToYcc24 of 8-bit channels.
HWY_INLINE void Ycc24(VI R, VI G, VI B, VI* y, VI* cr, VI* cb) {
    const DI d;
    // The products stay far inside int32 for channels in 0..255. For example, the luma sum is at
    // most 255 * 1408512 = 359170560. ShiftRight on signed lanes is arithmetic, so negative chroma
    // rounds toward minus infinity.
    auto k = [&](int32_t v) { return hn::Set(d, v); };
    *y = hn::ShiftRight<13>(
        hn::Add(hn::Add(hn::Mul(k(421120), R), hn::Mul(k(826880), G)), hn::Mul(k(160512), B)));
    *cr = hn::ShiftRight<13>(
        hn::Sub(hn::Sub(hn::Mul(k(719360), R), hn::Mul(k(602880), G)), hn::Mul(k(116224), B)));
    *cb = hn::ShiftRight<13>(
        hn::Sub(hn::Sub(hn::Mul(k(719360), B), hn::Mul(k(476672), G)), hn::Mul(k(242432), R)));
}

// A channel of the inverse conversion: the sum descaled, clamped to 16 bits, its top 8 bits.
HWY_INLINE VI Channel8(VI sum) {
    const DI d;
    const VI descaled =
        hn::Add(hn::ShiftRight<10>(sum), hn::And(hn::ShiftRight<9>(sum), hn::Set(d, 2)));
    // The clamp to 0..65535 keeps the final shift in 0..255. A descaled 70000 gives 255, and any
    // negative value gives 0.
    return hn::ShiftRight<8>(hn::Min(hn::Max(descaled, hn::Zero(d)), hn::Set(d, 65535)));
}

// (fresh w + old (4095 - w) + 2047) >> 12.
HWY_INLINE VI Mix(VI fresh, VI old, VI w) {
    const DI d;
    const VI sum = hn::Add(hn::Mul(fresh, w), hn::Mul(old, hn::Sub(hn::Set(d, 4095), w)));
    // The weight ranges from old to fresh. With fresh = 200 and old = 100, w = 4095 gives 821047
    // >> 12 = 200, and w = 0 gives 411547 >> 12 = 100.
    return hn::ShiftRight<12>(hn::Add(sum, hn::Set(d, 2047)));
}

// soft and weight are optional. A null soft keeps the converted luma, and a null weight returns
// the reconverted channels without mixing the originals back in.
void LumaRoundTrip24Impl(const int32_t* HWY_RESTRICT r, const int32_t* HWY_RESTRICT g,
                         const int32_t* HWY_RESTRICT b, const int32_t* HWY_RESTRICT soft,
                         const int32_t* HWY_RESTRICT weight, int32_t n, int32_t* HWY_RESTRICT outR,
                         int32_t* HWY_RESTRICT outG, int32_t* HWY_RESTRICT outB) {
    const DI d;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    auto k = [&](int32_t v) { return hn::Set(d, v); };
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const VI R = hn::LoadU(d, r + x), G = hn::LoadU(d, g + x), B = hn::LoadU(d, b + x);
        VI y, cr, cb;
        Ycc24(R, G, B, &y, &cr, &cb);
        if (soft) {
            const VI mixed = hn::Add(hn::Mul(y, k(128)), hn::Mul(hn::LoadU(d, soft + x), k(127)));
            // The soft luma is blended into the converted luma, and the result is clamped at zero
            // below but not above. The final Min clamps each channel to 255.
            y = hn::Max(hn::ShiftRight<8>(mixed), hn::Zero(d));
        }
        const VI yw = hn::Mul(k(1526), y);
        VI v[3] = {Channel8(hn::Add(yw, hn::Mul(k(2092), cr))),
                   Channel8(hn::Sub(hn::Sub(yw, hn::Mul(k(1066), cr)), hn::Mul(k(516), cb))),
                   Channel8(hn::Add(yw, hn::Mul(k(2644), cb)))};
        if (weight) {
            const VI w = hn::LoadU(d, weight + x);
            v[0] = Mix(v[0], R, w);
            v[1] = Mix(v[1], G, w);
            v[2] = Mix(v[2], B, w);
        }
        hn::StoreU(hn::Min(v[0], k(255)), d, outR + x);
        hn::StoreU(hn::Min(v[1], k(255)), d, outG + x);
        hn::StoreU(hn::Min(v[2], k(255)), d, outB + x);
    }
    // The columns that do not fill a vector, using the scalar RgbToYcc24 / YccToRgb24 pair and the
    // same soft, weight and 255 rules.
    for (; x < n; ++x) {
        const Ycc c = RgbToYcc24(r[x], g[x], b[x]);
        int32_t luma = c.y;
        if (soft) luma = std::max((luma * 128 + soft[x] * 127) >> 8, 0);
        const Rgb fresh = YccToRgb24(luma, c.cr, c.cb);
        int32_t v[3] = {fresh.r, fresh.g, fresh.b};
        const int32_t old[3] = {r[x], g[x], b[x]};
        for (int i = 0; i < 3; ++i) {
            if (weight) v[i] = (v[i] * weight[x] + old[i] * (4095 - weight[x]) + 2047) >> 12;
            v[i] = std::min(v[i], 255);
        }
        outR[x] = v[0];
        outG[x] = v[1];
        outB[x] = v[2];
    }
}

// --- averages of the 2x down-scale ----------------------------------------------------------

// The single-precision quotient is the IEEE one on every target, as is the conversion of the
// sum, so the truncated result equals the scalar Average9.
void Average9RowImpl(const int32_t* HWY_RESTRICT a, const int32_t* HWY_RESTRICT b,
                     const int32_t* HWY_RESTRICT c, int32_t n, int32_t* HWY_RESTRICT out) {
    const DI di;
    const hn::Rebind<float, DI> df;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
    const auto nine = hn::Set(df, 9.0f), half = hn::Set(df, 0.5f);
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        const VI sum =
            hn::Add(hn::Add(hn::LoadU(di, a + x), hn::LoadU(di, b + x)), hn::LoadU(di, c + x));
        // Adding one half and then converting, which truncates toward zero, rounds non-negative
        // sums half up. Sum 13 gives 1.94 → 1 and 14 gives 2.06 → 2. A negative sum such as -13
        // gives -0.94 → 0.
        const auto mean = hn::Add(hn::Div(hn::ConvertTo(df, sum), nine), half);
        hn::StoreU(hn::ConvertTo(di, mean), di, out + x);
    }
    // The columns that do not fill a vector.
    for (; x < n; ++x) out[x] = Average9(a[x] + b[x] + c[x]);
}

// Integer arithmetic throughout: the products stay far below 2^31 for 8-bit averages, the
// shifts are arithmetic and every word keeps its low 16 bits, as in the scalar code.
void Ycc24RowImpl(const int32_t* HWY_RESTRICT avg, int32_t n, uint16_t* HWY_RESTRICT dst) {
    const DI d;
    const hn::Rebind<uint16_t, DI> du;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    auto k = [&](int32_t v) { return hn::Set(d, v); };
    const VI low = k(0xFFFF), bits = k(0x7FFF);
    int32_t x = 0;
    for (; x + lanes <= n; x += lanes) {
        VI R, G, B, A;
        // The averages are stored r, g, b, alpha per pixel. LoadInterleaved4 splits `lanes` pixels
        // into one vector per channel.
        hn::LoadInterleaved4(d, avg + 4 * x, R, G, B, A);
        VI y, cr, cb;
        Ycc24(R, G, B, &y, &cr, &cb);
        // Multiplying by 257 spreads 0..255 over 0..65535. At or above 65535 the alpha takes all
        // 15 bits, otherwise half of a16. For example, A = 255 gives 0x7FFF and A = 128 gives
        // 32896 >> 1 = 16448.
        const VI a16 = hn::Mul(A, k(257));
        const VI alpha =
            hn::IfThenElse(hn::Gt(a16, k(65534)), bits, hn::And(hn::ShiftRight<1>(a16), bits));
        // A negative luma is stored as its magnitude in the first word, with 0x8000 set in the
        // alpha word. Chroma keeps its two's-complement low 16 bits.
        const VI sign = hn::IfThenElseZero(hn::Lt(y, hn::Zero(d)), k(0x8000));
        // Each pixel's four words are written as y, alpha with the sign bit, cr, cb.
        hn::StoreInterleaved4(hn::DemoteTo(du, hn::And(hn::Abs(y), low)),
                              hn::DemoteTo(du, hn::Or(alpha, sign)),
                              hn::DemoteTo(du, hn::And(cr, low)),
                              hn::DemoteTo(du, hn::And(cb, low)), du, dst + 4 * x);
    }
    // The columns that do not fill a vector, through RgbToYcc24, AlphaBits8 and WriteYccBits.
    for (; x < n; ++x) {
        const int32_t* v = avg + 4 * x;
        const Ycc c = RgbToYcc24(v[0], v[1], v[2]);
        WriteYccBits(dst + 4 * x, c.y, AlphaBits8(v[3]), c.cr, c.cb);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace sk
// Ends the per-target region that HWY_BEFORE_NAMESPACE opened.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sk {

// HWY_EXPORT builds a table of the per-target compilations. HWY_DYNAMIC_DISPATCH then calls the
// best entry the running processor supports.
HWY_EXPORT(ColumnsU8);
HWY_EXPORT(ColumnsU16);

// Overloads on the mask element type, so callers reach the 8-bit or 16-bit instantiation through
// one name.
void VGaussianMaskColumns(double* const* work, uint8_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU8)(work, mask, h, top, x0, n, k, maxValue);
}

void VGaussianMaskColumns(double* const* work, uint16_t* const* mask, int32_t h, int32_t top,
                          int32_t x0, int32_t n, const double* k, double maxValue) {
    HWY_DYNAMIC_DISPATCH(ColumnsU16)(work, mask, h, top, x0, n, k, maxValue);
}

// Exported for HslRowToRgb below, which forwards its arguments unchanged.
HWY_EXPORT(HslRowToRgbImpl);

void HslRowToRgb(const int32_t* h, const int32_t* s, const int32_t* l, int32_t n, int32_t* r,
                 int32_t* g, int32_t* b) {
    HWY_DYNAMIC_DISPATCH(HslRowToRgbImpl)(h, s, l, n, r, g, b);
}

// Exported for RgbRowToHsl below. Note that the argument order differs from HslRowToRgb: the
// colours come first and the hue, saturation and lightness outputs last.
HWY_EXPORT(RgbRowToHslImpl);

void RgbRowToHsl(const int32_t* r, const int32_t* g, const int32_t* b, int32_t n, int32_t* h,
                 int32_t* s, int32_t* l) {
    HWY_DYNAMIC_DISPATCH(RgbRowToHslImpl)(r, g, b, n, h, s, l);
}

// Exported for LumaRoundTrip24, which passes the optional soft and weight pointers through as
// given.
HWY_EXPORT(LumaRoundTrip24Impl);

void LumaRoundTrip24(const int32_t* r, const int32_t* g, const int32_t* b, const int32_t* soft,
                     const int32_t* weight, int32_t n, int32_t* outR, int32_t* outG,
                     int32_t* outB) {
    HWY_DYNAMIC_DISPATCH(LumaRoundTrip24Impl)(r, g, b, soft, weight, n, outR, outG, outB);
}

// The per-target versions of the two down-scale helpers declared in resample_simd.h.
HWY_EXPORT(Average9RowImpl);
HWY_EXPORT(Ycc24RowImpl);

// Called by the down-scale's second stage to write a whole row of 8-bit averages at once.
void Ycc24Row(const int32_t* avg, int32_t n, uint16_t* dst) {
    HWY_DYNAMIC_DISPATCH(Ycc24RowImpl)(avg, n, dst);
}

// The rows a, b and c may be the same pointer. The edge rows of the down-scale pass one row twice.
void Average9Row(const int32_t* a, const int32_t* b, const int32_t* c, int32_t n, int32_t* out) {
    HWY_DYNAMIC_DISPATCH(Average9RowImpl)(a, b, c, n, out);
}

}  // namespace sk
#endif
