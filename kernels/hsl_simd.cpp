// The vectorised inverse of the fixed-point hue/saturation/lightness, compiled once per target
// the library supports and dispatched at run time.
#include "kernels/hsl_simd.h"

#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again once per target, and each pass compiles the
// HWY_NAMESPACE block below for that target.
#define HWY_TARGET_INCLUDE "kernels/hsl_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace sk {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;


// One channel: t brought into 0..1, then the ramps p + (q - p) 6 t and p + (q - p) 6 (2/3 - t)
// on either side of the plateau q, each product rounded as the scalar code rounds it.
HWY_INLINE V HueChannel(V p, V q, V t) {
    const D d;
    const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
    // Only one wrap is made each way, which brings t into 0..1 for any t in -1..2; callers pass h
    // and h plus or minus 1/3 with h in 0..1.
    t = hn::IfThenElse(hn::Lt(t, zero), hn::Add(t, one), t);
    t = hn::IfThenElse(hn::Gt(t, one), hn::Sub(t, one), t);
    // (q - p) * 6 is formed first and then multiplied by t, the scalar left-to-right order, so
    // vector and scalar lanes round alike.
    const V slope = hn::Mul(hn::Sub(q, p), hn::Set(d, 6.0));
    const V rising = hn::Add(p, hn::Mul(slope, t));
    const V falling = hn::Add(p, hn::Mul(slope, hn::Sub(hn::Set(d, 2.0 / 3.0), t)));
    // The selects run from the last interval back to the first, so the earliest true test wins as
    // in the scalar chain: t 0.1 rises, 0.3 gives q, 0.6 falls, 0.8 gives p.
    V v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 2.0 / 3.0)), falling, p);
    v = hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 2.0)), q, v);
    return hn::IfThenElse(hn::Lt(t, hn::Set(d, 1.0 / 6.0)), rising, v);
}

// The channel of a fraction in 0..65535, truncated.
HWY_INLINE void StoreFull(V v, int32_t* out) {
    const D d;
    const hn::Rebind<int32_t, D> di;
    // DemoteTo truncates toward zero, as the scalar static_cast does, so vector and tail pixels
    // agree.
    hn::StoreU(hn::DemoteTo(di, hn::Mul(v, hn::Set(d, 65535.0))), di, out);
}

// Used for the tail pixels, with the same interval tests in the same order as HueChannel.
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
    // lanes counts the doubles per vector; the int32 loads use a Rebind of that tag, so each load
    // reads exactly that many values.
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const V scale = hn::Set(d, 65535.0), one = hn::Set(d, 1.0), half = hn::Set(d, 0.5);
    const V third = hn::Set(d, 1.0 / 3.0), zero = hn::Zero(d);
    int32_t x = 0;
    // Only whole vectors are handled here; the n % lanes pixels left take the scalar loop below,
    // so n need not be a multiple of lanes and no load reads past index n - 1.
    for (; x + lanes <= n; x += lanes) {
        const V h = hn::Div(hn::PromoteTo(d, hn::LoadU(di, hi + x)), scale);
        const V s = hn::Div(hn::PromoteTo(d, hn::LoadU(di, si + x)), scale);
        const V l = hn::Div(hn::PromoteTo(d, hn::LoadU(di, li + x)), scale);
        // q is the upper plateau and p = 2l - q the lower one; l 0.25 and s 0.5 give q 0.375 and p
        // 0.125.
        const V q = hn::IfThenElse(hn::Lt(l, half), hn::Mul(l, hn::Add(one, s)),
                                   hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
        const V p = hn::Sub(hn::Mul(hn::Set(d, 2.0), l), q);
        // Zero saturation is grey: all three channels take l and the hue curve is not used.
        const auto grey = hn::Eq(s, zero);
        // Red samples the curve at h + 1/3, green at h and blue at h - 1/3.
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

// HWY_EXPORT builds the table of per-target versions, and HWY_DYNAMIC_DISPATCH calls the best one
// the processor supports.
HWY_EXPORT(HslRowToRgbImpl);

void HslRowToRgb(const int32_t* h, const int32_t* s, const int32_t* l, int32_t n, int32_t* r,
                 int32_t* g, int32_t* b) {
    HWY_DYNAMIC_DISPATCH(HslRowToRgbImpl)(h, s, l, n, r, g, b);
}

}  // namespace sk
#endif
