#pragma once
// The rules of the Save Settings dialog: the settings subsets it offers, the name and group
// lists, and saving the preset.
#include <string>
#include <vector>

#include "dialogs/dialog_host.h"
#include "dialogs/preset_actions.h"

namespace sk {

inline constexpr char16_t kPresetGroupHiddenText[] =
    u"A preset group needs a name that can be seen. Please specify a group, or leave it empty.";

inline constexpr size_t kPresetNameLimit = 199;
inline constexpr size_t kPresetNotesLimit = 499;

// The groups offered as subsets (category 1 with bit 0 set, or none of bits 0 to 16), as
// entries holding the group's id, name and category with the value 1 (checked): the groups
// 2, 6, 3 and 4 first, then the others in list order.
std::vector<CSDKValue> OfferedSubsets(const CSDKValueList& values);

// The group list (groups of user presets) and the name list (every preset), without repeats,
// sorted by UTF-16 code units.
void FillPresetLists(const std::vector<CPreset>& presets, std::vector<std::u16string>& groups,
                     std::vector<std::u16string>& names);

// At most `limit` UTF-16 units, without splitting a surrogate pair.
std::u16string CutText(const std::u16string& text, size_t limit);

class SaveSettingsActions {
  public:
    SaveSettingsActions(DialogHost& host, CGenericControl* owner = nullptr)
        : host_(host), owner_(owner) {}

    // OK: saves the parameters of the checked subsets as a user preset and makes it current.
    // A preset of the name in the file the name and group lead to is replaced, when the user
    // agrees (CPresetStore::FindSaveTarget); other presets of the name stay as they are.
    // False when the dialog stays open: a name that shows nothing (ShowsNothing, whatever the
    // group), a group that is not empty but shows nothing, replacing declined, the name leading
    // to another preset's file, or the file could not be written (reported). `refused` then
    // says which field to type into again: the group when it shows nothing, the name for the
    // other refusals and a declined replace, none when the write failed.
    enum class Field { kNone, kName, kGroup };
    bool Save(const std::u16string& name, const std::u16string& group, const std::u16string& notes,
              const std::vector<CSDKValue>& subsets, Field* refused = nullptr);

  private:
    DialogHost& host_;
    CGenericControl* owner_;
};

}  // namespace sk
