/*
 * Tests the toolkit's value controls: slider and scroll bars over a value holder, holders over a
 * plain integer or an entry, dialog-bound check boxes, track bars, drop-downs and sliders, edit
 * and drop-down value boxes, and context menus with their shared provider registry. Most tests
 * build a control on a windowless Host or CountingDialog, call its mouse, key and paint handlers
 * directly, and check the value written back. Tests needing real menus, the clipboard or a modal
 * loop use the headless window fixture. There, work queued with headless_->Call runs inside the
 * loop of the next blocking call (OpenList, Track, RunModal), so it must be queued before that
 * call.
 */
#include <gtest/gtest.h>

#include "platform/ui/event_loop.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/components.h"
#include "toolkit/context_menu.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/value_controls.h"

namespace {

// A dialog without a window that counts the change announcements of its controls.
struct CountingDialog : CGenericDialog {
    // Built with no parent window, so the tests can drive it without creating one.
    CountingDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {}
    // Records each announcement, so tests can check both how many announcements were made and
    // which notify code came with the latest one.
    void OnValuesChanged(CGenericControl*, int code, bool) override {
        ++changes;
        last_code = code;
    }
    int changes = 0;
    int last_code = -1;
};

// Timers (repeat, caret blink) start on this thread's loop: each test owns a virtual one, so
// that no test leaves a loop of its own behind for the next.
class WithLoop : public ::testing::Test {
  protected:
    // As a fixture member it is built before the test body's controls and destroyed after them, so
    // any timer they start has a loop for its whole life.
    platform::EventLoop loop_{platform::ClockKind::Virtual};
};
class Components : public WithLoop {};
class BoundControls : public WithLoop {};
class ValueBoxes : public WithLoop {};

// Builds an entry with the given range, value, kind and caption; every other constructor argument
// is the same for all tests, so results depend only on these.
CSDKValue Entry(int lo, int hi, int value, int kind = 0, const char16_t* caption = u"Cap") {
    return CSDKValue(1, u"n", caption, u"", lo, hi, value, 1, 1, kind, 2, -1, -1, u"", 0);
}

// A host control whose client rectangle starts at 0 (no window).
struct Host : CGenericButton {
    // The 300 x 26 rectangle gives components a size to lay out against, and "host text" is what a
    // label without text of its own should show.
    Host() : CGenericButton(nullptr, u"host text") { SetRect({0, 0, 300, 26}); }
};

TEST_F(Components, HostsDeleteComponentsThroughTheBase) {
    // Static because a local struct cannot capture a local variable; the destructor has to reach
    // the counter without one.
    static int deaths = 0;
    struct Counted : CLabel {
        using CLabel::CLabel;
        ~Counted() override { ++deaths; }
    };
    // Held and deleted through the base pointer, so the count reaches 1 only if the derived
    // destructor runs through the base.
    CControlComponent* c = new Counted(nullptr);
    delete c;
    EXPECT_EQ(deaths, 1);
}

// A label with no text or alignment of its own reports its host's; values set on the label take
// over, and a label with no host reports an empty text and font 0.
TEST_F(Components, LabelFallsBackToTheHostsTextAndAlignment) {
    Host host;
    host.SetTextAlignment(2);
    CLabel label(&host);
    EXPECT_EQ(label.GetText(), u"host text");
    EXPECT_EQ(label.GetTextAlignment(), 2);
    label.SetText(u"own");
    label.SetTextAlignment(0);
    EXPECT_EQ(label.GetText(), u"own");
    EXPECT_EQ(label.GetTextAlignment(), 0);
    CLabel orphan(nullptr);
    EXPECT_EQ(orphan.GetText(), u"");
    EXPECT_EQ(orphan.GetFontId(), 0);
}

struct MappingCase {
    int lo, hi, width, value, pixel;  // value -> pixel, and pixel -> value back
    // The value expected back from pixel; it differs from value only for the empty bar, where 0
    // comes back.
    int pixel_to_value;
};

class SliderMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(SliderMapping, MapsBothWaysInsideTheRange) {
    const MappingCase& c = GetParam();
    Host host;
    // The holder writes through this pointer, so v is the value the bar reads and moves.
    std::int32_t v = c.value;
    CValueHolder holder(&v, 0);
    holder.SetOwnMinimum(c.lo);
    holder.SetOwnMaximum(c.hi);
    CSliderBar bar(&host, &holder);
    // The bar starts at x 10, so pixels are offset by 10 from the track position.
    bar.SetRect({10, 0, 10 + c.width, 26});
    EXPECT_EQ(bar.ValueToPixel(c.value), c.pixel);
    EXPECT_EQ(bar.PixelToValue(c.pixel), c.pixel_to_value);
    // Points far left and right of the bar must still map into the range, whichever way the range
    // runs.
    for (int x : {-1000, 0, 10, 60, 5000}) {
        const int mapped = bar.PixelToValue(x);
        EXPECT_GE(mapped, std::min(c.lo, c.hi));
        EXPECT_LE(mapped, std::max(c.lo, c.hi));
    }
}

// With the bar at 10..110: 50 of 0..100 sits at 10 + 50 = 60; 0 of -100..100 is halfway, also 60;
// 3 of 0..10 is 30 px in, 40. An empty range or a zero-width bar maps to the left edge, 10.
INSTANTIATE_TEST_SUITE_P(Cases, SliderMapping,
                         ::testing::Values(MappingCase{0, 100, 100, 50, 60, 50},
                                           MappingCase{-100, 100, 100, 0, 60, 0},
                                           MappingCase{0, 10, 100, 3, 40, 3},
                                           // Guards: an empty range or an empty bar.
                                           MappingCase{5, 5, 100, 5, 10, 5},
                                           MappingCase{0, 100, 0, 50, 10, 0}));

// The knob for 50 of 0..100 on a 100-wide bar sits at 50. A press at 53 grabs it 3 px right of its
// centre without moving the value, and a drag to 73 gives 73 - 3 = 70. A press at 80, away from
// the knob, jumps there with no offset.
TEST_F(Components, SliderKnobKeepsTheGrabOffsetInsideAndJumpsOutside) {
    Host host;
    std::int32_t v = 50;
    CValueHolder holder(&v, 0);
    holder.SetOwnMaximum(100);
    CSliderBar bar(&host, &holder);
    bar.SetRect({0, 0, 100, 26});
    Point p{53, 10};
    bar.OnMouseDown(&p);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(bar.GetGrabOffset(), 3);
    Point drag{73, 10};
    bar.OnMouseDrag(&drag);
    EXPECT_EQ(v, 70);
    bar.OnMouseUp(&drag);
    Point far{75 + 5, 10};
    bar.OnMouseDown(&far);
    EXPECT_EQ(v, 80);
    EXPECT_EQ(bar.GetGrabOffset(), 0);
    // The hit area reaches 4 px left of the bar's rectangle, but not 5.
    EXPECT_TRUE(bar.HitTest({-4, 0}));
    EXPECT_FALSE(bar.HitTest({-5, 0}));
}

struct ScrollFixture {
    // The page size goes into scaleA; the bar is 17 wide, with length as its height, so it runs
    // vertically (false in the bar's construction).
    explicit ScrollFixture(int length, int range, int page) {
        entry.maximum = range;
        entry.scaleA = page;
        holder.SetEntry(&entry);
        bar.SetRect({0, 0, 17, length});
    }
    Host host;
    CSDKValue entry;
    CValueHolder holder;
    // Declared last so host and holder exist before the bar takes their addresses; member order
    // sets construction order.
    CScrollBar bar{&host, &holder, false};
};

TEST_F(Components, ScrollBarShowsAThumbOnlyWhenTheTrackIsLongEnough) {
    // 51 = two 17 px arrows plus 17 px of track, which shows no thumb; one more pixel shows one.
    ScrollFixture short_bar(2 * 17 + 17, 100, 50);
    EXPECT_FALSE(short_bar.bar.Layout().has_thumb);
    ScrollFixture long_bar(2 * 17 + 18, 100, 50);
    EXPECT_TRUE(long_bar.bar.Layout().has_thumb);
}

TEST_F(Components, ScrollBarArrowsStepAQuarterPageAtLeastOne) {
    // The step is a quarter page: 3 / 4 is 0 in integer division, raised to 1; 100 / 4 = 25. The
    // press at y 195 lands in the bottom arrow of the 200-long bar, the one at y 5 in the top
    // arrow.
    for (auto [page, step] : {std::pair{3, 1}, std::pair{100, 25}}) {
        ScrollFixture f(200, 1000, page);
        Point down{5, 195};
        f.bar.OnMouseDown(&down);
        f.bar.OnMouseUp(&down);
        EXPECT_EQ(f.entry.GetValue(), step) << page;
        Point up{5, 5};
        f.bar.OnMouseDown(&up);
        // Two presses without a release between them would step below 0 from 1; the value stops at
        // 0.
        f.bar.OnMouseDown(&up);
        f.bar.OnMouseUp(&up);
        EXPECT_EQ(f.entry.GetValue(), 0) << page;  // clamped at 0
    }
}

TEST_F(Components, ScrollThumbDragMapsTheTrackAndKeepsThePositionWithoutFreeTrack) {
    ScrollFixture f(200, 100, 100);
    CScrollBar::Parts parts = f.bar.Layout();
    // Two pixels inside the thumb, so the press starts a thumb drag rather than a page step.
    Point grab{5, parts.thumb.top + 2};
    f.bar.OnMouseDown(&grab);
    ASSERT_TRUE(f.bar.IsThumbDragged());
    // Only the track not covered by the thumb maps to the range, so moving by exactly this much
    // must reach the maximum, 100.
    const int free = parts.track_length - parts.thumb_length;
    Point end{5, grab.y + free};
    f.bar.OnMouseDrag(&end);
    EXPECT_EQ(f.entry.GetValue(), 100);
    // The range shrinks to nothing during the drag: no free track is left to map.
    f.entry.maximum = 0;
    Point back{5, grab.y};
    f.bar.OnMouseDrag(&back);
    // With the maximum at 0 there is nothing to map, so the drag leaves the value where it was
    // instead of recomputing it.
    EXPECT_EQ(f.entry.GetValue(), 100);
    f.bar.OnMouseUp(&back);
    EXPECT_FALSE(f.bar.IsThumbDragged());
}

TEST_F(Components, ScrollBarWithoutRangeIgnoresPressesAndPaintsNothing) {
    // Maximum 0: no range to scroll, so presses change nothing and painting records no calls.
    ScrollFixture f(200, 0, 10);
    Point p{5, 5};
    f.bar.OnMouseDown(&p);
    EXPECT_EQ(f.entry.GetValue(), 0);
    RecordingDraw draw;
    f.bar.Paint(draw);
    EXPECT_TRUE(draw.calls.empty());
}

// ---- Value holder ----

TEST(ValueHolder, ReadingAnIndexWithoutValueStoresThePlainValueThere) {
    CSDKValue e = Entry(0, 100, 40);
    CValueHolder h(&e, 0);
    // The values map has no key 3 yet; the read below fills it with the entry's plain value.
    h.SetIndex(3);
    EXPECT_EQ(e.values.count(3), 0u);
    EXPECT_EQ(h.GetValue(), 40);
    EXPECT_EQ(e.values.at(3), 40);
    h.SetValue(7);  // at that index only
    EXPECT_EQ(e.values.at(3), 7);
    // The -1 key still holds the plain value, because the holder has an index and writes only
    // there.
    EXPECT_EQ(e.values.at(-1), 40);
    h.SetIndex(-1);
    // With the holder's index back at -1 a write goes to both the entry's currentIndex and key -1.
    e.currentIndex = 2;
    h.SetValue(9);  // current index and -1
    EXPECT_EQ(e.values.at(2), 9);
    EXPECT_EQ(e.values.at(-1), 9);
    // A holder with no entry or integer ignores writes, reads as 0 and gives an empty tooltip.
    CValueHolder none;
    none.SetValue(5);
    EXPECT_EQ(none.GetValue(), 0);
    EXPECT_EQ(none.GetTooltipText(), u"");
}

TEST(ValueHolder, TooltipShowsTheRangeExceptForOnOffSettings) {
    CSDKValue onoff = Entry(0, 1, 0, 0, u"Enable");
    CSDKValue percent = Entry(0, 100, 0, 1, u"Amount");
    CSDKValue plain = Entry(-20, 20, 0, 2, u"Tint");
    // Range 0..1 with holder kind 0 gives the caption alone; kind 1 adds a percent sign to both
    // ends; kind 2 shows the bare range.
    EXPECT_EQ(CValueHolder(&onoff, 0).GetTooltipText(), u"Enable");
    EXPECT_EQ(CValueHolder(&percent, 1).GetTooltipText(), u"Amount (0%...100%)");
    EXPECT_EQ(CValueHolder(&plain, 2).GetTooltipText(), u"Tint (-20...20)");
}

// ---- Bound controls ----

TEST_F(BoundControls, FirstSyncAlwaysAnnouncesThenOnlyChanges) {
    CountingDialog d;
    std::int32_t v = 0;
    auto* box = new CFilterCheckbox(&d, u"x", &v);
    d.AddChild(box);
    box->SetNotifyCode(7);
    // The first sync always announces, with code 7, even though 0 was never changed.
    box->SyncValue();
    EXPECT_EQ(d.changes, 1);
    EXPECT_EQ(d.last_code, 7);
    // Same value again: no announcement. After SetNotifiesChange(false) even a real change to 1
    // stays silent.
    box->SyncValue();
    EXPECT_EQ(d.changes, 1);
    box->SetNotifiesChange(false);
    box->SetValue(1);
    box->SyncValue();
    EXPECT_EQ(d.changes, 1);
}

TEST_F(BoundControls, CheckBoxClicksToggleAndRadioModeKeepsTheSelectedValue) {
    CountingDialog d;
    std::int32_t v = 2;
    auto* box = new CFilterCheckbox(&d, u"x", &v);
    d.AddChild(box);
    // Starting from 2, the first click gives 1 and the second 0.
    box->OnClick({});
    EXPECT_EQ(v, 1);
    box->OnClick({});
    EXPECT_EQ(v, 0);
    box->SetRadioMode(true);
    // In radio mode a click writes the radio value; clicking again when it is already 3 neither
    // changes v nor announces.
    box->SetRadioValue(3);
    box->OnClick({});
    EXPECT_EQ(v, 3);
    const int announced = d.changes;
    box->OnClick({});
    EXPECT_EQ(v, 3);
    EXPECT_EQ(d.changes, announced);
    // A disabled box ignores the click, so v stays 3 although radio mode is off.
    box->Enable(false);
    box->SetRadioMode(false);
    box->OnClick({});
    EXPECT_EQ(v, 3);
}

TEST_F(BoundControls, TrackBarStepsClampAndResetStaysInRange) {
    CountingDialog d;
    struct Case {
        int lo, hi, start, step, after_step, after_reset;
    };
    // Steps clamp to the range: 95 + 10 stops at 100, 50 - 100 at 10. Reset goes to 0 when 0 lies
    // in range and otherwise to the nearest end: 10 for 10..100, -5 for -20..-5.
    for (const Case& c :
         {Case{0, 100, 95, 10, 100, 0}, Case{10, 100, 50, -100, 10, 10}, Case{-20, 20, 5, 3, 8, 0},
          // A range wholly below 0 resets to its maximum.
          Case{-20, -5, -10, 1, -9, -5}}) {
        CSDKValue e = Entry(c.lo, c.hi, c.start);
        // The last argument, -1, is passed as given; the tests do not vary it.
        auto* bar = new CFilterTrackBar(&d, u"t", &e, -1);
        d.AddChild(bar);
        bar->StepValue(c.step);
        EXPECT_EQ(e.GetValue(), c.after_step) << c.lo << ".." << c.hi;
        bar->OnDoubleClick({});
        EXPECT_EQ(e.GetValue(), c.after_reset) << c.lo << ".." << c.hi;
        // Up is handled by the track bar; Left is not.
        EXPECT_TRUE(bar->OnKeyDown(platform::VK_UP));
        EXPECT_FALSE(bar->OnKeyDown(platform::VK_LEFT));
        // Removes this iteration's bar, the last child, before the entry e it points at goes out
        // of scope.
        d.DeleteChild(d.GetChildCount() - 1);
    }
}

TEST_F(BoundControls, DropDownKeysAndWheelStepValuesWithinTheRange) {
    CountingDialog d;
    // kKindList with four item names over 0..3, so each value names one item.
    CSDKValue e = Entry(0, 3, 1, kKindList);
    for (auto name : {u"A", u"B", u"C", u"D"}) e.AddItemName(name);
    auto* dd = new CFilterDropDown(&d, u"Mode", &e);
    d.AddChild(dd);
    EXPECT_EQ(dd->GetItemCount(), 4);
    // A negative wheel delta moves to the next value, a positive one back.
    dd->OnMouseWheel({}, -1);  // wheel down: next value
    EXPECT_EQ(e.GetValue(), 2);
    dd->OnMouseWheel({}, 1);
    EXPECT_EQ(e.GetValue(), 1);
    dd->OnKeyDown(platform::VK_END);
    // Down after End, and Up after Home, stay at the range's end rather than wrapping.
    dd->OnKeyDown(platform::VK_DOWN);
    EXPECT_EQ(e.GetValue(), 3);
    dd->OnKeyDown(platform::VK_HOME);
    dd->OnKeyDown(platform::VK_UP);
    EXPECT_EQ(e.GetValue(), 0);
    EXPECT_EQ(dd->GetValueBox()->GetCurrentText(), u"A");
}

TEST_F(BoundControls, ADropDownTextTooWideForItsFieldShowsItsBeginning) {
    CountingDialog d;
    CSDKValue e = Entry(0, 1, 0, kKindList);
    for (auto name : {u"Glamour", u"A"}) e.AddItemName(name);
    auto* dd = new CFilterDropDown(&d, nullptr, &e);
    d.AddChild(dd);
    dd->SetFontId(7);
    dd->SetTextAlignment(1);  // centred
    // Paints into a fresh recording and returns the first call that draws the given text, or an
    // empty string if none does.
    auto textCall = [&](const std::string& text) {
        RecordingDraw draw;
        dd->Paint(draw);
        for (const std::string& c : draw.calls)
            if (c.rfind("Text '" + text + "'", 0) == 0) return c;
        return std::string();
    };
    // The item text is drawn in upper case; in 60 px it cannot fit, so it starts at the field's
    // left instead of being centred and cut on both sides.
    dd->SetRect({0, 0, 60, 32});  // far too narrow for "GLAMOUR"
    const std::string wide = textCall("GLAMOUR");
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.substr(wide.size() - 4), " 0 0");  // left-aligned, not centred and cut
    // Its left edge keeps the field's inset, clear of the outline.
    EXPECT_NE(wide.find("(4,4,"), std::string::npos) << wide;
    e.SetValue(1);
    const std::string narrow = textCall("A");
    ASSERT_FALSE(narrow.empty());
    // The last two fields of the recorded call change with alignment, so 1 here is the centred
    // alignment set above.
    EXPECT_EQ(narrow.substr(narrow.size() - 4), " 1 0");  // a text that fits stays centred
}

