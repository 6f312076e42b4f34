/*
 * Tests a tab bar and a message dialog. Tab tests build a SettingsDialog holding a ClosingBar
 * through TabFixture, which takes tab names from a four-entry array; Place lays the tabs out with
 * a RecordingDraw so their rectangles exist for the clicks that follow. The bar's hooks are
 * overridden to count settings changes and record close requests instead of acting on them.
 * Message dialog tests run on a headless window fixture and check line counts, caption prefixes
 * and button sets for each kind and buttons code, and how Close and Copy behave.
 */
#include <gtest/gtest.h>

#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/message_dialog.h"
#include "toolkit/tabs.h"

namespace {

// Counts OnSettingsChanged calls so a test can see how many tab selections the dialog was told
// about.
struct SettingsDialog : CGenericDialog {
    SettingsDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {}
    void OnSettingsChanged() override { ++settings_changes; }
    int settings_changes = 0;
};

struct ClosingBar : CTabBar {
    using CTabBar::CTabBar;
    // Records each index reported by a close-button release so a test can check which tab, if any,
    // was asked to close.
    void OnTabCloseClicked(int i) override { closed.push_back(i); }
    std::vector<int> closed;
};

struct TabFixture {
    explicit TabFixture(int count, int width = 400) {
        bar = new ClosingBar(&dialog);
        dialog.AddChild(bar);
        // A 35-pixel-high bar: tabs stand on its bottom edge, so their rectangles end at 35.
        bar->SetRect({0, 0, width, 35});
        for (int i = 0; i < count; ++i)
            tabs.push_back(bar->AddTab(names[i], nullptr, u"tip", true));
    }
    void Place() {
        RecordingDraw draw;
        bar->PlaceTabs(draw);
    }
    const char16_t* names[4] = {u"Masking", u"Interface", u"Performance", u"File Settings"};
    SettingsDialog dialog;
    ClosingBar* bar;
    std::vector<CTabStrip*> tabs;
};

TEST(Tabs, SelectingShowsOnlyThatPageAndReportsTheChange) {
    TabFixture f(3);
    ASSERT_NE(f.bar->GetPageGroup(), nullptr);
    // Three tabs take indices 0 to 2, so both 3 and -1 are refused.
    EXPECT_FALSE(f.bar->SelectTab(3));
    EXPECT_FALSE(f.bar->SelectTab(-1));
    EXPECT_TRUE(f.bar->SelectTab(1));
    EXPECT_FALSE(f.tabs[0]->page->IsVisible());
    EXPECT_TRUE(f.tabs[1]->page->IsVisible());
    f.Place();
    const Rect r = f.tabs[2]->GetRect();
    // The centre of tab 2's rectangle, which only exists after Place.
    Point p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    f.bar->OnLeftButtonDown(&p);
    EXPECT_EQ(f.bar->GetSelectedTab(), 2);
    EXPECT_TRUE(f.tabs[2]->page->IsVisible());
    EXPECT_FALSE(f.tabs[1]->page->IsVisible());
    // One change is counted over both the SelectTab call and the click together.
    EXPECT_EQ(f.dialog.settings_changes, 1);
    f.bar->Show(false);
    // Hiding and reshowing the bar must not make every page visible again.
    f.bar->Show(true);  // only the selected tab's page comes back
    EXPECT_TRUE(f.tabs[2]->page->IsVisible());
    EXPECT_FALSE(f.tabs[0]->page->IsVisible());
}

TEST(Tabs, TabsStandOnTheBottomEdgeAndAnEmptyTextStillGetsWidth) {
    TabFixture f(0);
    // No text and no close button: the width must still come from the padding alone.
    CTabStrip* empty = f.bar->AddTab(u"", nullptr, u"", false);
    f.Place();
    // Text width 0 + 2 (no close buttons) + 32 / 2.
    EXPECT_EQ(empty->GetRect(), (Rect{6, 5, 6 + 18, 35}));
}

TEST(Tabs, CloseButtonsShowOnlyWithSeveralTabsAndWhenTheyFit) {
    TabFixture single(1);
    single.bar->SetTabOptionA(true);
    single.Place();
    EXPECT_FALSE(single.tabs[0]->CloseButton().shown);
    TabFixture wide(3, 600);
    wide.bar->SetTabOptionA(true);
    wide.Place();
    for (CTabStrip* t : wide.tabs) EXPECT_TRUE(t->CloseButton().shown);
    // At 100 pixels three tabs cannot all fit their close buttons, so only the selected tab keeps
    // one.
    TabFixture narrow(3, 100);
    narrow.bar->SetTabOptionA(true);
    narrow.bar->SelectTab(1);
    narrow.Place();
    EXPECT_FALSE(narrow.tabs[0]->CloseButton().shown);
    EXPECT_TRUE(narrow.tabs[1]->CloseButton().shown);
    EXPECT_FALSE(narrow.tabs[2]->CloseButton().shown);
}

TEST(Tabs, AClosePressReleasedOutsideReportsNothing) {
    TabFixture f(2, 600);
    f.bar->SetTabOptionA(true);
    RecordingDraw draw;
    // Paint is used instead of Place because the close buttons' rectangles are needed.
    f.bar->Paint(draw);  // places the close buttons
    const Rect b = f.tabs[1]->CloseButton().GetRect();
    Point in{b.left + 2, b.top + 2};
    f.bar->OnLeftButtonDown(&in);
    // Released 40 pixels left of the button, outside it: the press must not count as a close.
    f.bar->OnLeftButtonUp({b.left - 40, b.top + 2});
    EXPECT_TRUE(f.bar->closed.empty());
    EXPECT_EQ(f.bar->GetSelectedTab(), 0);  // a press on a close button selects nothing
    f.bar->OnLeftButtonDown(&in);
    f.bar->OnLeftButtonUp(in);
    EXPECT_EQ(f.bar->closed, (std::vector<int>{1}));
}

// ---- Message dialog ----

class MessageDialogTest : public platform::HeadlessWindowTest {};

TEST_F(MessageDialogTest, LineCountUsesTheCharacterEstimate) {
    // 116 characters estimate 696 units: two lines; a short text with two line feeds: three.
    CMessageDialog wide(std::u16string(116, u'x'), u"T", 0, 0, nullptr, false);
    EXPECT_EQ(wide.LineCount(), 2);
    CMessageDialog feeds(u"a\nb\nc", u"T", 0, 0, nullptr, false);
    EXPECT_EQ(feeds.LineCount(), 3);
}

TEST_F(MessageDialogTest, CaptionsIconsAndButtonSets) {
    // kind and buttons are the codes passed to the constructor; icon says whether an icon button
    // is expected.
    struct Case {
        int kind, buttons;
        std::u16string caption;
        bool icon;
        std::u16string ok, cancel;  // empty: no such button
    };
    for (const Case& c : {Case{0, 0, u"Title", false, u"OK", u""},
                          Case{1, 2, u"Error: Title", true, u"OK", u"Cancel"},
                          Case{3, 3, u"Info: Title", true, u"", u"Close"},
                          Case{2, 4, u"Warning: Title", true, u"Yes", u"No"}}) {
        CMessageDialog d(u"Something happened.", u"Title", c.kind, c.buttons, nullptr, true);
        EXPECT_EQ(d.GetCaption(), c.caption);
        d.CreateContent();
        EXPECT_EQ(d.GetIconButton() != nullptr, c.icon) << c.kind;
        EXPECT_EQ(d.GetOKButton() ? d.GetOKButton()->GetText() : u"", c.ok) << c.buttons;
        EXPECT_EQ(d.GetCancelButton() ? d.GetCancelButton()->GetText() : u"", c.cancel)
            << c.buttons;
        // Every kind and button set gets the copy button.
        ASSERT_NE(d.GetCopyButton(), nullptr);
        EXPECT_EQ(d.GetCopyButton()->GetText(), u"Copy to Clipboard");
    }
}

TEST_F(MessageDialogTest, CloseEndsLikeCancelAndCopyTakesTheMessage) {
    CMessageDialog d(u"The message", u"Title", 1, 3, nullptr, true);
    headless_->Call([&] {
        d.GetCopyButton()->OnClick({});
        d.GetCancelButton()->OnClick({});
    });
    // Run returns false because the dialog ended through its Cancel button, which reads "Close"
    // for buttons code 3.
    EXPECT_FALSE(d.Run(nullptr, false));
    std::u16string clip;
    ASSERT_TRUE(ws_->GetClipboardText(&clip));
    // The copy click put only the message text on the clipboard, without the title.
    EXPECT_EQ(clip, u"The message");
}

}  // namespace
