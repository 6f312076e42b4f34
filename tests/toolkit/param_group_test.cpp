#include <gtest/gtest.h>

#include "tests/toolkit/sized_control.h"
#include "toolkit/buttons.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/param_group.h"

namespace {

using toolkit_test::Sized;

TEST(ParamGroup, CaptionHeightsByStyle) {
    const int want[] = {26, 22, 26, 0, 56, 48, 56};
    for (int style = 0; style < 7; ++style) {
        CFilterParamGroup g(nullptr, u"Caption");
        g.SetGroupStyle(style);
        EXPECT_EQ(g.GetCaptionHeight(), want[style]) << style;
    }
    CFilterParamGroup with_control(nullptr, u"Caption");
    with_control.SetGroupStyle(2);
    with_control.AddCaptionControl(new Sized(with_control.GetCaption(), 10, 10));
    EXPECT_EQ(with_control.GetCaptionHeight(), 32);
    CFilterParamGroup untitled(nullptr, u"");
    EXPECT_EQ(untitled.GetCaptionHeight(), 0);
    EXPECT_EQ(untitled.GetCaption(), nullptr);
    CFilterParamGroup plain(nullptr, u"Caption");
    plain.SetDrawsPanel(false);
    EXPECT_EQ(plain.GetCaptionHeight(), 0);
}

TEST(ParamGroup, DefaultsAndPreferredSize) {
    CFilterParamGroup g(nullptr, u"Caption");
    EXPECT_EQ(g.GetInset(), 5);
    EXPECT_EQ(g.GetFontId(), 3);
    EXPECT_EQ(g.GetSpacing(), 2);
    EXPECT_EQ(g.GetSidePadding(), 5);
    EXPECT_EQ(g.GetEndPadding(), -1);
    g.AddChild(new Sized(&g, 50, 20));
    g.AddChild(new Sized(&g, 40, 20));
    // Caption 26 + children 0+2, 20+2, 20 + end padding 5 (the side padding).
    EXPECT_EQ(g.GetLayoutHeight(), 75);
    EXPECT_EQ(g.GetLayoutWidth(), 52);
    g.SetExpanded(false);
    EXPECT_EQ(g.GetLayoutHeight(), 26);
    g.SetExpanded(true);
    g.SetHeight(40);
    EXPECT_EQ(g.GetLayoutHeight(), 40);
    CFilterParamGroup empty(nullptr, u"");
    EXPECT_EQ(empty.GetLayoutWidth(), 0);
}

TEST(ParamGroup, RowPreferredSize) {
    CFilterParamGroup row(nullptr, u"");
    row.SetDirection(1);
    auto* a = new Sized(&row, 30, 18);
    a->SetInset(1);
    row.AddChild(a);
    row.AddChild(new Sized(&row, 20, 10));
    EXPECT_EQ(row.GetLayoutHeight(), 20);     // the tallest child plus twice its inset
    EXPECT_EQ(row.GetLayoutWidth(), 52 + 5);  // 30 + 2 + 20, plus the side padding
}

TEST(ParamGroup, SetRectLaysOutInsideThePaddingsAndTheCaption) {
    CFilterParamGroup g(nullptr, u"Caption");
    auto* a = new Sized(&g, 50, 20);
    auto* b = new Sized(&g, 50, 20);
    g.AddChild(a);
    g.AddChild(b);
    g.SetRect({0, 0, 200, 100});
    EXPECT_EQ(a->GetRect(), (Rect{5, 26, 195, 46}));
    EXPECT_EQ(b->GetRect(), (Rect{5, 48, 195, 68}));
    EXPECT_EQ(g.GetCaption()->GetRect(), (Rect{0, 1, 198, 25}));
    // The same rectangle again changes nothing (not a root group).
    a->SetRect({0, 0, 1, 1});
    g.SetRect({0, 0, 200, 100});
    EXPECT_EQ(a->GetRect(), (Rect{0, 0, 1, 1}));
}

// A column laid out in less height than it needs: the controls with a least height give up
// height, first come first, down to that least height; a group gives what its children can.
// The full heights stay the measure of the column.
TEST(ParamGroup, AShortColumnShrinksWhatCanGiveUpHeight) {
    struct Case {
        int area;        // the height the column gets
        int text;        // the height the text view is laid out with
        int lastBottom;  // where the last control ends
    };
    const Case cases[] = {
        {200, 100, 144},  // room enough: nothing changes
        {144, 100, 144},  // exactly enough
        {100, 56, 100},   // the text gives up 44 and the last control stays inside
        {60, 30, 74},     // the text at its least height: the rest cannot come down further
    };
    for (bool nested : {false, true}) {
        for (const Case& c : cases) {
            CFilterParamGroup g(nullptr, u"");
            g.SetDrawsPanel(false);
            g.AddChild(new Sized(&g, 50, 20));
            CFilterParamGroup* holder = &g;
            if (nested) {
                holder = g.AddGroup(u"");
                holder->SetDrawsPanel(false);
            }
            auto* text = new Sized(holder, 50, 100);
            text->SetLeastHeight(30);
            holder->AddChild(text);
            auto* last = new Sized(&g, 50, 20);
            g.AddChild(last);
            EXPECT_EQ(g.GetLayoutHeight(), 144);
            EXPECT_EQ(g.GetSpareHeight(), 70);
            g.SetRect({0, 0, 200, c.area});
            EXPECT_EQ(text->GetRect().Height(), c.text) << c.area << (nested ? " nested" : "");
            EXPECT_EQ(last->GetRect().bottom, c.lastBottom) << c.area;
            EXPECT_EQ(g.GetLayoutHeight(), 144) << c.area;
        }
    }
    // Side by side, the child that needs the most height decides; a child aligned in the row
    // comes down with it as well.
    CFilterParamGroup row(nullptr, u"");
    row.SetDirection(1);
    row.SetDrawsPanel(false);
    auto* tall = new Sized(&row, 50, 100);
    tall->SetLeastHeight(30);
    row.AddChild(tall);
    auto* label = new Sized(&row, 50, 40);
    label->SetVAlign(3);
    row.AddChild(label);
    tall->SetVAlign(1);
    EXPECT_EQ(row.GetSpareHeight(), 60);
    row.SetRect({0, 0, 200, 50});
    EXPECT_EQ(tall->GetRect().Height(), 50);
    row.SetRect({0, 0, 200, 20});
    EXPECT_EQ(tall->GetRect().Height(), 30);
    label->SetHeight(120);
    EXPECT_EQ(row.GetSpareHeight(), 0);
}

// A wrapping column that is too short goes on in a second column: half of the controls with a
// window in each, the second column's first control level with the first column's.
TEST(ParamGroup, AShortWrappingGroupGoesOnInASecondColumn) {
    struct Windowed : Sized {
        using Sized::Sized;
        bool NeedsWindow() const override { return true; }
    };
    CFilterParamGroup g(nullptr, u"");
    g.SetDrawsPanel(false);
    g.SetWrapsIntoColumns(true);
    std::vector<Windowed*> rows;
    for (int i = 0; i < 5; ++i) {
        g.AddChild(new Sized(&g, 3, 3));
        rows.push_back(new Windowed(&g, 50, 20));
        g.AddChild(rows.back());
        g.AddChild(new Sized(&g, 3, 3));
    }
    const int full = g.GetLayoutHeight();
    EXPECT_EQ(full, 5 * (3 + 20 + 3) + 14 * 2);
    g.SetRect({0, 0, 200, full});
    for (Windowed* r : rows) EXPECT_EQ(r->GetRect().left, 0);
    EXPECT_EQ(rows[4]->GetRect().bottom, full - 5);

    const int wrapped = full - g.GetSpareHeight();
    // Three of the five in the first column, with the blank space up to the fourth.
    EXPECT_EQ(wrapped, 3 * (3 + 20 + 3) + 3 + 9 * 2);
    g.SetRect({0, 0, 200, wrapped});
    for (int i = 0; i < 5; ++i) {
        const bool second = i >= 3;
        EXPECT_EQ(rows[i]->GetRect().left, second ? 100 : 0) << i;
        EXPECT_EQ(rows[i]->GetRect().top, rows[second ? i - 3 : i]->GetRect().top) << i;
        EXPECT_LE(rows[i]->GetRect().bottom, wrapped) << i;
    }
    EXPECT_EQ(g.GetLayoutHeight(), full);
}

}  // namespace

