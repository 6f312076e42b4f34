#pragma once
// The application object and its run sequence: load preferences, migrate and load presets, load
// the last-used settings, obtain the user's agreement, show the filter window (or not, when
// headless), filter and save the images, save the last-used settings.
//
// CApplication is abstract: the settings, the images and the window are reached through virtual
// operations that the image-file application implements, so the sequence itself is independent
// of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/agreement.h"
#include "compute/device.h"
#include "compute/ximage.h"
#include "kernels/face_map.h"
#include "settings/presets.h"
#include "settings/session.h"
#include "usage/usage_session.h"

class CApplication;
class CSKApplicationMeta;

// The preference identifiers the run sequence reads and writes.
namespace sk::prefs {
constexpr uint32_t Id(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
inline constexpr uint32_t kLicenseAccepted = Id("prLa");
inline constexpr uint32_t kDataCollection = Id("prDc");
inline constexpr uint32_t kOpenMaximised = Id("prWz");
inline constexpr uint32_t kPresetsMigrated = Id("prIm");
inline constexpr uint32_t kUseLastParams = Id("prBo");
inline constexpr uint32_t kThreadCount = Id("prTc");
}  // namespace sk::prefs

// The function object's interface as the application sees it: the one object that knows how to
// filter the current picture. Owned by the application.
class CApplicationFunction {
  public:
    explicit CApplicationFunction(CApplication* application) : m_application(application) {}
    virtual ~CApplicationFunction() = default;
    CApplicationFunction(const CApplicationFunction&) = delete;
    CApplicationFunction& operator=(const CApplicationFunction&) = delete;

    CApplication* GetApplication() const { return m_application; }
    void SetApplication(CApplication* application) { m_application = application; }

    // Prepares a filter session on the application's current picture for interactive work.
    virtual bool BeginSession() = 0;
    // The schema layer that registers parameters and preferences and makes the factory
    // presets; null when the function object has none.
    virtual const CSKApplicationMeta* GetMeta() const { return nullptr; }
    // The batch step: filters the current image at full size to completion. False when the run
    // produced no result.
    virtual bool RunOnCurrentImage(bool restart) { return false; }
    // The batch step for an image that had no session of its own: detection on the picture,
    // its detected mask settings, then the run at full size. `lastDetection`: no image after
    // this one is detected on in this run.
    virtual bool DetectAndRunOnCurrentImage([[maybe_unused]] bool lastDetection) {
        BeginSession();
        SetBatchMode(true);
        return RunOnCurrentImage(true);
    }
    virtual void SetBatchMode(bool batch) {}
    // The byte that cancels a batch run in hand (any thread may set it); null for none.
    virtual void SetBatchCancel(std::atomic<uint8_t>* cancel) {}
    // Cancels queued and running filter work without waiting.
    virtual void CancelQueuedWork() {}
    // Cancels queued and running filter work and waits until it has ended: the face maps that
    // a run reads may be changed then.
    virtual void EndQueuedWork() {}
    // Ends the filter session, so that nothing refers to a picture about to be released.
    virtual void ReleaseSession() {}

  private:
    CApplication* m_application;
};

class CGenericImageFilter;

class CApplication {
  public:
    CApplication();
    // Ends an open usage session.
    virtual ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // Takes the function object over, then lets the subclass make its image records.
    virtual bool Initialise(std::unique_ptr<CApplicationFunction> function);
    // The run sequence; true when the images were filtered.
    virtual bool Run();
    // The filter window; true when it was closed with OK.
    virtual bool ShowMainDialog();
    // What runs the filter window (the program sets it when a display is there).
    void SetMainDialogRunner(std::function<bool(CApplication&)> runner) {
        m_mainDialogRunner = std::move(runner);
    }
    // Filters and saves every image; here only the cancellation rule.
    virtual bool RunBatch() { return !IsCancelled(); }

    // Settings: the preferences file, the preset store and the last-used settings.
    virtual void LoadPreferences();
    virtual bool SavePreferences();
    virtual void MigratePresets();
    virtual void LoadPresets(bool withFactoryPresets);
    virtual void LoadLastUsed();
    virtual bool SaveLastUsed();
    // A preference's value; nullopt when the preferences lack it.
    virtual std::optional<int> GetPreference(uint32_t id) const;
    virtual void SetPreference(uint32_t id, int value);
    // The folder of the user presets: the preferences' preset location, else "Settings".
    std::u16string PresetLocation() const;

    // Images, implemented by the image-file application.
    virtual void InitImages() {}
    virtual void BeforeMainDialog() {}
    virtual void AfterMainDialog() {}
    // A view of the current image's full picture (sharing its pixels), or null when there is
    // none or a side is 319 pixels or less.
    virtual std::unique_ptr<xImage> GetSourceImage() { return nullptr; }
    // A copy for the filter: 16-bit pictures become 8-bit BGR with the flag, anything else is
    // shared. Null for a null image or when the copy fails.
    virtual std::unique_ptr<xImage> CopyXImage(const xImage* image, bool to8Bits);
    // Progress of the batch run of the current image (done of total).
    virtual void ReportProgress(int done, int total) {}

