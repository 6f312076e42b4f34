// A drop-down whose field is split into a back and a forward step button next to the arrow
// that opens a list of the steps; what a step does is left to the subclass.
#pragma once

#include "toolkit/dropdowns.h"

class CSpinDropDown;

class CSpinDropDownButton : public CPushButton {
  public:
    CSpinDropDownButton(CGenericContainer* parent, CSpinDropDown* owner, bool forward);
    void SetRect(const Rect&) override {}
    void PlaceInField();
    void PerformStep();
    bool IsForward() const { return forward_; }
    void OnLeftButtonDown(const Point* p) override;
    void OnClick(Point p) override;
    void Paint(ControlDraw& draw) override;

  private:
    CSpinDropDown* owner_;
    bool forward_;
};

class CSpinDropDown : public CGenericDropDown {
  public:
    CSpinDropDown(CGenericContainer* parent, const char16_t* caption, CGenericDialog* owning);

    virtual void StepForward() = 0;
    virtual void StepBack() = 0;
    virtual bool CanStepForward() = 0;
    virtual bool CanStepBack() = 0;
    virtual bool CanOpenList() { return CanStepForward() || CanStepBack(); }
    void UpdateButtonStates();
    void SetButtonImageMargin(int m);
    void SetButtonStyle(int style);
    CSpinDropDownButton* GetForwardButton() const { return forward_; }
    CSpinDropDownButton* GetBackButton() const { return back_; }

    void SetRect(const Rect& r) override;
    void Enable(bool on) override;

  private:
    CSpinDropDownButton* forward_ = nullptr;
    CSpinDropDownButton* back_ = nullptr;
};
