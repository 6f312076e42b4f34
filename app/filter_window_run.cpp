#include "app/filter_window_run.h"

#include <memory>

#include "app/dialog_host.h"
#include "app/preview_bridge.h"
#include "app/sk_function.h"
#include "app/standalone_application.h"
#include "dialogs/about_dialog.h"
#include "filterwindow/filter_mob.h"
#include "toolkit/toolkit_sources.h"

const xImage* CApplicationFilterWindowHost::GetWorkingImage() {
    auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction());
    return function ? function->GetWorkingImage() : nullptr;
}

void CApplicationFilterWindowHost::ShowAbout() {
    CApplicationDialogHost host(m_application);
    sk::CAboutDialog about(host, &m_application);
    about.Run(nullptr);
}

namespace {

CStandalonePluginApplication* ImageFiles(CApplication& application) {
    return dynamic_cast<CStandalonePluginApplication*>(&application);
}

}  // namespace

CImageLoad* CApplicationFilterWindowHost::GetImageLoad() {
    CStandalonePluginApplication* files = ImageFiles(m_application);
    return files != nullptr ? files->GetImageLoad() : nullptr;
}

int CApplicationFilterWindowHost::ImageCount() {
    CStandalonePluginApplication* files = ImageFiles(m_application);
    return files != nullptr ? files->RecordCount() : 1;
}

int CApplicationFilterWindowHost::CurrentImageIndex() {
    CStandalonePluginApplication* files = ImageFiles(m_application);
    return files != nullptr ? files->CurrentIndex() : 0;
}

bool CApplicationFilterWindowHost::SelectImage(int index) {
    CStandalonePluginApplication* files = ImageFiles(m_application);
    if (files == nullptr || index == files->CurrentIndex()) return false;
    files->SelectImage(index, true);
    return files->CurrentIndex() == index;
}

void CApplicationFilterWindowHost::ApplyAutoMaskSettings() {
    if (auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction()))
        function->ApplyAutoMaskSettings();
}

int CApplicationFilterWindowHost::TakeHandedOverImages() {
    auto* addable = dynamic_cast<CAddableStandalonePluginApplication*>(&m_application);
    return addable != nullptr ? addable->TakeHandedOverPaths() : 0;
}

namespace sk {

namespace {

// The toolkit's sources answer for this application while the window is open.
class ToolkitSources {
  public:
    explicit ToolkitSources(CApplication& application) {
        SetValueListSource([&application](void* a) {
            return a == &application ? application.GetSession().GetValueList() : nullptr;
        });
        SetPreferenceListSource([&application](void* a) -> CSDKValueList* {
            return a == &application ? &application.GetPreferences() : nullptr;
        });
    }
    ~ToolkitSources() {
        SetValueListSource(nullptr);
        SetPreferenceListSource(nullptr);
    }
};

}  // namespace

bool RunFilterWindow(CApplication& application) {
    ToolkitSources sources(application);
    CPreviewBridge bridge(&application);
    CViewerHost* previous = GetViewerHost();
    SetViewerHost(&bridge);
    CApplicationFilterWindowHost host(application);
    std::unique_ptr<CImageStripBridge> strip;
    if (CStandalonePluginApplication* files = ImageFiles(application)) {
        strip = std::make_unique<CImageStripBridge>(files);
        host.SetImageStripSource(strip.get());
    }
    auto* addable = dynamic_cast<CAddableStandalonePluginApplication*>(&application);
    bool ok = false;
    {
        CSilkenshadeFilterMob window(host);
        if (strip) strip->SetMainWindow(&window);
        // Paths handed over by later launches reach the window as user code 0.
        if (addable != nullptr) addable->SetHandOverNotifier([&window] { window.PostUserCode(0); });
        ok = window.RunModal(nullptr, u"Silkenshade 4", true);
        if (addable != nullptr) addable->SetHandOverNotifier(nullptr);
    }
    SetViewerHost(previous);
    return ok;
}

}  // namespace sk
