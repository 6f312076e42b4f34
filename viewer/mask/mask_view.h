#pragma once
// The mask thumbnail: a small square control showing a thumbnail of the current picture in
// which the pixels outside the skin-colour mask fade to a white or black matte. The mask is
// rendered again from the session's settings at every paint.
#include <cstdint>
#include <memory>

#include "compute/tiled_image.h"
#include "engine/values/value_list.h"
#include "toolkit/buttons.h"

class CImageMaskView : public CGenericButton {
  public:
    CImageMaskView(CGenericContainer* parent, const char16_t* text);
    ~CImageMaskView() override;

    virtual SKAPIEX::CImage* GetSourceImage() const { return source_.get(); }
    virtual SKAPIEX::CImage* GetMaskImage() const { return mask_.get(); }
    virtual int32_t GetBorderWidth() const { return border_; }
    virtual void SetBorderWidth(int32_t width) { border_ = width; }
    // Renders the mask image from the session's current settings.
    virtual void RenderMask();
    virtual void DrawImage(ControlDraw& draw);
    // The client area less the border, narrowed to the mask image's aspect ratio.
    virtual Rect GetImageRect();
    // Repaints, and so renders, anew; forced also drops a hover preview's own values.
    virtual void RequestRender(bool forced = false);

    // Values to show instead of the session's while not empty (a colour-pick hover preview).
    CSDKValueDataList& GetValuesRef() { return values_; }

    // Copies the thumbnail 1:1 into a new source image; a null thumbnail changes nothing.
    void SetImage(const SKAPIEX::CImage* thumbnail);
    int32_t GetMatte() const { return matte_; }
    void Paint(ControlDraw& draw) override;

  private:
    std::unique_ptr<SKAPIEX::CImage> source_;
    std::unique_ptr<SKAPIEX::CImage> mask_;
    int32_t border_ = 2;
    int32_t matte_ = 1;
    CSDKValueDataList values_;
};