    CSession& GetSession() { return m_session; }
    CPreferences& GetPreferences() { return m_preferences; }
    CPresetStore& GetPresets() { return m_presets; }
    sk::FaceMap& GetFaceMap() { return m_faceMap; }
    sk::FaceFeatureMap& GetFaceFeatureMap() { return m_faceFeatureMap; }
    parallel_sdk::x_device* GetSessionDevice() const { return m_sessionDevice.get(); }
    void SetSessionDevice(std::unique_ptr<parallel_sdk::x_device> device);
    // Applies the preset with the id to the session's settings; false when there is none.
    bool ApplyPresetById(int64_t id);
    // Applies that very preset's values to the session's settings (presets may share an id).
    void ApplyPreset(const CPreset& preset);

    // The usage session opens only while prDc is exactly 1 and the run has its window; it is
    // closed (and its close record written) only when it was opened and the consent still holds.
    void OpenUsageSession();
    void CloseUsageSession(int number);
    bool IsUsageSessionOpen() const { return m_usageSessionOpen; }
    // The one entry of every usage event: dropped unless a session may be open; opens the
    // session on demand.
    void ReportUsageEvent(std::u16string_view name, const UsageParams& params);
    // The usage client's reporting level; 0 without a client.
    int32_t UsageLevel() const;
    // Closes the session, ends a running upload and deletes the local usage logs (consent
    // withdrawn).
    void DiscardUsageLogs();

    CApplicationFunction* GetFunction() const { return m_function.get(); }
    // The image filter, made with the function object by Initialise; null without one.
    CGenericImageFilter* GetImageFilter() const { return m_imageFilter.get(); }
    void SetImageFilter(std::unique_ptr<CGenericImageFilter> filter);
    // Cancelled by the user, or asked to stop (see SetStopQuery).
    bool IsCancelled() const { return m_cancelled || (m_stopQuery && m_stopQuery()); }
    void SetCancelled(bool cancelled) { m_cancelled = cancelled; }
    // Tells whether the program was asked to stop (by a signal, from any thread): the run then
    // counts as cancelled and begins nothing more (no window, no batch, no last-used write).
    void SetStopQuery(std::function<bool()> stopped) { m_stopQuery = std::move(stopped); }
    bool IsHeadless() const { return m_headless; }
    void SetHeadless(bool headless) { m_headless = headless; }

    // The agreement dialog or its terminal form; without one the agreement counts as declined.
    void SetAgreementPrompt(sk::AgreementPrompt* prompt) { m_agreementPrompt = prompt; }
    // Told, once the settings are loaded and before the agreement is asked for, of the settings
    // files that could not be read; not called when all could.
    using SettingsReport = std::function<void(const std::vector<SettingsFileProblem>& problems)>;
    void SetSettingsReport(SettingsReport report) { m_settingsReport = std::move(report); }
    void SetUsageClient(std::unique_ptr<CUsageSessionClient> client);
    // Whether the last Run stopped because the agreement was not accepted.
    bool AgreementDeclined() const { return m_agreementDeclined; }
    // Whether it stopped because nobody could be asked (a headless run without a terminal).
    bool AgreementUnasked() const { return m_agreementUnasked; }

  protected:
    // The usage client that Initialise makes when none was set.
    virtual std::unique_ptr<CUsageSessionClient> CreateUsageClient();
    // Asks for the agreement when needed; false when it was declined.
    bool ObtainAgreement();
    // Ends the function object's session and deletes it; a subclass calls it first in its
    // destructor, while its own members still exist.
    void DestroyFunction() { m_function.reset(); }

  private:
    CSession m_session;
    CPreferences m_preferences;
    CPresetStore m_presets;
    sk::FaceMap m_faceMap;
    sk::FaceFeatureMap m_faceFeatureMap;
    std::unique_ptr<parallel_sdk::x_device> m_sessionDevice;
    std::unique_ptr<CApplicationFunction> m_function;
    std::unique_ptr<CGenericImageFilter> m_imageFilter;
    std::unique_ptr<CUsageSessionClient> m_usageClient;
    sk::AgreementPrompt* m_agreementPrompt = nullptr;
    SettingsReport m_settingsReport;
    std::vector<SettingsFileProblem> m_settingsProblems;  // found while loading, not yet told
    bool m_preferencesUnreadable = false;
    bool m_cancelled = false;
    std::function<bool()> m_stopQuery;
    bool m_headless = false;
    std::function<bool(CApplication&)> m_mainDialogRunner;
    bool m_usageSessionOpen = false;
    bool m_agreementDeclined = false;
    bool m_agreementUnasked = false;
};

// The one application object while it runs, null before and after.
extern CApplication* g_Application;
