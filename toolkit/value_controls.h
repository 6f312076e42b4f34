// Controls bound to one setting through a value holder: the check box, the track bar, the
// full slider (caption, bar, editable value, unit), the drop-down (caption and value box) and
// the plain label. A change is written into the bound entry or variable at once and then
// announced to the dialog through OnValuesChanged with the control's notify code.
#pragma once

#include <memory>

#include "toolkit/components.h"
#include "toolkit/value_boxes.h"

class CFilterParameterButton : public CGenericButton, public CValueHolder {
  public:
    CFilterParameterButton(CGenericContainer* parent, const char16_t* text, std::int32_t* variable,
                           int kind);
    CFilterParameterButton(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                           int kind);

    virtual int GetNotifyCode() const { return notify_code_; }
    virtual void SetNotifyCode(int code) { notify_code_ = static_cast<std::uint8_t>(code); }
    virtual bool GetNotifiesChange() const { return notifies_change_; }
    virtual void SetNotifiesChange(bool on) { notifies_change_ = on; }
    bool IsChanged() const { return changed_; }

    bool IsValueBound() const override { return true; }
    void SetValue(std::int32_t value) override;
    std::int32_t SyncValue() override;
    // Writes the value raised to the minimum and lowered to the maximum.
    void WriteClamped(long long value);

  private:
    std::int32_t last_value_ = 0xEFFF;
    bool changed_ = true;
    std::uint8_t notify_code_ = 0;
    bool notifies_change_ = true;
};

class CFilterCheckbox : public CFilterParameterButton {
  public:
    CFilterCheckbox(CGenericContainer* parent, const char16_t* text, std::int32_t* variable);
    CFilterCheckbox(CGenericContainer* parent, const char16_t* text, CSDKValue* entry);

    bool IsRadioMode() const { return radio_mode_; }
    void SetRadioMode(bool on) { radio_mode_ = on; }
    std::int32_t GetRadioValue() const { return radio_value_; }
    void SetRadioValue(std::int32_t v) { radio_value_ = v; }

    bool IsChecked() const override;
    void OnClick(Point point) override;
    void Paint(ControlDraw& draw) override;
    // The box and its text in a rectangle of the drawer's coordinates.
    void PaintAt(ControlDraw& draw, const Rect& r);

  private:
    bool radio_mode_ = false;
    std::int32_t radio_value_ = 1;
};

class CFilterTrackBar : public CFilterParameterButton {
  public:
    CFilterTrackBar(CGenericContainer* parent, const char16_t* text, CSDKValue* entry, int kind);

    virtual void StepValue(int delta);
    // Writes 0 (or the minimum when it is above 0, or the maximum when it is below 0), then
    // takes the focus.
    virtual void ResetValue();
    virtual void OnScrollStep(int count);

    bool IsMenuItemEnabled(int id) const override;
    void OnDoubleClick(Point point) override;
    void OnMouseWheel(Point point, int delta) override;
    bool OnKeyDown(std::uint32_t key) override;
    using CGenericControl::OnScrollStep;
};

class CFilterSlider : public CFilterTrackBar {
  public:
    CFilterSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry, int kind);
    ~CFilterSlider() override;

    bool GetValueBoxOption() const { return value_box_option_; }
    void SetValueBoxOption(bool on) { value_box_option_ = on; }
    void SetCaptionWidth(int w);
    bool IsDragging() const { return dragging_; }
    CSliderBar* GetBar() const { return bar_.get(); }
    CValueEditBox* GetValueBox() const { return value_box_.get(); }
    CLabel* GetCaptionLabel() const { return caption_.get(); }
    CLabel* GetUnitLabel() const { return unit_.get(); }

    void SetRect(const Rect& rect) override;
    void Enable(bool on) override;
    bool IsTabStop() const override { return true; }
    void OnMouseDrag(Point point) override;
    void OnLeftButtonDown(const Point* point) override;
    void OnLeftButtonUp(Point point) override;
    bool OnKeyDown(std::uint32_t key) override;
    bool OnSetCursor(Point point) override;
    // The value box is an editor only while the slider has the focus: repaint on every change.
    void OnFocusChanged(bool gained) override;
    void Paint(ControlDraw& draw) override;

  private:
    bool Ready() const { return IsInteractive() && IsRedrawEnabled() && IsEnabled(); }
    // Lays the parts out in the slider's own coordinates.
    void PlaceParts();

    bool value_box_option_ = false;
    bool dragging_ = false;
    int caption_width_ = 80;
    std::unique_ptr<CLabel> caption_;
    std::unique_ptr<CLabel> unit_;
    std::unique_ptr<CValueEditBox> value_box_;
    bool unit_column_ = true;
    std::unique_ptr<CSliderBar> bar_;
};

class CFilterDropDown : public CFilterParameterButton {
  public:
    CFilterDropDown(CGenericContainer* parent, const char16_t* text, std::int32_t* variable);
    CFilterDropDown(CGenericContainer* parent, const char16_t* text, CSDKValue* entry);
    // Takes over a box made by the caller (a subclass's own box class).
    CFilterDropDown(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                    CValueDropDownBox* box);

    int GetStyle() const override { return box_style_; }
    void SetStyle(int s) override { box_style_ = s; }
    void AddItemText(const std::u16string& text);
    void AddItem(const std::u16string& text, std::int32_t value, bool enabled);
    void AddSeparator();
    void ClearItems();
    void SelectValue(std::int32_t value);
    int GetItemCount() const;
    void SetFieldWidth(int w) { caption_width_ = w; }
    CValueDropDownBox* GetValueBox() const { return box_.get(); }
    CLabel* GetCaptionLabel() const { return caption_.get(); }

    void SetRect(const Rect& rect) override;
    void SetTextAlignment(int a) override;
    void OnMouseWheel(Point point, int delta) override;
    void OnClick(Point point) override;
    bool OnKeyDown(std::uint32_t key) override;
    void Paint(ControlDraw& draw) override;

  private:
    void Fill(CSDKValue* entry);
    void PlaceParts();

    int box_style_ = 0;
    std::unique_ptr<CValueDropDownBox> box_;
    int caption_width_ = 80;
    std::unique_ptr<CLabel> caption_;
};

class CFilterLabel : public CGenericControl {
  public:
    CFilterLabel(CGenericContainer* parent, const char16_t* text);
    bool IsMultiLine() const { return multi_line_; }
    void SetMultiLine(bool on) { multi_line_ = on; }
    const WindowClassSpec* GetWindowClass() const override;
    void Paint(ControlDraw& draw) override;

  private:
    bool multi_line_ = true;
};

// Copies three colours into a gradient slider's bar: B, C, then A.
void SetGradientValues(CFilterSlider* slider, const COLORREF* colours);
