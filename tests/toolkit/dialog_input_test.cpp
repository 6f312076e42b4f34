/*
 * These tests check how a generic dialog handles pointer input, window sizing, monitor changes,
 * colour-managed drawing, captions and tooltips, in a headless window system with two monitors
 * side by side. Each test builds a ProbeDialog and queues script steps with headless_->Call and
 * Wait. Those steps run inside the modal loop, store what they observe in locals, and end with
 * CancelAndClose. The expectations are checked only after RunModal returns. Probe counts the
 * hover, wheel and monitor-change notifications it receives, so tests compare counts instead of
 * reading dialog internals.
 */
#include <gtest/gtest.h>
#include "platform/ui/standard_controls.h"

#include <cstring>
#include <functional>

#include "platform/draw/color_management.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/buttons.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"

namespace {

using platform::NativeEvent;

// A windowed control that counts what reaches it.
struct Probe : CGenericButton {
    // value_bound is the only difference between the two probes a ProbeDialog creates: it decides
    // what IsValueBound reports, which governs whether wheel input reaches an unfocused probe.
    Probe(CGenericContainer* p, bool value_bound) : CGenericButton(p, u"p"), bound(value_bound) {}
    bool IsValueBound() const override { return bound; }
    bool IsTabStop() const override { return true; }
    bool IsColorManaged() const override { return managed; }
    void OnMouseEnter() override { ++enters; }
    void OnMouseLeave() override { ++leaves; }
    // The steps are summed with their sign. The test expects a 240 wheel to add 2 and a -120 wheel
    // to add -1.
    void OnMouseWheel(Point, int steps) override { wheel += steps; }
    void OnMonitorChanged() override { ++monitor_changes; }
    bool bound;
    bool managed = false;
    // These counters start at zero and are only changed by the notifications above. Tests copy
    // them out inside a script step and compare them after the run.
    int enters = 0, leaves = 0, wheel = 0, monitor_changes = 0;
};

class ProbeDialog : public CGenericDialog {
  public:
    ProbeDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        for (int i = 0; i < 2; ++i) {
            // The cast assumes AddChildOrDelete returns the Probe that was passed in.
            auto* p = static_cast<Probe*>(
                GetRootGroup()->AddChildOrDelete(new Probe(GetRootGroup(), i == 1)));
            p->SetHAlign(99);
            p->SetVAlign(99);
            // For i = 0 this is {20, 20, 100, 60}, and for i = 1 it is {120, 20, 200, 60}. The two
            // probes sit 20 pixels apart, so a move from one to the other leaves the first.
            p->SetRect({20 + 100 * i, 20, 100 + 100 * i, 60});
            // The index matches i, so probes[0] is always the unbound probe and probes[1] the
            // value-bound one.
            probes.push_back(p);
        }
        SetClientSize(300, 200, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    std::vector<Probe*> probes;
};

// Two monitors side by side; the right one has a colour profile of its own.
platform::HeadlessConfig TwoMonitors() {
    platform::HeadlessConfig config;
    platform::MonitorInfo left{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 96, true, {}};
    // Only this monitor gets a profile, a gamma-1.0 one. The colour tests depend on it: drawing
    // converts there, and removing it must drop the conversion.
    platform::MonitorInfo right{{1000, 0, 2000, 800},
                                {1000, 0, 2000, 800},
                                96,
                                false,
                                platform::draw::MakeGammaProfile(1.0)};
    config.monitors = {left, right};
    return config;
}

class DialogInputTest : public platform::HeadlessWindowTest {
  protected:
    // Clearing the remembered work area keeps a dialog's opening place independent of where an
    // earlier test's dialog closed.
    DialogInputTest() : HeadlessWindowTest(TwoMonitors()) { g_LastClosedWorkArea.valid = false; }

