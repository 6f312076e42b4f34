// The built program's Masking panel on a real display, driven through XTest: what the controls
// show after a change that moves others than the control used. Hue dragged: the automatic-mask
// box reads "AutoMask Off"; clicked then, the automatic mask comes back and every Masking
// slider shows it; undo brings the dragged hue back; Alt+RESET leaves every Masking slider
// showing what a fresh paint of the panel shows. A screenshot of every step goes to the working
// directory (build/tests/app).
#include <gtest/gtest.h>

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
constexpr Place kRest{150, 720};       // an empty place below the panels
constexpr Place kUndo{333, 23};        // the undo/redo control's step back
constexpr int kCancelFromRight = 211;  // CANCEL (RESET with Alt held), from the right edge
constexpr int kCancelY = 23;
constexpr int kSmallestWidth = 1150, kSmallestHeight = 752;
// The Masking sliders' rows (Feathering, Mask People, Mask Skin, Hue, Saturation, Luminance,
// Latitude, Hue Spread, Tonal Spread) and their tracks, knob included, value box left out.
constexpr int kRowY[] = {219, 247, 275, 360, 388, 416, 444, 472, 500};
constexpr int kHueRow = 3;
constexpr int kTrackFrom = 95, kTrackTo = 228;

class X11Refresh : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Refresh() : ProgramOnDisplayTest("sk_x11_refresh") {}

    // Starts the program on a portrait at 96 dpi and waits for its picture.
    void Open() {
        const std::string photo = sk::test::PhotoPath("portrait_grace_hopper_matplotlib.jpg");
        if (photo.empty()) GTEST_SKIP() << sk::test::AbsentPhotoReason("portrait_grace_hopper");
        fs::copy_file(photo, dir_ + "/portrait.jpg");
        fs::permissions(dir_ + "/portrait.jpg", fs::perms::owner_read | fs::perms::owner_write);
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

    static bool Identical(const Pixels& a, const Pixels& b) { return a.rgb == b.rgb; }
    static bool Identical(const std::vector<Pixels>& a, const std::vector<Pixels>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!Identical(a[i], b[i])) return false;
        return true;
    }
    // Waits until the grab stays the same for a moment (the window has finished repainting).
    template <class GrabFn>
    static auto Settled(GrabFn grab) {
        auto last = grab();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            auto now = grab();
            if (Identical(now, last)) return now;
            last = std::move(now);
        }
        return last;
    }
    // Waits until every track looks as expected.
    bool TracksBecome(const std::vector<Pixels>& expected) {
        return WaitFor([&] { return DifferingRows(Tracks(), expected).empty(); }, 10s);
    }
    // The rows whose tracks differ, with the mean difference of their channels. A knob out of
    // place or a gradient of other colours differs by several levels; the panel's shading
    // drawn again by less than one.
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

    // The x of the Hue knob's centre: the middle of the lightest run along the row.
    int HueKnobX() {
        const Pixels row = Grab({kTrackFrom, kRowY[kHueRow]}, {kTrackTo, kRowY[kHueRow] + 1});
        int first = -1, last = -1;
        for (int x = 0; x < row.width; ++x) {
            const uint32_t c = row.At(x, 0);
            if (((c >> 16) & 0xFF) > 235 && ((c >> 8) & 0xFF) > 235 && (c & 0xFF) > 235) {
                if (first < 0) first = x;
                last = x;
            }
        }
        return first < 0 ? -1 : kTrackFrom + (first + last) / 2;
    }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

