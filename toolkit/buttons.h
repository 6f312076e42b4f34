// Owner-drawn buttons: the generic clickable control with hover, press, check state, face
// styles and auto-repeat; push buttons; the OK and Cancel buttons of dialogs; image buttons.
#pragma once

#include "compute/timer.h"
#include "toolkit/generic_control.h"

class CTimerRepeatable {
  public:
    virtual void OnRepeat() = 0;
    virtual ~CTimerRepeatable() = default;
};

// Repeats a held press: the first repeat 500 ms after the press, then every 100 ms.
class CRepeatTimer : public CTimer {
  public:
    explicit CRepeatTimer(CTimerRepeatable* target) : target_(target) {}
    ~CRepeatTimer() override { EndTicks(); }
    void StartRepeat();
    void OnTimer() override;

  private:
    CTimerRepeatable* target_;
    bool first_tick_ = false;
};

class CGenericButton : public CGenericControl, public CTimerRepeatable {
  public:
    CGenericButton(CGenericContainer* parent, const char16_t* text);
    ~CGenericButton() override;

    virtual int GetStyle() const { return style_; }
    virtual void SetStyle(int s) { style_ = s; }
    virtual int GetImageMargin() const { return image_margin_; }
    virtual void SetImageMargin(int m) { image_margin_ = m; }
    virtual bool GetFaceOption() const { return face_option_; }
    virtual void SetFaceOption(bool on) { face_option_ = on; }
    virtual int GetImagePosition() const { return image_position_; }
    virtual void SetImagePosition(int p) { image_position_ = p; }
    virtual int GetCustomColor() const { return custom_color_; }
    virtual void SetCustomColor(int c) { custom_color_ = c; }
    virtual bool IsPressed() { return HasCapture(); }
    virtual bool IsChecked() const { return false; }
    virtual void DrawFace(ControlDraw& draw, const Rect& rect, bool enabled, const float* ticks);
    virtual void DrawContent(ControlDraw& draw, const Rect& rect);
    virtual int GetStateFlags();
    virtual int GetImageId() const { return image_id_; }
    virtual void SetImageId(int id) { image_id_ = id; }
    virtual int GetDisabledImageId() const { return disabled_image_id_; }
    virtual void SetDisabledImageId(int id) { disabled_image_id_ = id; }
    virtual COLORREF GetFaceColor(ControlDraw& draw) { return draw.GetTextColor(); }
    virtual bool ShowsFocus() const { return HasFocus(); }
    int GetCornerSelection() const { return corners_; }
    void SetCornerSelection(int c) { corners_ = c; }

    const WindowClassSpec* GetWindowClass() const override;
    bool AcceptsMouse() const override { return true; }
    void Refresh() override { Invalidate(true, false); }
    void OnMouseMove(Point) override;
    void OnMouseDrag(Point) override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;
    void OnLeftButtonDown(const Point* point) override;
    void OnLeftButtonUp(Point point) override;
    void OnClick(Point point) override;
    void Paint(ControlDraw& draw) override;
    void OnRepeat() override;

    // The face shows whether a button that Tab reaches has the focus: repaint when that changes.
    void OnFocusChanged(bool gained) override;

    CRepeatTimer& RepeatTimer() { return repeat_timer_; }

  private:
    int last_state_flags_ = 0xFFFF;
    CRepeatTimer repeat_timer_{this};
    int style_ = 0;
    int image_margin_ = 2;
    bool face_option_ = false;
    int image_position_ = 0;
    int custom_color_ = -1;
    int image_id_ = 0;
    int disabled_image_id_ = 0;
    int corners_ = 7;
};

class CPushButton : public CGenericButton {
  public:
    CPushButton(CGenericContainer* parent, const char16_t* text);
    virtual bool IsDefaultPushButton() const { return default_; }
    virtual void SetDefaultPushButton(bool on) { default_ = on; }
    virtual int GetPushOption() const { return push_option_; }
    virtual void SetPushOption(int v) { push_option_ = v; }
    COLORREF GetFaceColor(ControlDraw& draw) override;
    bool ShowsFocus() const override { return HasFocus() || default_; }
    // Off after construction: Tab passes the button by and a click leaves the focus with the
    // dialog. A button that is a stop keeps the focus and is pressed with Space or Enter.
    bool IsTabStop() const override { return tab_stop_; }
    void SetTabStop(bool on) { tab_stop_ = on; }
    bool OnKeyDown(std::uint32_t key) override;
    bool OnKeyUp(std::uint32_t key) override;

  private:
    bool default_ = false;
    int push_option_ = 0;
    bool tab_stop_ = false;
    bool space_down_ = false;  // Space went down on the focused button; its release presses it
};

class COKButton : public CPushButton {
  public:
    using CPushButton::CPushButton;
    static COKButton* Construct(CGenericContainer* container, const char16_t* text);
    void OnClick(Point point) override;
};

class CCancelButton : public CPushButton {
  public:
    using CPushButton::CPushButton;
    static CCancelButton* Construct(CGenericContainer* container, const char16_t* text);
    void OnClick(Point point) override;
};

class CImagePushButton : public CGenericButton {
  public:
    using CGenericButton::CGenericButton;
    void Show(bool on) override { CGenericControl::Show(on); }
};
