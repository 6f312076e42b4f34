// The built program's filter window on a monitor smaller than the window's smallest size (as
// `xrandr --setmonitor` makes one), driven through XTest: About, CANCEL and OK, clicked where
// they are drawn in the row over the preview, reach their commands. A screenshot of each
// window goes to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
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

using sk::test::Area;
using sk::test::MonitorSplit;

struct Squeezed {
    int width, height, dpi;
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(dpi);
    }
};
constexpr Squeezed kSqueezed[] = {{800, 600, 96}, {1280, 720, 192}};

class X11Squeeze : public sk::test::ProgramOnMonitorsTest {
  protected:
    X11Squeeze() : ProgramOnMonitorsTest("sk_x11_squeeze", "x11_squeeze_") {}

    // The centres of OK, CANCEL and About on the screen: the row over the preview ends 116
    // units before the window's right edge with About's column of 48 and a gap of 2; OK and
    // Cancel, 88 wide when the row has room, share what is left of it when it has not.
    struct Row {
        int y, ok, cancel, about;
    };
    Row RowOf(Window w) {
        const Area c = ClientOf(w);
        const double units = c.width / scale_;
        const double right = units - 116, left = 310;
        const double end = right - 50;
        const double each = std::min(88.0, std::floor((end - left - 2 - 6) / 2));
        Row r;
        r.y = c.y + S(24);
        r.about = c.x + S(right - 26);
        r.cancel = c.x + S(end - each / 2);
        r.ok = c.x + S(end - each - 2 - each / 2);
        return r;
    }

    bool Exists(Window w) {
        const std::vector<Window> all = x_.WindowsOf(pid_);
        return std::find(all.begin(), all.end(), w) != all.end();
    }

    // Clicks at the place until `done` holds (a busy program may still be opening the photo
    // when the window first shows); its last answer.
    template <class Condition>
    bool ClickUntil(int x, int y, Condition done) {
        for (int i = 0; i < 6; ++i) {
            x_.Click(x, y);
            if (WaitFor(done, 10s)) return true;
        }
        return false;
    }

    std::string Bytes(const std::string& path) { return ReadAll(path); }

    // Whether the window's client area shows anything drawn (more than one colour).
    bool Drawn(Window w) {
        const Area a = ClientOf(w);
        const sk::test::Pixels p = x_.Grab(a.x, a.y, a.width, a.height);
        if (p.rgb.empty()) return false;
        for (int j = 0; j < a.height; j += 4)
            for (int i = 0; i < a.width; i += 4)
                if (p.At(i, j) != p.At(0, 0)) return true;
        return false;
    }

};

TEST_F(X11Squeeze, AboutCancelAndOKTakeClicksWhereTheyAreDrawn) {
    const std::string original =
        ReadAll(sk::test::PhotoPath("portrait_grace_hopper_matplotlib.jpg"));
    ASSERT_FALSE(original.empty());
    for (const Squeezed& small : kSqueezed) {
        SCOPED_TRACE(small.Name());
        const Area monitor{0, 0, small.width, small.height};
        if (!Screen().Holds(monitor)) GTEST_SKIP() << "the screen is smaller than the monitor";
        MonitorSplit one(x_.Dpy(), {monitor});
        if (!one.Ok()) GTEST_SKIP() << "the display cannot be split into monitors (RandR 1.5)";

        // About opens; CANCEL then ends the run with 1 and leaves the photograph as it was.
        Window window = Start(small.dpi);
        ASSERT_NE(window, 0u) << ReadAll(dir_ + "/window.err");
        ASSERT_LT(ClientOf(window).width, S(1150)) << "the window is not squeezed";
        Row row = RowOf(window);
        Window about = 0;
        EXPECT_TRUE(ClickUntil(row.about, row.y, [&] {
            about = x_.WaitForOtherWindow(pid_, window, 10ms, "About Silkenshade 4");
            return about != 0;
        })) << "About did not open";
        if (about != 0) {
            EXPECT_TRUE(WaitFor([&] { return Drawn(about); }, 60s)) << "About is blank";
        }
        Shot(monitor, small.Name() + "_1_about");
        if (about != 0) {
            x_.Key(XK_Escape);
            ASSERT_TRUE(WaitFor([&] { return !Exists(about); }, 10s)) << "About stayed open";
        }
        Shot(monitor, small.Name() + "_2_window");
        int status = -2;
        EXPECT_TRUE(ClickUntil(row.cancel, row.y, [&] {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            return r == pid_;
        })) << "CANCEL did not end the run";
        if (status != -2) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        } else {
            kill(pid_, SIGTERM);
            sk::test::WaitForExit(pid_, 30s);
        }
        pid_ = -1;
        EXPECT_EQ(Bytes(dir_ + "/portrait.jpg"), original) << "CANCEL changed the photograph";

        // OK saves the retouched photograph and ends the run with 0.
        window = Start(small.dpi);
        ASSERT_NE(window, 0u) << ReadAll(dir_ + "/window.err");
        row = RowOf(window);
        status = -2;
        EXPECT_TRUE(ClickUntil(row.ok, row.y, [&] {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            return r == pid_;
        })) << "OK did not end the run";
        if (status != -2) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << ReadAll(dir_ + "/window.err");
        } else {
            kill(pid_, SIGTERM);
            sk::test::WaitForExit(pid_, 30s);
        }
        pid_ = -1;
        EXPECT_NE(Bytes(dir_ + "/portrait.jpg"), original) << "OK did not save the photograph";
    }
}

}  // namespace
