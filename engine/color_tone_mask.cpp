/*
 * Builds the per-colour membership tables of the colour-tone mask by sampling cubic splines that
 * peak at 65535 on a chosen hue, saturation or tone and fall to 0 over a width set by the latitude
 * and the spreads. SetColor clamps its inputs and stores them in the colour's slot of the block.
 * It then fills the hue, saturation and tone tables and a 768-entry expanded copy: hue at double
 * width, then saturation, then tone.
 */
#include "engine/color_tone_mask.h"

#include <algorithm>
#include <vector>

#include "engine/generic_spline.h"

namespace sk {

namespace {

// Evaluates the spline through the knots at 256 x i, i = 0..255, truncating toward zero.
// Knots that do not increase (a window of no width) give a curve of zeros.
void SampleCurve(const double* x, const double* y, int n, int32_t out[256]) {
    if (!CGenericSpline::KnotsIncreasing(x, n)) {
        std::fill(out, out + 256, 0);
        return;
    }
    std::vector<double> y2;
    CGenericSpline::SecondDerivatives(x, y, n, 0.0, 0.0, y2);
    for (int i = 0; i < 256; ++i) {
        double v = CGenericSpline::Evaluate(x, y, y2.data(), n, 256.0 * i);
        // Saturating first keeps the double-to-int conversion defined even where the spline
        // overshoots.
        v = std::clamp(v, -2147483648.0, 2147483647.0);
        out[i] = int32_t(v);
    }
}

void HueCurve(int32_t hue, int32_t v, int32_t out[256]) {
    // Peaks at hue and at hue ± 65536 make the curve wrap, so a hue near 0 also raises samples
    // near 65280. Zero knots at hue ± 32768 hold the gap between peaks. v must lie in 1..32767, or
    // the knots stop increasing and the curve is all zeros.
    const int32_t pos[13] = {
        -196607, hue - v - 65536, hue - 65536,     hue + v - 65536, hue - 32768,     hue - v, hue,
        hue + v, hue + 32768,     hue - v + 65536, hue + 65536,     hue + v + 65536, 196607};
    const double val[13] = {0, 0, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535, 0, 0};
    double x[13];
    for (int i = 0; i < 13; ++i) x[i] = double(pos[i]);
    SampleCurve(x, val, 13, out);
}

void WindowCurve(int32_t centre, int32_t w, int32_t out[256]) {
    const int32_t pos[7] = {-196607,    centre - w - 1, centre - w, centre,
                            centre + w, centre + w + 1, 196607};
    const double val[7] = {0, 0, 0, 65535, 0, 0, 0};
    double x[7];
    for (int i = 0; i < 7; ++i) x[i] = double(pos[i]);
    SampleCurve(x, val, 7, out);
}

}  // namespace

void CColorToneMask::SetColor(int index, int32_t hue, int32_t saturation, int32_t tone,
                              int32_t latitude, int32_t tonalSpread, int32_t hueSpread) {
    if (index < 0 || index >= kMaskColorCount) return;
    // Keep the knots inside the spline's fixed ends whatever a caller passes.
    hue = std::clamp(hue, 0, 65535);
    saturation = std::clamp(saturation, 0, 65535);
    tone = std::clamp(tone, 0, 65535);
    latitude = std::clamp(latitude, 0, 57344);
    tonalSpread = std::clamp(tonalSpread, 0, 128);
    hueSpread = std::clamp(hueSpread, 0, 128);

    // The count follows the last index set: setting colour 2 first gives a count of 3, and setting
    // colour 0 afterwards drops it back to 1.
    block_.count = index + 1;
    MaskColorTables& c = block_.colours[index];
    c.hue = hue;
    c.saturation = saturation;
    c.tone = tone;
    c.latitude = latitude;

    const float lat = float(latitude);
    // Blends a narrow (latitude / 50) and a wide (latitude / 5) half-width by hueSpread / 128.
    // Latitude 28672 gives 573 at spread 0 and 5734 at spread 128.
    const int32_t w = int32_t(lat / 50.0f * float(128 - hueSpread) * 0.0078125f +
                              lat / 5.0f * float(hueSpread) * 0.0078125f);
    int32_t curve[256];
    HueCurve(hue, w, curve);
    // Negative spline undershoot is cut to 0; the expanded copy below is also capped at 65535.
    for (int i = 0; i < 256; ++i) c.hueTable[i] = std::max(0, curve[i]);
    HueCurve(hue, 2 * w, curve);
    for (int i = 0; i < 256; ++i) c.expanded[i] = std::clamp(curve[i], 0, 65535);

    WindowCurve(saturation, 2 * latitude, c.saturationTable);
    std::copy(c.saturationTable, c.saturationTable + 256, c.expanded + 256);
    // tonalSpread 0 keeps the half-width at latitude; 128 doubles it, as wide as the saturation
    // window.
    WindowCurve(tone, latitude + latitude * tonalSpread / 128, c.toneTable);
    std::copy(c.toneTable, c.toneTable + 256, c.expanded + 512);
}

}  // namespace sk
