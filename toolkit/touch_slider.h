#pragma once
// The large-knob slider bar: a rounded track of the thumb size's height with a round knob of
// the thumb size plus 4, used by the filter sliders and the preview's zoom slider.
#include "toolkit/components.h"

class CSliderBarTouch : public CSliderBar {
  public:
    CSliderBarTouch(CGenericControl* host, CValueHolder* source) : CSliderBar(host, source) {
        SetGradientMode(-1);
    }
    int ValueToPixel(std::int32_t value) const override;
    int GetKnobWidth() const override { return thumb_size_ + 4; }
    std::int32_t PixelToValue(int x) const override;
    int GetThumbSize() const { return thumb_size_; }
    void SetThumbSize(int size) { thumb_size_ = size; }
    void Paint(ControlDraw& draw) override;

  private:
    int thumb_size_ = 14;
};
