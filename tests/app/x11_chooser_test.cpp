// The built program's folder chooser and Save Settings fields on a real display, driven as a
// person uses them through XTest: the Preset Manager's Browse opens the chooser, a folder that
// does not exist is typed and named in a message while the chooser stays, a folder that exists
// is typed and becomes the preset location; Save Settings then takes a name, a Tab, a group
// picked with the mouse from the list typing opened, and a letter after it. A screenshot of
// every step goes to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Place;

// Places in the filter window's client area at 96 dpi.
constexpr Place kSaveSettings{245, 23};  // the buttons right of the preset drop-down
constexpr Place kManagePresets{280, 23};
// In the Preset Manager's client area: BROWSE under the location.
constexpr Place kBrowse{45, 126};
// In the Save Settings dialog's client area: the first entry of the group field's list.
constexpr Place kFirstGroupEntry{200, 88};

class X11Chooser : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Chooser() : ProgramOnDisplayTest("sk_x11_chooser") {}

    std::string PresetFolder() const { return sk::test::ScratchPresetFolder(dir_); }
    static void WritePreset(const std::u16string& name, const std::u16string& group,
                            const std::string& folder) {
        EXPECT_TRUE(sk::test::WritePreset(name, group, folder));
    }

    void Open() {
        window_ = OpenOnPortrait(&ox_, &oy_);
        ASSERT_FALSE(HasFailure());
        std::this_thread::sleep_for(500ms);
    }

    void Click(Place p) { x_.Click(ox_ + p.x, oy_ + p.y); }
    void ClickIn(Window w, Place p) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        x_.Click(x + p.x, y + p.y);
    }
    void Shot(const std::string& step) {
        EXPECT_TRUE(x_.Screenshot("x11_chooser_" + step + ".png")) << step;
    }
    bool WaitForActive(Window w) {
        return WaitFor([&] { return x_.ActiveWindow() == w; }, kStepLimit);
    }
    bool Shown(Window w) {
        XWindowAttributes a{};
        for (Window o : x_.WindowsOf(pid_))
            if (o == w) return XGetWindowAttributes(x_.Dpy(), w, &a) && a.map_state == IsViewable;
        return false;
    }
    // The shown message boxes of the program (titled like the filter window, other than it).
    std::vector<Window> MessageBoxes() {
        std::vector<Window> found;
        for (Window w : x_.WindowsOf(pid_))
            if (w != window_ && x_.Title(w) == "Silkenshade 4" && Shown(w)) found.push_back(w);
        return found;
    }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0;
};

}  // namespace

TEST_F(X11Chooser, ATypedFolderBecomesThePresetLocationAndSaveSettingsTakesEveryKey) {
    WritePreset(u"alpha", u"portraits", PresetFolder());
    // The folder to move to, inside the present location so that a relative path reaches it.
    const std::string looks = PresetFolder() + "/looks";
    WritePreset(u"gamma", u"weddings", looks);
    Open();

    Click(kManagePresets);
    const Window manager = x_.WaitForOtherWindow(pid_, window_, 20s, "Preset Manager");
    ASSERT_NE(manager, 0u) << "no Preset Manager";
    ASSERT_TRUE(WaitForActive(manager));
    Shot("1_manager");
    ClickIn(manager, kBrowse);
    const Window chooser = x_.WaitForOtherWindow(pid_, manager, 20s, "Preset Location:");
    ASSERT_NE(chooser, 0u) << "Browse opened no folder chooser";
    ASSERT_TRUE(WaitForActive(chooser));
    std::this_thread::sleep_for(500ms);
    Shot("2_chooser");

    // The edit box lies above the buttons along the bottom: a click into it, all selected, and
    // a folder that does not exist typed over the present one.
    int cw = 0, ch = 0;
    x_.Size(chooser, &cw, &ch);
    const Place field{cw / 2, ch - 48 - 8 - 12};
    ClickIn(chooser, field);
    x_.Key(XK_a, true);
    x_.Type("nope");
    Shot("3_typed_missing");
    x_.Key(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit))
        << "a missing folder was not named";
    std::this_thread::sleep_for(500ms);
    Shot("4_missing_named");
    x_.Key(XK_Return);  // closes the message
    EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit));
    EXPECT_TRUE(WaitForActive(chooser)) << "the chooser did not stay open with the keyboard";
    EXPECT_TRUE(Shown(chooser));

    // The keyboard is back in the box: the folder that exists, typed over the missing one.
    x_.Key(XK_a, true);
    x_.Type("looks");
    x_.Key(XK_Return);
    EXPECT_TRUE(WaitFor([&] { return !Shown(chooser); }, kStepLimit))
        << "OK did not take the folder";
    ASSERT_TRUE(WaitForActive(manager));
    std::this_thread::sleep_for(500ms);
    Shot("5_location_typed");
    x_.Key(XK_Return);  // the manager's OK stores the location
    EXPECT_TRUE(WaitFor([&] { return !Shown(manager); }, kStepLimit));
    std::this_thread::sleep_for(500ms);

    // Save Settings: the name typed over the chosen one, Tab, then "wed", which opens the
    // group list with the new location's "weddings"; a click on it, and an "x" after it.
    Click(kSaveSettings);
    const Window save = x_.WaitForOtherWindow(pid_, window_, 20s, "Save Settings");
    ASSERT_NE(save, 0u) << "no Save Settings";
    ASSERT_TRUE(WaitForActive(save));
    x_.Key(XK_a, true);
    x_.Type("beta");
    x_.Key(XK_Tab);
    // The list's first entry: a light row over the dark dialog once the list is open.
    int sx = 0, sy = 0;
    x_.Origin(save, &sx, &sy);
    auto entry = [&] {
        return x_.Grab(sx + kFirstGroupEntry.x - 60, sy + kFirstGroupEntry.y - 8, 120, 16);
    };
    x_.Type("wed");
    SteadyAt("the group list open", entry,
             [&](const sk::test::Pixels& p) { return sk::test::MeanGreen(p) > 150; });
    Shot("6_group_list");
    ClickIn(save, kFirstGroupEntry);
    std::this_thread::sleep_for(300ms);
    x_.Type("x");
    std::this_thread::sleep_for(300ms);
    Shot("7_group_picked_and_typed_on");
    x_.Key(XK_Return);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(looks + "/weddingsx_beta.xml"); }, kStepLimit))
        << "the preset is not weddingsx_beta.xml in the typed location";
    std::set<std::string> saved;
    for (const auto& entry : fs::directory_iterator(looks))
        saved.insert(entry.path().filename().string());
    EXPECT_EQ(saved, (std::set<std::string>{"weddings_gamma.xml", "weddingsx_beta.xml"}))
        << "a letter went astray";
    StopProgram();
}