TEST_F(BoundControls, SliderLaysOutItsPartsAndDragsTheBar) {
    CountingDialog d;
    CSDKValue e = Entry(0, 100, 0, kKindPercent);
    auto* s = new CFilterSlider(&d, u"Amount", &e, -1);
    d.AddChild(s);
    // 246 wide lays out the caption (80), the bar (100), a 7 px gap, the 40 px value box, another
    // 7 px gap and the 12 px unit label for the percent kind.
    s->SetRect({0, 0, 246, 26});
    EXPECT_EQ(s->GetCaptionLabel()->GetRect(), (Rect{0, 0, 80, 26}));
    EXPECT_EQ(s->GetBar()->GetRect(), (Rect{80, 0, 180, 26}));
    EXPECT_EQ(s->GetValueBox()->GetRect(), (Rect{187, 0, 227, 26}));
    ASSERT_NE(s->GetUnitLabel(), nullptr);
    EXPECT_EQ(s->GetUnitLabel()->GetRect(), (Rect{234, 0, 246, 26}));
    Point p{130, 13};
    // x 130 is the middle of the bar's 80..180, so the press alone sets 50 of 0..100.
    s->OnLeftButtonDown(&p);
    EXPECT_EQ(e.GetValue(), 50);
    // The touch bar maps across the track less its 14-unit thumb: 100 x (155 - 7 - 80) / 86.
    s->OnMouseDrag({155, 13});
    EXPECT_EQ(e.GetValue(), 79);
    s->OnLeftButtonUp({155, 13});
    EXPECT_FALSE(s->IsDragging());
    // At least two announcements: one for the press, one for the drag.
    EXPECT_GE(d.changes, 2);
}

