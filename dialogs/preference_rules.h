#pragma once
// The rules of the Preferences dialog that do not depend on its window: the snapshot that
// Cancel restores, Reset to the registered defaults, the grey names and the JPEG quality levels.
#include <string>

#include "dialogs/dialog_host.h"

namespace sk {

// The grey name of a background level in percent of white.
std::u16string GreyName(int level);
// The quality level of a JPEG quality value between lo and hi.
std::u16string JpegQualityText(int value, int lo, int hi);

class PreferencesSession {
  public:
    // Takes the snapshot of every preference.
    explicit PreferencesSession(DialogHost& host);

    // The brightness slider works only with the black theme.
    bool BrightnessEnabled() const;
    // Reset: the fixed set of preferences back to their registered defaults.
    void ResetDefaults();
    // OK: the preferences file is written and the skin mask rebuilt from the mask defaults.
    bool Accept();
    // Cancel: every preference back to the snapshot; the filter window repainted.
    void Restore();

  private:
    DialogHost& host_;
    CSDKValueList snapshot_;
};

}  // namespace sk
