#pragma once
// The skin-colour sliders whose tracks show the colours they produce (hue, saturation and
// luminance of the mask colour, each over its own range with the other two settings fixed), and
// the slider with a line of text under its track (the portrait size names).
#include <array>
#include <cstdint>

#include "toolkit/value_controls.h"

// Red in bits 0-7, green in 8-15, blue in 16-23, from 16-bit hue, saturation and luminance.
COLORREF HslToRgb(uint32_t hue, uint32_t saturation, uint32_t luminance);

class CFilterGradientSlider : public CFilterSlider {
  public:
    CFilterGradientSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                          int kind);

    virtual CSDKValue* GetHueEntry() const { return hue_; }
    virtual void SetHueEntry(CSDKValue* e) { hue_ = e; }
    virtual CSDKValue* GetSaturationEntry() const { return saturation_; }
    virtual void SetSaturationEntry(CSDKValue* e) { saturation_ = e; }
    virtual CSDKValue* GetLuminanceEntry() const { return luminance_; }
    virtual void SetLuminanceEntry(CSDKValue* e) { luminance_ = e; }
    virtual CSDKValue* GetLatitudeEntry() const { return latitude_; }
    virtual void SetLatitudeEntry(CSDKValue* e) { latitude_ = e; }

    // The three stop colours of the track for the current values; all black while an entry is
    // missing or nothing varies.
    virtual std::array<COLORREF, 3> ComputeStops() const;
    void Paint(ControlDraw& draw) override;

  protected:
    // The 16-bit form of a raw value of the entry (hue values shifted onto the colour circle).
    static uint32_t Scaled(const CSDKValue& entry, int32_t value, bool hue);
    // The current value of the entry at the slider's index.
    int32_t Current(const CSDKValue& entry) const;
    bool HasEntries() const { return hue_ && saturation_ && luminance_; }
    // The component the track runs over (0 hue, 1 saturation, 2 luminance), drawn in three stops.
    void SetVaried(int component);

  private:
    CSDKValue* hue_ = nullptr;
    CSDKValue* saturation_ = nullptr;
    CSDKValue* luminance_ = nullptr;
    CSDKValue* latitude_ = nullptr;
    int varied_ = -1;
};

class CFilterHueSlider : public CFilterGradientSlider {
  public:
    CFilterHueSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry, int kind);
};

class CFilterSaturationSlider : public CFilterGradientSlider {
  public:
    CFilterSaturationSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                            int kind);
};

class CFilterLuminanceSlider : public CFilterGradientSlider {
  public:
    CFilterLuminanceSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                           int kind);
};

class CFilterSliderWithText : public CFilterSlider {
  public:
    CFilterSliderWithText(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                          int kind);
    ~CFilterSliderWithText() override;
    virtual void UpdateText() {}
    CLabel* GetTextLabel() const { return text_.get(); }
    void SetRect(const Rect& rect) override;
    void Paint(ControlDraw& draw) override;

  private:
    std::unique_ptr<CLabel> text_;
};

class CPortaitSizeSlider : public CFilterSliderWithText {
  public:
    using CFilterSliderWithText::CFilterSliderWithText;
    void UpdateText() override;
};
