#include "toolkit/edit_dropdown.h"

#include <algorithm>

namespace {

// Lower-cases A to Z only; every other character stays as it is.
std::u16string LowerAscii(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

}  // namespace

// ---- Edit field ----

CEditDropDownTextBox::CEditDropDownTextBox(CGenericContainer* parent, CEditDropDown* owner)
    : CTextBox(parent, u""), owner_(owner) {
    SetMultiLine(false);
}

bool CEditDropDownTextBox::OnKeyDown(std::uint32_t key) {
    CTreeControl* tree = owner_->GetTree();
    const bool open = owner_->IsListOpen();
    switch (key) {
        case platform::VK_RETURN:
            if (!open) return false;
            owner_->OnItemSelected(tree ? tree->GetSelectedItem() : nullptr, true);
            owner_->ShowList(false);
            return true;
        case platform::VK_ESCAPE:
            if (!open) return false;
            owner_->ShowList(false);
            return true;
        case platform::VK_UP:
        case platform::VK_DOWN:
            if (!open) {
                if (key == platform::VK_DOWN) owner_->ShowList(true);
                return true;
            }
            owner_->SetMovingByKeys(true);
            if (tree) tree->MoveSelection(key == platform::VK_UP ? 0 : 1, false, false);
            owner_->SetMovingByKeys(false);
            return true;
        default:
            return false;
    }
}

bool CEditDropDownTextBox::OnKeyUp(std::uint32_t key) {
    owner_->OnKeyUp(key);
    // The release of a key that closed the list, chose from it or moved in it edits no text:
    // filtering again would reopen the list the key just closed.
    if (key == platform::VK_RETURN || key == platform::VK_ESCAPE || key == platform::VK_UP ||
        key == platform::VK_DOWN)
        return true;
    CGenericDialog* dialog = GetDialog();
    if (dialog) dialog->SetDeactivationSuspended(true);
    if (owner_->IsFiltered()) owner_->RestoreItems();
    owner_->FilterItems();
    if (owner_->GetItemCount() == 0) {
        owner_->RestoreItems();
        owner_->SetFiltered(false);
    } else {
        owner_->SetFiltered(true);
    }
    owner_->ShowList(owner_->IsFiltered());
    if (dialog) {
        dialog->SetDeactivationSuspended(false);
        // Typing goes on in the field: the activation and the focus come back from the list,
        // and that activation change must not close the list again.
        owner_->Popup().SetDeactivationSuspended(true);
        if (Ui() != nullptr && dialog->GetDialogWindow() != 0)
            Ui()->SetActiveWindow(dialog->GetDialogWindow());
        SetFocus();
        owner_->Popup().SetDeactivationSuspended(false);
    }
    return true;
}

void CEditDropDownTextBox::OnFocusChanged(bool gained) {
    // The focus leaving for the list itself (a click on an entry activates the list's
    // window) keeps the list open, so that the click can pick the entry.
    if (gained) return;
    const HWND list = owner_->Popup().GetDialogWindow();
    if (list != 0 && Ui() != nullptr && Ui()->GetActiveWindow() == list) return;
    owner_->ShowList(false);
}

void CEditDropDownTextBox::OnDialogClicked() {
    owner_->ShowList(false);
}

// ---- Drop-down ----

CEditDropDown::CEditDropDown(CGenericContainer* parent, const char16_t* caption,
                             CGenericDialog* owning)
    : CGenericDropDown(parent, caption, owning) {
    // The text box takes the keyboard (Down opens the list from there); a Tab into the field
    // lands in it, not on the arrow, where typed letters would do nothing.
    if (GetArrowButton() != nullptr) GetArrowButton()->SetTabStop(false);
    edit_ = new CEditDropDownTextBox(parent, this);
    if (parent != nullptr) parent->AddChildOrDelete(edit_);
    FieldControls().push_back(edit_);
}

void CEditDropDown::AddItem(const std::u16string& text) {
    if (GetTree()) GetTree()->GetRoot()->AddChild(text, 0);
}

std::u16string CEditDropDown::GetItemText(int index) {
    TreeItem* item = GetTree() ? GetTree()->GetRoot()->ChildAt(index) : nullptr;
    return item ? item->name : u"";
}

int CEditDropDown::GetItemCount() {
    return GetTree() ? GetTree()->GetRoot()->GetChildCount() : 0;
}

void CEditDropDown::ClearItems() {
    if (!GetTree()) return;
    GetTree()->SetSelectedItem(nullptr, false, false);
    GetTree()->GetRoot()->RemoveAllChildren();
}

void CEditDropDown::SortItems() {
    if (!GetTree()) return;
    std::vector<std::u16string> names;
    for (TreeItem& item : GetTree()->GetRoot()->Children()) names.push_back(item.name);
    std::stable_sort(names.begin(), names.end());
    GetTree()->SetSelectedItem(nullptr, false, false);
    GetTree()->GetRoot()->RemoveAllChildren();
    for (const std::u16string& n : names) GetTree()->GetRoot()->AddChild(n, 0);
}

void CEditDropDown::CopyTextToBuffer() {
    if (buffer_ != nullptr && capacity_ != 0) edit_->ReadWindowText(buffer_, capacity_ - 1);
}

void CEditDropDown::FilterItems() {
    CTreeControl* tree = GetTree();
    if (tree == nullptr) return;
    for (TreeItem& item : tree->GetRoot()->Children()) saved_.push_back(item.name);
    tree->SetSelectedItem(nullptr, true, false);
    tree->SetSelectedItem(nullptr, false, false);
    tree->GetRoot()->RemoveAllChildren();
    char16_t typed_buffer[128];
    edit_->ReadWindowText(typed_buffer, 128);
    const std::u16string typed = LowerAscii(typed_buffer);
    for (const std::u16string& name : saved_) {
        const std::u16string lower = LowerAscii(name);
        if (lower.size() >= typed.size() && lower.compare(0, typed.size(), typed) == 0)
            tree->GetRoot()->AddChild(name, 0);
    }
}

void CEditDropDown::RestoreItems() {
    CTreeControl* tree = GetTree();
    if (tree == nullptr) return;
    tree->SetSelectedItem(nullptr, true, false);
    tree->SetSelectedItem(nullptr, false, false);
    tree->GetRoot()->RemoveAllChildren();
    for (const std::u16string& name : saved_) tree->GetRoot()->AddChild(name, 0);
    saved_.clear();
}

void CEditDropDown::SetRect(const Rect& r) {
    CGenericDropDown::SetRect(r);
    const Rect f = GetFieldRect();
    edit_->CGenericControl::SetRect({f.left - 1, f.top + 1, f.right - 1, f.bottom - 1});
}

void CEditDropDown::SetText(const char16_t* text) {
    edit_->SetText(text);
}

const std::u16string& CEditDropDown::GetText() const {
    text_cache_ = edit_->ReadAllText();
    return text_cache_;
}

void CEditDropDown::SetFocus() {
    edit_->SetFocus();
}

void CEditDropDown::ShowList(bool open) {
    CGenericDropDown::ShowList(open);
    if (!open && filtered_) {
        RestoreItems();
        filtered_ = false;
    }
}

void CEditDropDown::OnItemSelected(TreeItem* item, bool closing) {
    if (item == nullptr || moving_by_keys_) return;
    // Typing goes on after the name taken, not where the typed part of it ended.
    edit_->SetTextCaretAtEnd(item->name);
    if (!closing) return;
    if (GetTree()) GetTree()->SetSelectedItem(nullptr, true, false);
    // Picked (a click on the entry, or Enter): the list closes, its selection being gone
    // before the list's own notification could close it.
    ShowList(false);
}
