#include "app/filter_window_run.h"

#include <memory>
#include <utility>

#include "app/dialog_host.h"
#include "app/preview_bridge.h"
#include "app/sk_function.h"
#include "app/standalone_application.h"
#include "dialogs/about_dialog.h"
#include "dialogs/dialog_host.h"
#include "filterwindow/filter_mob.h"
#include "platform/text/utf.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/message_box.h"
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
    sk::ShowAbout(m_application);
}

void CApplicationFilterWindowHost::ShowHelp() {
    sk::ShowHelp(m_application);
}

bool CApplicationFilterWindowHost::ShowBracketingDialog(CGenericDialog* owner) {
    return sk::ShowBracketing(m_application, owner);
}

void CApplicationFilterWindowHost::SetMainWindow(CGenericDialog* window) {
    sk::SetMainWindow(window);
}

bool CApplicationFilterWindowHost::GetImageFacts(UsageImageFacts* facts) {
    // The picture the filter works on: the current image's full picture.
    const xImage* image = GetWorkingImage();
    auto* app = dynamic_cast<CStandalonePluginApplication*>(&m_application);
    sk::ImageFile* file = app ? app->ImageAt(app->CurrentIndex()) : nullptr;
    if (file != nullptr && file->FullPicture() != nullptr) image = file->FullPicture();
    if (image == nullptr) return false;
    facts->width = static_cast<int64_t>(image->width);
    facts->height = static_cast<int64_t>(image->height);
    facts->channels = static_cast<int32_t>(image->channels);
    if (app != nullptr) {
        facts->openImages = app->RecordCount();
        facts->bytesPerChannel = static_cast<int32_t>(image->bytesPerChannel);
    }
    return true;
}

std::vector<UsageFace> CApplicationFilterWindowHost::GetFaces(size_t* entries) {
    const sk::FaceMap faces = m_application.GetFaceMap();
    *entries = faces.size();
    std::vector<UsageFace> out;
    for (const auto& [id, face] : faces) {
        if (id == -1) continue;
        // The measure the events carry is one that face detection leaves at 0.
        out.push_back({id, face.box.x1, face.box.y1, face.box.x2, face.box.y2, 0.0f});
    }
    return out;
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
    if (files->CurrentIndex() == index) return true;
    // The picture cannot be worked on: the window says which and why.
    const std::string why = files->WhyNotUsable(index);
    sk::ImageFile* image = files->ImageAt(index);
    if (image != nullptr && !why.empty())
        sk::DialogMessageBox(sk::MainWindow(),
                             platform::Utf8ToUtf16(sk::FileNameOf(image->Path()) + ": " + why),
                             platform::MB_OK | platform::MB_ICONWARNING);
    return false;
}

void CApplicationFilterWindowHost::ApplyAutoMaskSettings() {
    if (auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction()))
        function->ApplyAutoMaskSettings();
}

int CApplicationFilterWindowHost::TakeHandedOverImages() {
    auto* addable = dynamic_cast<CAddableStandalonePluginApplication*>(&m_application);
    if (addable == nullptr) return 0;
    const int first = addable->RecordCount();
    const int added = addable->TakeHandedOverPaths();
    // What the new files' headers tell (also that a file is not there or is no file) is named
    // once they are in the strip; what only a decode finds, the strip marks when its loader
    // reaches the picture.
    for (int i : addable->CheckHeaders(first)) m_refusedHandedOver.push_back(i);
    return added;
}

void CApplicationFilterWindowHost::NameRefusedHandedOverImages() {
    auto* addable = dynamic_cast<CAddableStandalonePluginApplication*>(&m_application);
    const std::vector<int> refused = std::exchange(m_refusedHandedOver, {});
    if (addable != nullptr) sk::ShowUnusableImages(*addable, refused);
}

namespace sk {

void ShowUnusableImages(CStandalonePluginApplication& files, const std::vector<int>& indices) {
    std::string text;
    for (int i : indices) {
        const std::string why = files.WhyNotUsable(i);
        if (sk::ImageFile* image = files.ImageAt(i); image != nullptr && !why.empty())
            text += sk::FileNameOf(image->Path()) + ": " + why + "\n";
    }
    if (!text.empty()) {
        text.pop_back();
        sk::DialogMessageBox(sk::MainWindow(), platform::Utf8ToUtf16(text),
                             platform::MB_OK | platform::MB_ICONWARNING);
    }
}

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
    ThemeSource theme(application);
    std::unique_ptr<CImageStripBridge> strip;
    if (CStandalonePluginApplication* files = ImageFiles(application)) {
        strip = std::make_unique<CImageStripBridge>(files);
        host.SetImageStripSource(strip.get());
    }
    auto* addable = dynamic_cast<CAddableStandalonePluginApplication*>(&application);
    // What the start found against images (their headers, or a failed decode before the one
    // shown first) is named once the window runs; what only a decode finds, the strip marks
    // when its loader reaches the picture.
    std::vector<int> refused;
    if (CStandalonePluginApplication* files = ImageFiles(application))
        refused = files->MarkedUnusable();
    bool ok = false;
    {
        CSilkenshadeFilterMob window(host);
        sk::SetMainWindow(&window);
        if (strip) strip->SetMainWindow(&window);
        // Paths handed over by later launches reach the window as user code 0.
        if (addable != nullptr) addable->SetHandOverNotifier([&window] { window.PostUserCode(0); });
        // One message once the window runs. The task finds the window through the main window,
        // so it does nothing after the window.
        if (CStandalonePluginApplication* files = ImageFiles(application);
            files != nullptr && !refused.empty()) {
            platform::EventLoop::ForThisThread().Post([files, refused, shown = &window] {
                if (sk::MainWindow() == shown) ShowUnusableImages(*files, refused);
            });
        }
        ok = window.RunModal(nullptr, u"Silkenshade 4", true);
        if (addable != nullptr) addable->SetHandOverNotifier(nullptr);
        sk::SetMainWindow(nullptr);
    }
    SetViewerHost(previous);
    return ok;
}

}  // namespace sk
