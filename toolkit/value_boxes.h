// The two value fields of bound controls: the drop-down box (a list of named values opened as
// a pop-up menu) and the number edit box of a slider (typing, selection, clipboard keys and a
// caret that blinks on one timer shared by all edit boxes).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compute/timer.h"
#include "toolkit/components.h"

class CValueDropDownBox : public CValueComponent {
  public:
    static constexpr std::int32_t kSeparator = 0xFFFF;
    CValueDropDownBox(CGenericControl* host, CValueHolder* source)
        : CValueComponent(host, source) {}

    int GetBoxStyle() const { return box_style_; }
    void SetBoxStyle(int s) { box_style_ = s; }
    int GetMargin() const { return margin_; }
    void SetMargin(int m) { margin_ = m; }
    int GetCorners() const { return corners_; }
    void SetCorners(int c) { corners_ = c; }

    virtual void AddItemText(const std::u16string& text);
    virtual void AddItem(const std::u16string& text, std::int32_t value, bool enabled);
    virtual void AddSeparator();
    virtual void ClearItems();
    virtual void SelectValue(std::int32_t value) { SetValue(value); }
    virtual int GetItemCount() const { return static_cast<int>(texts_.size()); }
    // An empty box answers 0 and never indexes its lists.
    virtual std::int32_t GetItemValue(int index) const;
    virtual int GetCurrentIndex() const;
    virtual std::u16string GetCurrentText() const;
    // Shows the enabled items as a pop-up menu under the box and writes the chosen value.
    virtual void OpenList(const Point* click);
    void Paint(ControlDraw& draw) override;

  private:
    int box_style_ = 0;
    int margin_ = 0;
    std::vector<std::u16string> texts_;
    std::vector<std::int32_t> values_;
    std::vector<bool> enabled_;
    int corners_ = 7;
};

class CValueEditBox : public CValueComponent {
  public:
    CValueEditBox(CGenericControl* host, CValueHolder* source);
    ~CValueEditBox() override;

    int GetAutoOption() const { return auto_option_; }
    void SetAutoOption(int on) { auto_option_ = on; }
    // The value as text by the source's kind ("+" before positive signed values).
    std::u16string GetValueText() const;
    int CharIndexAt(int x) const;

    int GetCaret() const { return caret_; }
    void SetCaret(int c) { caret_ = c; }
    int GetAnchor() const { return anchor_; }
    void SetAnchor(int a) { anchor_ = a; }
    bool IsCaretVisible() const { return caret_visible_; }
    void SetCaretVisible(bool on) { caret_visible_ = on; }
    const std::vector<int>& CharPositions() const { return positions_; }
    // Editing is on while the host is enabled and has the focus.
    bool IsEditing() const;

    void Paint(ControlDraw& draw) override;
    void OnMouseUp(const Point*) override { mouse_selecting_ = false; }
    void OnMouseDown(const Point* p) override;
    void OnMouseDrag(const Point* p) override;
    bool OnSetCursor(Point p) override;
    // Typing edits the value at once. An edit begins with a click into the box or a key the
    // box takes; while it lasts, Enter ends it keeping the value and Escape ends it with the
    // value it began with, and neither reaches the dialog. Outside an edit both do (OK, Cancel).
    // The host keeps the focus after Enter or Escape, with the whole text selected, so that the
    // digits typed next begin a new edit and make a new value.
    bool OnKeyDown(std::uint32_t key) override;
    // The host's focus changed: whatever edit was under way has ended with the value it left.
    void ForgetEdit() { edit_start_.reset(); }
    // Selects the whole text, whatever length it comes to have, with the caret at its end: the
    // first digit typed replaces the value (the host reached by Tab, an edit ended).
    void SelectAll();

    // The live boxes' shared blink timer (null when no box lives).
    static class CValueEditBoxTimer* GetBlinkTimer();

  private:
    // Where each character of the text begins in the box, and where the last one ends (the
    // text drawn right-aligned), measured with the drawer or, without one, off screen.
    std::vector<int> MeasurePositions(const std::u16string& text, ControlDraw* draw) const;
    bool HasSelection(const std::u16string& text) const;
    void DeleteSelection(std::u16string* text);
    // Writes the value the edited text reads as when it lies in the range; otherwise puts the
    // caret and selection back as they were before the key.
    bool WriteFromText(const std::u16string& text, int old_caret, int old_anchor);
    // The keys that edit the text or move in it; true when the key was the box's.
    bool EditKey(std::uint32_t key);
    // Enter or Escape ended the edit: the focus stays, the whole text selected.
    void EndEdit();

    int auto_option_ = 0;
    std::optional<std::int32_t> edit_start_;  // the value when the edit began
    int caret_ = 0;
    int anchor_ = -1;
    std::vector<int> positions_;
    std::u16string positions_text_;  // the text positions_ were measured for
    bool caret_visible_ = true;
    bool mouse_selecting_ = false;
};

class CValueEditBoxTimer : public CTimer {
  public:
    ~CValueEditBoxTimer() override { EndTicks(); }
    void OnTimer() override;
    std::set<CValueEditBox*> boxes;
};
