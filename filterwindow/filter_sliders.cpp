/*
 * Turns hue, saturation and luminance settings into the track colours of the skin-colour sliders,
 * and lays out and paints a slider with a line of text under it. A gradient slider starts in
 * gradient mode 1; each of its subclasses calls SetVaried, which picks the varied component and
 * switches to mode 2. In mode 2, each paint computes three stops: the other two components are
 * held at their current values, the varied one is taken at its minimum, middle and maximum, and
 * each result goes through HslToRgb. The text slider paints its parts into a buffer and refreshes
 * its text through UpdateText on every paint; the portrait size slider picks one of four texts by
 * thirds of its range.
 */
#include "filterwindow/filter_sliders.h"

#include "settings/ui_texts.h"

COLORREF HslToRgb(uint32_t hue, uint32_t saturation, uint32_t luminance) {
    // Each input is scaled to 0..1. With saturation 0 the colour is a grey: luminance 32768 gives
    // 128 in each byte, 0x808080, and 65535 gives white.
    const double H = hue / 65535.0, S = saturation / 65535.0, L = luminance / 65535.0;
    double rgb[3] = {L, L, L};
    if (saturation != 0) {
        // For hue 0, saturation 65535 and luminance 32768: q = 1, p = 0, m = 6, and t = {1/3, 0,
        // 2/3} after wrapping. Red gets q, green 0 and blue p, so the result is pure red,
        // 0x0000FF.
        const double q = L < 0.5 ? (S + 1.0) * L : L + S - L * S;
        const double p = L + L - q;
        const double m = (q - p) * 6.0;
        const double third = 1.0 / 3.0, sixth = 1.0 / 6.0, twoThirds = 2.0 / 3.0;
        // Red is read a third of the circle ahead of the hue and blue a third behind, each wrapped
        // back into 0..1.
        double t[3] = {H + third, H, H - third};
        if (t[0] > 1.0) t[0] -= 1.0;
        if (t[2] < 0.0) t[2] += 1.0;
        for (int i = 0; i < 3; ++i) {
            if (t[i] < sixth)
                rgb[i] = m * t[i] + p;
            else if (t[i] < 0.5)
                rgb[i] = q;
            else if (t[i] < twoThirds)
                rgb[i] = m * (twoThirds - t[i]) + p;
            else
                rgb[i] = p;
        }
    }
    COLORREF out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t byte =
            (static_cast<uint32_t>(static_cast<int64_t>(rgb[i] * 65535.0)) >> 8) & 0xFFu;
        out |= byte << (8 * i);
    }
    return out;
}

CFilterGradientSlider::CFilterGradientSlider(CGenericContainer* parent, const char16_t* text,
                                             CSDKValue* entry, int kind)
    : CFilterSlider(parent, text, entry, kind) {
    // Mode 1 is what construction leaves; only SetVaried's mode 2 makes Paint compute stops.
    GetBar()->SetGradientMode(1);
}

uint32_t CFilterGradientSlider::Scaled(const CSDKValue& entry, int32_t value, bool hue) {
    CSDKValueData record;
    // The raw value is placed at index -1, the index passed on to ScaledHue, so no real entry is
    // touched.
    record.values[-1] = value;
    return static_cast<uint32_t>(ScaledHue(record, entry, hue, false, -1));
}

int32_t CFilterGradientSlider::Current(const CSDKValue& entry) const {
    // The fixed components are read at the slider's own index, so all three come from the same set
    // of values.
    return entry.GetValueAt(GetIndex());
}

void CFilterGradientSlider::Paint(ControlDraw& draw) {
    // Stops are recomputed on every paint, so the track follows changes to the other two entries.
    if (GetBar()->GetGradientMode() == 2) {
        const std::array<COLORREF, 3> stops = ComputeStops();
        SetGradientValues(this, stops.data());
    }
    CFilterSlider::Paint(draw);
}

