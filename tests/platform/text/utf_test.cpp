#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf, RoundTripsValidText) {
    const std::string samples[] = {"", "Silkenshade 4", "Grüße", "日本語", "smile \xF0\x9F\x98\x80"};
    for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\xFFz", u"a\xFFFDz"},
        {"\xC3", u"\xFFFD"},                      // truncated sequence
        {"\xC0\xAF", u"\xFFFD\xFFFD"},            // overlong lead byte
        {"\xE0\x80\x80", u"\xFFFD"},              // overlong three-byte form
        {"\xED\xA0\x80", u"\xFFFD"},              // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD"},          // beyond U+10FFFF
        {"\xE2\x82x", u"\xFFFDx"},                // continuation missing
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacter) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800)), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"b"), "\xEF\xBF\xBD" "b");
}

}  // namespace