// ---- Collapsing ----

#include "engine/values/value_list.h"
#include "platform/ui/event_loop.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/toolkit_sources.h"

namespace {

struct GroupDialog : CGenericDialog {
    GroupDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {}
    void RefitGroup(CFilterParamGroup* g) override {
        ++refits;
        lastRefit = g;
    }
    CFilterParamGroup* lastRefit = nullptr;
    int refits = 0;
};

struct PreferenceFixture {
    PreferenceFixture() {
        prefs.Add(CSDKValue(ParamIdOf("prCg"), u"c", u"c", u"", 0, 2147483647, 0, 0, 0, 0, 2, -1,
                            -1, u"", 0));
        sk::SetPreferenceListSource([this](void*) { return &prefs; });
    }
    ~PreferenceFixture() { sk::SetPreferenceListSource(nullptr); }
    int Bits() { return prefs.Find(ParamIdOf("prCg"))->GetValue(); }
    CSDKValueList prefs;
};

TEST(ParamGroupCollapse, ArrowClickTogglesAfter200msAndASecondClickCancels) {
    platform::EventLoop loop(platform::ClockKind::Virtual);
    PreferenceFixture prefs;
    GroupDialog d;
    {
        auto* g = new CFilterParamGroup(&d, u"Detail");
        d.AddChild(g);
        g->SetCollapsible(true);
        g->AddChild(new Sized(g, 50, 20));
        g->CreateWindows(false);  // takes index 0 (no window without a dialog window)
        ASSERT_EQ(g->GetGroupIndex(), 0);
        EXPECT_EQ(CFilterParamGroup::NextGroupIndex(), 1);
        g->SetRect({0, 0, 200, 100});
        RecordingDraw draw;
        g->Paint(draw);  // stores the arrow square
        const Point arrow{g->GetArrowRect().left + 2, g->GetArrowRect().top + 2};
        g->OnLeftButtonUp(arrow);
        loop.AdvanceBy(100);
        g->OnLeftButtonUp(arrow);  // within 200 ms: cancelled
        loop.AdvanceBy(300);
        EXPECT_TRUE(g->IsExpanded());
        g->OnDoubleClick({150, 5});  // on the caption band away from the arrow
        loop.AdvanceBy(199);
        EXPECT_TRUE(g->IsExpanded());
        loop.AdvanceBy(1);
        EXPECT_FALSE(g->IsExpanded());
        EXPECT_EQ(prefs.Bits(), 1);
        EXPECT_EQ(g->GetLayoutHeight(), 26);
        EXPECT_GE(d.refits, 1);
        EXPECT_EQ(d.lastRefit, g);  // the dialog is told which group changed
        g->SetExpanded(true);
        EXPECT_EQ(prefs.Bits(), 0);
        d.DeleteChild(0);
    }
    // Destroying an indexed group resets the counter for the next dialog.
    EXPECT_EQ(CFilterParamGroup::NextGroupIndex(), 0);
}

TEST(ParamGroupCollapse, RestoredGroupsStartCollapsedByTheirBit) {
    platform::EventLoop loop(platform::ClockKind::Virtual);
    PreferenceFixture prefs;
    prefs.prefs.Find(ParamIdOf("prCg"))->SetValue(2);
    GroupDialog d;
    std::vector<CFilterParamGroup*> groups;
    for (int i = 0; i < 3; ++i) {
        auto* g = new CFilterParamGroup(&d, u"G");
        d.AddChild(g);
        g->SetCollapsible(true);
        g->CreateWindows(false);
        groups.push_back(g);
    }
    EXPECT_TRUE(groups[0]->IsExpanded());
    EXPECT_FALSE(groups[1]->IsExpanded());
    EXPECT_TRUE(groups[2]->IsExpanded());
    while (d.GetChildCount() > 0) d.DeleteChild(0);
}

TEST(ParamGroupCollapse, CollapseOneSubgroupSkipsTheFirstChildOptionBAndCollapsedGroups) {
    CFilterParamGroup root(nullptr, u"");
    std::vector<CFilterParamGroup*> kids;
    for (int i = 0; i < 4; ++i) {
        kids.push_back(root.AddGroup(u"k"));
        kids.back()->SetCollapsible(true);
    }
    kids[3]->SetLayoutOptionB(true);
    kids[2]->SetExpanded(false);
    EXPECT_TRUE(root.CollapseOneSubgroup(false));
    EXPECT_FALSE(kids[1]->IsExpanded());
    EXPECT_FALSE(root.CollapseOneSubgroup(false));  // the first child is never taken
    EXPECT_TRUE(kids[0]->IsExpanded());
    // Recursive: a collapsible group inside a child goes first.
    CFilterParamGroup outer(nullptr, u"");
    outer.AddGroup(u"first");
    CFilterParamGroup* mid = outer.AddGroup(u"mid");
    mid->SetCollapsible(true);
    mid->AddGroup(u"a");
    CFilterParamGroup* inner = mid->AddGroup(u"b");
    inner->SetCollapsible(true);
    EXPECT_TRUE(outer.CollapseOneSubgroup(true));
    EXPECT_FALSE(inner->IsExpanded());
    EXPECT_TRUE(mid->IsExpanded());
}

TEST(ParamGroupCollapse, CaptionButtonsAreMadeOnlyWithACaptionRow) {
    CFilterParamGroup titled(nullptr, u"T");
    CImagePushButton* b = titled.AddCaptionButton(7, 10002, 10009, u"tip");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 17);
    EXPECT_EQ(b->GetActionCode(), 7u);
    CFilterParamGroup untitled(nullptr, u"");
    EXPECT_EQ(untitled.AddCaptionButton(7, 1, 1, u""), nullptr);
}

}  // namespace
