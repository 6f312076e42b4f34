/*
 * Checks the numbered interface texts: a number in parentheses yields a wide string, and numbers
 * outside those with texts (1, 420 and 421 here) yield an empty one.
 */
#include "settings/ui_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(UiTextsTest, NumberedTexts) {
    EXPECT_EQ(g_UiTexts(2), u"Silkenshade 4");
    EXPECT_EQ(g_UiTexts(3), u"4.0");
    EXPECT_EQ(g_UiTexts(4), u"SK4");
    EXPECT_EQ(g_UiTexts(108), u"<initial settings>");
    EXPECT_EQ(g_UiTexts(110), u" from ");
    EXPECT_EQ(g_UiTexts(111), u" to ");
    EXPECT_EQ(g_UiTexts(113), u"%s\r\nPlease re-start the Calmgrain fiter.");
    EXPECT_EQ(g_UiTexts(224), u"Auto-switch to \"Expand Mask Color\"");
    EXPECT_EQ(g_UiTexts(370), u"Document");
    EXPECT_EQ(g_UiTexts(419), u"Estimated time left: ");
    EXPECT_EQ(g_UiTexts[18], u"Processing %d of %d ");
    EXPECT_FALSE(g_UiTexts(133).empty());
    EXPECT_TRUE(g_UiTexts(420).empty());
    EXPECT_TRUE(g_UiTexts(1).empty());
    EXPECT_TRUE(g_UiTexts(421).empty());
}

// Each pair holds the same wording under two numbers, and comparing addresses shows that each
// number is backed by its own string rather than a shared one.
TEST(UiTextsTest, SharedWordingsHaveTheirOwnNumbers) {
    const int pairs[][2] = {{24, 264}, {197, 267}, {94, 16}, {116, 382}, {277, 278}, {305, 360}};
    for (const auto& p : pairs) {
        EXPECT_EQ(g_UiTexts(p[0]), g_UiTexts(p[1]));
        EXPECT_NE(&g_UiTexts(p[0]), &g_UiTexts(p[1]));
    }
}

}  // namespace