// ---- Value boxes ----

struct EditFixture {
    // Entry is built in the initializer list, before holder and box, so SetEntry sees a finished
    // entry.
    EditFixture(int lo, int hi, int value, int kind) : e(Entry(lo, hi, value, kind)) {
        holder.SetEntry(&e);
        holder.SetKind(kind);
    }
    Host host;
    CSDKValue e;
    CValueHolder holder;
    // Last member, so host and holder exist before the box takes their addresses.
    CValueEditBox box{&host, &holder};
};

TEST_F(ValueBoxes, EditBoxTypingWritesOnlyInRangeValues) {
    EditFixture f(-20, 20, 5, kKindSigned);
    // A signed box shows 5 as "+5"; with the caret after the 5, BackSpace leaves "+", which reads
    // as 0.
    f.box.SetCaret(2);
    EXPECT_TRUE(f.box.OnKeyDown(platform::VK_BACK));  // "+" reads as 0
    EXPECT_EQ(f.e.GetValue(), 0);
    f.e.SetValue(1);
    f.box.SetCaret(2);
    // 1 shows as "+1"; a 9 typed at position 2 gives "+19", 19, and the caret moves to 3.
    f.box.OnKeyDown('9');
    EXPECT_EQ(f.e.GetValue(), 19);
    EXPECT_EQ(f.box.GetCaret(), 3);
    // "+195" is past 20, so both the value and the caret stay.
    f.box.OnKeyDown('5');  // 195 is refused
    EXPECT_EQ(f.e.GetValue(), 19);
    EXPECT_EQ(f.box.GetCaret(), 3);
    f.e.SetValue(12);
    // Subtract makes the value negative and a second one keeps it negative; Add turns it positive
    // again.
    f.box.OnKeyDown(platform::VK_SUBTRACT);
    EXPECT_EQ(f.e.GetValue(), -12);
    f.box.OnKeyDown(platform::VK_SUBTRACT);
    EXPECT_EQ(f.e.GetValue(), -12);
    f.box.OnKeyDown(platform::VK_ADD);
    EXPECT_EQ(f.e.GetValue(), 12);
    // Up is not handled by the edit box, so it can go to whatever holds the box.
    EXPECT_FALSE(f.box.OnKeyDown(platform::VK_UP));
}

