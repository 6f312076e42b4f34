// The rich-text reader that shows the agreement text.
#include <cstdint>
#include <string>

#include "platform/ui/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::RichText text;
    if (platform::ParseRtf(std::string(reinterpret_cast<const char*>(data), size), &text))
        (void)text.PlainText();
    return 0;
}
