#pragma once
// The file work of the Preset Manager: the folder it shows, renames and notes, deletes, copying
// presets into and out of the preset location, and the closing rules. The dialog's window
// (preset_manager_dialog.h) drives it; tests drive it directly.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_host.h"

namespace sk {

inline constexpr char16_t kPresetExistsText[] =
    u"A preset with the specified name already exists. Please specify a different name.";
inline constexpr char16_t kPresetNameMissingText[] =
    u"A preset needs a name. Please specify a name.";
// Whether a preset's name (or group) shows nothing: it is empty, or holds only white space,
// control characters, format characters and other characters that draw nothing (a zero-width
// space, a soft hyphen, marks of direction, tags, the Hangul fillers, the blank Braille pattern,
// the combining grapheme joiner, variation selectors). A surrogate pair counts as the one character
// it encodes; an unpaired surrogate shows as a replacement mark. A preset needs a name that can be
// seen; a name is otherwise kept as typed, spaces and all.
bool ShowsNothing(std::u16string_view text);

inline constexpr char16_t kOverwriteQuestion[] =
    u"There are already some presets with the same names in the destination folder, overwrite?";

class PresetManagerActions {
  public:
    // The import dialog: shows the presets of the application's list (loaded from the import
    // folder) and returns the file paths the user checked, or nothing when cancelled.
    using ImportPicker = std::function<std::optional<std::vector<std::u16string>>()>;

    PresetManagerActions(DialogHost& host, CGenericControl* owner = nullptr);

    // The folder shown; starts as the preferences' preset location.
    const std::u16string& Location() const { return location_; }
    // Runs after every reload of the preset list (the dialog rebuilds its tree).
    void SetListChanged(std::function<void()> changed) { listChanged_ = std::move(changed); }
    void SetImportPicker(ImportPicker picker) { importPicker_ = std::move(picker); }

    // Loads the presets of the shown folder while the stored preference stays as it was.
    void ShowLocation();
    // Browse: the folder chooser; Reset: the Settings folder. False when nothing changed.
    bool Browse();
    void Reset();

    // The end of an in-place edit of the preset's name (nameEdited) or notes; false refuses the
    // edit (the tree shows the old text again). New notes are written into the preset's own
    // file; a new name into the file it leads to, the preset's own file then removed. A name
    // that shows nothing (ShowsNothing), and a name another user preset has, are refused with a
    // message; so is any edit of a preset whose file is read-only, and a write that fails
    // (naming the file and the reason).
    bool OnRenameDone(CPreset& preset, const std::u16string& text, bool nameEdited);

    // The question Delete asks, for the checked presets or, with none checked, the selected one;
    // empty when there is nothing to delete.
    static std::u16string DeleteQuestion(const std::vector<const CPreset*>& checked,
                                         const CPreset* selected);
    // Asks, then deletes the presets' files and removes them from the list: the very presets
    // given (in the store's list), never others that share their id. A preset whose file could
    // not be deleted, or is read-only, stays in the list and the failure is reported. True when
    // asked and answered Yes.
    bool Delete(const std::vector<const CPreset*>& checked, const CPreset* selected);

    // Copies the files into the folder (asking before overwriting) and reports the count, naming
    // each file that could not be copied with the reason. Each file is written through a
    // temporary file beside it: one that fails leaves the file there as it was. A file that is
    // written over keeps its mode; a new one gets the mode the umask gives when the copy is for
    // others (Export), else only its owner may read and write it.
    int CopyPresetFiles(const std::vector<std::u16string>& sources, const std::u16string& folder,
                        bool forOthers = false);
    bool Export(const std::vector<const CPreset*>& checked);
    bool Import();

    // Closing: OK stores a changed location (applying "Default" when a user preset was
    // current); both reload the list from the stored location.
    void OnOK();
    void OnCancel();

  private:
    void Reload();
    bool AskYes(const std::u16string& text);
    void Inform(const std::u16string& text, unsigned icon);

    DialogHost& host_;
    CGenericControl* owner_;
    std::u16string location_;
    std::function<void()> listChanged_;
    ImportPicker importPicker_;
    bool userPresetCurrent_ = false;  // stvS named a user preset when the dialog opened
};

}  // namespace sk
