#include "usage/service.h"

#ifndef SK_USAGE_SCHEME
#define SK_USAGE_SCHEME "http"
#endif
#ifndef SK_USAGE_HOST
#define SK_USAGE_HOST ""
#endif
#ifndef SK_USAGE_PORT
#define SK_USAGE_PORT 80
#endif
#ifndef SK_USAGE_KEY
#define SK_USAGE_KEY ""
#endif

UsageServiceSettings UsageServiceSettings::FromBuild() {
    UsageServiceSettings s;
    s.scheme = SK_USAGE_SCHEME;
    s.host = SK_USAGE_HOST;
    s.port = SK_USAGE_PORT;
    s.key = SK_USAGE_KEY;
    return s;
}

namespace {
// A host name or an IPv4 address: letters, digits, dots and hyphens only, so that the setting
// cannot change what the request address means.
bool IsPlainHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

bool UsageServiceSettings::Configured() const {
    return IsPlainHost(host) && key.size() >= 16 && (scheme == "http" || scheme == "https") &&
           port > 0 && port < 65536;
}
