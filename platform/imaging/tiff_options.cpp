#include "platform/imaging/tiff_options.h"

#include <cstdarg>
#include <cstdio>

namespace platform::imaging::detail {

namespace {

int OnTiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *message = text;
    }
    return 1;  // handled: nothing is printed
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

TIFFOpenOptions* QuietTiffOptions(std::string* message) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffError, message);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarning, nullptr);
    return opts;
}

}  // namespace platform::imaging::detail
