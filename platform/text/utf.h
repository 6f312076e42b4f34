#pragma once
// UTF-8 <-> UTF-16 conversion. Invalid UTF-8 and unpaired surrogates become U+FFFD;
// conversion never fails.
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace platform
