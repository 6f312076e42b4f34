#pragma once
// The choices of the Parameter Bracketing dialog and the bracketing codes of the sliders' menus.
// Bracketing itself builds nothing: the request ends in an empty hook; only the four
// preferences are kept.
#include <optional>
#include <string>
#include <vector>

#include "dialogs/dialog_host.h"

namespace sk {

struct BracketingItem {
    std::u16string text;  // empty for a separator
    int64_t value = 0;
    bool separator = false;
};

struct BracketingChoices {
    int64_t parameter = 0;
    int previews = 3;
    int step = 2;
    int replace = 1;

    // From prBp, prBr (3, 5 or 7, else 3), prBs and prBc (1 when it is 1, else 0).
    static BracketingChoices FromPreferences(const CSDKValueList& preferences);
    // OK: the four preferences are written and the preferences file saved.
    bool Store(DialogHost& host) const;
    // The parameter items of the current value list (parameters without the flag bits 0x10000
    // and 0x800000, separators between groups); a parameter no item has becomes the first one.
    std::vector<BracketingItem> ParameterItems(const CSDKValueList& values);
};

// The step items for a parameter kind: "2".."10" (0, 2), "5%".."30%" (1, 3), none for a list.
std::vector<BracketingItem> StepItems(int kind);

struct StepBracketing {
    int previews = 0;
    int step = 0;
};
// The previews and step of a bracketing code of the slider menus (40041-40053, 40061-40072).
std::optional<StepBracketing> StepBracketingOfCode(int code);

}  // namespace sk
