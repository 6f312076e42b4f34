#pragma once
// The Preset Manager: the preset location, the user presets as a check-box tree by group, and
// the buttons Browse, Reset, Rename, Notes, Delete, Import and Export; with the import dialog
// that picks presets of another folder.
#include <functional>
#include <vector>

#include "dialogs/dialog_parts.h"
#include "dialogs/preset_actions.h"
#include "toolkit/checkbox_tree.h"

namespace sk {

class CPresetManagerDialog;

// Fills a tree with the user presets of the list: one group item per group (exact text), the
// presets below with their notes; a preset item's value is its list index + 1, a group's 0.
void BuildUserPresetTree(CTreeControl* tree, const std::vector<CPreset>& presets);
// The presets of the checked preset items, in tree order.
std::vector<CPreset*> CheckedPresets(CTreeControl* tree, std::vector<CPreset>& presets);

class CPresetManagerCheckboxTreeControl : public CCheckboxTreeControl {
  public:
    CPresetManagerCheckboxTreeControl(CGenericContainer* parent, CPresetManagerDialog* dialog);
    void OnSelectionChanged(bool closing) override;
    bool AcceptRename(int mode) override;
    void OnCheckStateChanged() override;

  private:
    CPresetManagerDialog* dialog_;
};

class CPresetManagerDialog : public CGenericDialog {
  public:
    CPresetManagerDialog(DialogHost& host, void* application = nullptr);

    // Runs modally with the title "Preset Manager"; true for OK.
    bool Run(CGenericControl* owner);
    // Runs whenever the presets of the stored preset location changed while the dialog is open
    // (a rename, a notes edit, a delete, an import): the opener shows them at once.
    void SetPresetsChanged(std::function<void()> changed) { presetsChanged_ = std::move(changed); }
    PresetManagerActions& Actions() { return actions_; }
    CPresetManagerCheckboxTreeControl* GetTree() const { return tree_; }
    CFilterLabel* GetLocationLabel() const { return locationLabel_; }
    CGenericButton* Button(const std::u16string& text) const;

    void UpdateButtons();
    void OnCheckChanged();
    bool OnRenameDone(bool nameEdited);
    void RefreshTree();
    // The preset of the selected item; null for a group item or no selection.
    CPreset* SelectedPreset();

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    void EnableChildren(bool on) override;
    bool OnOK() override;
    bool OnCancel(bool fromClose) override;

  private:
    void Rename(int mode);
    void Delete();
    void Export();
    std::optional<std::vector<std::u16string>> PickImports();
    void NotifyPresetsChanged();

    DialogHost& host_;
    PresetManagerActions actions_;
    CFilterLabel* locationLabel_ = nullptr;
    CPresetManagerCheckboxTreeControl* tree_ = nullptr;
    std::vector<CGenericButton*> buttons_;
    std::function<void()> presetsChanged_;
    std::u16string storedLocation_;  // the preset location as the dialog opened
    bool anyChecked_ = false;
};

class CPresetManagerImportDialog : public CGenericDialog {
  public:
    CPresetManagerImportDialog(DialogHost& host, void* application = nullptr);
    bool Run(CGenericControl* owner);  // "Import Presets"
    const std::vector<std::u16string>& Picked() const { return picked_; }
    CCheckboxTreeControl* GetTree() const { return tree_; }

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    bool OnOK() override;

  private:
    DialogHost& host_;
    CCheckboxTreeControl* tree_ = nullptr;
    std::vector<std::u16string> picked_;
};

}  // namespace sk
