#pragma once
// The Save Settings dialog: name, group and notes of a new user preset and the settings subsets
// it holds.
#include <vector>

#include "dialogs/dialog_parts.h"
#include "dialogs/save_actions.h"

class CEditDropDown;
class CTextBox;

namespace sk {

class CSaveParameterDialog : public CGenericDialog {
  public:
    CSaveParameterDialog(DialogHost& host, void* application = nullptr);

    // The texts the fields start with (from the preset selected in the filter window).
    void SetInitialTexts(std::u16string name, std::u16string group, std::u16string notes);
    // Runs modally with the title "Save Settings"; true when a preset was saved.
    bool Run(CGenericControl* owner);

    CEditDropDown* GetNameField() const { return nameField_; }
    CEditDropDown* GetGroupField() const { return groupField_; }
    CTextBox* GetNotesField() const { return notesField_; }
    std::vector<CSDKValue>& Subsets() { return subsets_; }
    const std::vector<CImageCheckButton*>& SubsetBoxes() const { return subsetBoxes_; }

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    void OnWindowCreated() override;
    bool OnOK() override;

  private:
    CEditDropDown* AddTextRow(CFilterParamGroup* content, const char16_t* label,
                              const char16_t* tip, const std::u16string& text);

    DialogHost& host_;
    SaveSettingsActions actions_;
    std::vector<CSDKValue> subsets_;
    std::vector<CImageCheckButton*> subsetBoxes_;
    std::u16string initialName_, initialGroup_, initialNotes_;
    CEditDropDown* nameField_ = nullptr;
    CEditDropDown* groupField_ = nullptr;
    CTextBox* notesField_ = nullptr;
};

}  // namespace sk