TEST_F(ValueBoxes, EditBoxSelectionIsReplacedByTypingAndDeleted) {
    EditFixture f(0, 500, 123, kKindNumber);
    f.box.SetCaret(0);
    // Caret 0 and anchor 3 select all of "123"; Delete empties the text, which reads as 0.
    f.box.SetAnchor(3);
    f.box.OnKeyDown(platform::VK_DELETE);
    EXPECT_EQ(f.e.GetValue(), 0);
    f.e.SetValue(456);
    f.box.SetCaret(1);
    f.box.SetAnchor(3);  // "56" selected
    // The 7 replaces the selected "56" of "456", giving "47", and the anchor goes back to -1, no
    // selection.
    f.box.OnKeyDown('7');
    EXPECT_EQ(f.e.GetValue(), 47);
    EXPECT_EQ(f.box.GetAnchor(), -1);
}

// The first click into a box that has not been painted for editing yet puts the caret where it
// lands, as later clicks do: at the end of "86" typing 33 gives 8633, left of the digits 3386.
TEST_F(ValueBoxes, EditBoxFirstClickPutsTheCaretWhereItLands) {
    struct Case {
        int x;  // from the box's left edge; the box is 40 wide
        int caret;
        std::int32_t typed;
    };
    // In the 40 px box at x 10, clicks 37 and 39 px in land after the last digit of "86", caret 2;
    // a click 1 px in lands before it, caret 0.
    for (const Case& c : {Case{37, 2, 8633}, Case{39, 2, 8633}, Case{1, 0, 3386}}) {
        SCOPED_TRACE(c.x);
        EditFixture f(0, 9999, 86, kKindNumber);
        f.box.SetRect({10, 0, 50, 26});
        const Point at{10 + c.x, 13};
        f.box.OnMouseDown(&at);
        f.box.OnMouseUp(&at);
        EXPECT_EQ(f.box.GetCaret(), c.caret);
        f.box.OnKeyDown('3');
        f.box.OnKeyDown('3');
        EXPECT_EQ(f.e.GetValue(), c.typed);
    }
}

