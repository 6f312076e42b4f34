// The built program on a real display, driven through XTest as a person uses the keyboard: Tab
// and Shift+Tab in the filter window after STRONG and a click on the ENHANCEMENTS header, Tab in
// About and in the Preset Manager. After every key exactly one stop looks focused, read from the
// screen: the window differs in one place only from the look every part of it has most of the
// time (the look it has without the focus), and that place moves with every key. A focused
// button turned off hands the focus on, shown. A screenshot of every step goes to the working
// directory (build/tests/app).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Pixels;
using sk::test::Place;

// Places in the filter window's client area at 96 dpi, the window at its smallest size.
constexpr Place kStrong{270, 76};              // STRONG in the SMOOTHING panel's caption
constexpr Place kEnhancementsHeader{22, 549};  // the closed ENHANCEMENTS panel's arrow
constexpr Place kRest{150, 720};               // an empty place below the panels
constexpr Place kManagePresets{280, 23};
constexpr Place kInfo{1012, 23};  // the About dialog
// In the Preset Manager's client area: the first preset of the first group, RESET (which lists
// the presets anew, none selected) and IMPORT (64 x 24) in the row of buttons below the list.
constexpr Place kFirstPreset{110, 230};
constexpr Place kReset{104, 126};
constexpr Place kImport{252, 413};
// The filter window's parts that hold its stops: the top bar and the settings column (the
// preview, the strip of photographs and the zoom bar below hold none).
constexpr int kTopBarHeight = 50, kSettingsWidth = 311;

// A rectangle of a window's client area.
struct Area {
    int x, y, width, height;
};

// A grab of some areas of a window, each area's pixels in turn.
using Grab = std::vector<Pixels>;

// How many pixels two grabs of the same areas differ in.
int Differing(const Grab& a, const Grab& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (size_t k = 0; k < a[i].rgb.size() && k < b[i].rgb.size(); ++k)
            n += a[i].rgb[k] != b[i].rgb[k];
    return n;
}

// The pixels of a focused number box's caret, which blinks: grabs that differ in no more count
// as the same picture.
constexpr int kBlink = 40;

// Per pixel, the colour the grabs show most often.
Grab Commonest(const std::vector<Grab>& grabs) {
    Grab common = grabs.front();
    for (size_t area = 0; area < common.size(); ++area) {
        for (size_t k = 0; k < common[area].rgb.size(); ++k) {
            int best = 0;
            for (const Grab& g : grabs) {
                int n = 0;
                for (const Grab& h : grabs) n += h[area].rgb[k] == g[area].rgb[k];
                if (n > best) {
                    best = n;
                    common[area].rgb[k] = g[area].rgb[k];
                }
            }
        }
    }
    return common;
}

// The places where a grab differs from another: the bounding boxes (in the window's client
// area) of its groups of changed pixels, pixels less than 16 apart counting as one group.
std::vector<Area> Places(const Grab& a, const Grab& b, const std::vector<Area>& areas) {
    constexpr int kCell = 8;
    std::vector<Area> found;
    for (size_t i = 0; i < areas.size(); ++i) {
        const Area& r = areas[i];
        const int cw = (r.width + kCell - 1) / kCell, ch = (r.height + kCell - 1) / kCell;
        std::vector<int> cells(static_cast<size_t>(cw) * ch, 0);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                if (a[i].At(x, y) != b[i].At(x, y))
                    cells[static_cast<size_t>(y / kCell) * cw + x / kCell] = 1;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (cells[c] != 1) continue;
            int x0 = cw, y0 = ch, x1 = -1, y1 = -1;
            std::vector<size_t> todo{c};
            cells[c] = 2;
            while (!todo.empty()) {
                const size_t q = todo.back();
                todo.pop_back();
                const int qx = static_cast<int>(q) % cw, qy = static_cast<int>(q) / cw;
                x0 = std::min(x0, qx);
                y0 = std::min(y0, qy);
                x1 = std::max(x1, qx);
                y1 = std::max(y1, qy);
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int nx = qx + dx, ny = qy + dy;
                        if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
                        const size_t n = static_cast<size_t>(ny) * cw + nx;
                        if (cells[n] == 1) {
                            cells[n] = 2;
                            todo.push_back(n);
                        }
                    }
                }
            }
            found.push_back(
                {r.x + x0 * kCell, r.y + y0 * kCell, (x1 - x0 + 1) * kCell, (y1 - y0 + 1) * kCell});
        }
    }
    return found;
}

std::string Describe(const std::vector<Area>& places) {
    std::string text;
    for (const Area& p : places)
        text += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                std::to_string(p.width) + "x" + std::to_string(p.height) + ")";
    return text.empty() ? " none" : text;
}

