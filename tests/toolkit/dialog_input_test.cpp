#include <gtest/gtest.h>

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
    Probe(CGenericContainer* p, bool value_bound) : CGenericButton(p, u"p"), bound(value_bound) {}
    bool IsValueBound() const override { return bound; }
    bool IsTabStop() const override { return true; }
    bool IsColorManaged() const override { return managed; }
    void OnMouseEnter() override { ++enters; }
    void OnMouseLeave() override { ++leaves; }
    void OnMouseWheel(Point, int steps) override { wheel += steps; }
    void OnMonitorChanged() override { ++monitor_changes; }
    bool bound;
    bool managed = false;
    int enters = 0, leaves = 0, wheel = 0, monitor_changes = 0;
};

class ProbeDialog : public CGenericDialog {
  public:
    ProbeDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        for (int i = 0; i < 2; ++i) {
            auto* p = static_cast<Probe*>(
                GetRootGroup()->AddChildOrDelete(new Probe(GetRootGroup(), i == 1)));
            p->SetHAlign(99);
            p->SetVAlign(99);
            p->SetRect({20 + 100 * i, 20, 100 + 100 * i, 60});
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
    DialogInputTest() : HeadlessWindowTest(TwoMonitors()) { g_LastClosedWorkArea.valid = false; }

    // Moves the mouse to the middle of a control (screen pixels, then client of the window).
    void MoveOver(std::function<CGenericControl*()> control, int dx = 0) {
        headless_->Call([this, control, dx] {
            Point p = Middle(control()->GetWindowRect());
            p.x += dx;
            SendMouse(NativeEvent::Kind::MouseMove, p);
        });
    }
};

TEST_F(DialogInputTest, HoverCountsAndWheelGoesToUnboundTargetsOrTheFocusedBoundOne) {
    ProbeDialog d;
    int enters = -1, leaves = -1, wheel0 = -1, wheel1_unfocused = -1, wheel1_focused = -1;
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
        d.MoveBy(1300, 100);
    });
    headless_->Call([&] { after_move = d.probes[0]->monitor_changes; });
    headless_->Wait(499).Call([&] { after_wait = d.probes[0]->monitor_changes; });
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
            p->SetMonitor(2);
            LoadMonitorProfiles(p);
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
            cairo_t* cr = cairo_create(s);
            {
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

TEST_F(DialogInputTest, ModelessWithoutTitleHasNoCaption) {
    ProbeDialog d;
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

TEST_F(DialogInputTest, TooltipAppearsAfterASecondAndFollowsTheMouse) {
    ProbeDialog d;
    bool early = true, shown = false, hidden_after_move = false;
    std::u16string text, updated;
    headless_->Call([&] { d.probes[0]->SetTooltipText(u"First control"); });
    MoveOver([&] { return d.probes[0]; });
    headless_->Wait(999).Call([&] { early = ws_->IsWindowVisible(d.GetTooltipWindow()); });
    int font_pixels = 0;
    headless_->Wait(1).Call([&] {
        shown = ws_->IsWindowVisible(d.GetTooltipWindow());
        text = ws_->GetWindowText(d.GetTooltipWindow());
        font_pixels = reinterpret_cast<const platform::ControlFont*>(
                          ws_->SendMessage(d.GetTooltipWindow(), platform::WM_GETFONT, 0, 0))
                          ->pixels;
        d.probes[0]->SetTooltipText(u"Changed");
        updated = ws_->GetWindowText(d.GetTooltipWindow());
    });
    headless_->Call([&] {
        Rect r = d.probes[0]->GetWindowRect();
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
