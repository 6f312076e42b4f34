// The built program's Masking panel on a real display, driven through XTest: what the controls
// show after a change that moves others than the control used. Hue dragged: the automatic-mask
// box reads "AutoMask Off"; clicked then, the automatic mask comes back and every Masking
// slider shows it; undo brings the dragged hue back; STRONG clicked, Alt+RESET brings Smoothing
// back to the values the window opened with, and every Masking slider then shows what a fresh
// paint of the panel shows.
// Each step waits for what it must end at, held on the screen for a whole second. A screenshot
// of every step goes to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"
#include "tests/toolkit/x11_server_dpi.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Pixels;
using sk::test::Place;

// Places in the window's client area at 96 dpi, the window at its smallest size (1150 x 752),
// where opening Masking closes SMOOTHING and Portrait Fill Light: the panel moves up.
constexpr Place kMaskingArrowClosed{22, 498};  // the collapsed Masking panel's arrow
constexpr Place kMaskingArrowOpen{22, 175};    // and once it is open
constexpr Place kAutoMaskFrom{157, 164}, kAutoMaskTo{248, 188};  // the "AutoMask On" box
constexpr Place kAutoMask{202, 176};
constexpr Place kRest{150, 720};   // an empty place below the panels
constexpr Place kUndo{333, 23};    // the undo/redo control's step back
constexpr Place kStrong{268, 56};  // STRONG in the closed SMOOTHING panel's caption
constexpr Place kStrongFrom{241, 44}, kStrongTo{297, 68};
constexpr int kCancelFromRight = 211;  // CANCEL (RESET with Alt held), from the right edge
constexpr int kCancelY = 23;
constexpr int kSmallestWidth = 1150, kSmallestHeight = 752;
// The Masking sliders' rows (Feathering, Mask People, Mask Skin, Hue, Saturation, Luminance,
// Latitude, Hue Spread, Tonal Spread) and their tracks, knob included, value box left out.
constexpr int kRowY[] = {219, 247, 275, 360, 388, 416, 444, 472, 500};
constexpr int kHueRow = 3;
constexpr int kBoxRow = 9;  // the box after the rows in a grab of the panel
constexpr int kTrackFrom = 95, kTrackTo = 228;

class X11Refresh : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Refresh() : ProgramOnDisplayTest("sk_x11_refresh") {}

    // Starts the program on a portrait at 96 dpi and waits for its picture.
    void Open() {
        if (!sk::test::HavePhoto("portrait_grace_hopper_matplotlib.jpg"))
            GTEST_SKIP() << sk::test::AbsentPhotoReason("portrait_grace_hopper");
        std::string error;
        sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg",
                              &error);
        ASSERT_EQ(error, "");
        toolkit_test::WithServerDpi(std::getenv("DISPLAY"), 96, [&] {
            pid_ = sk::test::StartProgram(SK_PROGRAM, {"portrait.jpg"}, dir_, "window");
            ASSERT_GT(pid_, 0);
            window_ = x_.WaitForWindow(pid_, 90s);
        });
        ASSERT_NE(window_, 0u) << ReadAll(dir_ + "/window.err");
        x_.Origin(window_, &ox_, &oy_);
        x_.Size(window_, &width_, &height_);
        // The places are those of the window at its smallest size, which it opens with on a
        // screen that holds it.
        ASSERT_EQ(width_, kSmallestWidth);
        ASSERT_EQ(height_, kSmallestHeight);
        ASSERT_TRUE(WaitFor(
            [&] {
                return sk::test::Spread(Grab(sk::test::kPreviewFrom, sk::test::kPreviewTo)) > 12;
            },
            60s))
            << "the preview shows no picture";
    }

    Pixels Grab(Place from, Place to) {
        return x_.Grab(ox_ + from.x, oy_ + from.y, to.x - from.x, to.y - from.y);
    }
    Pixels Track(int row) {
        return Grab({kTrackFrom, kRowY[row] - 11}, {kTrackTo, kRowY[row] + 11});
    }
    Pixels Box() { return Grab(kAutoMaskFrom, kAutoMaskTo); }
    std::vector<Pixels> Tracks() {
        std::vector<Pixels> all;
        for (size_t row = 0; row < std::size(kRowY); ++row) all.push_back(Track(int(row)));
        return all;
    }
    void Click(Place p) { x_.Click(ox_ + p.x, oy_ + p.y); }
    void Rest() { x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y); }
    void Shot(const std::string& step) {
        EXPECT_TRUE(x_.Screenshot("x11_refresh_" + step + ".png")) << step;
    }

    // The Masking sliders' tracks and, after them, the automatic-mask box.
    std::vector<Pixels> Panel() {
        std::vector<Pixels> all = Tracks();
        all.push_back(Box());
        return all;
    }
    // The x of a row's knob in the window, -1 when the row shows none.
    static int KnobAt(const std::vector<Pixels>& panel, int row) {
        const int x = sk::test::KnobX(panel[static_cast<size_t>(row)]);
        return x < 0 ? -1 : kTrackFrom + x;
    }
    // Waits until every track and the box look as expected, and stay so for a second.
    bool PanelBecomes(const std::string& what, const std::vector<Pixels>& expected) {
        const std::vector<Pixels> now = SteadyAt(
            what, [&] { return Panel(); },
            [&](const auto& p) { return DifferingRows(p, expected).empty(); });
        return DifferingRows(now, expected).empty();
    }
    // The rows whose tracks (or the box, row 9) differ, with the mean difference of their
    // channels. A knob out of place or a gradient of other colours differs by several levels;
    // the panel's shading drawn again by less than one.
    static std::string DifferingRows(const std::vector<Pixels>& a, const std::vector<Pixels>& b) {
        std::string differing;
        for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
            const double d = i < a.size() && i < b.size() ? sk::test::Difference(a[i], b[i]) : 255;
            if (d > 1.0) differing += "row " + std::to_string(i) + ": " + std::to_string(d) + "; ";
        }
        return differing;
    }
    static bool Same(const Pixels& a, const Pixels& b) { return sk::test::Difference(a, b) < 0.5; }
    // Whether the box's grab looks like `look` (one of its two faces) rather than `other`.
    static bool Reads(const Pixels& box, const Pixels& look, const Pixels& other) {
        return sk::test::Difference(box, look) < sk::test::Difference(box, other);
    }
    std::string Distances(const Pixels& look, const Pixels& other) {
        const Pixels box = Box();
        return std::to_string(sk::test::Difference(box, look)) + " from the face expected, " +
               std::to_string(sk::test::Difference(box, other)) + " from the other";
    }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

