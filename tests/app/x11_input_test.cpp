// The built program's keyboard and hand-over on a real display under a window manager, driven
// as a person uses it through XTest: after Alt+Tab to another window and back (the window
// manager's switcher takes the release of Alt) no key reads as held; photographs handed over
// while the start's message is up reach the strip, and those that cannot be opened are named,
// once the message closes. A screenshot of every step goes to the working directory
// (build/tests/app).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Places in the window's client area (unscaled pixels at 96 dpi, the window at its smallest
// size of 1150 x 752).
using sk::test::Place;
constexpr Place kRest{150, 720};                           // an empty place below the panels
constexpr Place kCancelFrom{900, 12}, kCancelTo{980, 35};  // CANCEL (RESET while Alt is held)
constexpr Place kPreviewMiddle{670, 375};
constexpr int kStripX = 1091;  // the image strip's thumbnails
constexpr int kStripFirstY = 97, kStripStep = 102;

using sk::test::RedPixels;

class X11Input : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Input() : ProgramOnDisplayTest("sk_x11_input") {}

    void Copy(const std::string& name, const std::string& as) {
        std::string error;
        sk::test::CopyPhotoTo(name, dir_ + "/" + as, &error);
        ASSERT_EQ(error, "");
    }

    // Starts the program on the files and waits for its filter window (the widest of its
    // windows: a message may come first) and the first picture.
    void Open(const std::vector<std::string>& files) {
        pid_ = sk::test::StartProgram(SK_PROGRAM, files, dir_, "window");
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (Window w : x_.WindowsOf(pid_)) {
                    int width = 0, height = 0;
                    x_.Size(w, &width, &height);
                    XWindowAttributes a{};
                    if (width >= 1000 && XGetWindowAttributes(x_.Dpy(), w, &a) &&
                        a.map_state == IsViewable)
                        window_ = w;
                }
                return window_ != 0;
            },
            90s))
            << ReadAll(dir_ + "/window.err");
        x_.Origin(window_, &ox_, &oy_);
        ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(Preview()) > 12; }, 60s))
            << "the preview shows no picture";
        ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(0)) > 12; }, kStepLimit))
            << "the image strip shows no thumbnail";
    }

    sk::test::Pixels Grab(Place from, Place to) {
        return x_.Grab(ox_ + from.x, oy_ + from.y, to.x - from.x, to.y - from.y);
    }
    sk::test::Pixels Preview() { return Grab(sk::test::kPreviewFrom, sk::test::kPreviewTo); }
    sk::test::Pixels Cancel() { return Grab(kCancelFrom, kCancelTo); }
    sk::test::Pixels Thumbnail(int i) {
        const int y = kStripFirstY + i * kStripStep;
        return Grab({kStripX - 40, y - 25}, {kStripX + 40, y + 25});
    }
    void Rest() { x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y); }
    void Shot(const std::string& step) {
        EXPECT_TRUE(x_.Screenshot("x11_input_" + step + ".png")) << step;
    }

    // Alt+Tab through the window manager's switcher: Alt goes down where the keyboard is,
    // the switcher takes Tab and the release of Alt.
    void AltTab() {
        Display* dpy = x_.Dpy();
        const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L), tab = XKeysymToKeycode(dpy, XK_Tab);
        XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(300ms);
        XTestFakeKeyEvent(dpy, tab, True, CurrentTime);
        XTestFakeKeyEvent(dpy, tab, False, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(300ms);
        XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(500ms);
    }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0;
};

}  // namespace