std::array<COLORREF, 3> CFilterGradientSlider::ComputeStops() const {
    // Empty braces give three zero colours, which is black, until all three entries are set and
    // SetVaried has run.
    if (!HasEntries() || varied_ < 0) return {};
    const CSDKValue* entries[3] = {hue_, saturation_, luminance_};
    // The fixed components at their current values; the varied one over its range.
    uint32_t hsl[3];
    for (int c = 0; c < 3; ++c) hsl[c] = Scaled(*entries[c], Current(*entries[c]), c == 0);
    const CSDKValue& varied = *entries[varied_];
    // The middle stop is the midpoint by integer division: a range of 0..100 gives 0, 50 and 100,
    // and -100..100 gives -100, 0 and 100.
    const int32_t values[3] = {varied.minimum, (varied.minimum + varied.maximum) / 2,
                               varied.maximum};
    std::array<COLORREF, 3> out{};
    for (int i = 0; i < 3; ++i) {
        hsl[varied_] = Scaled(varied, values[i], varied_ == 0);
        out[i] = HslToRgb(hsl[0], hsl[1], hsl[2]);
    }
    return out;
}

CFilterHueSlider::CFilterHueSlider(CGenericContainer* parent, const char16_t* text,
                                   CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    SetVaried(0);
}

CFilterSaturationSlider::CFilterSaturationSlider(CGenericContainer* parent, const char16_t* text,
                                                 CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    SetVaried(1);
}

CFilterLuminanceSlider::CFilterLuminanceSlider(CGenericContainer* parent, const char16_t* text,
                                               CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    SetVaried(2);
}

void CFilterGradientSlider::SetVaried(int component) {
    varied_ = component;
    GetBar()->SetGradientMode(2);
}

// ---- Slider with text ----

CFilterSliderWithText::CFilterSliderWithText(CGenericContainer* parent, const char16_t* text,
                                             CSDKValue* entry, int kind)
    : CFilterSlider(parent, text, entry, kind), text_(std::make_unique<CLabel>(this)) {
    // At height 44 the text row under the 26-pixel track row gets 18 pixels.
    SetHeight(44);
    SetFontId(7);
    SetValueBoxOption(true);
}

CFilterSliderWithText::~CFilterSliderWithText() = default;

void CFilterSliderWithText::SetRect(const Rect& rect) {
    CFilterSlider::SetRect(rect);
    // The slider's row keeps the track's height; the text takes the rest under the track.
    const int W = GetRect().Width(), H = GetRect().Height(), c = 80, u = 19;
    // For W = 300: the bar spans 80..234, the value box 241..281, the unit label 288..300, and the
    // text sits under the bar at 80..234.
    GetCaptionLabel()->SetRect({0, 0, c, 26});
    GetBar()->SetRect({c, 0, W - u - 47, 26});
    GetValueBox()->SetRect({W - u - 40, 0, W - u, 26});
    if (GetUnitLabel()) GetUnitLabel()->SetRect({W - 12, 0, W, 26});
    text_->SetRect({c, 26, W - u - 47, H});
}

void CFilterSliderWithText::Paint(ControlDraw& draw) {
    // Paints all parts itself into one buffer, filling the background over the rect moved to the
    // origin first.
    draw.BeginBuffer();
    Rect c = GetClientRect();
    draw.FillRect(c.Offset(-c.left, -c.top), GetBackgroundColor(draw));
    GetBar()->Paint(draw);
    GetCaptionLabel()->Paint(draw);
    GetValueBox()->SetAutoOption(GetValueBoxOption() ? 1 : 0);
    GetValueBox()->Paint(draw);
    if (GetUnitLabel()) GetUnitLabel()->Paint(draw);
    // The text is refreshed just before it is drawn, so it always matches the current value.
    UpdateText();
    text_->Paint(draw);
    draw.EndBuffer();
}

void CPortaitSizeSlider::UpdateText() {
    CLabel* label = GetTextLabel();
    if (label == nullptr) return;
    const int32_t v = GetValue();
    // For a range of 0..100, t is 33. Value 0 with the value-box option gives text 201, 1..33
    // gives 202, 34..66 gives 267, and 67 and above gives 269.
    const int32_t t = (GetMaximum() - GetMinimum()) / 3;
    int id = 269;
    if (GetValueBoxOption() && v == 0)
        id = 201;
    else if (v <= t)
        id = 202;
    else if (v <= 2 * t)
        id = 267;
    label->SetText(g_UiTexts(id).c_str());
}