TEST_F(ValueBoxes, EditBoxShowsAutoOnlyOutsideEditing) {
    EditFixture f(0, 100, 0, kKindNumber);
    f.box.SetRect({0, 0, 40, 26});
    // With auto option 1 the box, painted without being edited, shows "Auto" instead of the digits
    // of 0.
    f.box.SetAutoOption(1);
    RecordingDraw draw;
    f.box.Paint(draw);
    bool saw_auto = false;
    for (const auto& c : draw.calls) saw_auto |= c.find("Text 'Auto'") != std::string::npos;
    EXPECT_TRUE(saw_auto);
}

class MenuTest : public platform::HeadlessWindowTest {
  protected:
    // An active top-level window that receives the scripted input.
    void SetUp() override {
        platform::CreateParams p;
        p.style = platform::WS_POPUP | platform::WS_CAPTION | platform::WS_VISIBLE;
        p.rect = {100, 100, 600, 500};
        // The window is made active so the scripted mouse and key events reach it.
        ws_->SetActiveWindow(ws_->CreateWindowEx(p));
    }
    // Chooses the item at the position of the first menu level once the menu is open.
    void ChooseWhenOpen(int position) {
        // Queued, not run now: it runs inside the menu loop that the next OpenList or Track
        // enters, so the item's rectangle exists.
        headless_->Call([=, this] {
            const Point at = Middle(platform::TrackedMenuItemRect(0, position));
            SendMouse(platform::NativeEvent::Kind::MouseMove, at);
            SendMouse(platform::NativeEvent::Kind::ButtonDown, at);
            SendMouse(platform::NativeEvent::Kind::ButtonUp, at);
        });
    }
};

