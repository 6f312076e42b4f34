/*
 * Drives CApplication's run: settings are loaded first, the agreement is obtained, and only then
 * may a usage session open, the filter window show and the batch run. Every usage call checks the
 * stored prDc consent again through MayOpenUsageSession, so a consent withdrawn during the run
 * stops further events and the session's close record. Settings problems are collected in
 * m_settingsProblems while loading and handed to the report callback in one batch before the
 * agreement is asked for. Subclasses supply images and the window through virtual hooks that Run
 * and ShowMainDialog call in a fixed order.
 */
#include "app/application.h"

#include <iostream>

#include "app/image_filter.h"
#include "compute/device.h"
#include "compute/ximage.h"
#include "settings/parameter_schema.h"
#include "usage/client.h"

CApplication* g_Application = nullptr;

CApplication::CApplication() {
    // The object's own address serves as the owner id of the session and its history.
    const uint64_t self = reinterpret_cast<uintptr_t>(this);
    m_session.SetOwner(self);
    m_session.GetHistory()->SetId(self);
    m_preferences.SetOwner(this);
    m_presets.SetApplication(this);
}

CApplication::~CApplication() {
    // The close call goes through the consent check, so no close record is written once consent is
    // gone.
    CloseUsageSession(1);
    DestroyFunction();
    if (g_Application == this) g_Application = nullptr;
}

bool CApplication::Initialise(std::unique_ptr<CApplicationFunction> function) {
    // InitImages runs before the function object is stored, so the subclass's image records exist
    // before anything uses the function.
    InitImages();
    m_function = std::move(function);
    if (m_function) {
        // The image filter exists only when there is a function object.
        m_imageFilter = std::make_unique<CImageSKFilterMob>(this);
        if (const CSKApplicationMeta* meta = m_function->GetMeta()) {
            meta->RegisterParameters(*m_session.GetValueList());
            meta->RegisterPreferences(m_preferences);
        }
    }
    // A client set through SetUsageClient before Initialise is kept.
    if (!m_usageClient) m_usageClient = CreateUsageClient();
    return true;
}

void CApplication::SetImageFilter(std::unique_ptr<CGenericImageFilter> filter) {
    m_imageFilter = std::move(filter);
}

void CApplication::SetSessionDevice(std::unique_ptr<parallel_sdk::x_device> device) {
    m_sessionDevice = std::move(device);
}

// ---- settings ----

void CApplication::LoadPreferences() {
    SettingsFileProblem problem;
    CPreferencesFile().Load(m_preferences, &problem);
    // A non-empty reason marks the preferences unreadable, and ObtainAgreement later uses that to
    // ask for the agreement again.
    m_preferencesUnreadable = !problem.why.empty();
    if (m_preferencesUnreadable) m_settingsProblems.push_back(std::move(problem));
}

bool CApplication::SavePreferences() {
    return CPreferencesFile().Save(m_preferences);
}

std::u16string CApplication::PresetLocation() const {
    const std::u16string& location = m_preferences.GetPresetLocation();
    // An empty preset location in the preferences falls back to the settings folder.
    return location.empty() ? CPreferencesFile::SettingsFolder() : location;
}

void CApplication::MigratePresets() {
    m_presets.MigratePresets(m_preferences, *m_session.GetValueList(), &m_settingsProblems);
}

void CApplication::LoadPresets(bool withFactoryPresets) {
    m_presets.LoadPresets(withFactoryPresets, m_function ? m_function->GetMeta() : nullptr,
                          PresetLocation(), *m_session.GetValueList());
}

void CApplication::LoadLastUsed() {
    SettingsFileProblem problem;
    m_session.LoadLastUsed(m_presets.GetPresets(), &problem);
    if (!problem.why.empty()) m_settingsProblems.push_back(std::move(problem));
}

bool CApplication::SaveLastUsed() {
    return m_session.SaveLastUsed();
}

