#pragma once
// Colours into settings for the filter window: which colours count as skin, how a colour picked
// in the preview becomes the mask colour (a plain pick or an expand pick that widens the current
// colour), whether the mask settings differ from the detected mask, which factory preset the
// current settings match, and the colour readout with its sample box. Colours are packed with
// red in bits 0-7, green in 8-15 and blue in 16-23.
#include <cstdint>

#include "viewer/sk_view.h"

class CPreset;
class CSilkenshadeFilterMob;

// True when the colour is grey or its 16-bit hue's upper byte lies outside 43..212.
bool IsSkinHue(int32_t colour);

// The 16-bit hue, saturation and luminance of a packed colour, as the picker reads it.
struct PickHsl {
    uint32_t hue = 0;
    uint32_t saturation = 0;
    uint32_t luminance = 0;
};
PickHsl PickedColorToHsl(int32_t colour);

// The four mask-colour values a pick writes (in setting units, before clamping).
struct MaskColorValues {
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t luminance = 0;
    int32_t latitude = 0;
};

// The filter window's side of colour picking: the preview's pick host, the custom-mask check,
// preset matching and the colour readout. It works on the window it is made for.
class CFilterColorPicker : public CColorPickHost {
  public:
    explicit CFilterColorPicker(CSilkenshadeFilterMob& window) : window_(window) {}

    // The preview's host.
    bool IsPickingColor() override;
    bool IsSkinHue(int32_t colour) override { return ::IsSkinHue(colour); }
    void SetMaskColorFromPick(int32_t colour, int32_t pickMode, CSDKValueDataList* target) override;
    void UpdateColorReadout(const int32_t* colour) override;
    void OnValuesChanged() override;
    CSDKValue* FindParameterEntry(uint64_t key) override;
    const CSDKValueList* GetCurrentValues() override;
    bool AutoSwitchToExpand() override;
    void SwitchToExpandMode() override;
    CImageMaskView* GetMaskView() override;

    // False when the nine mask settings equal the detected mask; otherwise copies them into the
    // session's stored records that exist and answers true (also without a function object).
    bool StoreCustomMaskValues();
    // The current settings equal the factory preset's values for its group.
    bool MatchesFactoryPreset(int64_t id);
    // The current settings still agree with the preset stvS names (with one of them, when
    // presets share the id).
    bool MatchesCurrentPreset();
    // The current settings agree with the preset's values of the compared settings it holds.
    bool MatchesPreset(const CPreset& preset);
    // Sets the window's smoothing and enhancement preset values and, unless it is refreshing,
    // stvS.
    void UpdatePresetSelection();

  private:
    int32_t Current(uint64_t key) const;
    int32_t Preference(const char (&id)[5]) const;

    CSilkenshadeFilterMob& window_;
};
