// A drop-down whose field is an edit box: the user types a name or picks one from the list;
// typing filters the list to the names that begin with the typed text (ignoring the case of A
// to Z) and opens it while there are matches.
#pragma once

#include "toolkit/dropdowns.h"

class CEditDropDown;

class CEditDropDownTextBox : public CTextBox {
  public:
    CEditDropDownTextBox(CGenericContainer* parent, CEditDropDown* owner);
    void SetRect(const Rect&) override {}
    bool OnKeyDown(std::uint32_t key) override;
    bool OnKeyUp(std::uint32_t key) override;
    void OnFocusChanged(bool gained) override;
    void OnDialogClicked() override;

  private:
    CEditDropDown* owner_;
};

class CEditDropDown : public CGenericDropDown {
  public:
    CEditDropDown(CGenericContainer* parent, const char16_t* caption, CGenericDialog* owning);

    void AddItem(const std::u16string& text);
    std::u16string GetItemText(int index);
    int GetItemCount();
    void ClearItems();
    void SortItems();
    void SetTextBuffer(char16_t* buffer, int capacity) {
        buffer_ = buffer;
        capacity_ = capacity;
    }
    // Copies at most capacity - 2 characters (the read's limit counts the terminator).
    void CopyTextToBuffer();
    void FilterItems();
    void RestoreItems();
    bool IsFiltered() const { return filtered_; }
    void SetFiltered(bool on) { filtered_ = on; }
    bool IsMovingByKeys() const { return moving_by_keys_; }
    void SetMovingByKeys(bool on) { moving_by_keys_ = on; }
    CEditDropDownTextBox* GetEditField() const { return edit_; }

    void SetRect(const Rect& r) override;
    void SetText(const char16_t* text) override;
    const std::u16string& GetText() const override;
    void SetFocus() override;
    void ShowList(bool open) override;
    void OnItemSelected(TreeItem* item, bool closing) override;

  private:
    CEditDropDownTextBox* edit_ = nullptr;
    bool moving_by_keys_ = false;
    char16_t* buffer_ = nullptr;
    int capacity_ = 0;
    bool filtered_ = false;
    std::vector<std::u16string> saved_;
    mutable std::u16string text_cache_;
};
