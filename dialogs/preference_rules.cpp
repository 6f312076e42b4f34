/*
 * Holds the Preferences dialog's logic that needs no window: two pure text mappings and a session
 * that copies the host's preferences when it is constructed. The dialog calls ResetDefaults,
 * Accept and Restore on that one session, so the snapshot must be taken before any control edits
 * the live values.
 */
#include "dialogs/preference_rules.h"

namespace sk {

std::u16string GreyName(int level) {
    // Each limit is an inclusive upper bound: 5 gives Black, 6 to 20 give Very Dark Gray, and
    // anything above 95, including values past 100, gives White.
    if (level <= 5) return u"Black";
    if (level <= 20) return u"Very Dark Gray";
    if (level <= 40) return u"Dark Gray";
    if (level <= 60) return u"Medium Gray";
    if (level <= 80) return u"Light Gray";
    if (level <= 95) return u"Very Light Gray";
    return u"White";
}

std::u16string JpegQualityText(int value, int lo, int hi) {
    // Integer division splits the range into thirds. With lo 0 and hi 100, step is 33, so 0 to 33
    // read Medium, 34 to 66 High, 67 to 99 Very High and 100 Maximum.
    const int step = (hi - lo) / 3;
    const int above = value - lo;
    if (above <= step) return u"Medium";
    if (above > 2 * step) return value == hi ? u"Maximum" : u"Very High";
    return u"High";
}

PreferencesSession::PreferencesSession(DialogHost& host) : host_(host) {
    snapshot_.CopyValues(host.Preferences());
}

bool PreferencesSession::BrightnessEnabled() const {
    return PreferenceValue(host_.Preferences(), ParamIdOf("prTm")) == 0;
}

void PreferencesSession::ResetDefaults() {
    static constexpr ParamId kReset[] = {ParamIdOf("prTm"), ParamIdOf("prBl"), ParamIdOf("prPb"),
                                         ParamIdOf("prTb"), ParamIdOf("prTc"), ParamIdOf("prMm"),
                                         ParamIdOf("prMl"), ParamIdOf("prSe"), ParamIdOf("prTx"),
                                         ParamIdOf("prTi"), ParamIdOf("prTs"), ParamIdOf("prBo"),
                                         ParamIdOf("prBf"), ParamIdOf("prBb"), ParamIdOf("prJp"),
                                         ParamIdOf("prTC"), ParamIdOf("prLn"), ParamIdOf("prMe")};
    CPreferences& preferences = host_.Preferences();
    for (ParamId id : kReset)
        if (CSDKValue* entry = preferences.Find(id)) entry->SetValue(entry->defaultValue);
}

bool PreferencesSession::Accept() {
    const bool saved = host_.SavePreferences();
    host_.RebuildSkinMask();
    return saved;
}

void PreferencesSession::Restore() {
    for (CSDKValue& entry : host_.Preferences()) {
        if (const CSDKValue* kept = snapshot_.Find(entry.key)) {
            // The values and the index are restored together, so the current value is the one the
            // dialog opened with; entries missing from the snapshot keep their edits.
            entry.values = kept->values;
            entry.currentIndex = kept->currentIndex;
        }
    }
    host_.RepaintMainWindow();
}

}  // namespace sk
