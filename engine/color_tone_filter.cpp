/*
 * Builds the lookup tables of a colour tone filter: four tables of kToneTableEntries int32 values,
 * two hue tables drawn by a cubic spline through seven control values each, and a tone curve of
 * offsets from nine parameters. AllocateTables must succeed first, because each Build function
 * returns without doing anything when the tables are missing. BuildForEnhancement derives every
 * control value from four inputs, and Block hands out the raw table pointers with the tint and
 * warmth. Those pointers stay valid only until the tables are freed or allocated again.
 */
#include "engine/color_tone_filter.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/generic_spline.h"

namespace sk {

namespace {

constexpr int kEntries = kToneTableEntries;

// The nothrow form returns null instead of throwing when memory runs out, and the trailing ()
// zeroes every entry.
std::unique_ptr<int32_t[]> NewTable() {
    return std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[kEntries]());
}

// The shift rounds down, also for negatives: Mean(3, 0) is 1 and Mean(-3, 0) is -2.
int32_t Mean(int32_t x, int32_t y) {
    return (x + y) >> 1;
}

// Hue knots in hue units.
void HueKnots(double x[24]) {
    const double first[14] = {-60, -30,   -0.1,  0.1, 30,    59.9,  60.1,
                              90,  119.9, 120.1, 150, 179.9, 180.1, 210};
    const double rest[10] = {269.9, 270.1, 300, 329.9, 330.1, 360, 389.9, 390.1, 420, 449.9};
    // Degrees map onto a 65536-unit circle. The first 14 knots are moved by 20 degrees, so -60
    // becomes -40 * 65536 / 360, about -7282. The knots rise throughout, as the spline needs.
    for (int i = 0; i < 14; ++i) x[i] = (first[i] + 20) * 65536 / 360;
    for (int i = 0; i < 10; ++i) x[14 + i] = rest[i] * 65536 / 360;
}

void HueValues(const int32_t q[7], double y[24]) {
    const int32_t q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3], q5 = q[4], q6 = q[5], q7 = q[6];
    // The 24 knot values repeat the seven control values, some as the mean of two neighbours, and
    // wrap from q7 back to q1 at both ends.
    const int32_t v[24] = {q7, Mean(q1, q7), q1, q1, q2,           q3, q3, Mean(q3, q4), q4,
                           q4, Mean(q4, q5), q5, q5, Mean(q5, q6), q6, q6, Mean(q6, q7), q7,
                           q7, Mean(q1, q7), q1, q1, Mean(q1, q3), q3};
    for (int i = 0; i < 24; ++i) y[i] = double(v[i]);
}

// Evaluates the hue curve every 4 entries and fills between by integer means.
void FillHueTable(int32_t* table, const int32_t q[7], bool doublePositive) {
    double x[24], y[24];
    HueKnots(x);
    HueValues(q, y);
    std::vector<double> y2;
    // Both end second derivatives are 0, which gives a natural spline.
    CGenericSpline::SecondDerivatives(x, y, 24, 0.0, 0.0, y2);
    for (int t = 0; t <= 65532; t += 4) {
        double v = 64.0 * CGenericSpline::Evaluate(x, y, y2.data(), 24, double(t));
        if (doublePositive && v > 0) v *= 2.0;
        // Only every fourth entry up to 65532 is evaluated, scaled by 64; the second hue table
        // doubles its positive values.
        table[t] = int32_t(v);
    }
    for (int t = 0; t < 65532; t += 4) {
        const int32_t m = Mean(table[t], table[t + 4]);
        // The three entries between two samples all take the same mean, not a ramp: samples 0 and
        // 8 give 4, 4, 4.
        table[t + 1] = table[t + 2] = table[t + 3] = m;
    }
    // No sample exists past 65532, so the last three entries copy it; the table must hold at least
    // 65536 entries.
    table[65533] = table[65534] = table[65535] = table[65532];
}

// Limits the offset so that q + u stays within 0 to 65535 for a q in that range: q 1000 with u
// -1500 gives -1000, and q 65000 with u 900 gives 535.
double ClampOffset(double u, double q) {
    u = std::clamp(u, -q, q);
    return std::clamp(u, -(65535.0 - q), 65535.0 - q);
}

}  // namespace

bool CColorToneFilter::AllocateTables() {
    FreeTables();
    table1_ = NewTable();
    table2_ = NewTable();
    table3_ = NewTable();
    table4_ = NewTable();
    // The tables are kept only when all four were allocated; otherwise none are kept.
    if (HasTables()) return true;
    FreeTables();
    return false;
}

void CColorToneFilter::FreeTables() {
    table1_.reset();
    table2_.reset();
    table3_.reset();
    table4_.reset();
}

