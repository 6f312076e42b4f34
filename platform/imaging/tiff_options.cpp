#include "platform/imaging/tiff_options.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::imaging::detail {

namespace {

// libtiff's text of a message, without the file's name (the name it was opened with) and ": "
// that some of its messages begin with: the reason that takes them in names the file already.
std::string Words(TIFF* tif, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const char* name = tif ? TIFFFileName(tif) : nullptr;
    const size_t n = name ? std::strlen(name) : 0;
    if (n > 0 && std::strncmp(text, name, n) == 0 && std::strncmp(text + n, ": ", 2) == 0)
        return text + n + 2;
    return text;
}

int OnTiffError(TIFF* tif, void* user, const char*, const char* fmt, va_list ap) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) *message = Words(tif, fmt, ap);
    return 1;  // handled: nothing is printed
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The JPEG library's warnings after which it fills blocks it could not decode (a bad code, data
// ending early, bytes it skipped, a scan out of order), and libtiff's own for a strip or tile
// whose JPEG picture is smaller than the TIFF says (its missing part stays unfilled).
bool LosesPictureData(const char* module, const char* text, bool dataComplete) {
    // The JPEG codec names the library "JPEGLib", the old-style JPEG codec "LibJpeg".
    if (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0) {
        return StartsWith(text, "Corrupt JPEG data") ||
               (!dataComplete && StartsWith(text, "Premature end of JPEG file")) ||
               StartsWith(text, "Invalid SOS parameters") ||
               StartsWith(text, "Inconsistent progression sequence");
    }
    return StartsWith(text, "Improper JPEG strip/tile size");
}

int OnTiffWarningWatched(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    auto* warnings = static_cast<JpegStripWarnings*>(user);
    if (!warnings->watching || !warnings->lost.empty()) return 1;
    std::string text = Words(tif, fmt, ap);
    if (LosesPictureData(module ? module : "", text.c_str(), warnings->dataComplete))
        warnings->lost = std::move(text);
    return 1;
}

}  // namespace

TIFFOpenOptions* QuietTiffOptions(std::string* message, JpegStripWarnings* warnings) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffError, message);
    if (warnings) {
        TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarningWatched, warnings);
    } else {
        TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarning, nullptr);
    }
    return opts;
}

}  // namespace platform::imaging::detail
