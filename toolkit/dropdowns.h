// Drop-downs: a field with an arrow button at its right end that opens a pop-up list (a tree
// in a borderless modeless dialog) beside the field. The base owns the arrow button, an
// optional caption, the pop-up and the open/close, placement and keyboard logic; the combo
// drop-down shows the selected item's name on a selection button.
#pragma once

#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/trees.h"
#include "toolkit/value_controls.h"

class CGenericDropDown;
class CComboDropDown;

class CGenericDropDownTreeControl : public CTreeControl {
  public:
    CGenericDropDownTreeControl(CGenericContainer* parent, CGenericDropDown* owner)
        : CTreeControl(parent, u" ", true, false), owner_(owner) {}
    void OnSelectionChanged(bool closing) override;
    void OnExpandChanged() override;
    // The open list has the keyboard by itself; its selected row shows where the keys act.
    bool ShowsFocus() const override { return false; }

  private:
    CGenericDropDown* owner_;
};

class CGenericDropDownDlg : public CGenericDialog {
  public:
    explicit CGenericDropDownDlg(CGenericDropDown* owner)
        : CGenericDialog(nullptr), owner_(owner) {}
    CGenericDropDownTreeControl* GetTree() const { return tree_; }
    CFilterParamGroup* GetListGroup() const { return list_group_; }
    CGenericDropDown* GetOwner() const { return owner_; }
    void SetOwner(CGenericDropDown* o) { owner_ = o; }
    bool HasWindowsMade() const { return made_; }
    void SetMade() { made_ = true; }

    void SetRect(const Rect& r) override { CGenericControl::SetRect(r); }
    void CreateWindows(bool refresh) override;
    COLORREF GetBackgroundColor(ControlDraw& draw) override { return draw.GetThemeColor4(); }
    bool OnKeyDown(std::uint32_t key) override;
    void CreateContent() override;
    void OnSizeChanged(int width, int height) override;
    void OnActivate(bool active) override;
    bool ErasesBackground() const override { return false; }

  private:
    CFilterParamGroup* list_group_ = nullptr;
    CGenericDropDownTreeControl* tree_ = nullptr;
    CGenericDropDown* owner_;
    bool made_ = false;
};

// A button in a drop-down's field: the parent's layout leaves it alone (the drop-down places
// it), and it hands clicks, keys and the wheel on to its drop-down, the button presses after
// its own handling.
class CDropDownFieldButton : public CPushButton {
  public:
    // A tab stop, unless the field beside the button takes the keyboard (an editable
    // drop-down's text box): Tab then goes from field to field.
    CDropDownFieldButton(CGenericContainer* parent, const char16_t* text, CGenericDropDown* owner)
        : CPushButton(parent, text), owner_(owner) {
        SetTabStop(true);
    }
    void SetRect(const Rect&) override {}
    void OnLeftButtonDown(const Point* p) override;
    void OnLeftButtonUp(Point p) override;
    void OnMouseWheel(Point p, int delta) override;
    void OnClick(Point p) override;
    bool OnKeyDown(std::uint32_t key) override;
    bool OnKeyUp(std::uint32_t key) override;

  protected:
    CGenericDropDown* Owner() const { return owner_; }

  private:
    CGenericDropDown* owner_;
};

// The arrow button at the drop-down's right end.
class CMenuButton : public CDropDownFieldButton {
  public:
    CMenuButton(CGenericContainer* parent, CGenericDropDown* owner);
    // The square at the right end of the owner's rectangle.
    void PlaceAtRightEnd(const Rect& owner_rect);
    void Paint(ControlDraw& draw) override;
};

class CGenericDropDown : public CGenericContainer {
  public:
    CGenericDropDown(CGenericContainer* parent, const char16_t* caption, CGenericDialog* owning);
    ~CGenericDropDown() override;

    virtual void OnListCreated(CFilterParamGroup*) {}
    virtual void FillList() {}
    virtual void ShowList(bool open);
    virtual void PlaceList(bool place, bool reset_left);
    virtual void OnItemSelected(TreeItem*, bool) {}
    virtual int GetItemTextStyle() const { return 2; }
    virtual int GetItemNoteStyle() const { return 3; }
    virtual Rect GetFieldRect() const;
    void SetCaptionWidth(int w);
    int GetCaptionWidth() const { return caption_width_; }
    void SetListWidth(int w) { list_width_ = w; }
    void SetMaxListHeight(int h) { max_list_height_ = h; }
    bool IsListOpen() const { return !list_closed_; }
    bool IsReopenSuppressed() const { return reopen_suppressed_; }
    void SetReopenSuppressed(bool on) { reopen_suppressed_ = on; }
    CGenericDropDownDlg& Popup() { return popup_; }
    CGenericDropDownTreeControl* GetTree() const { return popup_.GetTree(); }
    CMenuButton* GetArrowButton() const { return arrow_; }
    CFilterLabel* GetCaptionLabel() const { return caption_; }
    CGenericDialog* GetOwningDialog() const { return owning_; }

    void SetRect(const Rect& r) override;
    void CreateWindows(bool refresh) override;
    void Refresh() override;
    void Show(bool on) override;
    void Enable(bool on) override;
    bool IsHovered() const override;
    void OnLeftButtonUp(Point) override { reopen_suppressed_ = false; }
    void OnMouseWheel(Point p, int delta) override;
    void OnClick(Point p) override;
    bool OnKeyDown(std::uint32_t key) override;
    bool OnKeyUp(std::uint32_t) override {
        reopen_suppressed_ = false;
        return false;
    }

  protected:
    // The field controls placed with the drop-down (the arrow, and the subclass's own).
    std::vector<CGenericControl*>& FieldControls() { return fields_; }

  private:
    CGenericDropDownDlg popup_;
    int list_width_ = 0;
    int max_list_height_ = 2000;
    CMenuButton* arrow_ = nullptr;
    CFilterLabel* caption_ = nullptr;
    int caption_width_ = 85;
    bool reopen_suppressed_ = false;
    CGenericDialog* owning_ = nullptr;
    bool list_closed_ = true;
    bool closing_guard_ = false;
    std::vector<CGenericControl*> fields_;
};

// The face of a combo drop-down: shows the selected item's name.
class CSelectionButton : public CDropDownFieldButton {
  public:
    CSelectionButton(CGenericContainer* parent, const char16_t* text, CComboDropDown* combo);
    std::u16string GetValueText() const { return value_text_; }
    void SetValueText(const std::u16string& t) { value_text_ = t; }
    void FitToCombo();
    void UpdateText();
    void Paint(ControlDraw& draw) override;

  private:
    std::u16string value_text_;
    CComboDropDown* combo_;
};

class CComboDropDown : public CGenericDropDown {
  public:
    CComboDropDown(CGenericContainer* parent, const char16_t* caption, CGenericDialog* owning);
    CSelectionButton* GetSelectionButton() const { return selection_; }
    void SetRect(const Rect& r) override;
    void SetFocus() override;
    bool IsHovered() const override;
    void OnItemSelected(TreeItem* item, bool closing) override;

  private:
    CSelectionButton* selection_ = nullptr;
};
