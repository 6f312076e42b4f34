/*
 * Builds the Preset Manager window and its import dialog around PresetManagerActions, which does
 * the file work while this code keeps the tree and the buttons in step. Each preset item in the
 * tree carries its preset's list index plus one, so PresetOfItem and CheckedPresets map items back
 * into the host's preset vector, and a group item's 0 maps to null. The actions' list-changed
 * callback rebuilds the tree and then tells the opener, but only while the stored location is the
 * one shown. Button enabling follows the selected preset and the cached anyChecked_ flag, which
 * OnCheckChanged recomputes and RefreshTree clears.
 */
#include "dialogs/preset_manager_dialog.h"

#include <map>

namespace sk {

namespace {

// A value of 0 or less (a group item) or a null item gives null, and so does a value past the end
// of the list, so an item left over after the list shrank yields null rather than a pointer
// outside the vector; e.g. value 3 gives presets[2] when the list holds at least three presets.
CPreset* PresetOfItem(const TreeItem* item, std::vector<CPreset>& presets) {
    if (item == nullptr || item->user_value <= 0) return nullptr;
    const auto index = static_cast<size_t>(item->user_value - 1);
    return index < presets.size() ? &presets[index] : nullptr;
}

void StyleTree(CTreeControl* tree, int width, int height) {
    tree->SetWidth(width);
    tree->SetHeight(height);
    tree->SetInset(0);
}

}  // namespace

// Items are added in list order, and the map finds an already made group item by its exact group
// text, so every preset of one group lands under the single group item made at that group's first
// preset. A preset with an empty group goes straight under the root.
void BuildUserPresetTree(CTreeControl* tree, const std::vector<CPreset>& presets) {
    TreeItem* root = tree->GetRoot();
    root->RemoveAllChildren();
    std::map<std::u16string, TreeItem*> groups;
    for (size_t i = 0; i < presets.size(); ++i) {
        const CPreset& preset = presets[i];
        if (preset.IsFactory()) continue;
        TreeItem* parent = root;
        if (!preset.GetGroup().empty()) {
            TreeItem*& group = groups[preset.GetGroup()];
            if (group == nullptr) {
                group = root->AddChild(preset.GetGroup(), 0);
                group->SetGroup(true);
            }
            parent = group;
        }
        // Here i counts the skipped factory presets too, so the value stays a direct index into
        // the whole list: a user preset at index 4 gets 5.
        TreeItem* item = parent->AddChild(preset.GetName(), static_cast<int64_t>(i + 1));
        item->description = preset.GetDescription();
    }
    tree->InvalidateLayout();
    tree->Invalidate(false, false);
}

// Each checked value is wrapped in a throwaway TreeItem so that PresetOfItem's group and range
// checks apply to it; group values of 0 and out-of-range values are dropped.
std::vector<CPreset*> CheckedPresets(CTreeControl* tree, std::vector<CPreset>& presets) {
    std::vector<int64_t> values;
    tree->GetRoot()->CollectCheckedValues(&values, true);
    std::vector<CPreset*> checked;
    for (int64_t value : values) {
        TreeItem probe;
        probe.user_value = value;
        if (CPreset* preset = PresetOfItem(&probe, presets)) checked.push_back(preset);
    }
    return checked;
}

// ---- tree ----

CPresetManagerCheckboxTreeControl::CPresetManagerCheckboxTreeControl(CGenericContainer* parent,
                                                                     CPresetManagerDialog* dialog)
    : CCheckboxTreeControl(parent, u"Presets"), dialog_(dialog) {}

void CPresetManagerCheckboxTreeControl::OnSelectionChanged(bool) {
    dialog_->UpdateButtons();
}

// Mode 0 is the name edit, any other mode the notes edit; returning false refuses the edit.
bool CPresetManagerCheckboxTreeControl::AcceptRename(int mode) {
    return dialog_->OnRenameDone(mode == 0);
}

void CPresetManagerCheckboxTreeControl::OnCheckStateChanged() {
    dialog_->OnCheckChanged();
}

// ---- manager ----

CPresetManagerDialog::CPresetManagerDialog(DialogHost& host, void* application)
    : CGenericDialog(application),
      host_(host),
      actions_(host, this),
      storedLocation_(host.PresetLocation()) {
    // Reloads of the list by the actions, including Browse, Reset and Import, come back here to
    // rebuild the tree and, for the stored location only, to tell the opener.
    actions_.SetListChanged([this] {
        RefreshTree();
        NotifyPresetsChanged();
    });
    actions_.SetImportPicker([this] { return PickImports(); });
}

bool CPresetManagerDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"Preset Manager", false);
}

