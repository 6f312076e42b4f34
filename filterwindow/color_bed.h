#pragma once
// A painter that fills a rectangle with colours given per pixel as 16-bit hue, saturation and
// luminance, converted to RGB and drawn colour-managed through the application's tile drawing;
// and the skin-colour sample box of the colour readout, which paints one uniform colour with it.
#include <cstdint>

#include "toolkit/components.h"
#include "viewer/display/view_image.h"

class CGenericHSLColorBed {
  public:
    CGenericHSLColorBed() = default;
    CGenericHSLColorBed(const CGenericHSLColorBed&) = delete;
    CGenericHSLColorBed& operator=(const CGenericHSLColorBed&) = delete;
    // The image's tiles and their pixel buffers go with the bed.
    virtual ~CGenericHSLColorBed() = default;

    virtual CViewImageRGB* GetImage() { return &image_; }
    // Takes another display image's size, format fields and pixels into tiles of the bed's own.
    virtual void AssignImage(const CViewImageRGB& other);
    // Fills the rectangle from GetHSLAt and draws it; nothing without a drawing host.
    virtual void Paint(ControlDraw& draw, const Rect& rect);
    // The 16-bit hue, saturation and luminance of the pixel (x, y) of the rectangle.
    virtual void GetHSLAt(const Rect& rect, int32_t x, int32_t y, uint32_t* hue,
                          uint32_t* saturation, uint32_t* luminance) = 0;

  private:
    // One tile of w x h with its pixel buffer, made again whenever the size changes.
    bool EnsureTile(int32_t w, int32_t h);

    CViewImageRGB image_;
};

// The swatch beside the readouts: the 8-bit hue, saturation and luminance of the colour shown,
// or the fallback colour while it shows no skin colour.
class CSkinColorSampleBox : public CStaticBox, public CGenericHSLColorBed {
  public:
    CSkinColorSampleBox(CGenericContainer* parent, const char16_t* text);

    int32_t GetSampleHue() const { return hue_; }
    int32_t GetSampleSaturation() const { return saturation_; }
    int32_t GetSampleLuminance() const { return luminance_; }
    bool IsNoSkinColor() const { return noSkinColor_; }
    void SetSample(int32_t hue, int32_t saturation, int32_t luminance, bool noSkinColor) {
        hue_ = hue;
        saturation_ = saturation;
        luminance_ = luminance;
        noSkinColor_ = noSkinColor;
    }

    void Paint(ControlDraw& draw) override;
    void GetHSLAt(const Rect& rect, int32_t x, int32_t y, uint32_t* hue, uint32_t* saturation,
                  uint32_t* luminance) override;

  private:
    int32_t hue_ = 0;
    int32_t saturation_ = 0;
    int32_t luminance_ = 0;
    bool noSkinColor_ = true;
};