// Alt held in the filter window turns CANCEL into RESET; Alt+Tab to another window and back
// (the switcher took the release): CANCEL reads CANCEL again, a plain click on the preview does
// not zoom, and Escape cancels the window, leaving the photograph as it was.
TEST_F(X11Input, AfterAltTabAwayAndBackNoKeyReadsAsHeld) {
    ASSERT_NO_FATAL_FAILURE(Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg"));
    const std::string bytes = ReadAll(dir_ + "/portrait.jpg");
    ASSERT_NO_FATAL_FAILURE(Open({"portrait.jpg"}));
    const Window other = x_.ShowOtherWindow();
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == other; }, kStepLimit));
    x_.Activate(window_);
    ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == window_; }, kStepLimit));
    Rest();
    const sk::test::Pixels cancel = Steady("CANCEL", [&] { return Cancel(); });
    const sk::test::Pixels picture = Steady("the preview", [&] { return Preview(); });
    Shot("alt_0_opened");

    // Alt held: RESET.
    Display* dpy = x_.Dpy();
    const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
    XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(Cancel(), cancel) > 0.5; }, kStepLimit))
        << "Alt held did not turn CANCEL into RESET";
    Shot("alt_1_held_reset");
    // Tab while Alt is held: the switcher takes the keyboard, and the release with it.
    const KeyCode tab = XKeysymToKeycode(dpy, XK_Tab);
    XTestFakeKeyEvent(dpy, tab, True, CurrentTime);
    XTestFakeKeyEvent(dpy, tab, False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(300ms);
    XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
    XFlush(dpy);
    ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == other; }, kStepLimit))
        << "Alt+Tab did not switch to the other window";
    Shot("alt_2_switched_away");
    AltTab();
    ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == window_; }, kStepLimit))
        << "Alt+Tab did not switch back";
    Rest();
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(Cancel(), cancel) < 0.5; }, kStepLimit))
        << "CANCEL still reads RESET: Alt reads as held";
    Shot("alt_3_back");

    // A plain click on the preview shows the picture as it was (Alt+click zooms out). The
    // click has been read once the pointer moved on to CANCEL lights it.
    x_.Click(ox_ + kPreviewMiddle.x, oy_ + kPreviewMiddle.y);
    x_.MoveTo(ox_ + (kCancelFrom.x + kCancelTo.x) / 2, oy_ + (kCancelFrom.y + kCancelTo.y) / 2);
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(Cancel(), cancel) > 0.5; }, kStepLimit))
        << "CANCEL did not light up under the pointer";
    Rest();
    EXPECT_LT(sk::test::Difference(Steady("the preview after the click", [&] { return Preview(); }),
                                   picture),
              1.0)
        << "a plain click changed the preview (zoomed)";
    Shot("alt_4_clicked");

    // Escape cancels the window.
    x_.Key(XK_Escape);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1) << "Escape did not cancel the window";
    pid_ = -1;
    EXPECT_EQ(ReadAll(dir_ + "/portrait.jpg"), bytes);
    XDestroyWindow(dpy, other);
    XFlush(dpy);
}

// A photograph and a missing file: the start names the missing one in a message. A second
// launch hands another photograph and a second missing file over while that message is up:
// once it closes, the photograph is in the strip and the second missing file is named.
TEST_F(X11Input, AHandOverUnderTheStartMessageIsShownWhenItCloses) {
    ASSERT_NO_FATAL_FAILURE(Copy("portrait_grace_hopper_matplotlib.jpg", "a.jpg"));
    ASSERT_NO_FATAL_FAILURE(Copy("group_face-api_sample1.jpg", "b.jpg"));
    const std::string bytes = ReadAll(dir_ + "/b.jpg");
    ASSERT_NO_FATAL_FAILURE(Open({"a.jpg", "nothere.jpg"}));
    const Window start = WaitForMessage(kStepLimit);
    ASSERT_NE(start, 0u) << "the missing file was not named at start";
    const pid_t second =
        sk::test::StartProgram(SK_PROGRAM, {"b.jpg", "missing2.jpg"}, dir_, "second");
    ASSERT_GT(second, 0);
    EXPECT_EQ(sk::test::WaitForExit(second, 30s), 0) << ReadAll(dir_ + "/second.err");
    std::this_thread::sleep_for(1s);
    Shot("handover_1_under_the_start_message");
    ASSERT_TRUE(Dismiss(start)) << "the start message did not close";

    // The handed-over photograph joins the strip after a.jpg and nothere.jpg, and the missing
    // file is named.
    const Window named = WaitForMessage(kStepLimit);
    EXPECT_NE(named, 0u) << "the handed-over missing file was not named";
    EXPECT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(2)) > 12; }, kStepLimit))
        << "the handed-over photograph is not in the strip";
    std::this_thread::sleep_for(500ms);
    Shot("handover_2_named_after_the_start_message");
    if (named != 0) {
        EXPECT_TRUE(Dismiss(named));
    }
    Rest();
    EXPECT_TRUE(WaitFor([&] { return RedPixels(Thumbnail(3)) > 100; }, kStepLimit))
        << "the handed-over missing file is not marked in the strip";
    EXPECT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(2)) > 12; }, kStepLimit));
    Shot("handover_3_strip");
    // Only one message came: nothing is named twice.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(WaitForMessage(1ms), 0u) << "a further message";
    x_.Key(XK_Escape);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1) << ReadAll(dir_ + "/window.err");
    pid_ = -1;
    EXPECT_EQ(ReadAll(dir_ + "/b.jpg"), bytes);
}