TEST_F(MenuTest, DropDownBoxMenuLeavesDisabledItemsOutAndWritesTheChosenValue) {
    Host host;
    std::int32_t v = 10;
    CValueHolder holder(&v, 4);
    holder.SetOwnMaximum(100);
    CValueDropDownBox box(&host, &holder);
    // With no items, item 0 answers 0 and the current text is empty.
    EXPECT_EQ(box.GetItemValue(0), 0);  // empty box
    EXPECT_EQ(box.GetCurrentText(), u"");
    box.AddItem(u"one", 10, true);
    box.AddItem(u"two", 20, false);
    box.AddItem(u"three", 30, true);
    // "two" is added disabled and left out of the menu, so position 1 is "three".
    ChooseWhenOpen(1);  // the second entry shown is "three"
    box.OpenList(nullptr);
    EXPECT_EQ(v, 30);
    // Queued before the next OpenList, so the menu closes with nothing chosen and v keeps 30.
    headless_->Key(platform::VK_ESCAPE);  // dismissed: nothing changes
    box.OpenList(nullptr);
    EXPECT_EQ(v, 30);
    // 99 matches no item, so index 0 and its text are reported.
    v = 99;  // no item carries it: the first item's text
    EXPECT_EQ(box.GetCurrentIndex(), 0);
    EXPECT_EQ(box.GetCurrentText(), u"one");
    box.ClearItems();
    box.AddItem(u"x", 1, false);
    box.AddItemText(u"y");
    // Two entries, one from AddItem (value 1) and one from AddItemText; index 5 is past both and
    // answers 1.
    EXPECT_EQ(box.GetItemValue(5), 1);
}

class ClipboardEditTest : public platform::HeadlessWindowTest {
  protected:
    // Sends one key press or release and dispatches every queued message, so later handlers see
    // the key as held or released.
    void Hold(std::uint32_t vk, bool down) {
        platform::NativeEvent e;
        e.kind = down ? platform::NativeEvent::Kind::KeyDown : platform::NativeEvent::Kind::KeyUp;
        e.vk = vk;
        ws_->HandleNativeEvent(e);
        platform::Msg m;
        while (ws_->PeekMessage(&m)) ws_->DispatchMessage(m);
    }
};

TEST_F(ClipboardEditTest, CopyCutAndPasteGoThroughTheClipboard) {
    EditFixture f(-1000, 1000, 123, kKindNumber);
    Hold(platform::VK_CONTROL, true);
    f.box.SetCaret(3);
    // Ctrl is held for the following keys; with the caret and no anchor nothing is selected, so
    // the clipboard stays empty.
    f.box.OnKeyDown('C');  // nothing selected: nothing copied
    std::u16string clip;
    EXPECT_FALSE(ws_->GetClipboardText(&clip) && !clip.empty());
    f.box.SetAnchor(1);
    // Anchor 1 and caret 3 select "23" of "123"; Ctrl+X puts it on the clipboard and leaves "1".
    f.box.OnKeyDown('X');
    ASSERT_TRUE(ws_->GetClipboardText(&clip));
    EXPECT_EQ(clip, u"23");
    EXPECT_EQ(f.e.GetValue(), 1);
    f.box.SetCaret(0);
    // Pasting "23" at the start of "1" gives "231".
    f.box.OnKeyDown('V');
    EXPECT_EQ(f.e.GetValue(), 231);
    // Pasting this in front of "231" would make a number too long, so the paste is refused and the
    // value stays.
    ws_->SetClipboardText(u"123456789012345678901");  // too long together
    f.box.OnKeyDown('V');
    EXPECT_EQ(f.e.GetValue(), 231);
    Hold(platform::VK_CONTROL, false);
}

// Key sequences typed into the number boxes of three sliders in a modal dialog, as its loop
// routes them: A over -20..20 at 0, B over 0..100 at 0, C over 0..100 at 100.
class NumberBoxDialog : public CGenericDialog {
  public:
    NumberBoxDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        // The root group has to exist before GetRootGroup returns something sliders can be added
        // to.
        CreateRootGroup();
        CFilterParamGroup* root = GetRootGroup();
        for (int i = 0; i < 3; ++i) {
            // AddChildOrDelete's result is what gets stored, so a slider it rejected is never
            // used; the first slider is signed, the others plain numbers.
            auto* s = static_cast<CFilterSlider*>(root->AddChildOrDelete(new CFilterSlider(
                root, u"Value", &entries[i], i == 0 ? kKindSigned : kKindNumber)));
            s->SetHAlign(99);
            s->SetVAlign(99);
            // Fixed rectangles 30 px apart, so each test can compute where a slider's number box
            // is.
            s->SetRect({10, 10 + 30 * i, 290, 36 + 30 * i});
            sliders[i] = s;
        }
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    std::u16string Texts() const {
        // The three value texts joined with single spaces, as the expected strings of the key
        // cases are written.
        std::u16string all;
        for (CFilterSlider* s : sliders) {
            if (!all.empty()) all += u' ';
            all += s->GetValueBox()->GetValueText();
        }
        return all;
    }

    CSDKValue entries[3] = {Entry(-20, 20, 0, kKindSigned), Entry(0, 100, 0), Entry(0, 100, 100)};
    CFilterSlider* sliders[3] = {};
};