std::optional<int> CApplication::GetPreference(uint32_t id) const {
    const CSDKValue* entry = m_preferences.Find(id);
    if (!entry) return std::nullopt;
    return entry->GetValue();
}

void CApplication::SetPreference(uint32_t id, int value) {
    m_preferences.SetValue(id, value);
}

bool CApplication::ApplyPresetById(int64_t id) {
    const CPreset* preset = m_presets.FindPresetById(id);
    if (!preset) return false;
    ApplyPreset(*preset);
    return true;
}

void CApplication::ApplyPreset(const CPreset& preset) {
    CSDKValueList& values = *m_session.GetValueList();
    // Each session entry takes the values and index of the first preset entry with the same key;
    // entries with no match keep their values, and preset keys the session lacks are ignored.
    for (CSDKValue& entry : values) {
        for (const CSDKValueData& data : preset.Entries()) {
            if (data.key == entry.key) {
                entry.values = data.values;
                entry.currentIndex = data.currentIndex;
                break;
            }
        }
    }
}

std::unique_ptr<xImage> CApplication::CopyXImage(const xImage* image, bool to8Bits) {
    if (!image) return nullptr;
    // Only pictures with more than one byte per channel and the flag set are converted; every
    // other case shares the pixels.
    if (to8Bits && image->bytesPerChannel > 1) {
        std::unique_ptr<xImage> copy(xImageBuilder()
                                         .SetDevice(image->device)
                                         .SetWidth(image->width)
                                         .SetHeight(image->height)
                                         .SetFormat(1)
                                         .SetContiguous(true)
                                         .Set2D(true)
                                         .Build());
        if (!copy || !copy->buffer || !image->buffer) return nullptr;
        for (size_t y = 0; y < image->height; ++y) {
            const auto* src = reinterpret_cast<const uint16_t*>(
                image->buffer->RowPointer(static_cast<int64_t>(y)));
            auto* dst = (copy->buffer->RowPointer(static_cast<int64_t>(y)));
            if (!src || !dst) return nullptr;
            for (size_t x = 0; x < image->width; ++x) {
                // A red-green-blue 16-bit pixel becomes a blue-green-red 8-bit one.
                dst[3 * x + 0] = static_cast<uint8_t>(src[3 * x + 2] >> 8);
                dst[3 * x + 1] = static_cast<uint8_t>(src[3 * x + 1] >> 8);
                dst[3 * x + 2] = static_cast<uint8_t>(src[3 * x + 0] >> 8);
            }
        }
        return copy;
    }
    auto view = std::make_unique<xImage>(image->device, nullptr, nullptr);
    // A view that cannot share the source's pixels gives null.
    if (!view->ShareFrom(image)) return nullptr;
    return view;
}

// ---- usage session ----

void CApplication::SetUsageClient(std::unique_ptr<CUsageSessionClient> client) {
    // Any open session is closed on the old client before it is replaced.
    CloseUsageSession(1);
    m_usageClient = std::move(client);
}

std::unique_ptr<CUsageSessionClient> CApplication::CreateUsageClient() {
    return std::make_unique<CUsageClient>();
}

void CApplication::OpenUsageSession() {
    // Calling this again while a session is open does nothing.
    if (m_usageSessionOpen || !m_usageClient) return;
    if (!sk::MayOpenUsageSession(GetPreference(sk::prefs::kDataCollection), IsHeadless())) return;
    m_usageClient->BeginSession();
    m_usageSessionOpen = true;
}

void CApplication::CloseUsageSession(int number) {
    if (!m_usageSessionOpen || !m_usageClient) return;
    // The flag is cleared even when consent no longer holds, so a session is never ended twice.
    m_usageSessionOpen = false;
    if (sk::MayOpenUsageSession(GetPreference(sk::prefs::kDataCollection), IsHeadless()))
        m_usageClient->EndSession(number);
}

void CApplication::ReportUsageEvent(std::u16string_view name, const UsageParams& params) {
    if (!m_usageClient) return;
    // Consent is checked on every event, so events stop as soon as prDc is no longer 1.
    if (!sk::MayOpenUsageSession(GetPreference(sk::prefs::kDataCollection), IsHeadless())) return;
    OpenUsageSession();
    m_usageClient->RecordEvent(name, params);
}

