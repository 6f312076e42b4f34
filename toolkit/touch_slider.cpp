/*
 * Maps slider values to knob positions and back, and paints the large-knob slider. The usable
 * track is the host rect narrowed by thumb_size_, starting half a thumb in from the left, so a
 * knob centred at either end stays inside the host. ValueToPixel and PixelToValue use the same
 * linear mapping and the same rounding, so a pixel produced by one maps back to its value; Paint
 * centres the knob with ValueToPixel.
 */
#include "toolkit/touch_slider.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest integer with halves going up, negatives included: -2.5 floors to -3, the
// fraction 0.5 adds 1, giving -2, where std::round would give -3.
int RoundHalf(float g) {
    const float f = std::floor(g);
    return static_cast<int>(f) + (g - f >= 0.5f ? 1 : 0);
}

}  // namespace

int CSliderBarTouch::ValueToPixel(std::int32_t value) const {
    const Rect r = GetHostRect();
    const std::int32_t lo = GetMinimum(), hi = GetMaximum();
    const int s = thumb_size_;
    // A zero-width range puts the knob at the start of the track, half a thumb in, and avoids
    // dividing by zero below.
    if (hi == lo) return s / 2 + r.left;
    // Example: host left 10, right 110, thumb 14, range 0..100, value 50: 7 + 10 + 86 / 100 * 50 =
    // 17 + 43 = 60.
    const float g = static_cast<float>(s / 2 + r.left) +
                    static_cast<float>(r.right - r.left - s) / static_cast<float>(hi - lo) *
                        static_cast<float>(value - lo);
    return RoundHalf(g);
}

std::int32_t CSliderBarTouch::PixelToValue(int x) const {
    const Rect r = GetHostRect();
    const std::int32_t lo = GetMinimum(), hi = GetMaximum();
    const int s = thumb_size_;
    // An empty or inverted range, or a host no wider than the thumb, answers the minimum instead
    // of dividing by zero or a negative span.
    if (hi <= lo || r.right - r.left - s <= 0) return lo;
    const float m = static_cast<float>(lo) + static_cast<float>(hi - lo) *
                                                 static_cast<float>(x - s / 2 - r.left) /
                                                 static_cast<float>(r.right - r.left - s);
    // Inverse of the example above: x 60 gives 0 + 100 * (60 - 7 - 10) / 86 = 50; clamping maps
    // pixels before or past the track to lo or hi.
    return std::clamp(RoundHalf(m), lo, hi);
}

void CSliderBarTouch::Paint(ControlDraw& draw) {
    CGenericControl* host = GetHost();
    if (host == nullptr) return;
    // Returning before BeginBuffer when there is no host keeps BeginBuffer and EndBuffer paired.
    draw.BeginBuffer();
    Rect bar = GetHostRect();
    const int s = thumb_size_;
    // The band is thumb_size_ tall and centred vertically in the host rect.
    bar.top = (bar.top + bar.bottom - s) / 2;
    bar.bottom = bar.top + s;
    const bool enabled = host->IsEnabled();
    if (enabled) {
        const int mode = GetGradientMode();
        // Mode -1 is a plain theme fill; modes 0 with a zero minimum and 1 draw a two-colour
        // gradient from B to A; mode 0 otherwise blends B, A, B; mode 2 blends B, C, A; any other
        // mode keeps only the B fill.
        if (mode == -1) {
            draw.FillRoundRect(bar, draw.GetThemeColor7(), -1, false);
        } else {
            draw.FillRoundRect(bar, GetColorB(), -1, false);
            if ((mode == 0 && GetMinimum() == 0) || mode == 1)
                draw.FillRoundRectGradient(bar, GetColorB(), GetColorA(), 0, -1);
            else if (mode == 0)
                draw.FillRoundRectBlend(bar, GetColorB(), GetColorA(), GetColorB(), 0, -1);
            else if (mode == 2)
                draw.FillRoundRectBlend(bar, GetColorB(), GetColorC(), GetColorA(), 0, -1);
        }
        draw.DrawRoundRectOutline(bar, ControlDraw::LightenColor(draw.GetThemeColor8()), -1);
    } else {
        draw.FillRoundRect(bar, draw.GetCaptionColor(), -1, false);
    }
    const int x = ValueToPixel(GetValue());
    const int y = (bar.top + bar.bottom) / 2;
    const int half = GetKnobWidth() / 2;
    // The knob is a square of GetKnobWidth (thumb + 4) centred on the value's pixel, so with the
    // default thumb 14 it is 18 wide and overhangs the band by 2 pixels on each side.
    const Rect knob{x - half, y - half, x + half, y + half};
    draw.FillEllipse(knob, enabled ? draw.GetBrightnessGrey() : draw.GetThemeColor10(), true, false);
    if (enabled) draw.DrawEllipse(knob, ControlDraw::DarkenColor(GetColorB()));
    draw.EndBuffer();
}
