#pragma once
// UTF-8 <-> UTF-16 conversion. Invalid UTF-8 and unpaired surrogates become U+FFFD;
// conversion never fails.
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Bytes that are mostly UTF-8 (file names: any bytes but "/" and zero) to UTF-16 and back
// without loss: each byte that is not part of valid UTF-8 becomes the unpaired surrogate
// 0xDC00 + byte, and back. Other unpaired surrogates come back as U+FFFD.
std::u16string BytesToUtf16Escaped(std::string_view bytes);
std::string Utf16EscapedToBytes(std::u16string_view utf16);

// Text from outside (a file name, a line of a file) made safe to print on a terminal: control
// characters (C0, DEL and C1) and bytes that are not valid UTF-8 become "\xHH", one per byte;
// everything else is kept.
std::string EscapeForTerminal(std::string_view bytes);

}  // namespace platform