int32_t CApplication::UsageLevel() const {
    return m_usageClient ? m_usageClient->Level() : 0;
}

void CApplication::DiscardUsageLogs() {
    CloseUsageSession(1);
    if (m_usageClient) m_usageClient->StopAndDeleteLogs();
}

// ---- run sequence ----

bool CApplication::ObtainAgreement() {
    using namespace sk::prefs;
    const std::optional<int> accepted = GetPreference(kLicenseAccepted);
    const std::optional<int> consent = GetPreference(kDataCollection);
    // For example, prLa 1 with prDc 1 returns at once, while prLa 1 with prDc -1 asks only the
    // usage question.
    if (!sk::AgreementNeeded(accepted, consent)) return true;
    // The consent box starts from the stored consent; undecided or missing is unchecked.
    const int current = consent.value_or(sk::kConsentRefused);
    if (m_agreementPrompt) {
        m_agreementPrompt->SetWhyAskedAgain(
            m_preferencesUnreadable ? "the preferences could not be read (see above)" : "");
        m_agreementPrompt->SetOnlyConsentOpen(accepted.value_or(0) != 0);
    }
    const sk::AgreementAnswer answer =
        m_agreementPrompt ? m_agreementPrompt->Ask(current) : sk::AgreementAnswer{};
    m_agreementUnasked = answer.unasked;
    if (!answer.accepted) return false;
    if (answer.consent != current) SetPreference(kDataCollection, answer.consent);
    SetPreference(kLicenseAccepted, 1);
    // Preferences are saved only after an acceptance.
    SavePreferences();
    return true;
}

bool CApplication::Run() {
    // Both flags are reset so they describe only this run.
    m_agreementDeclined = false;
    m_agreementUnasked = false;
    LoadPreferences();
    MigratePresets();
    LoadPresets(true);
    const std::vector<SettingsFileProblem>& presetProblems = m_presets.Problems();
    m_settingsProblems.insert(m_settingsProblems.end(), presetProblems.begin(),
                              presetProblems.end());
    LoadLastUsed();
    // Before the agreement: an unreadable preferences file is why it is asked for again.
    if (!m_settingsProblems.empty() && m_settingsReport) m_settingsReport(m_settingsProblems);
    // Problems are cleared once reported so they are not reported twice.
    m_settingsProblems.clear();
    // The agreement comes before the usage session, so that a session opens only on a consent
    // the user has actually given.
    if (!ObtainAgreement()) {
        m_agreementDeclined = true;
        return false;
    }
    OpenUsageSession();
    // Headless and cancelled runs skip the window and go straight to the batch, where RunBatch
    // checks cancellation itself.
    bool accepted = true;  // a headless or cancelled run counts as accepted
    if (!IsHeadless() && !IsCancelled()) {
        if (m_function) m_function->BeginSession();
        accepted = ShowMainDialog();
        // Preferences are saved even when the window was cancelled, and the upload is waited for
        // before the batch starts.
        SavePreferences();
        if (m_usageClient) m_usageClient->WaitForUpload();
    }
    if (!accepted) return false;
    RunBatch();
    // A run cancelled during the batch leaves the last-used settings as they were.
    if (!IsCancelled()) SaveLastUsed();
    return true;
}

bool CApplication::ShowMainDialog() {
    // BeforeMainDialog and AfterMainDialog are always called as a pair, even when there is no
    // runner.
    BeforeMainDialog();
    bool ok = false;
    if (m_mainDialogRunner) {
        ok = m_mainDialogRunner(*this);
    } else {
        // Without a runner there is no window, so the result is false and the run returns false
        // without filtering.
        std::cerr << "silkenshade: there is no display to open the filter window on; use -h "
                     "to filter the images with the last-used settings.\n";
    }
    AfterMainDialog();
    return ok;
}