class NumberBoxKeysTest : public platform::HeadlessWindowTest {};

TEST_F(NumberBoxKeysTest, KeySequencesLeaveTheseValuesAndThisOutcome) {
    using namespace platform;
    // A bit above every key code used, set on a case's key to press it with Shift held.
    constexpr std::uint32_t kShift = 0x10000;  // the key pressed with Shift held
    enum class Outcome { OK, Cancel, Stays };
    struct Case {
        const char* name;
        int clicked;  // the slider whose number box is clicked at its right end first
        std::vector<std::uint32_t> keys;
        std::u16string texts;  // the three boxes afterwards
        Outcome outcome;
        // -1 when the dialog was closed, since no focus is read then.
        int focused;  // the slider with the focus afterwards (Stays only)
    };
    const Case cases[] = {
        {"typed, Enter", 1, {'3', '5', VK_RETURN}, u"0 35 100", Outcome::Stays, 1},
        {"typed, Escape, typed, Enter",
         1,
         {'2', VK_ESCAPE, '3', '5', VK_RETURN},
         u"0 35 100",
         Outcome::Stays,
         1},
        {"typed, Enter, typed, Enter",
         2,
         {'1', VK_RETURN, '4', '2', VK_RETURN},
         u"0 0 42",
         Outcome::Stays,
         2},
        {"typed, Enter twice", 1, {'2', VK_RETURN, VK_RETURN}, u"0 2 100", Outcome::OK, -1},
        {"typed, Escape twice", 1, {'2', VK_ESCAPE, VK_ESCAPE}, u"0 0 100", Outcome::Cancel, -1},
        {"clicked, Enter twice", 1, {VK_RETURN, VK_RETURN}, u"0 0 100", Outcome::OK, -1},
        {"Tab, digit", 0, {VK_TAB, '7'}, u"0 7 100", Outcome::Stays, 1},
        {"Tab into 100, digits", 1, {VK_TAB, '5', '0'}, u"0 0 50", Outcome::Stays, 2},
        {"Shift+Tab, digit", 2, {kShift | VK_TAB, '9'}, u"0 9 100", Outcome::Stays, 1},
        // A signed box shows "+" before the digits typed over its selection: the next digit
        // still goes behind them.
        {"Shift+Tab into a signed box, digits",
         1,
         {kShift | VK_TAB, '1', '5'},
         u"+15 0 100",
         Outcome::Stays,
         0},
        {"signed, typed, Escape, typed, Enter",
         0,
         {'5', VK_ESCAPE, '1', '2', VK_RETURN},
         u"+12 0 100",
         Outcome::Stays,
         0},
        {"Tab, digit, Enter, Enter",
         0,
         {VK_TAB, '7', VK_RETURN, VK_RETURN},
         u"0 7 100",
         Outcome::OK,
         -1},
        // The selection covers the text whatever its length: Shift+Up makes "0" into "10".
        {"Tab, Shift+Up, digit", 0, {VK_TAB, kShift | VK_UP, '7'}, u"0 7 100", Outcome::Stays, 1},
        {"emptied by BackSpace, digits",
         2,
         {VK_BACK, VK_BACK, VK_BACK, '5', '7'},
         u"0 0 57",
         Outcome::Stays,
         2},
        {"emptied by BackSpace, one digit",
         2,
         {VK_BACK, VK_BACK, VK_BACK, '5'},
         u"0 0 5",
         Outcome::Stays,
         2},
        // Out of the range: refused, the value stays.
        {"out of range", 0, {'1', '5', '5'}, u"+15 0 100", Outcome::Stays, 0},
        {"Tab into 100, out of range", 1, {VK_TAB, '5', '0', '0'}, u"0 0 50", Outcome::Stays, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NumberBoxDialog d;
        bool running = true, stayed = false;
        int focused = -1;
        // Queued to run once RunModal's loop starts: clicks 3 px inside the right end of the
        // chosen number box, in the dialog's coordinates.
        headless_->Call([&] {
            CFilterSlider* s = d.sliders[c.clicked];
            const Rect r = s->GetWindowRect();
            const Point at{r.left + s->GetValueBox()->GetRect().right - 3, (r.top + r.bottom) / 2};
            for (auto kind : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown,
                              NativeEvent::Kind::ButtonUp})
                SendMouse(kind, at);
        });
        for (std::uint32_t key : c.keys) {
            if (key & kShift) headless_->KeyDown(VK_SHIFT);
            // The Shift bit is cleared before the key is sent; Shift goes down and up around it.
            headless_->Key(key & ~kShift);
            if (key & kShift) headless_->KeyUp(VK_SHIFT);
        }
        // Runs after the keys inside RunModal's loop. If they closed the dialog, it is still
        // pending when RunModal returns and runs in Pump with running false, so stayed stays
        // false.
        headless_->Call([&] {
            if (!running) return;  // the keys closed the dialog
            stayed = true;
            for (int i = 0; i < 3; ++i)
                if (d.sliders[i]->HasFocus()) focused = i;
            d.CancelAndClose();
        });
        d.RunModal(nullptr, u"Boxes", false);
        running = false;
        Pump();
        // Result 1 is the OK outcome and 2 the Cancel outcome; a dialog that stayed open was
        // closed by the check itself with CancelAndClose.
        EXPECT_EQ(d.Texts(), c.texts);
        switch (c.outcome) {
            case Outcome::OK:
                EXPECT_FALSE(stayed);
                EXPECT_EQ(d.GetResult(), 1);
                break;
            case Outcome::Cancel:
                EXPECT_FALSE(stayed);
                EXPECT_EQ(d.GetResult(), 2);
                break;
            case Outcome::Stays:
                EXPECT_TRUE(stayed);
                EXPECT_EQ(focused, c.focused);
                break;
        }
    }
}

