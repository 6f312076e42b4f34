// The usage service's replies: read as JSON, the members the upload uses taken out, and the
// value written back and read again.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/utf.h"
#include "usage/json/json.h"
#include "usage/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string reply =
        platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    util::json::JsonValue value;
    util::json::JsonParseStatus status;
    value.Parse(reply, status);
    (void)value.Member(u"ds").ToText();
    (void)ParseUsageGroup(value.Member(u"group").ToText());
    util::json::JsonValue again;
    again.Parse(value.ToText(), status);
    return 0;
}
