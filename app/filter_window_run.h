#pragma once
// The filter window over the application: the window's view of the application (session,
// preferences, the preview's picture, usage events, About), the toolkit's sources installed for
// the window's lifetime, and the modal run.
#include <vector>
#include "app/application.h"

#include "app/dialog_host.h"
#include "app/standalone_application.h"
#include "filterwindow/filter_window_host.h"

class CApplicationFilterWindowHost : public CFilterWindowHost {
  public:
    explicit CApplicationFilterWindowHost(CApplication& application)
        : m_application(application), m_dialogHost(application) {}

    void* GetApplicationObject() override { return &m_application; }
    CSession& GetSession() override { return m_application.GetSession(); }
    CPreferences& GetPreferences() override { return m_application.GetPreferences(); }
    const xImage* GetWorkingImage() override;
    int UsageLevel() override { return m_application.UsageLevel(); }
    void ReportUsageEvent(std::u16string_view name,
                          const std::map<std::u16string, std::u16string>& params) override {
        m_application.ReportUsageEvent(name, params);
    }
    void ShowAbout() override;
    sk::DialogHost* GetDialogHost() override { return &m_dialogHost; }
    const CPreset* FindPresetById(int64_t id) override {
        return m_application.GetPresets().FindPresetById(id);
    }
    bool GetDetectedMaskValue(uint64_t key, int32_t* value) override;
    void ShowHelp() override;
    bool ShowBracketingDialog(CGenericDialog* owner) override;
    void SetMainWindow(CGenericDialog* window) override;
    bool GetImageFacts(UsageImageFacts* facts) override;
    std::vector<UsageFace> GetFaces(size_t* entries) override;

    CImageStripSource* GetImageStripSource() override { return m_stripSource; }
    CImageLoad* GetImageLoad() override;
    int ImageCount() override;
    int CurrentImageIndex() override;
    bool SelectImage(int index) override;
    int TakeHandedOverImages() override;
    void NameRefusedHandedOverImages() override;
    void ApplyAutoMaskSettings() override;
    void SetImageStripSource(CImageStripSource* source) { m_stripSource = source; }

  private:
    CApplication& m_application;
    CApplicationDialogHost m_dialogHost;
    CImageStripSource* m_stripSource = nullptr;
    std::vector<int> m_refusedHandedOver;  // taken up last, not to be worked on: to be named
};

namespace sk {

// Runs the filter window modally on the current window system; true when it was closed with OK.
bool RunFilterWindow(CApplication& application);

// A message over the main window naming those of the images that cannot be worked on, and why;
// nothing when all can.
void ShowUnusableImages(CStandalonePluginApplication& files, const std::vector<int>& indices);

}  // namespace sk
