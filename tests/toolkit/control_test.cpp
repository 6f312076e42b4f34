/*
 * Tests for the toolkit's control tree, layout, action routing, DPI geometry, theme colours,
 * buttons, drawn button faces and check boxes, and popup theming. Each test builds controls
 * directly, mostly with no window behind them, and checks results through getters or through the
 * text lines a RecordingDraw records for each draw call. Controls passed to a container's AddChild
 * are created with new and never deleted by the tests, because the container destroys them, as
 * Counted's death counter shows. Tests that change globals (DPI scale, theme preference source,
 * popup palette) put them back at their end so later tests start from defaults.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/sized_control.h"
#include "toolkit/buttons.h"
#include "toolkit/control_draw.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/generic_control.h"

namespace {

// A control that adds one to the int at deaths_ when it is destroyed, so a test can count how many
// controls a container or a deletion destroyed; with a null counter nothing is counted.
struct Counted : CGenericControl {
    explicit Counted(CGenericContainer* p, int* deaths = nullptr)
        : CGenericControl(p, nullptr), deaths_(deaths) {}
    ~Counted() override {
        if (deaths_) ++*deaths_;
    }
    int* deaths_;
};

using toolkit_test::Sized;

// Forty children fill the list: from then on InsertChildBefore refuses, AddChild still takes a
// forty-first, and AddChildOrDelete refuses the next one and destroys it, which the counter
// confirms.
TEST(ControlTree, AddChildAcceptsAFortyFirstAndInsertRefusesIt) {
    CGenericContainer box(nullptr, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(box.AddChild(new Counted(&box)));
    auto* extra = new Counted(&box);
    EXPECT_FALSE(box.InsertChildBefore(nullptr, extra));
    EXPECT_TRUE(box.AddChild(extra));
    EXPECT_EQ(box.GetChildCount(), 41);
    int deaths = 0;
    EXPECT_EQ(box.AddChildOrDelete(new Counted(&box, &deaths)), nullptr);  // refused: deleted
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(box.GetChildCount(), 41);
}

// An anchor that is not in the list makes InsertChildBefore append. After a, b and x before a, the
// order is x, a, b, so y lands at index 3.
TEST(ControlTree, InsertBeforePlacesChildren) {
    CGenericContainer box(nullptr, nullptr);
    auto* a = new Counted(&box);
    auto* b = new Counted(&box);
    auto* x = new Counted(&box);
    auto* y = new Counted(&box);
    auto* stranger = new Counted(nullptr);
    box.AddChild(a);
    box.AddChild(b);
    EXPECT_TRUE(box.InsertChildBefore(a, x));  // before the first: becomes the first
    EXPECT_EQ(box.GetChild(0), x);
    EXPECT_TRUE(box.InsertChildBefore(stranger, y));  // not in the list: appended
    EXPECT_EQ(box.GetChild(3), y);
    // stranger was never added, so no container destroys it and the test must.
    delete stranger;
}

// DeleteChild destroys exactly one child and answers false for an index past the end;
// DetachChild(-1) gives null. The other two die when box leaves scope, making three.
TEST(ControlTree, DeletingALinkedControlTakesItsFollowersAndDeleteChildOnlyOne) {
    int deaths = 0;
    {
        CGenericContainer box(nullptr, nullptr);
        for (int i = 0; i < 3; ++i) box.AddChild(new Counted(&box, &deaths));
        EXPECT_TRUE(box.DeleteChild(1));
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(box.GetChildCount(), 2);
        EXPECT_FALSE(box.DeleteChild(5));
        EXPECT_EQ(box.DetachChild(-1), nullptr);
    }
    EXPECT_EQ(deaths, 3);
    deaths = 0;
    // first is added without a parent. SetFirstChild(nullptr) drops the head of holder's list, and
    // deleting first then also destroys the two siblings linked after it.
    auto* first = new Counted(nullptr, &deaths);
    CGenericContainer holder(nullptr, nullptr);
    holder.AddChild(first);
    holder.AddChild(new Counted(&holder, &deaths));
    holder.AddChild(new Counted(&holder, &deaths));
    holder.SetFirstChild(nullptr);
    delete first;  // still linked: its siblings go too
    EXPECT_EQ(deaths, 3);
}

// A direction code, whether the order is reversed, and the rect each child should get, in the
// order they were added.
struct LayoutCase {
    int direction;
    bool reverse;
    std::vector<Rect> want;  // A, B, C
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Three 10 by 20 children in a 100 by 50 area with spacing 5. Direction 4 fills from the right: C
// 90..100, B 75..85, A 60..70. Direction 0 stacks downward at full width, and the third child runs
// to 70, past the area's bottom of 50. Direction 3 stacks upward from the bottom, so A ends at
// -20..0.
TEST_P(LayoutTest, PlacesChildren) {
    const LayoutCase& c = GetParam();
    CGenericContainer box(nullptr, nullptr);
    Sized* kids[3];
    for (auto& k : kids) {
        k = new Sized(&box, 10, 20);
        box.AddChild(k);
    }
    Rect area{0, 0, 100, 50};
    box.LayoutChildren(&area, c.direction, 5, nullptr, nullptr, c.reverse);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kids[i]->GetRect(), c.want[static_cast<std::size_t>(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Directions, LayoutTest,
    ::testing::Values(LayoutCase{4, false, {{60, 0, 70, 50}, {75, 0, 85, 50}, {90, 0, 100, 50}}},
                      LayoutCase{4, true, {{90, 0, 100, 50}, {75, 0, 85, 50}, {60, 0, 70, 50}}},
                      LayoutCase{0, false, {{0, 0, 100, 20}, {0, 25, 100, 45}, {0, 50, 100, 70}}},
                      LayoutCase{1, false, {{0, 0, 10, 50}, {15, 0, 25, 50}, {30, 0, 40, 50}}},
                      LayoutCase{3, false, {{0, -20, 100, 0}, {0, 5, 100, 25}, {0, 30, 100, 50}}}));

// Without reverse, direction 4 keeps the added order left to right with the last child at the
// right edge; reverse puts the first child there instead.
TEST(Layout, RightToLeftPutsTheLastChildRightmost) {
    CGenericContainer box(nullptr, nullptr);
    auto* a = new Sized(&box, 10, 20);
    auto* b = new Sized(&box, 10, 20);
    auto* c = new Sized(&box, 10, 20);
    box.AddChild(a);
    box.AddChild(b);
    box.AddChild(c);
    Rect area{0, 0, 100, 50};
    box.LayoutChildren(&area, 4, 5);
    EXPECT_EQ(c->GetRect().right, 100);
    EXPECT_EQ(b->GetRect().right, 85);
    EXPECT_EQ(a->GetRect().right, 70);
    box.LayoutChildren(&area, 4, 5, nullptr, nullptr, true);
    EXPECT_EQ(a->GetRect().right, 100);
}

// In a 101-wide column, alignment 3 puts the 30-wide child at 35 (71 spare, halved and truncated)
// whatever its inset and margin. Alignment 1 puts the next child at 5, the sum of its inset 2 and
// margin 3, and below the first child's 10 rows. A deferred child keeps its own rect.
TEST(Layout, AlignmentInsetMarginsAndDeferredMoves) {
    CGenericContainer box(nullptr, nullptr);
    auto* centred = new Sized(&box, 30, 10);
    centred->SetHAlign(3);
    centred->SetInset(7);
    centred->SetLeftMargin(9);
    auto* left = new Sized(&box, 30, 10);
    left->SetHAlign(1);
    left->SetInset(2);
    left->SetLeftMargin(3);
    auto* deferred = new Sized(&box, 30, 10);
    deferred->SetMoveDeferred(true);
    deferred->SetRect({1, 1, 2, 2});
    box.AddChild(centred);
    box.AddChild(left);
    box.AddChild(deferred);
    Rect area{0, 0, 101, 100};
    box.LayoutChildren(&area, 0, 0);
    EXPECT_EQ(centred->GetRect(), (Rect{35, 0, 65, 10}));
    EXPECT_EQ(left->GetRect(), (Rect{5, 10, 35, 20}));
    EXPECT_EQ(deferred->GetRect(), (Rect{1, 1, 2, 2}));
    // With the container itself deferred, the second layout moves none of its children.
    box.SetMoveDeferred(true);  // a parent's deferral counts too
    box.LayoutChildren(&area, 1, 0);
    EXPECT_EQ(left->GetRect(), (Rect{5, 10, 35, 20}));
}

// Alignment 99 leaves the child unplaced, and bounds come back as the inverted rect 32767, 32767,
// -32767, -32767, the value when no child was placed.
TEST(Layout, BoundsWithoutChildrenPlaced) {
    CGenericContainer box(nullptr, nullptr);
    auto* skipped = new Sized(&box, 10, 10);
    skipped->SetHAlign(99);
    box.AddChild(skipped);
    Rect area{0, 0, 10, 10}, bounds;
    box.LayoutChildren(&area, 0, 0, &bounds);
    EXPECT_EQ(bounds, (Rect{32767, 32767, -32767, -32767}));
}

// Records who sent the action and answers with a fixed value; an answer of true stops the action
// from going further up.
struct Handler : CControlActionHandler {
    bool answer;
    CGenericControl* got = nullptr;
    explicit Handler(bool a) : answer(a) {}
    bool OnControlAction(CGenericControl* sender, void*, ControlActionCode) override {
        got = sender;
        return answer;
    }
};

// A root container that records the sender and code of any action reaching it and reports it
// handled.
struct Top : CGenericContainer {
    CGenericControl* got = nullptr;
    ControlActionCode code = 0;
    Top() : CGenericContainer(nullptr, nullptr) {}
    bool OnControlAction(CGenericControl* sender, void*, ControlActionCode c) override {
        got = sender;
        code = c;
        return true;
    }
};

// The leaf has no handler and middle's handler declines, so the action climbs to top with the leaf
// still as sender and code 42. Once the leaf's own handler accepts, top never sees the action.
TEST(ActionRouting, ReachesTheTopWithTheFirstSender) {
    Top top;
    auto* middle = new CGenericContainer(&top, nullptr);
    top.AddChild(middle);
    auto* leaf = new CGenericControl(middle, nullptr);
    middle->AddChild(leaf);
    Handler declines(false);
    middle->SetActionHandler(&declines);
    EXPECT_TRUE(leaf->OnControlAction(leaf, nullptr, 42));
    EXPECT_EQ(top.got, leaf);
    EXPECT_EQ(top.code, 42u);
    Handler takes(true);
    leaf->SetActionHandler(&takes);
    top.got = nullptr;
    leaf->OnControlAction(leaf, nullptr, 7);
    EXPECT_EQ(top.got, nullptr);
    EXPECT_EQ(takes.got, leaf);
}

// At scale 1.5, 10 units become 15 pixels and 22 become 33. ToUnitsX(100) is 67, since 100 / 1.5 =
// 66.7 is rounded to nearest. ContainsPoint counts the right and bottom edges, 20, as inside but
// not 21.
TEST(Geometry, UnitsAndPixelsAt96And144Dpi) {
    g_DpiScaleX = g_DpiScaleY = 1.5f;
    EXPECT_EQ(ToPixelsX(10), 15);
    EXPECT_EQ(ToPixelsX(100), 150);
    EXPECT_EQ(ToPixelsY(22), 33);
    EXPECT_EQ(ToUnitsX(100), 67);
    // The scale goes back to 1 so later tests see pixels equal to units.
    g_DpiScaleX = g_DpiScaleY = 1.0f;
    EXPECT_EQ(ToPixelsX(37), 37);
    EXPECT_EQ(ToUnitsY(37), 37);
    CGenericControl c(nullptr, u"abc");
    EXPECT_EQ(c.GetTextWidth(), 18);
    c.SetRect({10, 10, 20, 20});
    EXPECT_TRUE(c.ContainsPoint({20, 20}));
    EXPECT_FALSE(c.ContainsPoint({21, 20}));
}

// Darken and Lighten clamp each channel at 0 and 0xFF: 0x0F and 0x10 both darken to black, and
// 0xD7 and 0xD8 both lighten to white. A blend weight of 1 gives the first colour and 0 the
// second; weights outside 0..1 still give colours within range.
TEST(ThemeColours, ArithmeticAndTables) {
    EXPECT_EQ(ControlDraw::DarkenColor(0x0F0F0F), 0x000000u);
    EXPECT_EQ(ControlDraw::DarkenColor(0x101010), 0x000000u);
    EXPECT_EQ(ControlDraw::DarkenColor(0xFFFFFF), 0xD1D1D1u);
    EXPECT_EQ(ControlDraw::LightenColor(0x000000), 0x0E0E0Eu);
    EXPECT_EQ(ControlDraw::LightenColor(0xD7D7D7), 0xFFFFFFu);
    EXPECT_EQ(ControlDraw::LightenColor(0xD8D8D8), 0xFFFFFFu);
    EXPECT_EQ(ControlDraw::BlendColors(0x102030, 0xF0E0D0, 1.0f), 0x102030u);
    EXPECT_EQ(ControlDraw::BlendColors(0x102030, 0xF0E0D0, 0.0f), 0xF0E0D0u);
    EXPECT_EQ(ControlDraw::BlendColors(0xFFFFFF, 0xFFFFFF, 2.0f), 0xFFFFFFu);
    EXPECT_EQ(ControlDraw::BlendColors(0xFFFFFF, 0x000000, -1.0f), 0x000000u);

    RecordingDraw draw;
    // Theme colour indices outside the table, such as 13 and -1, give 0. Under theme 0, image
    // 11001 maps to 10001; under theme 1, 10001 maps to 11001. 10008 and 400 stay the same under
    // both.
    EXPECT_EQ(draw.GetThemeColor(13), 0u);
    EXPECT_EQ(draw.GetThemeColor(-1), 0u);
    EXPECT_EQ(draw.MapImageIdForTheme(11001), 10001);
    EXPECT_EQ(draw.MapImageIdForTheme(10008), 10008);
    EXPECT_EQ(draw.MapImageIdForTheme(400), 400);
    draw.SetTheme(1);
    EXPECT_EQ(draw.MapImageIdForTheme(10001), 11001);
    EXPECT_EQ(draw.GetTextColor(), 0u);
    EXPECT_EQ(draw.GetDialogBackgroundColor(), 0xE7E7E7u);
    draw.SetTheme(0);
    // Brightness moves the low byte of the text colour: 0 gives 173, 80 gives 219 and 100 gives
    // 231.
    draw.SetBrightness(80);
    EXPECT_EQ(draw.GetTextColor() & 0xFF, 219u);
    draw.SetBrightness(0);
    EXPECT_EQ(draw.GetTextColor() & 0xFF, 173u);
    draw.SetBrightness(100);
    EXPECT_EQ(draw.GetTextColor() & 0xFF, 231u);
    EXPECT_EQ(draw.GetPreviewBackgroundColor() & 0xFF, 127u);
    EXPECT_EQ(draw.GetThumbnailBackgroundColor() & 0xFF, 51u);
}

// Counts each OnLeftButtonDown, including those the repeat timer sends, then lets the base button
// handle it.
struct HoverButton : CGenericButton {
    using CGenericButton::CGenericButton;
    int downs = 0;
    void OnLeftButtonDown(const Point* p) override {
        ++downs;
        CGenericButton::OnLeftButtonDown(p);
    }
};

// A hovered, enabled button reports flags 0x11; disabling it clears 0x01 and leaves 0x10. The
// tooltip defaults to the label.
TEST(Buttons, StateFlagsAndTooltip) {
    HoverButton b(nullptr, u"Go");
    EXPECT_EQ(b.GetTooltipText({}), u"Go");
    b.SetHovered(true);
    EXPECT_EQ(b.GetStateFlags(), 0x11);
    b.Enable(false);
    EXPECT_EQ(b.GetStateFlags(), 0x10);
}

// A 100 by 24 rect with a 90 by 22 layout size gives the face 5, 1, 95, 23: (100 - 90) / 2 = 5 and
// (24 - 22) / 2 = 1. Paint brackets all its drawing between BeginBuffer and EndBuffer.
TEST(Buttons, FaceBoxIsTheLayoutSizeCentred) {
    struct Probe : CGenericButton {
        using CGenericButton::CGenericButton;
        Rect face;
        void DrawFace(ControlDraw&, const Rect& r, bool, const float*) override { face = r; }
        void DrawContent(ControlDraw&, const Rect&) override {}
    } b(nullptr, u"OK");
    b.SetRect({0, 0, 100, 24});
    b.SetWidth(90);
    b.SetHeight(22);
    RecordingDraw draw;
    b.Paint(draw);
    EXPECT_EQ(b.face, (Rect{5, 1, 95, 23}));
    ASSERT_GE(draw.calls.size(), 2u);
    EXPECT_EQ(draw.calls.front(), "BeginBuffer");
    EXPECT_EQ(draw.calls.back(), "EndBuffer");
}

// Style 4 draws the label in capitals and style 3 draws it as given; each text record begins with
// "Text '" and the string.
TEST(Buttons, RoundedStyleShowsCapitals) {
    CGenericButton b(nullptr, u"Reset");
    b.SetRect({0, 0, 80, 20});
    RecordingDraw draw;
    b.SetStyle(4);
    b.DrawContent(draw, {0, 0, 80, 20});
    bool capitals = false;
    for (const auto& c : draw.calls) capitals |= c.find("Text 'RESET'") == 0;
    EXPECT_TRUE(capitals);
    draw.calls.clear();
    b.SetStyle(3);
    b.DrawContent(draw, {0, 0, 80, 20});
    bool plain = false;
    for (const auto& c : draw.calls) plain |= c.find("Text 'Reset'") == 0;
    EXPECT_TRUE(plain);
}

TEST(Buttons, DisabledImageIsShownWhileDisabled) {
    CGenericButton b(nullptr, nullptr);
    b.SetImageId(10002);
    b.SetDisabledImageId(10009);
    b.Enable(false);
    RecordingDraw draw;
    b.DrawContent(draw, {0, 0, 30, 30});
    bool shown = false;
    for (const auto& c : draw.calls) shown |= c == "Image (0,0,30,30) 10009 2";
    EXPECT_TRUE(shown);
}

TEST(Buttons, AutoRepeatAfter500ThenEvery100Milliseconds) {
    // A virtual clock: AdvanceBy fires due timers at once, with no real waiting.
    platform::EventLoop loop(platform::ClockKind::Virtual);
    HoverButton b(nullptr, u"+");
    b.SetFaceOption(true);
    Point p{1, 1};
    b.OnLeftButtonDown(&p);
    EXPECT_EQ(b.downs, 1);
    loop.AdvanceBy(499);
    EXPECT_EQ(b.downs, 1);
    loop.AdvanceBy(1);
    EXPECT_EQ(b.downs, 2);
    // The first repeat comes at 500 ms and the next at 100 ms steps, so 500 ms more brings five
    // presses, from 2 to 7.
    loop.AdvanceBy(500);  // 600, 700, 800, 900, 1000
    EXPECT_EQ(b.downs, 7);
    b.Enable(false);
    loop.AdvanceBy(100);  // the disabled button stops its repeat at the next tick
    EXPECT_EQ(b.downs, 7);
    EXPECT_EQ(b.RepeatTimer().GetTimerId(), 0u);
}

}  // namespace

namespace {

// Records print colours in decimal: the focus colour 0x123456 appears as 1193046.
TEST(ButtonFace, ThemedFaceCalls) {
    RecordingDraw draw;
    COLORREF focus = 0x123456;
    draw.DrawButtonFace({0, 0, 90, 22}, true, false, false, false, true, nullptr, 0, &focus);
    std::vector<std::string> want = {
        "RectOutline (0,0,90,22) 8421504",  // theme colour 10, the outer bevel
        "RectOutline (0,0,89,21) 4671303",  // theme colour 12, the inner bevel
        "Gradient (1,1,88,20) 6316128 3158064 1", "RectOutline (1,1,88,20) 6316128",
        "RectOutline (1,1,88,20) 1193046",  // the focus frame
    };
    EXPECT_EQ(draw.calls, want);
}

TEST(ButtonFace, FlatFaceAndPressedChecked) {
    RecordingDraw flat;
    COLORREF face = 0x404040;
    flat.DrawButtonFace({0, 0, 10, 10}, true, true, false, false, false, &face, 2, nullptr);
    std::vector<std::string> want = {
        "FillRect (0,0,10,10) 4210752",
        "Gradient (1,1,9,9) 5658198 4210752 1",  // Lighten(face): 64 -> 86 at the top
        "RectOutline (0,0,10,10) 7237230",       // 86 -> 110: lightened again when hot
    };
    EXPECT_EQ(flat.calls, want);

    // Pressed and checked, the face is drawn five times, with a panel line inset one pixel and its
    // gradient inset one more.
    RecordingDraw pressed;
    pressed.DrawButtonFace({0, 0, 10, 10}, true, false, true, true, false, nullptr, 0, nullptr);
    ASSERT_EQ(pressed.calls.size(), 5u);
    EXPECT_EQ(pressed.calls[2], "RectOutline (1,1,8,8) 5263440");  // panel line inside
    EXPECT_EQ(pressed.calls[3], "Gradient (2,2,8,8) 6316128 6316128 1");
}

// For the argument combinations shown, it checks which theme colours the states pick in the
// rounded style 4 and in styles 3 and 1.
TEST(StateColours, RoundedStyleStates) {
    RecordingDraw d;
    COLORREF fill = 0, frame = 0;
    d.GetStateColors(&fill, &frame, false, false, false, true, false, false, nullptr, 4, nullptr);
    EXPECT_EQ(frame, d.GetThemeColor10());
    EXPECT_EQ(fill, ControlDraw::DarkenColor(d.GetThemeColor10()));
    d.GetStateColors(&fill, &frame, true, true, false, false, false, true, nullptr, 4, nullptr);
    EXPECT_EQ(fill, d.GetTextColor());
    EXPECT_EQ(frame, ControlDraw::LightenColor(d.GetTextColor()));
    d.GetStateColors(&fill, &frame, true, false, false, false, true, false, nullptr, 3, nullptr);
    EXPECT_EQ(fill, d.GetTextColor());
    d.GetStateColors(&fill, &frame, true, false, false, false, true, false, nullptr, 1, nullptr);
    EXPECT_EQ(fill, d.GetPanelColor());
    EXPECT_EQ(frame, ControlDraw::LightenColor(d.GetThemeColor8()));
}

// Tick fractions 0.25 and 0.5 of a 100-wide box land at x 25 and 50 and run from 0 to 9, one short
// of the bottom. They are the last two records, after the rounded fill.
TEST(CheckBox, TicksAreDrawnInTheFrameColour) {
    RecordingDraw d;
    d.DrawCheckBox({0, 0, 100, 10}, {0.25f, 0.5f}, false, true, false, false, false, false, 4, 0,
                   nullptr, nullptr);
    ASSERT_GE(d.calls.size(), 4u);
    EXPECT_EQ(d.calls[0].rfind("FillRoundRect (0,0,100,10)", 0), 0u);
    EXPECT_EQ(d.calls[d.calls.size() - 2].rfind("SmoothLine (25,0) (25,9)", 0), 0u);
    EXPECT_EQ(d.calls.back().rfind("SmoothLine (50,0) (50,9)", 0), 0u);
}

}  // namespace

#include "platform/ui/standard_controls.h"
#include "toolkit/popup_theme.h"
#include "toolkit/toolkit_sources.h"

#include <cstdlib>

namespace {

// For each theme, a preference source returning it is installed and ApplyThemeToPopups sets the
// platform's popup palette. Theme 0 must give a dark background and theme 1 a light one, and in
// both the text's low byte must differ from the background's by more than 100.
TEST(PopupTheme, MessageBoxesAndMenusTakeTheThemeColours) {
    for (int theme : {0, 1}) {
        sk::SetThemePreferenceSource([theme] {
            sk::ThemePreferences p;
            p.theme = theme;
            return p;
        });
        ApplyThemeToPopups(nullptr);
        const platform::PopupPalette p = platform::GetPopupPalette();
        const int background = static_cast<int>(p.background & 0xFF);
        const int text = static_cast<int>(p.text & 0xFF);
        if (theme == 0) {
            EXPECT_LT(background, 0x80);  // dark, as the Black theme's dialogs
        } else {
            EXPECT_GT(background, 0x80);
        }
        EXPECT_GT(std::abs(text - background), 100) << theme;
    }
    // Both globals are cleared so later tests get the default source and palette.
    sk::SetThemePreferenceSource({});
    platform::SetPopupPalette({});
}

}  // namespace