    // Moves the mouse to the middle of a control (screen pixels, then client of the window).
    void MoveOver(std::function<CGenericControl*()> control, int dx = 0) {
        // The control is looked up when the step runs, not when it is queued, because the dialog's
        // windows only exist once RunModal has started.
        headless_->Call([this, control, dx] {
            Point p = Middle(control()->GetWindowRect());
            // dx moves the target sideways within the same control. For probes[0] the middle is at
            // client x 60, and dx 5 gives 65, which is still inside 20..100.
            p.x += dx;
            SendMouse(NativeEvent::Kind::MouseMove, p);
        });
    }
};

TEST_F(DialogInputTest, HoverCountsAndWheelGoesToUnboundTargetsOrTheFocusedBoundOne) {
    ProbeDialog d;
    int enters = -1, leaves = -1, wheel0 = -1, wheel1_unfocused = -1, wheel1_focused = -1;
    // The first move is an enter. The second move stays on probes[0], and the third leaves it for
    // probes[1]. That gives exactly one enter and one leave, read before the pointer returns.
    MoveOver([&] { return d.probes[0]; });
    MoveOver([&] { return d.probes[0]; }, 5);
    MoveOver([&] { return d.probes[1]; });
    headless_->Call([&] {
        enters = d.probes[0]->enters;
        leaves = d.probes[0]->leaves;
    });
    // Wheel over the unbound control scrolls it directly.
    MoveOver([&] { return d.probes[0]; });
    headless_->Call(
        [&] { SendMouse(NativeEvent::Kind::Wheel, Middle(d.probes[0]->GetWindowRect()), 240); });
    headless_->Call([&] { wheel0 = d.probes[0]->wheel; });
    // Over the value-bound control only when it has the focus.
    MoveOver([&] { return d.probes[1]; });
    headless_->Call(
        [&] { SendMouse(NativeEvent::Kind::Wheel, Middle(d.probes[1]->GetWindowRect()), -120); });
    headless_->Call([&] {
        wheel1_unfocused = d.probes[1]->wheel;
        // The same -120 wheel is sent again once the probe has the focus. Only this one should
        // change its count, from 0 to -1.
        d.probes[1]->SetFocus();
        SendMouse(NativeEvent::Kind::Wheel, Middle(d.probes[1]->GetWindowRect()), -120);
    });
    headless_->Call([&] {
        wheel1_focused = d.probes[1]->wheel;
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(wheel0, 2);
    EXPECT_EQ(wheel1_unfocused, 0);
    EXPECT_EQ(wheel1_focused, -1);
}

TEST_F(DialogInputTest, ResizableDialogGrowsByItsGrip) {
    ProbeDialog d;
    Rect before, after;
    headless_->Call([&] {
        ws_->GetWindowRect(d.GetDialogWindow(), &before);
        // The press is 5 pixels inside the bottom-right corner. The drag goes from right-5 to
        // right+35 (40 pixels) and from bottom-5 to bottom+15 (20 pixels), which is the growth
        // expected below.
        SendMouse(NativeEvent::Kind::MouseMove, {before.right - 5, before.bottom - 5});
        SendMouse(NativeEvent::Kind::ButtonDown, {before.right - 5, before.bottom - 5});
    });
    headless_->Call([&] {
        SendMouse(NativeEvent::Kind::MouseMove, {before.right + 35, before.bottom + 15});
    });
    headless_->Call([&] {
        SendMouse(NativeEvent::Kind::ButtonUp, {before.right + 35, before.bottom + 15});
    });
    headless_->Call([&] {
        ws_->GetWindowRect(d.GetDialogWindow(), &after);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", true);
    EXPECT_EQ(after.Width(), before.Width() + 40);
    EXPECT_EQ(after.Height(), before.Height() + 20);
}

TEST_F(DialogInputTest, MaximisedDialogHasNoGrip) {
    ProbeDialog d;
    d.SetStartMaximized(true);
    Rect before, after;
    headless_->Call([&] {
        EXPECT_TRUE(d.IsMaximized());
        ws_->GetWindowRect(d.GetDialogWindow(), &before);
        SendMouse(NativeEvent::Kind::MouseMove, {before.right - 5, before.bottom - 5});
        SendMouse(NativeEvent::Kind::ButtonDown, {before.right - 5, before.bottom - 5});
        // This is the same corner press, dragged 45 pixels inward. A maximised dialog must ignore
        // it and keep its rectangle.
        SendMouse(NativeEvent::Kind::MouseMove, {before.right - 50, before.bottom - 50});
        SendMouse(NativeEvent::Kind::ButtonUp, {before.right - 50, before.bottom - 50});
    });
    headless_->Call([&] {
        ws_->GetWindowRect(d.GetDialogWindow(), &after);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", true);
    EXPECT_EQ(after, before);
}

TEST_F(DialogInputTest, MovingToAnotherMonitorNotifiesColourManagedControlsOnceAfterHalfASecond) {
    ProbeDialog d;
    int after_move = -1, after_wait = -1, after_more = -1;
    headless_->Call([&] {
        d.probes[0]->managed = true;
        // Shifting the dialog by 1300 pixels carries it onto the right-hand monitor.
        d.MoveBy(1300, 100);
    });
    headless_->Call([&] { after_move = d.probes[0]->monitor_changes; });
    // At 499 ms no notice has arrived yet.
    headless_->Wait(499).Call([&] { after_wait = d.probes[0]->monitor_changes; });
    // Wait(1) makes it 500 ms in total, when the single notice is due. The further 2000 ms show
    // that no second notice follows.
    headless_->Wait(1).Wait(2000).Call([&] {
        after_more = d.probes[0]->monitor_changes;
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_EQ(after_move, 0);
    EXPECT_EQ(after_wait, 0);
    EXPECT_EQ(after_more, 1);
}

TEST_F(DialogInputTest, ColourManagedDrawingUsesTheMonitorProfile) {
    ProbeDialog d;
    std::uint8_t managed_px[4] = {}, plain_px[4] = {};
    headless_->Call([&] {
        d.MoveBy(1300, 100);
        for (int i = 0; i < 2; ++i) {
            Probe* p = d.probes[static_cast<std::size_t>(i)];
            p->managed = i == 0;
            // Both probes are put on monitor 2. The only difference between them is managed, so
            // any difference between the two pixels comes from colour management.
            p->SetMonitor(2);
            LoadMonitorProfiles(p);
            // A 1x1 RGB24 surface holds the single drawn pixel, and its first byte is compared
            // below.
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
            cairo_t* cr = cairo_create(s);
            {
                // The scope makes the draw object finish before cairo_destroy. The flush before
                // reading is needed because cairo_image_surface_get_data requires pending drawing
                // to be written out first.
                WinControlDC draw(p, cr);
                std::uint8_t grey[4] = {128, 128, 128, 0};
                draw.DrawBitmapColorManaged(grey, 1, 1, {0, 0}, nullptr, 0);
            }
            cairo_destroy(cr);
            cairo_surface_flush(s);
            std::memcpy(i == 0 ? managed_px : plain_px, cairo_image_surface_get_data(s), 4);
            cairo_surface_destroy(s);
        }
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_NEAR(managed_px[0], 55, 2);  // sRGB grey on a linear display
    EXPECT_EQ(plain_px[0], 128);        // not colour-managed: unchanged
}

TEST_F(DialogInputTest, AMonitorChangeReadsTheProfilesAgain) {
    ProbeDialog d;
    const platform::draw::ColorTransform* before = nullptr;
    const platform::draw::ColorTransform* after = nullptr;
    headless_->Call([&] {
        d.probes[0]->managed = true;
        // Loading the profiles while monitor 2 still has its profile should yield a transform.
        d.probes[0]->SetMonitor(2);
        LoadMonitorProfiles(d.probes[0]);
        before = g_MonitorProfiles.Find(2);
        // Hot-plug: the second monitor is now one without a profile.
        platform::HeadlessConfig c = TwoMonitors();
        c.monitors[1].icc_profile.clear();
        // The monitor list is replaced while the dialog is open. Loading again must find no
        // transform for monitor 2 instead of keeping the old one.
        headless_->SetMonitors(c.monitors);
        LoadMonitorProfiles(d.probes[0]);
        after = g_MonitorProfiles.Find(2);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_NE(before, nullptr);
    EXPECT_EQ(after, nullptr);  // sRGB now: no conversion left over from the old monitor
}

TEST_F(DialogInputTest, ModelessWithoutTitleHasNoCaption) {
    ProbeDialog d;
    // A null title should give no full caption, and the window stays hidden after CreateModeless.
    // The titled dialog below gets all caption bits.
    ASSERT_TRUE(d.CreateModeless(nullptr, nullptr, false));
    EXPECT_NE(ws_->GetStyle(d.GetDialogWindow()) & platform::WS_CAPTION,
              static_cast<std::uint32_t>(platform::WS_CAPTION));
    EXPECT_FALSE(ws_->IsWindowVisible(d.GetDialogWindow()));
    EXPECT_TRUE(d.IsModeless());
    ProbeDialog titled;
    ASSERT_TRUE(titled.CreateModeless(nullptr, u"Title", false));
    EXPECT_EQ(ws_->GetStyle(titled.GetDialogWindow()) & platform::WS_CAPTION,
              static_cast<std::uint32_t>(platform::WS_CAPTION));
}

}  // namespace

namespace {

TEST_F(DialogInputTest, TooltipHidesWhenThePointerLeavesOrTheWindowDeactivates) {
    ProbeDialog d;
    bool shown = false, after_leave = true, after_deactivate = true;
    headless_->Call([&] { d.probes[0]->SetTooltipText(u"First control"); });
    MoveOver([&] { return d.probes[0]; });
    // One second matches the tooltip delay checked in the last test.
    headless_->Wait(1000).Call([&] { shown = ws_->IsWindowVisible(d.GetTooltipWindow()); });
    headless_->Call([&] { SendMouse(NativeEvent::Kind::MouseLeave, {0, 0}); });
    headless_->Call([&] { after_leave = ws_->IsWindowVisible(d.GetTooltipWindow()); });
    MoveOver([&] { return d.probes[1]; });
    headless_->Call([&] { d.probes[1]->SetTooltipText(u"Second control"); });
    headless_->Wait(1000).Call([&] {
        ASSERT_TRUE(ws_->IsWindowVisible(d.GetTooltipWindow()));
        // A WM_ACTIVATE with a wParam of 0 means the window is being deactivated.
        ws_->SendMessage(d.GetDialogWindow(), platform::WM_ACTIVATE, 0, 0);
        after_deactivate = ws_->IsWindowVisible(d.GetTooltipWindow());
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(after_leave);
    EXPECT_FALSE(after_deactivate);
}

TEST_F(DialogInputTest, TooltipsStayOnTheWorkAreaOfThePointersMonitor) {
    ProbeDialog d;
    std::vector<Rect> placed;
    headless_->Call([&] {
        const std::u16string text = u"A tip of a good many words that takes room";
        // Near the right edge of the left monitor, near the bottom, and in the open.
        for (Point at : {Point{995, 300}, Point{500, 795}, Point{1990, 790}, Point{100, 100}}) {
            platform::ShowTooltip(*ws_, d.GetTooltipWindow(), text, at);
            Rect r;
            ws_->GetWindowRect(d.GetTooltipWindow(), &r);
            placed.push_back(r);
        }
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_LE(placed[0].right, 1000);  // stays on the left monitor
    EXPECT_LE(placed[1].bottom, 800);  // above the pointer
    EXPECT_LT(placed[1].bottom, 795);
    EXPECT_LE(placed[2].right, 2000);
    EXPECT_LE(placed[2].bottom, 800);
    EXPECT_EQ(placed[3].left, 112);  // in the open: right of and below the pointer
    EXPECT_EQ(placed[3].top, 120);
}

TEST_F(DialogInputTest, TooltipAppearsAfterASecondAndFollowsTheMouse) {
    ProbeDialog d;
    bool early = true, shown = false, hidden_after_move = false;
    std::u16string text, updated;
    headless_->Call([&] { d.probes[0]->SetTooltipText(u"First control"); });
    MoveOver([&] { return d.probes[0]; });
    // At 999 ms the tip must still be hidden. One more millisecond, a full second, shows it.
    headless_->Wait(999).Call([&] { early = ws_->IsWindowVisible(d.GetTooltipWindow()); });
    int font_pixels = 0;
    headless_->Wait(1).Call([&] {
        shown = ws_->IsWindowVisible(d.GetTooltipWindow());
        text = ws_->GetWindowText(d.GetTooltipWindow());
        // The WM_GETFONT result is read as a ControlFont pointer, and its pixel height must be the
        // dialog font of 12 scaled by g_DpiScaleY.
        font_pixels = reinterpret_cast<const platform::ControlFont*>(
                          ws_->SendMessage(d.GetTooltipWindow(), platform::WM_GETFONT, 0, 0))
                          ->pixels;
        // Changing the text while the tip is shown must update the visible window at once.
        d.probes[0]->SetTooltipText(u"Changed");
        updated = ws_->GetWindowText(d.GetTooltipWindow());
    });
    headless_->Call([&] {
        Rect r = d.probes[0]->GetWindowRect();
        // This point is 10 pixels left of and 30 below the control, outside it, so the tip must
        // hide.
        SendMouse(NativeEvent::Kind::MouseMove, {r.left - 10, r.bottom + 30});
    });
    headless_->Call([&] {
        hidden_after_move = !ws_->IsWindowVisible(d.GetTooltipWindow());
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"t", false);
    EXPECT_FALSE(early);
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, u"First control");
    EXPECT_EQ(updated, u"Changed");
    EXPECT_TRUE(hidden_after_move);
    EXPECT_EQ(font_pixels, static_cast<int>(12 * g_DpiScaleY));  // the dialog font, DPI-scaled
}

}  // namespace