TEST_F(X11Refresh, MaskingControlsShowTheMaskAfterEveryChange) {
    Open();
    if (HasFatalFailure() || IsSkipped()) return;
    // Opening Masking moves it up: the box comes where the Fine slider was.
    const Pixels closed = Settled([&] { return Box(); });
    Click(kMaskingArrowClosed);
    Rest();
    ASSERT_TRUE(WaitFor([&] { return !Same(Box(), closed); }, 10s)) << "Masking did not open";
    std::this_thread::sleep_for(500ms);
    const Pixels autoOn = Settled([&] { return Box(); });
    const std::vector<Pixels> automatic = Settled([&] { return Tracks(); });
    Shot("1_masking_open");

    // Hue dragged to the right by about 53 of its units: the mask is custom, and the box reads so.
    const int knob = HueKnobX();
    ASSERT_GT(knob, 0) << "no Hue knob";
    x_.Drag(ox_ + knob, oy_ + kRowY[kHueRow], ox_ + knob + 33, oy_ + kRowY[kHueRow]);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return !Same(Box(), autoOn); }, 10s))
        << "the box still reads \"AutoMask On\" after the hue was dragged";
    const Pixels custom = Settled([&] { return Box(); });
    const std::vector<Pixels> dragged = Settled([&] { return Tracks(); });
    EXPECT_FALSE(Same(dragged[kHueRow], automatic[kHueRow])) << "the drag did not move the knob";
    Shot("2_hue_dragged");

    // Clicked while it reads "AutoMask Off": the automatic mask comes back, the box reads
    // "AutoMask On" and every Masking slider shows the automatic values again.
    Click(kAutoMask);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return Reads(Box(), autoOn, custom); }, 10s))
        << "the box does not read \"AutoMask On\" after the click: " << Distances(autoOn, custom);
    EXPECT_TRUE(TracksBecome(automatic))
        << "rows not showing the automatic mask: " << DifferingRows(Tracks(), automatic);
    Shot("3_automask_clicked");

    // Undo: the dragged hue is back, and the box reads "AutoMask Off" again.
    Click(kUndo);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return Reads(Box(), custom, autoOn); }, 10s))
        << "the box does not read \"AutoMask Off\" after undo: " << Distances(custom, autoOn);
    EXPECT_TRUE(TracksBecome(dragged))
        << "rows not showing the dragged hue after undo: " << DifferingRows(Tracks(), dragged);
    Shot("4_undone");

    // Alt+RESET: with Alt held CANCEL reads RESET; its click resets the settings and keeps the
    // window open.
    const Place cancel{width_ - kCancelFromRight, kCancelY};
    const Place cancelFrom{cancel.x - 40, cancel.y - 12}, cancelTo{cancel.x + 40, cancel.y + 12};
    x_.MoveTo(ox_ + cancel.x, oy_ + cancel.y);
    const Pixels cancelFace = Settled([&] { return Grab(cancelFrom, cancelTo); });  // hovered
    const KeyCode alt = XKeysymToKeycode(x_.Dpy(), XK_Alt_L);
    XTestFakeKeyEvent(x_.Dpy(), alt, True, CurrentTime);
    XFlush(x_.Dpy());
    EXPECT_TRUE(WaitFor(
        [&] { return sk::test::Difference(Grab(cancelFrom, cancelTo), cancelFace) > 2; }, 5s))
        << "CANCEL does not read RESET with Alt held";
    Shot("5_reset_shown");
    x_.Click(ox_ + cancel.x, oy_ + cancel.y);
    XTestFakeKeyEvent(x_.Dpy(), alt, False, CurrentTime);
    XFlush(x_.Dpy());
    Rest();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(x_.WindowOf(pid_), window_) << "the window closed";
    const Pixels resetBox = Settled([&] { return Box(); });
    const std::vector<Pixels> reset = Settled([&] { return Tracks(); });
    Shot("6_reset");
    // The panel closed and opened again paints every control afresh: nothing may change.
    Click(kMaskingArrowOpen);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return !Same(Box(), resetBox); }, 10s)) << "Masking did not close";
    std::this_thread::sleep_for(500ms);
    Click(kMaskingArrowOpen);
    Rest();
    EXPECT_TRUE(WaitFor([&] { return DifferingRows(Tracks(), reset).empty(); }, 10s));
    std::this_thread::sleep_for(500ms);
    const std::vector<Pixels> repainted = Settled([&] { return Tracks(); });
    EXPECT_EQ(DifferingRows(reset, repainted), "")
        << "rows that showed stale values after the reset";
    EXPECT_TRUE(Same(Settled([&] { return Box(); }), resetBox))
        << "the box showed a stale state after the reset";
    Shot("7_repainted");

    // Cancel (Alt released) closes the window.
    x_.Click(ox_ + cancel.x, oy_ + cancel.y);
    EXPECT_NE(sk::test::WaitForExit(pid_, 30s), -1) << "the window did not close";
    pid_ = -1;
}
