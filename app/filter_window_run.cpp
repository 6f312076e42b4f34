#include "app/filter_window_run.h"

#include "app/dialog_host.h"
#include "app/preview_bridge.h"
#include "app/sk_function.h"
#include "dialogs/about_dialog.h"
#include "filterwindow/filter_mob.h"
#include "toolkit/toolkit_sources.h"

const xImage* CApplicationFilterWindowHost::GetWorkingImage() {
    auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction());
    return function ? function->GetWorkingImage() : nullptr;
}

bool CApplicationFilterWindowHost::GetDetectedMaskValue(uint64_t key, int32_t* value) {
    auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction());
    if (function == nullptr) return false;
    *value = function->GetDetectedMaskValue(-1, 0, key);
    return true;
}

void CApplicationFilterWindowHost::ShowAbout() {
    CApplicationDialogHost host(m_application);
    sk::CAboutDialog about(host, &m_application);
    about.Run(nullptr);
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
    bool ok = false;
    {
        CSilkenshadeFilterMob window(host);
        ok = window.RunModal(nullptr, u"Silkenshade 4", true);
    }
    SetViewerHost(previous);
    return ok;
}

}  // namespace sk
