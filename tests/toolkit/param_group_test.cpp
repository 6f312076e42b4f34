#include <gtest/gtest.h>

#include "tests/toolkit/sized_control.h"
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

}  // namespace
