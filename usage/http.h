#pragma once
// One synchronous HTTP request to the usage service, on libcurl.
#include <string>
#include <string_view>

#include "usage/service.h"

inline constexpr int kHttpOk = 0;
inline constexpr int kHttpFailed = 4000;        // any failure
inline constexpr int kHttpReadTimedOut = 4016;  // the reply stalled after its headers arrived

// Sends `body` (UTF-8; none when empty) to path + endpoint on the service with POST or GET, with
// the user agent "SEND INFO" and JSON content-type and accept headers. `error` is 0 when the
// exchange completed, whatever the HTTP status; `reply` is replaced only then, and only when
// bytes arrived. A reply that is larger than the settings allow or not valid UTF-8 is a failure.
// Never throws.
void SendInfoData(const UsageServiceSettings& service, std::string_view path,
                  std::string_view endpoint, std::u16string_view body, std::u16string& reply,
                  int& error, bool post);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
