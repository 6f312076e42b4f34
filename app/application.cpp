#include "app/application.h"

#include <iostream>

CApplication* g_Application = nullptr;

CApplication::~CApplication() {
    CloseUsageSession(1);
    if (g_Application == this) g_Application = nullptr;
}

bool CApplication::Initialise(std::unique_ptr<CApplicationFunction> function) {
    InitImages();
    m_function = std::move(function);
    return true;
}

void CApplication::SetUsageClient(std::unique_ptr<CUsageSessionClient> client) {
    CloseUsageSession(1);
    m_usageClient = std::move(client);
}

void CApplication::OpenUsageSession() {
    if (m_usageSessionOpen || !m_usageClient) return;
    if (!sk::MayOpenUsageSession(GetPreference(sk::prefs::kDataCollection), IsHeadless())) return;
    m_usageClient->BeginSession();
    m_usageSessionOpen = true;
}

void CApplication::CloseUsageSession(int number) {
    if (!m_usageSessionOpen || !m_usageClient) return;
    m_usageClient->EndSession(number);
    m_usageSessionOpen = false;
}

bool CApplication::ObtainAgreement() {
    using namespace sk::prefs;
    const std::optional<int> accepted = GetPreference(kLicenseAccepted);
    const std::optional<int> consent = GetPreference(kDataCollection);
    if (!sk::AgreementNeeded(accepted, consent)) return true;
    // The consent box starts from the stored consent; undecided or missing is unchecked.
    const int current = consent.value_or(sk::kConsentRefused);
    const sk::AgreementAnswer answer =
        m_agreementPrompt ? m_agreementPrompt->Ask(current) : sk::AgreementAnswer{};
    if (!answer.accepted) return false;
    if (answer.consent != current) SetPreference(kDataCollection, answer.consent);
    SetPreference(kLicenseAccepted, 1);
    SavePreferences();
    return true;
}

bool CApplication::Run() {
    m_agreementDeclined = false;
    LoadPreferences();
    MigratePresets();
    LoadPresets(true);
    LoadLastUsed();
    // The agreement comes before the usage session, so that a session opens only on a consent
    // the user has actually given.
    if (!ObtainAgreement()) {
        m_agreementDeclined = true;
        return false;
    }
    OpenUsageSession();
    bool accepted = true;  // a headless or cancelled run counts as accepted
    if (!IsHeadless() && !IsCancelled()) {
        if (m_function) m_function->BeginSession();
        accepted = ShowMainDialog();
        SavePreferences();
    }
    if (!accepted) return false;
    RunBatch();
    if (!IsCancelled()) SaveLastUsed();
    return true;
}

bool CApplication::ShowMainDialog() {
    BeforeMainDialog();
    std::cerr << "silkenshade: the filter window is not available in this build; use -h to "
                 "filter the images with the last-used settings.\n";
    AfterMainDialog();
    return false;
}
