// The built program's fitted dialogs on a real display split into monitors (as
// `xrandr --setmonitor` splits one screen), driven through XTest: a dialog over the filter
// window opens on the filter window's monitor; on a small monitor at a high resolution every
// dialog keeps its controls on the window it got. A screenshot of every step goes to the
// working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/app/x11_monitors.h"
#include "tests/support/photos.h"
#include "tests/toolkit/x11_server_dpi.h"

// After the driver: Xlib's macros.
#include <X11/extensions/Xrandr.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Place;

// Places in the filter window's client area at 96 dpi (scaled with the resolution).
constexpr Place kSaveSettings{245, 23};
constexpr Place kManagePresets{280, 23};
constexpr Place kInfo{1012, 23};  // the About dialog

using sk::test::Area;
using sk::test::MonitorSplit;

class X11Fit : public sk::test::ProgramOnMonitorsTest {
  protected:
    X11Fit() : ProgramOnMonitorsTest("sk_x11_fit", "x11_fit_") {}

    // The window with its frame, from the window manager's frame extents.
    Area FrameOf(Window w) {
        Area a = ClientOf(w);
        long left = 0, right = 0, top = 0, bottom = 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom extents = XInternAtom(x_.Dpy(), "_NET_FRAME_EXTENTS", True);
        if (extents != 0 &&
            XGetWindowProperty(x_.Dpy(), w, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 4) {
            const auto* v = reinterpret_cast<const long*>(data);
            left = v[0];
            right = v[1];
            top = v[2];
            bottom = v[3];
        }
        if (data) XFree(data);
        return {a.x - static_cast<int>(left), a.y - static_cast<int>(top),
                a.width + static_cast<int>(left + right),
                a.height + static_cast<int>(top + bottom)};
    }

    void ClickIn(Window w, Place p) {
        const Area c = ClientOf(w);
        x_.Click(c.x + S(p.x), c.y + S(p.y));
    }

};

// Two monitors side by side, the filter window dragged by its title bar onto the right one:
// Save Settings opens centred on the right monitor, even after a dialog closed on the left.
TEST_F(X11Fit, SaveSettingsOpensOnTheFilterWindowsMonitor) {
    const Area screen = Screen();
    const Area left{0, 0, screen.width / 2, screen.height};
    const Area right{screen.width / 2, 0, screen.width - screen.width / 2, screen.height};
    MonitorSplit split(x_.Dpy(), {left, right});
    if (!split.Ok()) GTEST_SKIP() << "the display cannot be split into monitors (RandR 1.5)";
    const Window window = Start(96);
    ASSERT_NE(window, 0u) << ReadAll(dir_ + "/window.err");
    std::this_thread::sleep_for(2s);
    // A dialog opened and closed on the left monitor first.
    ClickIn(window, kSaveSettings);
    Window save = x_.WaitForOtherWindow(pid_, window, 20s, "Save Settings");
    ASSERT_NE(save, 0u);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(left.Holds(FrameOf(save)));
    x_.Key(XK_Escape);
    ASSERT_TRUE(
        WaitFor([&] { return x_.WaitForOtherWindow(pid_, window, 10ms) == 0; }, kStepLimit));
    Shot(screen, "two_monitors_1_left");

    // The title bar dragged to the right by half the screen.
    const Area frame = FrameOf(window);
    const Area client = ClientOf(window);
    const int grip_x = frame.x + frame.width / 2, grip_y = frame.y + (client.y - frame.y) / 2;
    x_.Drag(grip_x, grip_y, grip_x + right.x, grip_y);
    ASSERT_TRUE(WaitFor([&] { return right.Holds(FrameOf(window)); }, kStepLimit))
        << "the filter window did not move onto the right monitor";
    std::this_thread::sleep_for(1s);

    ClickIn(window, kSaveSettings);
    save = x_.WaitForOtherWindow(pid_, window, 20s, "Save Settings");
    ASSERT_NE(save, 0u);
    std::this_thread::sleep_for(800ms);
    Shot(screen, "two_monitors_2_right");
    const Area dialog = FrameOf(save);
    EXPECT_TRUE(right.Holds(dialog)) << "Save Settings opened at " << dialog.x << "," << dialog.y;
    EXPECT_NEAR(dialog.CentreX(), right.CentreX(), 4);
    EXPECT_NEAR(dialog.CentreY(), right.CentreY(), 4);
    x_.Key(XK_Escape);
}

struct SmallScreen {
    int width, height, dpi;
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(dpi);
    }
};
constexpr SmallScreen kSmallScreens[] = {{800, 420, 96}, {1280, 720, 192}};

