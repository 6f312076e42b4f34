#pragma once
// The application object and its run sequence: load preferences, migrate and load presets, load
// the last-used settings, obtain the user's agreement, show the filter window (or not, when
// headless), filter and save the images, save the last-used settings.
//
// CApplication is abstract: the settings, the images and the window are reached through virtual
// operations that the image-file application implements, so the sequence itself is independent
// of them.
#include <cstdint>
#include <memory>
#include <optional>

#include "app/agreement.h"

class CApplication;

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

  private:
    CApplication* m_application;
};

// The usage client's session, as the application opens and closes it. Rule: a session is opened
// only while the consent preference prDc is exactly 1 and the run is not headless
// (sk::MayOpenUsageSession); it is closed only when it was opened.
class CUsageSessionClient {
  public:
    virtual ~CUsageSessionClient() = default;
    virtual void BeginSession() = 0;
    virtual void EndSession(int number) = 0;
};

class CApplication {
  public:
    CApplication() = default;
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
    // Filters and saves every image; here only the cancellation rule.
    virtual bool RunBatch() { return !IsCancelled(); }

    // Settings, implemented by the subclass.
    virtual void LoadPreferences() = 0;
    virtual bool SavePreferences() = 0;
    virtual void MigratePresets() = 0;
    virtual void LoadPresets(bool withFactoryPresets) = 0;
    virtual void LoadLastUsed() = 0;
    virtual bool SaveLastUsed() = 0;
    // A preference's value; nullopt when the preferences lack it.
    virtual std::optional<int> GetPreference(uint32_t id) const = 0;
    virtual void SetPreference(uint32_t id, int value) = 0;

    virtual void InitImages() {}
    virtual void BeforeMainDialog() {}
    virtual void AfterMainDialog() {}

    void OpenUsageSession();
    void CloseUsageSession(int number);
    bool IsUsageSessionOpen() const { return m_usageSessionOpen; }

    CApplicationFunction* GetFunction() const { return m_function.get(); }
    bool IsCancelled() const { return m_cancelled; }
    void SetCancelled(bool cancelled) { m_cancelled = cancelled; }
    bool IsHeadless() const { return m_headless; }
    void SetHeadless(bool headless) { m_headless = headless; }

    // The agreement dialog or its terminal form; without one the agreement counts as declined.
    void SetAgreementPrompt(sk::AgreementPrompt* prompt) { m_agreementPrompt = prompt; }
    void SetUsageClient(std::unique_ptr<CUsageSessionClient> client);
    // Whether the last Run stopped because the agreement was not accepted.
    bool AgreementDeclined() const { return m_agreementDeclined; }

  protected:
    // Asks for the agreement when needed; false when it was declined.
    bool ObtainAgreement();

  private:
    std::unique_ptr<CApplicationFunction> m_function;
    std::unique_ptr<CUsageSessionClient> m_usageClient;
    sk::AgreementPrompt* m_agreementPrompt = nullptr;
    bool m_cancelled = false;
    bool m_headless = false;
    bool m_usageSessionOpen = false;
    bool m_agreementDeclined = false;
};

// The one application object while it runs, null before and after.
extern CApplication* g_Application;
