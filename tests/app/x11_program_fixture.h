// A test of the built program on the display: a scratch folder of its own (settings and
// photographs), skipped without a display or XTest; the program still running at the end is
// waited for a moment, and the folder is removed unless SK_KEEP is set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/support/photos.h"

namespace sk::test {

class ProgramOnDisplayTest : public ::testing::Test {
  protected:
    explicit ProgramOnDisplayTest(std::string scratch) : scratch_(std::move(scratch)) {}

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
        if (!x_.Usable()) GTEST_SKIP() << "the display has no XTest";
        dir_ = MakeProgramScratch(scratch_);
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (pid_ > 0) WaitForExit(pid_, std::chrono::milliseconds(1));
        if (!dir_.empty() && !std::getenv("SK_KEEP")) std::filesystem::remove_all(dir_);
    }

    // Stops the program with SIGTERM, as a user's Ctrl+C would, and gives its exit status
    // (-1 when it did not end within 30 s; it is then killed).
    int StopProgram() {
        kill(pid_, SIGTERM);
        const int status = WaitForExit(pid_, std::chrono::seconds(30));
        pid_ = -1;
        return status;
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Polls `done` every 50 ms until it holds or the time is up; its last answer.
    template <class Condition>
    static bool WaitFor(Condition done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // The longest a step may take to show its end on a busy machine, and how long that end must
    // stay on the screen before it counts as the end (a program the machine pauses stops
    // painting for a while without having finished).
    static constexpr std::chrono::seconds kStepLimit{60};
    static constexpr std::chrono::seconds kHold{1};

    // Waits until the grab shows what the step must end at (`holds`) and stays the same for a
    // whole second; that grab. When it does not within the time, the test fails naming `what`
    // and a screenshot of the screen is written as `<scratch>_not_<what>.png`.
    template <class GrabFn, class Holds>
    auto SteadyAt(const std::string& what, GrabFn grab, Holds holds,
                  std::chrono::milliseconds limit = kStepLimit) {
        const auto end = Clock::now() + limit;
        auto last = grab();
        auto since = Clock::now();
        while (true) {
            if (!holds(last)) {
                since = Clock::now();
            } else if (Clock::now() - since >= kHold) {
                return last;
            }
            if (Clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = grab();
            if (!SameGrab(now, last)) since = Clock::now();
            last = std::move(now);
        }
        std::string shot = scratch_ + "_not_" + what + ".png";
        std::replace_if(
            shot.begin(), shot.end(), [](char c) { return !std::isalnum(c) && c != '.'; }, '_');
        x_.Screenshot(shot);
        ADD_FAILURE() << "not reached within " << limit.count() / 1000 << " s: " << what
                      << " (screenshot " << shot << ")";
        return last;
    }
    // Waits until the grab stays the same for a whole second, for a view that the steps before
    // have already brought about (a picture shown, a control away from the pointer).
    template <class GrabFn>
    auto Steady(const std::string& what, GrabFn grab) {
        return SteadyAt(what, grab, [](const auto&) { return true; });
    }

#ifdef SK_PROGRAM
    // Starts the program on a copy of the portrait and waits for its window and its picture;
    // the window (0 when it did not come), its origin in `ox` and `oy`.
    Window OpenOnPortrait(int* ox, int* oy) {
        using namespace std::chrono_literals;
        std::string error;
        CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg", &error);
        EXPECT_EQ(error, "");
        if (!error.empty()) return 0;
        pid_ = StartProgram(SK_PROGRAM, {"portrait.jpg"}, dir_, "window");
        EXPECT_GT(pid_, 0);
        const Window window = pid_ > 0 ? x_.WaitForWindow(pid_, 90s) : 0;
        EXPECT_NE(window, 0u) << ReadAll(dir_ + "/window.err");
        if (window == 0) return 0;
        x_.Origin(window, ox, oy);
        EXPECT_TRUE(
            WaitFor([&] { return Spread(x_.Grab(*ox + 420, *oy + 200, 500, 350)) > 12; }, 60s))
            << "the preview shows no picture";
        return window;
    }
#endif

    // A message box of the program: titled like the filter window but much smaller (a closed
    // window's number may come back for a new one, so numbers do not tell them apart).
    Window WaitForMessage(std::chrono::milliseconds limit) {
        Window found = 0;
        WaitFor(
            [&] {
                for (Window w : x_.WindowsOf(pid_)) {
                    int width = 0, height = 0;
                    x_.Size(w, &width, &height);
                    XWindowAttributes a{};
                    if (x_.Title(w) == "Silkenshade 4" && width > 0 && width < 800 &&
                        XGetWindowAttributes(x_.Dpy(), w, &a) && a.map_state == IsViewable)
                        found = w;
                }
                return found != 0;
            },
            limit);
        return found;
    }

    // Presses Enter on the message box once it has the keyboard (Enter on the filter window
    // would be its OK); true when it is gone.
    bool Dismiss(Window message) {
        WaitFor([&] { return x_.ActiveWindow() == message; }, kStepLimit);
        x_.Key(XK_Return);
        // Gone from the process's windows (asking a destroyed window for more is an X error).
        return WaitFor(
            [&] {
                const std::vector<Window> all = x_.WindowsOf(pid_);
                return std::find(all.begin(), all.end(), message) == all.end();
            },
            kStepLimit);
    }

    X11Driver x_;
    std::string dir_;
    pid_t pid_ = -1;  // the program with the filter window, while it runs

  private:
    std::string scratch_;
};

}  // namespace sk::test