// On a monitor shorter than the agreement at the first start: the text scrolls in a shorter
// view with its scroll bar, and the consent row and the buttons stay on the window, where a
// click on the check box changes the button's caption and a second click puts it back.
TEST_F(X11Fit, TheAgreementKeepsItsConsentRowOnASmallScreen) {
    for (const SmallScreen& small : kSmallScreens) {
        SCOPED_TRACE(small.Name());
        const Area monitor{0, 0, small.width, small.height};
        MonitorSplit split(x_.Dpy(), {monitor});
        if (!split.Ok()) GTEST_SKIP() << "the display cannot be split into monitors (RandR 1.5)";
        if (!Screen().Holds(monitor)) GTEST_SKIP() << "the screen is smaller than the monitor";
        fs::remove_all(dir_ + "/cfg");
        fs::create_directories(dir_ + "/cfg");  // no preferences: the agreement comes first
        const Window agreement = Start(small.dpi);
        ASSERT_NE(agreement, 0u) << ReadAll(dir_ + "/window.err");
        ASSERT_EQ(x_.Title(agreement), "License Agreement");
        std::this_thread::sleep_for(1500ms);
        const std::string at = "agreement_" + small.Name();
        Shot(monitor, at + "_1");
        const Area client = ClientOf(agreement);
        EXPECT_TRUE(monitor.Holds(FrameOf(agreement)));
        ASSERT_LT(client.height, S(434)) << "the monitor does not make the agreement shorter";

        // The text: from the top of the window down to the consent row above the buttons.
        const Area text{client.x + S(20), client.y + S(20), client.width - S(60),
                        client.height - S(150)};
        const sk::test::Pixels before = x_.Grab(text.x, text.y, text.width, text.height);
        x_.Click(text.CentreX(), text.CentreY());
        for (int i = 0; i < 3; ++i) {
            XTestFakeButtonEvent(x_.Dpy(), 5, True, CurrentTime);
            XTestFakeButtonEvent(x_.Dpy(), 5, False, CurrentTime);
            XFlush(x_.Dpy());
            std::this_thread::sleep_for(100ms);
        }
        const sk::test::Pixels scrolled = SteadyAt(
            "the agreement scrolled",
            [&] { return x_.Grab(text.x, text.y, text.width, text.height); },
            [&](const sk::test::Pixels& p) { return sk::test::Difference(before, p) > 1.0; });
        EXPECT_GT(sk::test::Difference(before, scrolled), 1.0)
            << "the wheel did not scroll the text";
        Shot(monitor, at + "_2_scrolled");

        // The consent row sits right above the button band, the check box at its left end:
        // a click ticks it, a second one clears it.
        ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == agreement; }, kStepLimit));
        const int row_y = client.y + client.height - S(77);
        const Area box{client.x + S(15), row_y - S(17), S(34), S(34)};
        const sk::test::Pixels clear = x_.Grab(box.x, box.y, box.width, box.height);
        for (int click = 1; click <= 2; ++click) {
            x_.Click(box.CentreX(), box.CentreY());
            x_.MoveTo(client.x, client.y);  // off the box: no hover
            // Ticked by the first click, clear again after the second.
            const sk::test::Pixels now = SteadyAt(
                click == 1 ? "the consent box ticked" : "the consent box cleared",
                [&] { return x_.Grab(box.x, box.y, box.width, box.height); },
                [&](const sk::test::Pixels& p) {
                    const double d = sk::test::Difference(clear, p);
                    return click == 1 ? d > 2.0 : d < 0.5;
                });
            Shot(monitor, at + "_3_box_clicked_" + std::to_string(click));
            const double change = sk::test::Difference(clear, now);
            if (click == 1)
                EXPECT_GT(change, 2.0) << "the click did not reach the consent box";
            else
                EXPECT_LT(change, 0.5) << "a second click did not clear the box";
        }
        x_.Key(XK_Escape);  // Decline: the run ends
        sk::test::WaitForExit(pid_, 30s);
        pid_ = -1;
    }
}

