/*
 * Builds the Save Settings dialog: editable drop-down rows for the preset name and group, a notes
 * box, and one check row per offered settings subset, with the checks and the writing left to
 * SaveSettingsActions. SetInitialTexts must come before the dialog runs, because CreateContent
 * reads the initial texts. CreateContent fills subsets_, and the check buttons take the addresses
 * of its elements, so the vector must not grow or shrink while they exist. CreateWindows fills the
 * drop-down lists from the current presets, and OnOK keeps the dialog open and puts the focus back
 * on the refused field.
 */
#include "dialogs/save_dialog.h"

#include "toolkit/edit_dropdown.h"

namespace sk {

CSaveParameterDialog::CSaveParameterDialog(DialogHost& host, void* application)
    : CGenericDialog(application), host_(host), actions_(host, this) {}

void CSaveParameterDialog::SetInitialTexts(std::u16string name, std::u16string group,
                                           std::u16string notes) {
    initialName_ = std::move(name);
    initialGroup_ = std::move(group);
    initialNotes_ = std::move(notes);
}

bool CSaveParameterDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"Save Settings", false);
}

// Builds one row with a fixed-width caption and an editable drop-down. The pointer returned is the
// one AddChildOrDelete gives back, not the one created here.
CEditDropDown* CSaveParameterDialog::AddTextRow(CFilterParamGroup* content, const char16_t* label,
                                                const char16_t* tip, const std::u16string& text) {
    CFilterParamGroup* row = AddRow(content);
    auto* caption = new CFilterLabel(row, label);
    caption->SetWidth(85);
    caption->SetMultiLine(false);
    row->AddChildOrDelete(caption);
    auto* field = new CEditDropDown(row, u"", this);
    field->SetWidth(250);
    field->SetHeight(22);
    field->SetTooltipText(tip);
    // The edit field can be absent, so it is checked before it is made single-line.
    if (field->GetEditField()) field->GetEditField()->SetMultiLine(false);
    field->SetText(text.c_str());
    return static_cast<CEditDropDown*>(row->AddChildOrDelete(field));
}

void CSaveParameterDialog::CreateContent() {
    // The subsets are read from the current values each time the content is built, so a new build
    // starts with every subset checked again.
    subsets_ = OfferedSubsets(host_.CurrentValues());
    CFilterParamGroup* content = AddContentGroup(this);
    for (int i = 0; i < 4; ++i) AddSpace(content, 3, 3);
    nameField_ = AddTextRow(content, u"Preset Name", u"Custom preset name", initialName_);
    AddSpace(content, 3, 3);
    groupField_ = AddTextRow(content, u"Preset Group", u"Custom preset group name", initialGroup_);
    AddSpace(content, 3, 3);
    CFilterParamGroup* notesRow = AddRow(content);
    auto* notesLabel = new CFilterLabel(notesRow, u"Notes");
    notesLabel->SetWidth(88);
    notesLabel->SetMultiLine(false);
    notesRow->AddChildOrDelete(notesLabel);
    // The notes box is a separate text box and not a drop-down, so Save reads it with ReadAllText.
    notesField_ = new CTextBox(notesRow, initialNotes_.c_str());
    notesField_->SetWidth(250);
    notesField_->SetHeight(60);
    notesField_->SetLeastHeight(22);  // one line on a short screen; the text scrolls
    notesField_->SetTooltipText(u"Custom preset description");
    // The kept pointer is again the one AddChildOrDelete returns.
    notesField_ = static_cast<CTextBox*>(notesRow->AddChildOrDelete(notesField_));
    for (int i = 0; i < 4; ++i) AddSpace(content, 3, 3);

    CFilterParamGroup* group = content->AddGroup(u"Settings Subsets");
    group->SetGroupStyle(5);
    AddSpace(group, 3, 3);
    auto* hint =
        new CFilterLabel(group, u"Please specify which settings subsets you wish to save:");
    hint->SetHeight(30);
    hint->SetFontId(7);
    group->AddChildOrDelete(hint);
    AddSpace(group, 3, 3);
    // The subsets go on in a second column when the screen leaves too little height for them.
    CFilterParamGroup* list = group->AddGroup(u"");
    list->SetDrawsPanel(false);
    list->SetInset(0);
    list->SetWrapsIntoColumns(true);
    for (CSDKValue& subset : subsets_) {
        // The button gets the address of the subset's entry in subsets_; Save keeps only the
        // subsets whose value is 1.
        auto* box = new CImageCheckButton(list, &subset);
        // A subset's entry has no range to show: the circle's tip says what it saves.
        box->SetTooltipText((u"Save the " + subset.name + u" settings").c_str());
        // Each check row is 130 wide, and its button is kept in subsetBoxes_ in the same order as
        // subsets_.
        subsetBoxes_.push_back(AddCheckRow(list, box, subset.name.c_str(), 130));
        AddSpace(list, 3, 3);
    }
    AddDialogButtons(this, true);
}

void CSaveParameterDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    // The client size is set after the base windows exist and before the lists are filled and the
    // layout runs.
    SetClientSize(380, 500, true);
    std::vector<std::u16string> groups, names;
    // The lists are rebuilt from the store on every CreateWindows, so presets added since the last
    // showing appear.
    FillPresetLists(host_.Presets().GetPresets(), groups, names);
    if (groupField_) {
        groupField_->ClearItems();
        for (const std::u16string& g : groups) groupField_->AddItem(g);
    }
    if (nameField_) {
        nameField_->ClearItems();
        for (const std::u16string& n : names) nameField_->AddItem(n);
        nameField_->SetFocus();
    }
    // The layout comes last, after the size and the list contents are final.
    LayoutDialog(2, 2, nullptr, false);
}

void CSaveParameterDialog::OnWindowCreated() {
    // Without a name field there is nothing to focus or select.
    if (nameField_ == nullptr) return;
    // The proposed name opens selected, as a dialog's first field does: typing replaces it.
    nameField_->SetFocus();
    if (nameField_->GetEditField()) nameField_->GetEditField()->SelectAll();
}

bool CSaveParameterDialog::OnOK() {
    // A missing field reads as empty text; an empty name is then refused by Save.
    const std::u16string name = nameField_ ? nameField_->GetText() : std::u16string();
    const std::u16string group = groupField_ ? groupField_->GetText() : std::u16string();
    const std::u16string notes = notesField_ ? notesField_->ReadAllText() : std::u16string();
    SaveSettingsActions::Field refused = SaveSettingsActions::Field::kNone;
    if (!actions_.Save(name, group, notes, subsets_, &refused)) {
        // The refused field takes the keyboard with its whole text selected, wherever Enter
        // was pressed: what is typed next replaces the refused text (which may hold characters
        // that cannot be seen) instead of going on after it.
        CEditDropDown* field = refused == SaveSettingsActions::Field::kName    ? nameField_
                               : refused == SaveSettingsActions::Field::kGroup ? groupField_
                                                                               : nullptr;
        if (field != nullptr) {
            field->SetFocus();
            if (field->GetEditField()) field->GetEditField()->SelectAll();
        }
        return false;
    }
    // The base OK, which closes the dialog, runs only after a successful save.
    return CGenericDialog::OnOK();
}

}  // namespace sk
