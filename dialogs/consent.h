#pragma once
// The consent rules of the agreement dialog. The consent preference prDc is -1 (not asked yet),
// 0 (refused) or 1 (given); the box is ticked only while the edited value is 1, so a consent that
// was never given is never presumed.
#include <optional>

#include "dialogs/dialog_host.h"

namespace sk {

class LicenseConsent {
  public:
    // `stored` is prDc as it stands (nothing when missing, which counts as 0).
    explicit LicenseConsent(std::optional<int> stored)
        : stored_(stored.value_or(0)), value_(stored_) {}

    bool Checked() const { return value_ == 1; }
    int Value() const { return value_; }
    // The edited value, for the check box to bind to.
    int* Slot() { return &value_; }
    // The box clicked: 1 becomes 0, anything else 1.
    void Toggle() { value_ = value_ == 1 ? 0 : 1; }
    // "Accept" while the edited value differs from the stored one, else "OK".
    bool ReadsAccept() const { return value_ != stored_; }
    // The consent the user leaves behind: 1 only when the box is ticked.
    int Answer() const { return Checked() ? 1 : 0; }

    // OK of the view-only form: stores a changed consent and saves the preferences; withdrawn
    // consent also discards the usage logs at once. True when prDc changed.
    bool Store(DialogHost& host) const;

  private:
    int stored_;
    int value_;
};

}  // namespace sk