TEST_F(X11Refresh, MaskingControlsShowTheMaskAfterEveryChange) {
    Open();
    if (HasFatalFailure() || IsSkipped()) return;
    // Opening Masking moves it up: the box comes where the Fine slider was.
    Rest();
    const Pixels closed = Steady("the window before Masking opens", [&] { return Box(); });
    Click(kMaskingArrowClosed);
    Rest();
    const std::vector<Pixels> automatic = SteadyAt(
        "the Masking panel open", [&] { return Panel(); },
        [&](const auto& p) { return !Same(p[kBoxRow], closed) && KnobAt(p, kHueRow) > 0; });
    const Pixels autoOn = automatic[kBoxRow];
    Shot("1_masking_open");

    // Hue dragged to the right by about 53 of its units: the mask is custom, and the box reads
    // so. The step ends with the knob where the pointer let go of it.
    const int knob = KnobAt(automatic, kHueRow);
    ASSERT_GT(knob, 0) << "no Hue knob";
    const int droppedAt = knob + 33;
    x_.Drag(ox_ + knob, oy_ + kRowY[kHueRow], ox_ + droppedAt, oy_ + kRowY[kHueRow]);
    Rest();
    const std::vector<Pixels> dragged = SteadyAt(
        "the Hue knob where the drag left it, the box reading AutoMask Off",
        [&] { return Panel(); },
        [&](const auto& p) {
            return std::abs(KnobAt(p, kHueRow) - droppedAt) <= 2 && !Same(p[kBoxRow], autoOn);
        });
    const Pixels custom = dragged[kBoxRow];
    EXPECT_FALSE(Same(custom, autoOn))
        << "the box still reads \"AutoMask On\" after the hue was dragged";
    EXPECT_FALSE(Same(dragged[kHueRow], automatic[kHueRow])) << "the drag did not move the knob";
    Shot("2_hue_dragged");

    // Clicked while it reads "AutoMask Off": the automatic mask comes back, the box reads
    // "AutoMask On" and every Masking slider shows the automatic values again.
    Click(kAutoMask);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return Reads(Box(), autoOn, custom); }, kStepLimit))
        << "the box does not read \"AutoMask On\" after the click: " << Distances(autoOn, custom);
    EXPECT_TRUE(PanelBecomes("the automatic mask after the box's click", automatic))
        << "rows not showing the automatic mask: " << DifferingRows(Panel(), automatic);
    Shot("3_automask_clicked");

    // Undo: the dragged hue is back, and the box reads "AutoMask Off" again.
    Click(kUndo);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return Reads(Box(), custom, autoOn); }, kStepLimit))
        << "the box does not read \"AutoMask Off\" after undo: " << Distances(custom, autoOn);
    EXPECT_TRUE(PanelBecomes("the dragged hue after undo", dragged))
        << "rows not showing the dragged hue after undo: " << DifferingRows(Panel(), dragged);
    Shot("4_undone");

    // STRONG clicked in the SMOOTHING panel's caption: the Smoothing settings leave the values
    // the window opened with, and the button lights up.
    auto strongButton = [&] { return Grab(kStrongFrom, kStrongTo); };
    const Pixels strongOff = Steady("STRONG as the window opened", strongButton);
    Click(kStrong);
    Rest();
    SteadyAt("STRONG lit", strongButton, [&](const Pixels& p) { return !Same(p, strongOff); });
    Shot("5_strong");

    // Alt+RESET: with Alt held CANCEL reads RESET; its click brings the settings back to the
    // values the window opened with and keeps the window open. STRONG no longer lit proves that
    // the click with Alt held reached the program (a window manager that binds Alt+click takes
    // it).
    const Place cancel{width_ - kCancelFromRight, kCancelY};
    const Place cancelFrom{cancel.x - 40, cancel.y - 12}, cancelTo{cancel.x + 40, cancel.y + 12};
    auto cancelButton = [&] { return Grab(cancelFrom, cancelTo); };
    const Pixels cancelPlain = Steady("CANCEL away from the pointer", cancelButton);
    x_.MoveTo(ox_ + cancel.x, oy_ + cancel.y);
    const Pixels cancelFace = SteadyAt("CANCEL under the pointer", cancelButton,
                                       [&](const Pixels& p) { return !Same(p, cancelPlain); });
    const KeyCode alt = XKeysymToKeycode(x_.Dpy(), XK_Alt_L);
    XTestFakeKeyEvent(x_.Dpy(), alt, True, CurrentTime);
    XFlush(x_.Dpy());
    EXPECT_TRUE(
        WaitFor([&] { return sk::test::Difference(cancelButton(), cancelFace) > 2; }, kStepLimit))
        << "CANCEL does not read RESET with Alt held";
    Shot("6_reset_shown");
    // Alt stays held until the reset shows, as a hand holds it: on a busy machine the program
    // may read Alt let go before it acts on a click that came just before. A click that did not
    // reset is clicked again (a second reset changes nothing); a window manager that takes
    // Alt+click takes every one.
    for (int i = 0; i < 3; ++i) {
        x_.Click(ox_ + cancel.x, oy_ + cancel.y);
        if (WaitFor([&] { return Same(strongButton(), strongOff); }, 20s)) break;
    }
    XTestFakeKeyEvent(x_.Dpy(), alt, False, CurrentTime);
    XFlush(x_.Dpy());
    Rest();
    const Pixels strongAfter =
        SteadyAt("STRONG as the window opened, after Alt+RESET", strongButton,
                 [&](const Pixels& p) { return Same(p, strongOff); });
    EXPECT_TRUE(Same(strongAfter, strongOff))
        << "Alt+RESET did not bring Smoothing back: the click with Alt held did not reach the "
           "program";
    const std::vector<Pixels> reset =
        Steady("the Masking panel after Alt+RESET", [&] { return Panel(); });
    // Alt let go: the button reads CANCEL again, away from the pointer.
    EXPECT_TRUE(WaitFor([&] { return Same(cancelButton(), cancelPlain); }, kStepLimit))
        << "CANCEL does not read CANCEL again after Alt was let go";
    EXPECT_EQ(x_.WindowOf(pid_), window_) << "the window closed";
    Shot("7_reset");
    // The panel closed and opened again paints every control afresh: nothing may change.
    Click(kMaskingArrowOpen);
    Rest();
    const Pixels closedAgain = SteadyAt(
        "Masking closed", [&] { return Box(); },
        [&](const Pixels& b) { return !Same(b, reset[kBoxRow]); });
    Click(kMaskingArrowOpen);
    Rest();
    const std::vector<Pixels> repainted = SteadyAt(
        "the Masking panel open again", [&] { return Panel(); },
        [&](const auto& p) { return !Same(p[kBoxRow], closedAgain) && KnobAt(p, kHueRow) > 0; });
    EXPECT_EQ(DifferingRows(reset, repainted), "")
        << "rows (9: the box) that showed stale values after the reset";
    Shot("8_repainted");

    // Cancel (Alt released) closes the window.
    x_.Click(ox_ + cancel.x, oy_ + cancel.y);
    EXPECT_NE(sk::test::WaitForExit(pid_, 30s), -1) << "the window did not close";
    pid_ = -1;
}