// ---- Context menus ----

TEST(ContextMenus, ItemTextsCarryTheShortcutColumn) {
    // Shown after the shortcut, separated by a comma, or alone when there is no key.
    const std::u16string extra = u"wheel";
    struct Case {
        int modifiers;
        std::uint32_t key;
        const std::u16string* extra;
        std::u16string want;
    };
    // Modifier 7 lists Ctrl, Shift and Alt; 2 gives Ctrl and 4 Shift. A key of 0 with no extra
    // text adds no tab column.
    for (const Case& c :
         {Case{0, 0, nullptr, u"Zoom"}, Case{0, 0, &extra, u"Zoom\twheel"},
          Case{7, 65, nullptr, u"Zoom\tCtrl+Shift+Alt+A"}, Case{0, 99, nullptr, u"Zoom\tNum 3"},
          Case{2, 107, &extra, u"Zoom\tCtrl+Num +, wheel"},
          Case{4, 38, nullptr, u"Zoom\tShift+Up"}})
        EXPECT_EQ(ContextMenuItemText(u"Zoom", c.modifiers, c.key, c.extra), c.want);
}

TEST(ContextMenus, SubmenusMoveOnceAndDestroyedMenusIgnoreEverything) {
    CContextMenu menu;
    CContextMenu sub;
    sub.AddItem(u"inner", 5, 0, 0, nullptr);
    menu.AddSubmenu(u"more", &sub);
    // The submenu has already moved into menu, so adding it again is ignored: one item, and sub no
    // longer holds a handle.
    menu.AddSubmenu(u"again", &sub);
    EXPECT_EQ(menu.GetItemCount(), 1);
    EXPECT_EQ(sub.GetHandle(), 0u);
    // Item 5 lives only in the submenu, yet checking it through the parent works; the native call
    // reports the item's previous state, checked.
    menu.CheckItem(5, true);  // found inside the submenu
    EXPECT_EQ(platform::CheckMenuItem(menu.GetHandle(), 5, platform::MF_CHECKED),
              static_cast<int>(platform::MF_CHECKED));
    CContextMenu gone;
    gone.AddItem(u"a", 1, 0, 0, nullptr);
    // Once its native menu is destroyed the object ignores additions and answers 0 for count, item
    // ids and Track.
    platform::DestroyMenu(gone.GetHandle());
    gone.AddItem(u"b", 2, 0, 0, nullptr);
    EXPECT_EQ(gone.GetItemCount(), 0);
    EXPECT_EQ(gone.GetItemId(0), 0);
    Host host;
    EXPECT_EQ(gone.Track(&host, {}), 0);
}

TEST_F(MenuTest, TrackAnswersTheChosenIdAndZeroWhenDismissed) {
    CContextMenu menu;
    menu.AddItem(u"Undo", 104, 2, 'Z', nullptr);
    menu.AddSeparator();
    menu.AddItem(u"Reset", 7, 0, 0, nullptr);
    Host host;
    // Position 2 counts the separator, so it is "Reset".
    ChooseWhenOpen(2);
    EXPECT_EQ(menu.Track(&host, {10, 10}), 7);
    headless_->Key(platform::VK_ESCAPE);
    EXPECT_EQ(menu.Track(&host, {10, 10}), 0);
}

struct CountingProvider : CContextMenuProvider {
    explicit CountingProvider(int* deaths) : deaths_(deaths) {}
    // Counts destruction through the base class, so the test can see when the registry deletes it.
    ~CountingProvider() override { ++*deaths_; }
    void BuildMenu(CContextMenu* m) override {
        ++builds;
        m->AddItem(u"a", 1, 0, 0, nullptr);
    }
    int* deaths_;
    int builds = 0;
};

TEST(ContextMenus, RegistrySharesProvidersUntilTheLastRelease) {
    int deaths = 0;
    auto make = [&] { return new CountingProvider(&deaths); };
    // Both calls use the key "test": the second finds the first provider, so make runs once.
    CContextMenuProvider* a = g_ContextMenuProviders.GetOrCreate(u"test", make);
    CContextMenuProvider* b = g_ContextMenuProviders.GetOrCreate(u"test", make);
    ASSERT_EQ(a, b);
    // The menu is built once and reused: two GetMenu calls, one build.
    EXPECT_EQ(a->GetMenu(), a->GetMenu());
    EXPECT_EQ(static_cast<CountingProvider*>(a)->builds, 1);
    a->Release();
    EXPECT_EQ(deaths, 0);
    // The provider survives the first release and is deleted, and its key removed, at the second,
    // matching the two GetOrCreate calls.
    b->Release();
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(g_ContextMenuProviders.Contains(u"test"));
    // A provider made outside the registry is never released below 0.
    CountingProvider own(&deaths);
    // Never counted by the registry, so both releases leave its count at 0 and it is destroyed
    // only at scope end.
    own.Release();
    own.Release();
    EXPECT_EQ(own.GetUseCount(), 0);
}

}  // namespace
