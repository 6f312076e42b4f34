/*
 * Checks the conversions between UTF-8 and UTF-16. Valid text round-trips, and malformed input of
 * either form becomes U+FFFD. The escaped form carries each undecodable byte as a lone surrogate,
 * so raw bytes survive a round trip. EscapeForTerminal writes controls and undecodable bytes as
 * backslash-x hex.
 */
#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using platform::BytesToUtf16Escaped;
using platform::Utf16EscapedToBytes;

TEST(Utf, RoundTripsValidText) {
    const std::string samples[] = {"", "Silkenshade 4", "Grüße", "日本語", "smile \xF0\x9F\x98\x80"};
    for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

// Each rejected form yields U+FFFD. The overlong two-byte case gives one replacement per byte,
// while each rejected three- or four-byte form gives a single one. In the last case the plain 'x'
// that breaks the sequence is kept.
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
    // A high surrogate at the end and a low one at the start both lack a partner, so each becomes
    // the three UTF-8 bytes of U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800)), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"b"), "\xEF\xBF\xBD" "b");
}

// An undecodable byte travels as 0xDC00 plus its value: 0xE9 becomes 0xDCE9 and back. The encoded
// surrogate is invalid UTF-8, so each of its three bytes is escaped.
TEST(Utf, EscapedFormKeepsEveryByteOfAName) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"a\xE9z", std::u16string(u"a") + char16_t(0xDCE9) + u"z"},
        {"\xED\xA0\x80", {char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToUtf16Escaped(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(Utf16EscapedToBytes(c.text), c.bytes) << c.bytes;
    }
    // A surrogate that no byte makes comes back as the replacement character.
    EXPECT_EQ(Utf16EscapedToBytes(std::u16string(1, char16_t(0xDC10))), "\xEF\xBF\xBD");
}

// Valid multi-byte text passes untouched. C0 controls, DEL, validly encoded C1 controls and every
// byte of an invalid or cut sequence each become a lowercase \xNN escape.
TEST(Utf, TerminalSeesControlsAndInvalidBytesEscaped) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Grüße 日本 \xF0\x9F\x98\x80.jpg", "Grüße 日本 \xF0\x9F\x98\x80.jpg"},  // kept
        {"\x1b]2;owned\x07x.jpg", "\\x1b]2;owned\\x07x.jpg"},                    // C0
        {"a\x7f\tb\r\n", "a\\x7f\\x09b\\x0d\\x0a"},
        {std::string("\xC2\x9B") + "31m", "\\xc2\\x9b31m"},  // C1 CSI as UTF-8
        {"portr\xE4t\xFF.jpg", "portr\\xe4t\\xff.jpg"},      // not UTF-8
        {"\xE2\x82", "\\xe2\\x82"},                          // cut sequence
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::EscapeForTerminal(c.in), c.out) << c.out;
}

}  // namespace
