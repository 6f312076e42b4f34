/*
 * Turns the four bracketing preferences into checked choices and back, lists the parameters that
 * may be bracketed, and decodes the slider menus' bracketing codes into a preview count and a
 * step.
 */
#include "dialogs/bracketing.h"

#include "platform/text/utf.h"

namespace sk {

BracketingChoices BracketingChoices::FromPreferences(const CSDKValueList& preferences) {
    BracketingChoices choices;
    choices.parameter = PreferenceValue(preferences, ParamIdOf("prBp"));
    choices.previews = PreferenceValue(preferences, ParamIdOf("prBr"));
    // Example: a stored 4 or 0 becomes 3.
    if (choices.previews != 3 && choices.previews != 5 && choices.previews != 7)
        choices.previews = 3;
    choices.step = PreferenceValue(preferences, ParamIdOf("prBs"));
    // Any value but 1, such as 2 or -1, becomes 0.
    choices.replace = PreferenceValue(preferences, ParamIdOf("prBc")) == 1 ? 1 : 0;
    return choices;
}

bool BracketingChoices::Store(DialogHost& host) const {
    CPreferences& preferences = host.Preferences();
    StorePreference(preferences, ParamIdOf("prBp"), static_cast<int>(parameter));
    StorePreference(preferences, ParamIdOf("prBr"), previews);
    StorePreference(preferences, ParamIdOf("prBs"), step);
    StorePreference(preferences, ParamIdOf("prBc"), replace);
    // The result is that of saving the file; the four writes before it are not checked.
    return host.SavePreferences();
}

std::vector<BracketingItem> BracketingChoices::ParameterItems(const CSDKValueList& values) {
    std::vector<BracketingItem> items;
    bool listed = false;
    int64_t lastGroup = 0;
    for (const CSDKValue& entry : values) {
        const uint32_t f = entry.flags;
        if (entry.category != kCategoryParameter) continue;
        // An entry passes when bit 0x1 is set or no bit of 0x1FFFF is set. Example: 0x10000 is
        // skipped, while 0x10001 and 0 pass.
        if (!((f & 0x1u) != 0 || (f & 0x1FFFFu) == 0)) continue;
        // It then passes when bit 0x80 is set or no bit of 0x80FFFF is set. Example: 0x10001 is
        // skipped here, while 0x81 and 0 pass both tests.
        if (!((f & 0x80u) != 0 || (f & 0x80FFFFu) == 0)) continue;
        // A separator goes in only when the group changes after at least one item, never before
        // the first item.
        if (!items.empty() && entry.group != lastGroup) items.push_back({u"", 0, true});
        lastGroup = entry.group;
        items.push_back({entry.name, static_cast<int64_t>(entry.key), false});
        if (static_cast<int64_t>(entry.key) == parameter) listed = true;
    }
    // This rewrites the member parameter. The first item is never a separator, so the fallback is
    // a real parameter, or 0 when none qualifies.
    if (!listed) parameter = items.empty() ? 0 : items.front().value;
    return items;
}

std::vector<BracketingItem> StepItems(int kind) {
    std::vector<BracketingItem> items;
    if (kind == kKindNumber || kind == kKindSigned) {
        // Five items: 2, 4, 6, 8 and 10.
        for (int v = 2; v <= 10; v += 2)
            items.push_back({platform::Utf8ToUtf16(std::to_string(v)), v, false});
    } else if (kind == kKindPercent || kind == kKindSignedPercent) {
        // Six items: 5% to 30% in steps of 5.
        for (int v = 5; v <= 30; v += 5)
            items.push_back({platform::Utf8ToUtf16(std::to_string(v)) + u"%", v, false});
    }
    return items;
}

std::optional<StepBracketing> StepBracketingOfCode(int code) {
    struct Row {
        int first, last, previews, base, factor;
    };
    static constexpr Row kRows[] = {{40041, 40046, 3, 40040, 5}, {40047, 40050, 5, 40046, 5},
                                    {40051, 40053, 7, 40050, 5}, {40061, 40065, 3, 40060, 2},
                                    {40066, 40069, 5, 40065, 2}, {40070, 40072, 7, 40069, 2}};
    // Example: 40043 lies in the first row, giving 3 previews and a step of 5 × (40043 − 40040) =
    // 15; 40067 gives 5 previews and a step of 2 × 2 = 4. Codes 40054 to 40060 match no row.
    for (const Row& row : kRows)
        if (code >= row.first && code <= row.last)
            return StepBracketing{row.previews, row.factor * (code - row.base)};
    return std::nullopt;
}

}  // namespace sk
