#include "filterwindow/filter_sliders.h"

#include "app/settings/ui_texts.h"

COLORREF HslToRgb(uint32_t hue, uint32_t saturation, uint32_t luminance) {
    const double H = hue / 65535.0, S = saturation / 65535.0, L = luminance / 65535.0;
    double rgb[3] = {L, L, L};
    if (saturation != 0) {
        const double q = L < 0.5 ? (S + 1.0) * L : L + S - L * S;
        const double p = L + L - q;
        const double m = (q - p) * 6.0;
        const double third = 1.0 / 3.0, sixth = 1.0 / 6.0, twoThirds = 2.0 / 3.0;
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
        const uint32_t byte = (static_cast<uint32_t>(static_cast<int64_t>(rgb[i] * 65535.0)) >> 8) &
                              0xFFu;
        out |= byte << (8 * i);
    }
    return out;
}

CFilterGradientSlider::CFilterGradientSlider(CGenericContainer* parent, const char16_t* text,
                                             CSDKValue* entry, int kind)
    : CFilterSlider(parent, text, entry, kind) {
    GetBar()->SetGradientMode(1);
}

uint32_t CFilterGradientSlider::Scaled(const CSDKValue& entry, int32_t value, bool hue) {
    CSDKValueData record;
    record.values[-1] = value;
    return static_cast<uint32_t>(ScaledHue(record, entry, hue, false, -1));
}

int32_t CFilterGradientSlider::Current(const CSDKValue& entry) const {
    return entry.GetValueAt(GetIndex());
}

void CFilterGradientSlider::Paint(ControlDraw& draw) {
    if (GetBar()->GetGradientMode() == 2) {
        const std::array<COLORREF, 3> stops = ComputeStops();
        SetGradientValues(this, stops.data());
    }
    CFilterSlider::Paint(draw);
}

namespace {
// The three raw values of the stops: minimum, middle and maximum of the entry's range.
std::array<int32_t, 3> StopValues(const CSDKValue& e) {
    return {e.minimum, (e.minimum + e.maximum) / 2, e.maximum};
}
}  // namespace

CFilterHueSlider::CFilterHueSlider(CGenericContainer* parent, const char16_t* text,
                                   CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    GetBar()->SetGradientMode(2);
}

std::array<COLORREF, 3> CFilterHueSlider::ComputeStops() const {
    if (!HasEntries()) return {};
    const uint32_t s = Scaled(*GetSaturationEntry(), Current(*GetSaturationEntry()), false);
    const uint32_t l = Scaled(*GetLuminanceEntry(), Current(*GetLuminanceEntry()), false);
    std::array<COLORREF, 3> out{};
    const auto values = StopValues(*GetHueEntry());
    for (int i = 0; i < 3; ++i) out[i] = HslToRgb(Scaled(*GetHueEntry(), values[i], true), s, l);
    return out;
}

CFilterSaturationSlider::CFilterSaturationSlider(CGenericContainer* parent, const char16_t* text,
                                                 CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    GetBar()->SetGradientMode(2);
}

std::array<COLORREF, 3> CFilterSaturationSlider::ComputeStops() const {
    if (!HasEntries()) return {};
    const uint32_t h = Scaled(*GetHueEntry(), Current(*GetHueEntry()), true);
    const uint32_t l = Scaled(*GetLuminanceEntry(), Current(*GetLuminanceEntry()), false);
    std::array<COLORREF, 3> out{};
    const auto values = StopValues(*GetSaturationEntry());
    for (int i = 0; i < 3; ++i)
        out[i] = HslToRgb(h, Scaled(*GetSaturationEntry(), values[i], false), l);
    return out;
}

CFilterLuminanceSlider::CFilterLuminanceSlider(CGenericContainer* parent, const char16_t* text,
                                               CSDKValue* entry, int kind)
    : CFilterGradientSlider(parent, text, entry, kind) {
    GetBar()->SetGradientMode(2);
}

std::array<COLORREF, 3> CFilterLuminanceSlider::ComputeStops() const {
    if (!HasEntries()) return {};
    const uint32_t h = Scaled(*GetHueEntry(), Current(*GetHueEntry()), true);
    const uint32_t s = Scaled(*GetSaturationEntry(), Current(*GetSaturationEntry()), false);
    std::array<COLORREF, 3> out{};
    const auto values = StopValues(*GetLuminanceEntry());
    for (int i = 0; i < 3; ++i)
        out[i] = HslToRgb(h, s, Scaled(*GetLuminanceEntry(), values[i], false));
    return out;
}

// ---- Slider with text ----

CFilterSliderWithText::CFilterSliderWithText(CGenericContainer* parent, const char16_t* text,
                                             CSDKValue* entry, int kind)
    : CFilterSlider(parent, text, entry, kind), text_(std::make_unique<CLabel>(this)) {
    SetHeight(44);
    SetFontId(7);
    SetValueBoxOption(true);
}

CFilterSliderWithText::~CFilterSliderWithText() = default;

void CFilterSliderWithText::SetRect(const Rect& rect) {
    CFilterSlider::SetRect(rect);
    // The slider's row keeps the track's height; the text takes the rest under the track.
    const int W = GetRect().Width(), H = GetRect().Height(), c = 80, u = 19;
    GetCaptionLabel()->SetRect({0, 0, c, 26});
    GetBar()->SetRect({c, 0, W - u - 47, 26});
    GetValueBox()->SetRect({W - u - 40, 0, W - u, 26});
    if (GetUnitLabel()) GetUnitLabel()->SetRect({W - 12, 0, W, 26});
    text_->SetRect({c, 26, W - u - 47, H});
}

void CFilterSliderWithText::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect c = GetClientRect();
    draw.FillRect(c.Offset(-c.left, -c.top), GetBackgroundColor(draw));
    GetBar()->Paint(draw);
    GetCaptionLabel()->Paint(draw);
    GetValueBox()->SetAutoOption(GetValueBoxOption() ? 1 : 0);
    GetValueBox()->Paint(draw);
    if (GetUnitLabel()) GetUnitLabel()->Paint(draw);
    UpdateText();
    text_->Paint(draw);
    draw.EndBuffer();
}

void CPortaitSizeSlider::UpdateText() {
    CLabel* label = GetTextLabel();
    if (label == nullptr) return;
    const int32_t v = GetValue();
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
