#pragma once
// Show-mask rendering: turns the current mask-colour settings into a colour-tone mask and
// paints every tile of a display image through it into a second display image of the same
// grid. Each pixel is dimmed by its mask value and, on the white matte, brightened towards
// white where the mask is weak. Integer arithmetic on a 16-bit scale throughout.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>

#include "compute/image_processor.h"
#include "engine/color_tone_mask.h"
#include "engine/values/value_list.h"

// The six settings of one mask colour: skSh, skSs, skSt, skSr, skHw, skLw.
struct MaskColorSettings {
    int32_t hue = 100;
    int32_t saturation = 50;
    int32_t luminance = 50;
    int32_t latitude = 50;
    int32_t hueSpread = 50;
    int32_t tonalSpread = 50;
};

// Hue, saturation and luminance on the 16-bit scale of an 8-bit colour: luminance the mean of
// the largest and smallest channel, the hue by sextants (0 for a grey), both hue and
// saturation at most 65535.
struct Hsl16 {
    int32_t h = 0, s = 0, l = 0;
};
inline Hsl16 ToHsl16(int32_t red, int32_t green, int32_t blue) {
    const int32_t r = red * 256, g = green * 256, b = blue * 256;
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    Hsl16 out;
    out.l = (mx + mn) >> 1;
    if (out.l != 0 && mx != mn) out.s = (mx - mn) * 32768 / (out.l <= 32767 ? out.l : 65535 - out.l);
    if (mx != mn) {
        const int32_t d = mx - mn;
        if (r == mx)
            out.h = (g - b) * 10922 / d + (g < b ? 65535 : 0);
        else if (g == mx)
            out.h = (b - r) * 10922 / d + 21845;
        else
            out.h = (r - g) * 10922 / d + 43690;
        out.h = std::min(out.h, 65535);
    }
    out.s = std::min(out.s, 65535);
    return out;
}

// The parameter block of a run and of each processor instance.
struct ShowMaskParams {
    const sk::ColorToneMaskBlock* mask = nullptr;  // owned when it is an instance's copy
    int32_t matte = 1;                             // 1 white, 2 black
    int32_t opacity = 128;                         // 0..128
};

// The mask colours of a value list by colour number; a colour missing any of its six
// settings is left out.
std::map<int32_t, MaskColorSettings> ReadMaskColors(const CSDKValueDataList& values);
// Defines every colour of the map in increasing number; false for an empty map.
bool BuildColorToneMask(const std::map<int32_t, MaskColorSettings>& colors, sk::CColorToneMask& mask);

// The pixel routine over one tile: BytesPerPixel 3 (blue, green, red) or 4 (red, green, blue,
// alpha kept). Returns false when a set stop byte ended it after a row.
template <int BytesPerPixel>
bool ShowMaskTile(const SKAPIEX::CImageTile& source, SKAPIEX::CImageTile& destination,
                  const ShowMaskParams& params, const std::atomic<uint8_t>* stop);

template <int BytesPerPixel>
class CShowMaskProcessor : public SKAPIEX::CImageProcessor {
  public:
    // A new block with the run's matte and opacity and a deep copy of its mask; null when an
    // image is missing or the parameters carry no mask.
    void* CreateInstance(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                         void* params) override;
    void DeleteInstance(void* instance) override;
    int ProcessTile(SKAPIEX::CImageTile* source, SKAPIEX::CImageTile* destination, void* instance,
                    std::atomic<uint8_t>* stop) override;
};

// Renders the mask of the values (scaled through the schema) from source into destination,
// tile by tile. False, destination untouched, when an input is missing, no mask colour can be
// built or the matte is 0; the lists are not changed.
bool RenderShowMaskRGB(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                       const CSDKValueDataList* values, const CSDKValueList* schema);
bool RenderShowMaskRGBA(SKAPIEX::CImage* source, SKAPIEX::CImage* destination,
                        const CSDKValueDataList* values, const CSDKValueList* schema);
