/*
 * Tests ParseRtf, which turns an RTF string into RichText: paragraphs with an alignment, each
 * split into runs of UTF-16 text that share formatting. The tests cover character escapes and
 * Unicode, and check that broken or hostile input either returns false or ends parsing early.
 */
#include "platform/ui/rtf_reader.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RtfReader, ParagraphsRunsAndFormatting) {
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "\\pard\\qc\\b\\fs28 END USER AGREEMENT\\b0\\par\n"
        "\\pard Please read \\i carefully\\i0 .\\line Next\\tab line\\par}";
    RichText text;
    ASSERT_TRUE(ParseRtf(rtf, &text));
    ASSERT_EQ(text.paragraphs.size(), 2u);
    const RichParagraph& title = text.paragraphs[0];
    EXPECT_EQ(title.align, RichParagraph::Align::Center);
    ASSERT_EQ(title.runs.size(), 1u);
    EXPECT_TRUE(title.runs[0].bold);
    // \fs counts half-points, so \fs28 stores 28.
    EXPECT_EQ(title.runs[0].half_points, 28);
    EXPECT_EQ(title.runs[0].text, u"END USER AGREEMENT");
    const RichParagraph& body = text.paragraphs[1];
    EXPECT_EQ(body.align, RichParagraph::Align::Left);
    EXPECT_EQ(body.PlainText(), u"Please read carefully.\nNext\tline");
    // The italic toggles split the paragraph into "Please read ", "carefully" and the rest. \line
    // and \tab stay inside a run as \n and \t.
    ASSERT_EQ(body.runs.size(), 3u);
    EXPECT_TRUE(body.runs[1].italic);
    EXPECT_FALSE(body.runs[2].italic);
}

TEST(RtfReader, CharactersEscapesAndUnicode) {
    struct Case {
        std::string body;
        std::u16string want;
    };
    const Case cases[] = {
        {"caf\\'e9", u"caf\u00e9"},
        {"\\'93quoted\\'94", u"\u201Cquoted\u201D"},
        {"\\u8364? euro", u"\u20AC euro"},
        {"\\uc2\\u-3913??x", u"\uF0B7x"},
        {"a\\{b\\}c\\\\d", u"a{b}c\\d"},
        {"{\\*\\generator Writer;}visible", u"visible"},
        {"non\\~breaking", u"non\u00A0breaking"},
        {"\\emdash\\bullet", u"\u2014\u2022"},
    };
    for (const Case& c : cases) {
        RichText text;
        ASSERT_TRUE(ParseRtf("{\\rtf1 " + c.body + "}", &text)) << c.body;
        EXPECT_EQ(text.PlainText(), c.want) << c.body;
    }
}

TEST(RtfReader, DamagedOrHostileInputEndsCleanly) {
    RichText text;
    // Input without the {\rtf opening is refused, as is a null output.
    EXPECT_FALSE(ParseRtf("plain text", &text));
    EXPECT_FALSE(ParseRtf("", &text));
    EXPECT_FALSE(ParseRtf("{\\rtf1 x}", nullptr));
    // A truncated \' escape is dropped, and the missing closing brace is tolerated.
    ASSERT_TRUE(ParseRtf("{\\rtf1 cut here \\'", &text));
    EXPECT_EQ(text.PlainText(), u"cut here ");
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i) deep += "{";
    deep += "deep";
    ASSERT_TRUE(ParseRtf(deep, &text));  // nesting is bounded: no stack exhaustion
    // Anything after the brace that closes the document is ignored.
    ASSERT_TRUE(ParseRtf("{\\rtf1 a}}}}b", &text));
    EXPECT_EQ(text.PlainText(), u"a");
    ASSERT_TRUE(ParseRtf("{\\rtf1 \\fs999999999999 big\\u99999999 x}", &text));
    EXPECT_EQ(text.paragraphs[0].runs[0].half_points, 24);
}

}  // namespace
}  // namespace platform
