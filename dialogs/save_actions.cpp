/*
 * Applies the rules of the Save Settings dialog. It picks and orders the settings groups offered
 * as subsets, builds the sorted name and group lists without repeats, and cuts texts to their
 * limits without splitting a surrogate pair. Save checks the name and group, asks the preset store
 * where the preset would go, and refuses or asks before replacing. It then collects the parameters
 * of the checked subsets, writes the preset and makes it current. Each refusal shows a message box
 * and reports the field to type into again.
 */
#include "dialogs/save_actions.h"

#include <algorithm>

#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "settings/parameter_schema.h"

namespace sk {

namespace {

// Offered when the entry is a group and either has bit 0 set or has none of the low 17 bits set:
// flags 0x20000 are offered, flags 0x2 are not.
bool IsOffered(const CSDKValue& entry) {
    return entry.category == kCategoryGroup &&
           ((entry.flags & 0x1u) != 0 || (entry.flags & 0x1FFFFu) == 0);
}

void AddOnce(std::vector<std::u16string>& list, const std::u16string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

std::vector<CSDKValue> OfferedSubsets(const CSDKValueList& values) {
    std::vector<CSDKValue> subsets;
    auto add = [&](const CSDKValue& entry) {
        // Each subset is a key-only entry with the value 1, so every offered subset starts
        // checked.
        CSDKValue subset = CSDKValue::ConstructKeyOnly(entry.key, 1);
        subset.name = entry.name;
        subset.category = entry.category;
        subsets.push_back(std::move(subset));
    };
    // The groups 2, 6, 3 and 4 come first in this fixed order, wherever they stand in the list;
    // the second loop skips those keys so that it does not add them again.
    for (uint64_t first : {2u, 6u, 3u, 4u})
        for (const CSDKValue& entry : values)
            if (entry.key == first && IsOffered(entry)) add(entry);
    for (const CSDKValue& entry : values)
        if (IsOffered(entry) && entry.key != 2 && entry.key != 6 && entry.key != 3 &&
            entry.key != 4)
            add(entry);
    return subsets;
}

void FillPresetLists(const std::vector<CPreset>& presets, std::vector<std::u16string>& groups,
                     std::vector<std::u16string>& names) {
    groups.clear();
    names.clear();
    for (const CPreset& preset : presets) {
        // Factory presets and presets without a group add no group, but every preset adds its
        // name.
        if (!preset.IsFactory() && !preset.GetGroup().empty()) AddOnce(groups, preset.GetGroup());
        AddOnce(names, preset.GetName());
    }
    // The sort compares UTF-16 code units, so upper case sorts before lower case and there is no
    // locale order.
    std::sort(groups.begin(), groups.end());
    std::sort(names.begin(), names.end());
}

std::u16string CutText(const std::u16string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // When the last unit kept would be a high surrogate, it goes too: "ab" followed by one emoji
    // (4 units) cut to 3 gives "ab".
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    return text.substr(0, end);
}

bool SaveSettingsActions::Save(const std::u16string& nameText, const std::u16string& groupText,
                               const std::u16string& notesText,
                               const std::vector<CSDKValue>& subsets, Field* refused) {
    Field ignored = Field::kNone;
    // When the caller passes no field pointer, the writes go to a local, so the code below can
    // assign unconditionally.
    Field& field = refused != nullptr ? *refused : ignored;
    field = Field::kNone;
    // The texts are cut before any check, so the checks, the store lookup and the saved preset all
    // see the same text.
    const std::u16string name = CutText(nameText, kPresetNameLimit);
    const std::u16string group = CutText(groupText, kPresetNameLimit);
    const std::u16string notes = CutText(notesText, kPresetNotesLimit);
    // A preset file without a name is never read as a preset, whatever its group; nor is a
    // name that shows nothing taken, which would show as an empty row. A preset may have no
    // group, but one that shows nothing would head its presets with an empty row.
    if (ShowsNothing(name)) {
        field = Field::kName;
        DialogMessageBox(owner_, kPresetNameMissingText, platform::MB_ICONINFORMATION);
        return false;
    }
    // An empty group is allowed; only a non-empty group that shows nothing is refused.
    if (!group.empty() && ShowsNothing(group)) {
        field = Field::kGroup;
        DialogMessageBox(owner_, kPresetGroupHiddenText, platform::MB_ICONINFORMATION);
        return false;
    }

    CPresetStore& store = host_.Presets();
    const std::u16string location = host_.PresetLocation();
    // The same rule as the save's: the preset replaced is the one in the file written.
    const CPresetStore::SaveTarget target = store.FindSaveTarget(name, group, location);
    // An occupant means that the name leads to a different preset's file, which is refused
    // outright; a replaced preset only needs the user's consent.
    if (target.occupant != nullptr) {
        field = Field::kName;
        DialogMessageBox(owner_, kPresetExistsText, platform::MB_ICONINFORMATION);
        return false;
    }
    if (target.replaced != nullptr) {
        const std::u16string question =
            u"A preset named '" + target.replaced->GetName() + u"' already exists. Replace it?";
        // Any answer other than Yes, closing the box included, counts as declining.
        if (DialogMessageBox(owner_, question, platform::MB_YESNO | platform::MB_ICONQUESTION) !=
            platform::IDYES) {
            field = Field::kName;
            return false;
        }
    }

    CSDKValueList& current = host_.CurrentValues();
    CSDKValueDataList values;
    for (const CSDKValue& entry : current) {
        // Only parameter entries are saved, and only when their group is an offered subset whose
        // value is still 1 (checked); parameters of other groups are left out.
        if (entry.category != kCategoryParameter) continue;
        auto subset = std::find_if(subsets.begin(), subsets.end(), [&](const CSDKValue& s) {
            return static_cast<int64_t>(s.key) == entry.group;
        });
        if (subset == subsets.end() || subset->GetValue() != 1) continue;
        CSDKValueData data;
        data.AssignData(entry);
        values.Add(data);
    }
    std::string why;
    const CPreset* preset = store.SavePreset(name, group, notes, &values, current, location, &why);
    // A failed write leaves the field at kNone. The message names the location when the store gave
    // no reason.
    if (preset == nullptr) {
        DialogMessageBox(
            owner_,
            why.empty() ? u"The preset could not be saved in\n" + location
                        : u"The preset could not be saved: " + platform::Utf8ToUtf16(why) + u".",
            platform::MB_ICONERROR);
        return false;
    }
    // The root parameter takes the new preset's id, which makes it the current preset; without a
    // root entry this step is skipped.
    if (CSDKValue* root = current.Find(kRootParameterId))
        root->SetValue(static_cast<int32_t>(preset->GetId()));
    return true;
}

}  // namespace sk