bool SamePlace(const Area& a, const Area& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class X11Focus : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Focus() : ProgramOnDisplayTest("sk_x11_focus") {}

    // Starts the program on a photograph and waits for its window and its picture.
    void Open() {
        window_ = OpenOnPortrait(&ox_, &oy_);
        ASSERT_FALSE(HasFailure());
    }

    // The filter window's top bar and settings column.
    std::vector<Area> FilterWindowAreas() {
        int w = 0, h = 0;
        x_.Size(window_, &w, &h);
        return {{0, 0, w, kTopBarHeight}, {0, kTopBarHeight, kSettingsWidth, h - kTopBarHeight}};
    }
    // A dialog's whole client area.
    std::vector<Area> WholeWindow(Window w) {
        int width = 0, height = 0;
        x_.Size(w, &width, &height);
        return {{0, 0, width, height}};
    }

    Grab GrabAreas(Window w, const std::vector<Area>& areas) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        Grab g;
        for (const Area& a : areas) g.push_back(x_.Grab(x + a.x, y + a.y, a.width, a.height));
        return g;
    }

    // Waits until the areas show something other than `before` (when given) and then stay the
    // same for a second (but for a blinking caret); that grab. When they do not within the time,
    // the test fails naming `what`.
    Grab Settled(Window w, const std::vector<Area>& areas, const Grab& before,
                 const std::string& what) {
        const auto end = sk::test::Clock::now() + kStepLimit;
        Grab last = GrabAreas(w, areas);
        auto since = sk::test::Clock::now();
        while (sk::test::Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            Grab now = GrabAreas(w, areas);
            const bool changed = before.empty() || Differing(now, before) > kBlink;
            if (Differing(now, last) > kBlink || !changed) since = sk::test::Clock::now();
            last = std::move(now);
            if (sk::test::Clock::now() - since >= kHold) return last;
        }
        ADD_FAILURE() << "nothing changed within " << kStepLimit.count() << " s: " << what;
        return last;
    }

    // Presses the keys one at a time (Shift held for those marked), waiting after each for the
    // window to show its effect and writing a screenshot `x11_focus_<name>_<n>.png`. Then checks
    // every grab after a key against the look the window has most of the time: exactly one
    // place differs, another after each key. The places after each key, in turn.
    std::vector<Area> PressAndCheck(Window w, const std::vector<Area>& areas,
                                    const std::vector<bool>& shifted, const std::string& name) {
        std::vector<Grab> grabs{Settled(w, areas, {}, name + " before the keys")};
        for (size_t i = 0; i < shifted.size(); ++i) {
            const std::string step = name + "_" + (i < 9 ? "0" : "") + std::to_string(i + 1);
            if (shifted[i]) {
                x_.ShiftKey(XK_Tab);
            } else {
                x_.Key(XK_Tab);
            }
            grabs.push_back(Settled(w, areas, grabs.back(), step + ": the key showed nothing"));
            EXPECT_TRUE(x_.Screenshot("x11_focus_" + step + ".png")) << step;
        }
        const Grab common = Commonest(grabs);
        std::vector<Area> focused;
        for (size_t i = 1; i < grabs.size(); ++i) {
            const std::vector<Area> places = Places(grabs[i], common, areas);
            SCOPED_TRACE(name + " key " + std::to_string(i) + " (" +
                         (shifted[i - 1] ? "Shift+Tab" : "Tab") + ")");
            EXPECT_EQ(places.size(), 1u) << "places that look focused:" << Describe(places);
            focused.push_back(places.size() == 1 ? places.front() : Area{-1, -1, 0, 0});
            if (i > 1) {
                EXPECT_FALSE(SamePlace(focused[i - 1], focused[i - 2]))
                    << "the focus did not move:" << Describe(places);
            }
        }
        return focused;
    }

    Window WaitForActiveDialog(const std::string& title) {
        const Window w = x_.WaitForOtherWindow(pid_, window_, 20s, title);
        if (w == 0 || !WaitFor([&] { return x_.ActiveWindow() == w; }, kStepLimit)) return 0;
        return w;
    }
    // The presets "alpha" and "beta" of "weddings" in the scratch settings, before Open().
    void WriteTwoPresets() {
        for (const char16_t* name : {u"alpha", u"beta"})
            EXPECT_TRUE(
                sk::test::WritePreset(name, u"weddings", sk::test::ScratchPresetFolder(dir_)));
    }
    // The Preset Manager opened over the filter window with its first preset selected (its row
    // shown dark): its window once active, else 0.
    Window OpenPresetManagerOnFirstPreset() {
        Click(kManagePresets);
        const Window manager = WaitForActiveDialog("Preset Manager");
        if (manager == 0) return 0;
        ClickIn(manager, kFirstPreset);
        int x = 0, y = 0;
        x_.Origin(manager, &x, &y);
        SteadyAt(
            "the first preset selected",
            [&] { return x_.Grab(x + kFirstPreset.x - 40, y + kFirstPreset.y - 4, 80, 8); },
            [](const Pixels& row) { return sk::test::MeanGreen(row) < 140; });
        return manager;
    }
    void Click(Place p) { x_.Click(ox_ + p.x, oy_ + p.y); }
    void ClickIn(Window w, Place p) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        x_.Click(x + p.x, y + p.y);
    }
    // The pointer off the program's windows, so that nothing under it lights up.
    void PointerAway() { x_.MoveTo(2, 2); }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0;
};

}  // namespace