// The dialogs over the filter window on a monitor as short as the small screens (as wide as
// the screen, so that all the filter window's buttons are on it): each opens inside the
// monitor with its buttons; the Preset Manager's row of buttons under its list stays on the
// window, where IMPORT opens the folder chooser. Screenshots of each, and of every page of
// the Preferences.
TEST_F(X11Fit, DialogsOverTheFilterWindowFitAShortMonitor) {
    const Area screen = Screen();
    for (const SmallScreen& small : kSmallScreens) {
        SCOPED_TRACE(small.Name());
        const Area monitor{0, 0, screen.width, small.height};
        MonitorSplit split(x_.Dpy(), {monitor});
        if (!split.Ok()) GTEST_SKIP() << "the display cannot be split into monitors (RandR 1.5)";
        const std::string at = "dialogs_" + small.Name() + "_";
        const Window window = Start(small.dpi);
        ASSERT_NE(window, 0u) << ReadAll(dir_ + "/window.err");
        std::this_thread::sleep_for(2s);
        const Area client = ClientOf(window);
        // The About button sits at the right end of the filter window's button row.
        const Place info{static_cast<int>((client.width - S(138)) / scale_), 23};
        auto open = [&](Place place, const char* title) {
            ClickIn(window, place);
            const Window d = x_.WaitForOtherWindow(pid_, window, 20s, title);
            EXPECT_NE(d, 0u) << title;
            std::this_thread::sleep_for(800ms);
            if (d != 0) {
                const Area frame = FrameOf(d);
                EXPECT_TRUE(monitor.Holds(frame)) << title << " at " << frame.x << "," << frame.y
                                                  << " " << frame.width << "x" << frame.height;
            }
            return d;
        };
        auto close = [&](Window d) {
            x_.Key(XK_Escape);
            EXPECT_TRUE(
                WaitFor([&] { return x_.WaitForOtherWindow(pid_, window, 10ms) == 0; }, kStepLimit))
                << "a dialog stayed open";
            (void)d;
        };

        if (Window save = open(kSaveSettings, "Save Settings")) {
            Shot(monitor, at + "save");
            close(save);
        }
        if (Window manager = open(kManagePresets, "Preset Manager")) {
            Shot(monitor, at + "manager");
            // IMPORT, the fourth button of the row right above the button band.
            const Area c = ClientOf(manager);
            x_.Click(c.x + S(265), c.y + c.height - S(75));
            const Window chooser = x_.WaitForOtherWindow(pid_, manager, 10s, "Import Path:");
            EXPECT_NE(chooser, 0u) << "IMPORT is not on the Preset Manager";
            if (chooser != 0) {
                std::this_thread::sleep_for(500ms);
                Shot(monitor, at + "manager_import");
                x_.Key(XK_Escape);
                EXPECT_TRUE(WaitFor(
                    [&] {
                        XWindowAttributes a{};
                        return !XGetWindowAttributes(x_.Dpy(), chooser, &a) ||
                               a.map_state != IsViewable;
                    },
                    kStepLimit));
            }
            close(manager);
        }
        if (Window about = open(info, "About Silkenshade 4")) {
            Shot(monitor, at + "about");
            ClickIn(about, Place{97, 110});  // PREFERENCES
            const Window prefs = x_.WaitForOtherWindow(pid_, window, 20s, "Preferences");
            ASSERT_NE(prefs, 0u);
            std::this_thread::sleep_for(800ms);
            EXPECT_TRUE(monitor.Holds(FrameOf(prefs)));
            const char* pages[] = {"masking", "interface", "performance", "files"};
            const int tab_x[] = {40, 115, 200, 295};
            for (int i = 0; i < 4; ++i) {
                ClickIn(prefs, Place{tab_x[i], 18});
                std::this_thread::sleep_for(500ms);
                Shot(monitor, at + "prefs_" + pages[i]);
            }
            close(prefs);
        }
        kill(pid_, SIGTERM);
        sk::test::WaitForExit(pid_, 30s);
        pid_ = -1;
    }
}

}  // namespace