// Buttons are found by their label text; before CreateContent has run, or for a label never added,
// this gives null, and UpdateButtons then skips that button.
CGenericButton* CPresetManagerDialog::Button(const std::u16string& text) const {
    for (CGenericButton* button : buttons_)
        if (button->GetText() == text) return button;
    return nullptr;
}

void CPresetManagerDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    content->SetKeepFrameSpace(true);
    AddSpace(content, 3, 3);
    CFilterParamGroup* location = content->AddGroup(u"Preset Location");
    location->SetGroupStyle(5);
    locationLabel_ = new CFilterLabel(location, u"");
    locationLabel_->SetHeight(48);
    // The member keeps whatever pointer the group returns, which RefreshTree tests for null before
    // use.
    locationLabel_ = static_cast<CFilterLabel*>(location->AddChildOrDelete(locationLabel_));
    // Every button after the very first one that goes into a row already holding a child gets a
    // 5-unit gap before it; each button made is kept in buttons_ for Button to find.
    auto add = [&](CFilterParamGroup* row, const char16_t* text, std::function<void()> action) {
        if (!buttons_.empty() && row->GetFirstChild() != nullptr) AddSpace(row, 5, 5);
        if (CDialogPushButton* b = AddPushButton(row, text, 64, 24, std::move(action)))
            buttons_.push_back(b);
    };
    CFilterParamGroup* top = AddRow(content);
    add(top, u"Browse", [this] { actions_.Browse(); });
    add(top, u"Reset", [this] { actions_.Reset(); });
    AddSpace(content, 10, 10);
    CFilterParamGroup* presets = content->AddGroup(u"Presets");
    presets->SetGroupStyle(5);
    presets->SetSidePadding(2);
    tree_ = new CPresetManagerCheckboxTreeControl(presets, this);
    StyleTree(tree_, 350, 195);
    tree_->SetLeastHeight(40);  // on a short screen the list scrolls; the buttons stay
    tree_ = static_cast<CPresetManagerCheckboxTreeControl*>(presets->AddChildOrDelete(tree_));
    CFilterParamGroup* bottom = AddRow(content);
    // Mode 0 edits the name and mode 1 the notes, matching AcceptRename's mode == 0 test.
    add(bottom, u"Rename", [this] { Rename(0); });
    add(bottom, u"Notes", [this] { Rename(1); });
    add(bottom, u"Delete", [this] { Delete(); });
    add(bottom, u"Import", [this] { actions_.Import(); });
    add(bottom, u"Export", [this] { Export(); });
    AddDialogButtons(this, true);
}

void CPresetManagerDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(400, 500, true);
    // The tree is filled before LayoutDialog so the layout sees its items.
    RefreshTree();
    LayoutDialog(2, 0, nullptr, false);
}

void CPresetManagerDialog::RefreshTree() {
    if (locationLabel_) {
        locationLabel_->SetText(actions_.Location().c_str());
        locationLabel_->Refresh();
    }
    if (tree_) BuildUserPresetTree(tree_, host_.Presets().GetPresets());
    // The flag is cleared along with the rebuild; OnCheckChanged sets it again on the next change
    // of a check mark.
    anyChecked_ = false;
    UpdateButtons();
}

CPreset* CPresetManagerDialog::SelectedPreset() {
    return tree_ ? PresetOfItem(tree_->GetSelectedItem(), host_.Presets().GetPresets()) : nullptr;
}

// Rename and Notes need a selected preset; Delete needs a selected or a checked one, as the
// actions fall back to the selection when nothing is checked; Export needs checked presets.
void CPresetManagerDialog::UpdateButtons() {
    const bool preset = SelectedPreset() != nullptr;
    auto enable = [&](const char16_t* text, bool on) {
        if (CGenericButton* b = Button(text)) b->Enable(on);
    };
    enable(u"Rename", preset);
    enable(u"Notes", preset);
    enable(u"Delete", preset || anyChecked_);
    enable(u"Export", anyChecked_);
}

