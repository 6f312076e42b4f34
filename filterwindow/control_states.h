#pragma once
// The filter window's reactions to a change: the timer that refreshes the undo/redo list once
// after a burst of value changes, and the colour readout of the mask panel (hue, saturation and
// luminance as the mask sliders count them, and the colour's red, green and blue).
#include <cstdint>
#include <string>

#include "compute/timer.h"

class CSDKValueList;
class CSilkenshadeFilterMob;

// Ticks once, 50 ms after the last value change (or at once when a change asks to redraw),
// and refreshes the owner's undo/redo list.
class CSilkenshadeFilterMobPostUpdateTimer : public CTimer {
  public:
    explicit CSilkenshadeFilterMobPostUpdateTimer(CSilkenshadeFilterMob* owner) : owner_(owner) {}
    ~CSilkenshadeFilterMobPostUpdateTimer() override { EndTicks(); }
    void OnTimer() override;
    CSilkenshadeFilterMob* GetOwner() const { return owner_; }
    void SetOwner(CSilkenshadeFilterMob* owner) { owner_ = owner; }
    int Ticks() const { return ticks_; }

  private:
    CSilkenshadeFilterMob* owner_;
    int ticks_ = 0;
};

// The readout of one colour (red in bits 0-7, green in 8-15, blue in 16-23).
struct ColorReadout {
    int h = 0, s = 0, l = 0;  // 8-bit hue, saturation and luminance
    bool skin = true;
    // Hue, saturation, luminance, red, green, blue: "%3d" numbers; the hue with its angle,
    // " 60 (0.0°)", or "Not a skin color" (then no saturation and luminance).
    std::u16string texts[6];
};

// The hue, saturation and luminance values are scaled as the skSh, skSs and skSt sliders of
// the value list show them.
ColorReadout ComputeColorReadout(int32_t colour, const CSDKValueList& values);

// The angle's unit sign in the hue text: the degree sign.
inline constexpr char16_t kDegreeSign = u'\u00B0';
