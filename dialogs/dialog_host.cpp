/*
 * Implements the helpers every dialog shares: a message box that a hook can take over, reading and
 * writing preference entries by id, and taking the file name from a slash-separated path.
 */
#include "dialogs/dialog_host.h"

#include "platform/ui/message_box.h"
#include "toolkit/generic_control.h"
#include "toolkit/popup_theme.h"

namespace sk {

std::function<int(CGenericControl*, const std::u16string&, unsigned)> g_DialogMessageBox;

int DialogMessageBox(CGenericControl* owner, const std::u16string& text, unsigned flags) {
    // A set hook takes over the whole call, so nothing below runs and no window system is needed.
    if (g_DialogMessageBox) return g_DialogMessageBox(owner, text, flags);
    platform::WindowSystem* ui = Ui();
    if (ui == nullptr) return 0;
    const HWND window = owner != nullptr ? owner->GetDialogWindow() : HWND{};
    ApplyThemeToPopups(owner);
    return platform::MessageBox(*ui, window, text, kMessageTitle, flags);
}

int PreferenceValue(const CSDKValueList& preferences, uint64_t id, int fallback) {
    const CSDKValue* entry = preferences.Find(id);
    return entry ? entry->GetValue() : fallback;
}

bool StorePreference(CSDKValueList& preferences, uint64_t id, int value) {
    CSDKValue* entry = preferences.Find(id);
    if (!entry) return false;
    entry->SetValue(value);
    return true;
}

std::u16string FileNamePart(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    // Only '/' counts as a separator: "a/b.txt" has its slash at 1 and gives "b.txt", and "a/"
    // gives an empty string.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace sk