// STRONG, then the ENHANCEMENTS header (which opens that panel and closes Portrait Fill Light),
// then Tab 20 times and Shift+Tab 3 times: every key leaves one stop alone looking focused, and
// Shift+Tab goes back over the stops the last Tabs reached.
TEST_F(X11Focus, TabInTheFilterWindowShowsOneStopAtATime) {
    Open();
    const std::vector<Area> areas = FilterWindowAreas();
    const Grab opened = Settled(window_, areas, {}, "the window opened");
    Click(kStrong);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const Grab strong = Settled(window_, areas, opened, "STRONG");
    Click(kEnhancementsHeader);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    Settled(window_, areas, strong, "the ENHANCEMENTS panel opened");
    EXPECT_TRUE(x_.Screenshot("x11_focus_window_00.png"));
    std::vector<bool> shifted(20, false);
    shifted.insert(shifted.end(), 3, true);
    const std::vector<Area> focused = PressAndCheck(window_, areas, shifted, "window");
    ASSERT_EQ(focused.size(), 23u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_TRUE(SamePlace(focused[19 + k], focused[19 - k]))
            << "Shift+Tab " << k << " is not where Tab " << 20 - k << " was";
    }
    StopProgram();
}

// About (6 Tabs over its four buttons) and the Preset Manager with a preset selected (8 Tabs over
// its buttons and its list): each Tab shows the focus on the next stop alone.
TEST_F(X11Focus, TabInAboutAndThePresetManagerShowsOneStopAtATime) {
    WriteTwoPresets();
    Open();
    Click(kInfo);
    const Window about = WaitForActiveDialog("About Silkenshade 4");
    ASSERT_NE(about, 0u) << "no active About dialog";
    PointerAway();
    EXPECT_TRUE(x_.Screenshot("x11_focus_about_00.png"));
    PressAndCheck(about, WholeWindow(about), std::vector<bool>(6, false), "about");
    x_.Key(XK_Escape);
    ASSERT_TRUE(WaitFor([&] { return x_.ActiveWindow() == window_; }, kStepLimit));

    const Window manager = OpenPresetManagerOnFirstPreset();
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    PointerAway();
    EXPECT_TRUE(x_.Screenshot("x11_focus_manager_00.png"));
    PressAndCheck(manager, WholeWindow(manager), std::vector<bool>(8, false), "manager");
    StopProgram();
}

// In the Preset Manager, DELETE reached by Tab, then a click on RESET, which lists the presets
// anew with none selected and so turns DELETE off: the focus goes on to IMPORT, shown there (the
// button looks other than it did before the keys), and Enter then opens IMPORT's folder chooser
// instead of closing the manager.
TEST_F(X11Focus, AFocusedButtonTurnedOffHandsTheFocusOnShown) {
    WriteTwoPresets();
    Open();
    const Window manager = OpenPresetManagerOnFirstPreset();
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    PointerAway();
    const std::vector<Area> import{{kImport.x - 32, kImport.y - 12, 64, 24}};
    const Grab importUnfocused = Settled(manager, import, {}, "IMPORT before the keys");
    // From the list, which the click on the preset gave the keyboard: Rename, Notes, Delete.
    const std::vector<Area> focused =
        PressAndCheck(manager, WholeWindow(manager), std::vector<bool>(3, false), "delete");
    ASSERT_EQ(focused.size(), 3u);
    const Grab deleteFocused = GrabAreas(manager, WholeWindow(manager));
    ClickIn(manager, kReset);
    PointerAway();
    Settled(manager, WholeWindow(manager), deleteFocused, "RESET");
    EXPECT_TRUE(x_.Screenshot("x11_focus_delete_04_reset_clicked.png"));
    const Grab importNow = GrabAreas(manager, import);
    const int perimeter = 2 * (64 + 24);
    EXPECT_GE(Differing(importNow, importUnfocused), perimeter / 2)
        << "IMPORT does not show the focus";
    x_.Key(XK_Return);
    const Window chooser = x_.WaitForOtherWindow(pid_, manager, 20s, "Import Path:");
    ASSERT_NE(chooser, 0u) << "Enter did not reach IMPORT";
    // The chooser's first paint follows its mapping: shot once it shows more than black.
    Grab black = GrabAreas(chooser, WholeWindow(chooser));
    for (Pixels& p : black) std::fill(p.rgb.begin(), p.rgb.end(), 0u);
    Settled(chooser, WholeWindow(chooser), black, "the folder chooser");
    EXPECT_TRUE(x_.Screenshot("x11_focus_delete_05_enter_on_import.png"));
    std::vector<Window> shown = x_.WindowsOf(pid_);
    EXPECT_NE(std::find(shown.begin(), shown.end(), manager), shown.end())
        << "Enter closed the Preset Manager";
    StopProgram();
}
