#include "app/dialog_host.h"

#include "dialogs/agreement_dialog.h"

namespace sk {

AgreementAnswer WindowAgreementPrompt::Ask(int) {
    // The dialog reads the stored consent itself (missing counts as 0, -1 leaves the box empty).
    CLicenseAgreementDialog dialog(m_host, false);
    AgreementAnswer answer;
    answer.accepted = dialog.Run(nullptr);
    answer.consent = dialog.Consent().Answer();
    return answer;
}

}  // namespace sk