void CColorToneFilter::BuildHueTables(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                      int32_t a6, int32_t a7, int32_t b1, int32_t b2, int32_t b3,
                                      int32_t b4, int32_t b5, int32_t b6, int32_t b7,
                                      int32_t tintValue) {
    if (!HasTables()) return;
    const int32_t a[7] = {a1, a2, a3, a4, a5, a6, a7};
    const int32_t b[7] = {b1, b2, b3, b4, b5, b6, b7};
    FillHueTable(table1_.get(), a, false);
    FillHueTable(table2_.get(), b, true);
    SetTint(tintValue);
}

void CColorToneFilter::BuildToneCurve(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                                      int32_t p6, int32_t p7, int32_t p8, int32_t p9) {
    if (!HasTables()) return;
    // With all parameters at 0, m = 128 * 32767 / 128 = 32767, s = 128 * 32767 / 256 = 16383 and x
    // = 32767 + 16384 = 49151, so s < m < x.
    const int32_t m = int32_t((p2 * 0.5 + 128) * 32767 * 0.0078125);
    const int32_t s = int32_t((p3 * 0.5 + 128) * m * 0.00390625);
    const int32_t x = m - int32_t((p1 * 0.5 + 128) * (65535 - m) * (-0.00390625));
    // f, in and hi are the curve's values at the middle, the start and the end; each is 0 when its
    // parameter is 0.
    const double f = double(float(p8 * 65535) / 144.0f * 0.5f);
    const double in = double(float(p7 * 65535) / 300.0f * 0.5f);
    const double hi = double(float(p9 * 65535) / 300.0f * 0.5f);

    // First curve: through the mid knot pair, read at S and X.
    double oS = 0, oX = 0;
    {
        const double kx[4] = {0, double(m - 1), double(m + 1), 65535};
        const double ky[4] = {in, f, f, hi};
        // When these knots do not rise, oS and oX stay 0.
        if (CGenericSpline::KnotsIncreasing(kx, 4)) {
            std::vector<double> y2;
            CGenericSpline::SecondDerivatives(kx, ky, 4, f / m, -f / (65535 - m), y2);
            oS = ClampOffset(CGenericSpline::Evaluate(kx, ky, y2.data(), 4, s), s);
            oX = ClampOffset(CGenericSpline::Evaluate(kx, ky, y2.data(), 4, x), x);
        }
    }
    // With only p5 = 10, the scaled term is 10 * 65535 / -1280, about -511.99, truncated to -511,
    // so l = oS - 511 and u = oX + 511.
    const int32_t l = int32_t(oS) + int32_t((p4 + p5) * 65535 / (-1280.0));
    const int32_t u = int32_t(oX) - int32_t((p5 + p6) * 65535 / (-1280.0));

    const double kx[5] = {0, double(s), double(m), double(x), 65535};
    const double ky[5] = {in, double(l), f, double(u), hi};
    int32_t* t4 = table4_.get();
    // When s, m and x do not rise, the tone table keeps its earlier contents.
    if (!CGenericSpline::KnotsIncreasing(kx, 5)) return;
    std::vector<double> y2;
    // The end slopes are limited to the range -1 to 1.
    const double d0 = std::clamp(double(l) / s, -1.0, 1.0);
    const double d1 = std::clamp(-double(u) / (65535 - x), -1.0, 1.0);
    CGenericSpline::SecondDerivatives(kx, ky, 5, d0, d1, y2);
    // Even entries come from the spline, clamped so that the position plus the offset stays in
    // range; each odd entry is the mean of its two neighbours, and entry 65535 is not written.
    for (int xi = 0; xi <= 65534; xi += 2) {
        const double v = CGenericSpline::Evaluate(kx, ky, y2.data(), 5, double(xi));
        t4[xi] = int32_t(ClampOffset(v, double(xi)));
        if (xi >= 2) t4[xi - 1] = Mean(t4[xi - 2], t4[xi]);
    }
}

bool CColorToneFilter::BuildForEnhancement(int32_t t, int32_t w, int32_t c, int32_t b) {
    if (!AllocateTables()) return false;
    // A negative contrast counts half: -20 becomes -10, while 20 stays 20.
    const int32_t c2 = c >= 0 ? c : c / 2;
    BuildToneCurve(0, 0, 0, 0, c2, 0, 0, b, 0);
    SetTint(t);
    SetWarmth(w);
    // Integer division truncates: t = 60 and w = 60 give first-table values 40, 60, 40, 30, 0, 0,
    // 30 and second-table values 128, 128, 192, 96, 0, 0, 96.
    BuildHueTables(2 * t / 3, t, 2 * t / 3, t / 2, 0, 0, t / 2, 128 * w / 60, 128 * w / 60,
                   128 * w / 40, 128 * w / 80, 0, 0, 128 * w / 80, 0);
    return true;
}

ToneFilterBlock CColorToneFilter::Block() const {
    // The block holds raw pointers; the filter keeps ownership of the tables.
    ToneFilterBlock b;
    b.table1 = table1_.get();
    b.table2 = table2_.get();
    b.table3 = table3_.get();
    b.table4 = table4_.get();
    b.tint = tint_;
    b.warmth = warmth_;
    return b;
}

}  // namespace sk