// Enabling every child would also turn on buttons that the current selection disables, so the
// button rule is applied again afterwards.
void CPresetManagerDialog::EnableChildren(bool on) {
    CGenericDialog::EnableChildren(on);
    if (on) UpdateButtons();
}

void CPresetManagerDialog::OnCheckChanged() {
    anyChecked_ = tree_ && !CheckedPresets(tree_, host_.Presets().GetPresets()).empty();
    UpdateButtons();
}

void CPresetManagerDialog::Rename(int mode) {
    if (tree_ && SelectedPreset() != nullptr) tree_->BeginRename(mode);
}

// The edited text is read from the selected item: its name for a name edit, its description for a
// notes edit.
bool CPresetManagerDialog::OnRenameDone(bool nameEdited) {
    CPreset* preset = SelectedPreset();
    TreeItem* item = tree_ ? tree_->GetSelectedItem() : nullptr;
    if (preset == nullptr || item == nullptr) return false;
    if (!actions_.OnRenameDone(*preset, nameEdited ? item->name : item->description, nameEdited)) {
        // The field stays open; after a name that shows nothing it shows the old name again.
        if (nameEdited && ShowsNothing(item->name) && tree_->GetRenameField() != nullptr)
            tree_->GetRenameField()->SetText(preset->GetName().c_str());
        return false;
    }
    NotifyPresetsChanged();
    return true;
}

void CPresetManagerDialog::NotifyPresetsChanged() {
    // The list shown while another folder is browsed is not the one the opener shows.
    if (presetsChanged_ && actions_.Location() == storedLocation_) presetsChanged_();
}

// Both the checked presets and the selected one go to the actions, which choose between them.
void CPresetManagerDialog::Delete() {
    std::vector<CPreset*> checked = CheckedPresets(tree_, host_.Presets().GetPresets());
    actions_.Delete(std::vector<const CPreset*>(checked.begin(), checked.end()), SelectedPreset());
}

void CPresetManagerDialog::Export() {
    std::vector<CPreset*> checked = CheckedPresets(tree_, host_.Presets().GetPresets());
    actions_.Export(std::vector<const CPreset*>(checked.begin(), checked.end()));
}

// Cancelling the import dialog gives nullopt; OK gives the checked file paths, which may be an
// empty list.
std::optional<std::vector<std::u16string>> CPresetManagerDialog::PickImports() {
    CPresetManagerImportDialog dialog(host_, GetApplication());
    if (!dialog.Run(this)) return std::nullopt;
    return dialog.Picked();
}

// The actions store or restore the location before the base class closes the dialog.
bool CPresetManagerDialog::OnOK() {
    actions_.OnOK();
    return CGenericDialog::OnOK();
}

bool CPresetManagerDialog::OnCancel(bool fromClose) {
    actions_.OnCancel();
    return CGenericDialog::OnCancel(fromClose);
}

// ---- import ----

CPresetManagerImportDialog::CPresetManagerImportDialog(DialogHost& host, void* application)
    : CGenericDialog(application), host_(host) {}

bool CPresetManagerImportDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"Import Presets", false);
}

void CPresetManagerImportDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    AddSpace(content, 3, 3);
    auto* label = new CFilterLabel(content, u"Presets To Import");
    label->SetMultiLine(false);
    content->AddChildOrDelete(label);
    tree_ = new CCheckboxTreeControl(content, u"Presets");
    StyleTree(tree_, 360, 280);
    tree_->SetLeastHeight(40);
    tree_ = static_cast<CCheckboxTreeControl*>(content->AddChildOrDelete(tree_));
    AddDialogButtons(this, true);
}

void CPresetManagerImportDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(400, 400, true);
    // The import tree is filled from the host's list as it stands when the window is made.
    if (tree_) BuildUserPresetTree(tree_, host_.Presets().GetPresets());
    LayoutDialog(2, 0, nullptr, false);
}

bool CPresetManagerImportDialog::OnOK() {
    // Cleared first so the result holds only the paths checked at this OK.
    picked_.clear();
    if (tree_)
        for (CPreset* preset : CheckedPresets(tree_, host_.Presets().GetPresets()))
            picked_.push_back(preset->GetFilePath());
    return CGenericDialog::OnOK();
}

}  // namespace sk
