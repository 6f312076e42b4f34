#pragma once
// The about dialog's texts and button actions that do not depend on its window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_host.h"

namespace sk {

// "v4.5 (build 4501-03)".
std::u16string AboutVersionText();

// The host of the maker's web site: the build setting SK_UPDATES_HOST, empty when unset.
std::string UpdatesHost();
// The updates page on the host over HTTPS with the build's query; empty when the host is empty
// or holds anything but the letters, digits, ".", "-" and ":" of a host name and port.
std::string UpdatesAddress(std::string_view host);

// The usage event "sk_abt" with btn = the button, sent only while the usage level is 2 to 5.
void ReportAboutButton(DialogHost& host, std::u16string_view button);

// Said when the build has no updates address to open.
inline constexpr char16_t kNoUpdatesAddressText[] =
    u"This build has no address to check for updates.";

// Check for Updates: reports the click, then opens the address (through `open`, which starts
// xdg-open without a shell). Without an address (none configured, or not a host name) the user
// is told so in a message over `owner`. False when nothing was opened.
bool CheckForUpdates(DialogHost& host, std::string_view updatesHost,
                     const std::function<bool(const std::string&)>& open,
                     CGenericControl* owner = nullptr);

// Closing the about box with OK: without consent (prDc 0 or missing) the usage logs go.
void AboutClosedWithOK(DialogHost& host);

}  // namespace sk
