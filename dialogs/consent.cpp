/*
 * Stores an edited consent in prDc, saves the preferences, and discards the usage logs when
 * consent is withdrawn.
 */
#include "dialogs/consent.h"

namespace sk {

bool LicenseConsent::Store(DialogHost& host) const {
    // Example: stored 1 and edited 0 stores 0, saves and discards the logs; an unchanged value
    // stores nothing.
    if (!ReadsAccept()) return false;
    const int consent = Answer();
    CPreferences& preferences = host.Preferences();
    // A failed write returns false before anything is saved.
    if (!StorePreference(preferences, ParamIdOf("prDc"), consent)) return false;
    host.SavePreferences();
    if (consent == 0) host.DiscardUsageLogs();
    return true;
}

}  // namespace sk
