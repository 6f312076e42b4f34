#pragma once
// The smoothing preset buttons of the filter window (NORMAL, MEDIUM, STRONG): radio check boxes
// that share one integer of the window; the button of the current preset is drawn highlighted,
// and pressing a button applies its preset to the whole session.
#include <string>

#include "toolkit/value_controls.h"

class CFilterPresetButton : public CFilterCheckbox {
  public:
    // Bound to the window's integer of the selected smoothing preset; the caption is centred.
    CFilterPresetButton(CGenericContainer* parent, const char16_t* text, std::int32_t* variable);

    // Two free texts of the button; nothing in the window reads them.
    virtual const std::u16string& GetFirstText() const { return firstText_; }
    virtual void SetFirstText(const std::u16string& text) { firstText_ = text; }
    virtual void SetFirstTextChars(const char16_t* text) { firstText_ = text ? text : u""; }
    virtual const std::u16string& GetSecondText() const { return secondText_; }
    virtual void SetSecondText(const std::u16string& text) { secondText_ = text; }
    virtual void SetSecondTextChars(const char16_t* text) { secondText_ = text ? text : u""; }

    // Applies the button's preset (radio value, unless -1) to the session, then selects itself.
    void OnClick(Point point) override;
    // The plain button face; while checked its face takes the text colour.
    void Paint(ControlDraw& draw) override;

  private:
    std::u16string firstText_;
    std::u16string secondText_;
};
