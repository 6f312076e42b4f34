/*
 * Builds the about box's version text and updates address, and carries out its button actions
 * against a DialogHost without touching a window.
 */
#include "dialogs/about_actions.h"

#include "platform/ui/message_box.h"

#ifndef SK_UPDATES_HOST
#define SK_UPDATES_HOST ""
#endif

namespace sk {

namespace {
constexpr int kMajorVersion = 4;
constexpr int kMinorVersion = 5;
constexpr int kBuildNumber = 4501;
}  // namespace

std::u16string AboutVersionText() {
    std::string text = "v";
    text += std::to_string(kMajorVersion);
    text += '.';
    text += std::to_string(kMinorVersion);
    text += " (build ";
    text += std::to_string(kBuildNumber);
    text += "-03)";
    // The text is ASCII only, so widening each char gives the same UTF-16 text.
    return std::u16string(text.begin(), text.end());
}

std::string UpdatesHost() {
    return SK_UPDATES_HOST;
}

std::string UpdatesAddress(std::string_view host) {
    if (host.empty()) return {};
    for (char c : host) {
        // Any other character, such as '/', '?' or a space, rejects the whole host, so only a host
        // name and port can enter the address.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!allowed) return {};
    }
    std::string address = "https://";
    address += host;
    // The query carries the build number 4501 and the fixed values e=SKLR and p=W.
    address += "/updates/index?v=" + std::to_string(kBuildNumber) + "&e=SK" + "LR" + "&p=W";
    return address;
}

void ReportAboutButton(DialogHost& host, std::u16string_view button) {
    const int level = host.UsageLevel();
    // Levels 1, 6 and above send nothing.
    if (level >= 2 && level <= 5) host.ReportUsageEvent(u"sk_abt", u"btn", button);
}

bool CheckForUpdates(DialogHost& host, std::string_view updatesHost,
                     const std::function<bool(const std::string&)>& open, CGenericControl* owner) {
    // The click is reported before the host is checked, even when nothing opens afterwards.
    ReportAboutButton(host, u"upd");
    const std::string address = UpdatesAddress(updatesHost);
    if (address.empty()) {
        DialogMessageBox(owner, kNoUpdatesAddressText,
                         platform::MB_OK | platform::MB_ICONINFORMATION);
        return false;
    }
    // Also false when open is empty or reports failure.
    return open && open(address);
}

void AboutClosedWithOK(DialogHost& host) {
    const CSDKValue* consent = host.Preferences().Find(ParamIdOf("prDc"));
    // Only a missing prDc or a value of 0 discards the logs; -1 and 1 keep them.
    if (consent == nullptr || consent->GetValue() == 0) host.DiscardUsageLogs();
}

}  // namespace sk
