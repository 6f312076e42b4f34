// The built program's dialogs on a real display, driven as a person uses them through XTest:
// a click on the filter window while a dialog runs over it leaves the keyboard with the
// dialog; a group picked with the mouse from the list that typing opened; a rename in the
// Preset Manager to a name another preset has, at 96 and 192 dpi; a rename of the current preset
// shown at once in the filter window's preset field, and the whole title of the message that
// counts imported presets; seventy missing photographs named in a message that fits the screen;
// check circles clicked with the pointer left on them; a name and notes typed in the Preset
// Manager kept after a click on the list's empty part; a refused rename given back selected;
// Save Settings giving a refused name or group back selected; a long preset name cut with an
// ellipsis and a click on a preset giving the list the keyboard, at 96 and 192 dpi; a long
// name and group heading cut with an ellipsis in the preset drop-down's list, at 96 and 192 dpi. A
// screenshot of every step goes to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"
#include "tests/toolkit/x11_server_dpi.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Place;

// Places in the filter window's client area at 96 dpi (scaled with the resolution), from its
// top left corner, which its top bar keeps at every size.
constexpr Place kPresetArrow{209, 23};   // the preset drop-down's arrow
constexpr Place kSaveSettings{245, 23};  // the buttons right of the preset drop-down
constexpr Place kManagePresets{280, 23};
constexpr Place kInfo{1012, 23};  // the About dialog
// In the About dialog's client area: PREFERENCES.
constexpr Place kPreferences{97, 110};
// In the Save Settings dialog's client area: the first entry of the group field's list.
constexpr Place kGroupField{150, 65};
constexpr Place kFirstGroupEntry{200, 88};
// In the Save Settings dialog's client area: the four subset circles.
constexpr Place kSubsets[] = {{40, 275}, {40, 319}, {40, 363}, {40, 407}};
// In the About dialog's client area: LICENSE AGREEMENT; in the agreement's: the usage-data
// consent circle.
constexpr Place kLicenseAgreement{97, 74};
constexpr Place kConsent{31, 347};
// In the Preset Manager's client area: the first preset of the first group, and RENAME.
constexpr Place kFirstPreset{110, 230};
constexpr Place kSecondPreset{110, 250};
constexpr Place kThirdPreset{110, 270};
constexpr Place kListEmptyPart{110, 360};  // below the rows
constexpr Place kRename{45, 413};
constexpr Place kNotes{114, 413};
constexpr Place kImport{252, 413};
// In its Import Presets window: the check box of the first preset, and OK.
constexpr Place kImportFirstPreset{55, 61};
constexpr Place kImportOK{236, 377};

// Whether the file holds the text in UTF-16 (as settings files are written).
bool FileHoldsText(const std::string& path, const std::u16string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string wanted;
    for (char16_t c : text) {
        wanted.push_back(static_cast<char>(c & 0xFF));
        wanted.push_back(static_cast<char>(c >> 8));
    }
    return bytes.find(wanted) != std::string::npos;
}

// The process's processor time so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

class X11Dialogs : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Dialogs() : ProgramOnDisplayTest("sk_x11_dialogs") {}

    std::string PresetFolder() const { return sk::test::ScratchPresetFolder(dir_); }
    // The names of the group's preset files in the preset folder, sorted.
    std::vector<std::string> PresetFiles(const std::string& group) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PresetFolder()))
            if (entry.path().filename().string().rfind(group + "_", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until the group's preset files are `names`: a rename has landed once the old file
    // is gone too (the new one is written first). True when they are.
    bool WaitForPresetFiles(const std::string& group, std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return WaitFor([&] { return PresetFiles(group) == names; }, kStepLimit);
    }
    // A user preset written into the preset folder.
    void WritePreset(const std::u16string& name, const std::u16string& group) {
        EXPECT_TRUE(sk::test::WritePreset(name, group, PresetFolder()));
    }

    // Starts the program on a photograph at the resolution and waits for its window and its
    // picture.
    void Open(int dpi) {
        scale_ = dpi / 96.0;
        ASSERT_FALSE(
            sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg")
                .empty());
        toolkit_test::WithServerDpi(std::getenv("DISPLAY"), dpi, [&] {
            pid_ = sk::test::StartProgram(SK_PROGRAM, {"portrait.jpg"}, dir_, "window");
            ASSERT_GT(pid_, 0);
            window_ = x_.WaitForWindow(pid_, 90s);
        });
        ASSERT_NE(window_, 0u) << ReadAll(dir_ + "/window.err");
        x_.Origin(window_, &ox_, &oy_);
        ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(PreviewMiddle()) > 12; }, 60s))
            << "the preview shows no picture";
        std::this_thread::sleep_for(500ms);
    }

    // The filter window lays itself out for the size it got (a screen smaller than its
    // smallest size at the resolution makes it smaller): the left panels and the image strip
    // keep their widths, the bars above and below the preview their heights, and the preview
    // takes what is left. The middle half of the preview, where the picture is at best fit.
    sk::test::Pixels PreviewMiddle() {
        int w = 0, h = 0;
        x_.Size(window_, &w, &h);
        const int left = S(311), right = w - S(118), top = S(50), bottom = h - S(50);
        return x_.Grab(ox_ + left + (right - left) / 4, oy_ + top + (bottom - top) / 4,
                       (right - left) / 2, (bottom - top) / 2);
    }
    // The image strip, right of the preview: its thumbnails.
    sk::test::Pixels Strip() {
        int w = 0, h = 0;
        x_.Size(window_, &w, &h);
        return x_.Grab(ox_ + w - S(118), oy_ + S(50), S(118), h - S(100));
    }
    // An empty place of the filter window: its bottom left corner, left of the panels.
    Place Rest() {
        int w = 0, h = 0;
        x_.Size(window_, &w, &h);
        return {4, static_cast<int>((h - 6) / scale_)};
    }

    int S(int units) const { return static_cast<int>(units * scale_ + 0.5); }
    void Click(Place p) { x_.Click(ox_ + S(p.x), oy_ + S(p.y)); }
    // A click at a place of another window's client area, in 96-dpi units.
    void ClickIn(Window w, Place p) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        x_.Click(x + S(p.x), y + S(p.y));
    }
    void Shot(const std::string& step) {
        EXPECT_TRUE(x_.Screenshot("x11_dialogs_" + step + ".png")) << step;
    }

    // The shown windows of the program titled like the filter window other than it: its
    // message boxes.
    std::vector<Window> MessageBoxes() {
        std::vector<Window> found;
        for (Window w : x_.WindowsOf(pid_)) {
            XWindowAttributes a{};
            if (w != window_ && x_.Title(w) == "Silkenshade 4" &&
                XGetWindowAttributes(x_.Dpy(), w, &a) && a.map_state == IsViewable)
                found.push_back(w);
        }
        return found;
    }

    // The width of the widest run of ink in the window's title bar, read from the screen: the
    // title's text, wider than the window manager's icon and each of its buttons. Ink is what
    // stands out from the commonest colour of its row (the bar is shaded from top to bottom).
    int TitleInkWidth(Window w) {
        int x = 0, y = 0, width = 0, height = 0;
        x_.Origin(w, &x, &y);
        x_.Size(w, &width, &height);
        const sk::test::Pixels bar = x_.Grab(x, y - 14, width, 10);
        std::vector<bool> ink(static_cast<size_t>(width), false);
        for (int j = 0; j < bar.height; ++j) {
            std::map<uint32_t, int> count;
            for (int i = 0; i < bar.width; ++i) ++count[bar.At(i, j)];
            const uint32_t ground =
                std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                })->first;
            for (int i = 0; i < bar.width; ++i)
                for (int s = 0; s < 24; s += 8)
                    if (std::abs(static_cast<int>((bar.At(i, j) >> s) & 0xFF) -
                                 static_cast<int>((ground >> s) & 0xFF)) > 60)
                        ink[static_cast<size_t>(i)] = true;
        }
        // Runs of ink with gaps narrower than 6 pixels (the space between two words) inside.
        int widest = 0, start = -1, last = -100;
        for (int i = 0; i < width; ++i) {
            if (!ink[static_cast<size_t>(i)]) continue;
            if (i - last >= 6) start = i;
            last = i;
            widest = std::max(widest, last - start + 1);
        }
        return widest;
    }

    // Waits until the window has the keyboard (the window manager's active window).
    bool WaitForActive(Window w) {
        return WaitFor([&] { return x_.ActiveWindow() == w; }, kStepLimit);
    }

    // Opens the Preset Manager from the filter window once that has the keyboard: its window
    // once active, else 0. (A dialog closed before has written its files before it goes: until
    // the filter window has the keyboard back, a click on it would only bring that dialog
    // forward.)
    Window OpenPresetManager() {
        if (!WaitForActive(window_)) return 0;
        Click(kManagePresets);
        const Window manager = x_.WaitForOtherWindow(pid_, window_, 20s, "Preset Manager");
        return manager != 0 && WaitForActive(manager) ? manager : 0;
    }

    // Opens Save Settings from the filter window once that has the keyboard, as the Preset
    // Manager: its window once active, else 0.
    Window OpenSaveSettings() {
        if (!WaitForActive(window_)) return 0;
        Click(kSaveSettings);
        const Window save = x_.WaitForOtherWindow(pid_, window_, 20s, "Save Settings");
        return save != 0 && WaitForActive(save) ? save : 0;
    }

    // The presets "alpha" and "beta" of "weddings", and the Preset Manager opened over the filter
    // window at `dpi`: its window once active, else 0.
    Window OpenPresetManagerOnTwoPresets(int dpi) {
        WritePreset(u"alpha", u"weddings");
        WritePreset(u"beta", u"weddings");
        Open(dpi);
        return OpenPresetManager();
    }

    // RENAME in the Preset Manager, the name then selected whole (Ctrl+A) for what is typed.
    void BeginRename(Window manager) {
        ClickIn(manager, kRename);
        x_.Key(XK_a, true);
    }

    // Clicks the filter window while the dialog runs over it: the dialog comes forward with
    // the keyboard, stays so (no activation going back and forth between the two windows) and
    // the program idles meanwhile.
    void ClickTheFilterWindowUnder(Window dialog, const std::string& shot) {
        Click(Rest());
        EXPECT_TRUE(WaitForActive(dialog)) << shot << ": the dialog did not get the keyboard back";
        const long before = CpuTicks(pid_);
        int changes = 0;
        Window last = x_.ActiveWindow();
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(50ms);
            const Window now = x_.ActiveWindow();
            changes += now != last;
            last = now;
        }
        EXPECT_EQ(changes, 0) << shot << ": the activation went back and forth";
        EXPECT_EQ(last, dialog) << shot;
        // A second of idling costs little (a tick is 10 ms).
        EXPECT_LT(CpuTicks(pid_) - before, 40) << shot << ": the program is busy while idle";
        Shot(shot);
    }

    // The middle of a check circle in a window: the tick, light on the dark face, while it is
    // checked; the face alone while it is not (the pointer lights only the circle's outline).
    sk::test::Pixels CircleMiddle(Window w, Place p) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        return x_.Grab(x + S(p.x - 7), y + S(p.y - 7), S(14), S(14));
    }
    static bool Ticked(const sk::test::Pixels& p) { return sk::test::Spread(p) > 25; }

    // Clicks a check circle and leaves the pointer on it: the circle shows the other state, read
    // back from the screen, while the pointer rests there. A screenshot of it.
    void ClickAndReadBack(Window w, Place p, const std::string& shot) {
        int x = 0, y = 0;
        x_.Origin(w, &x, &y);
        x_.MoveTo(x + S(p.x), y + S(p.y));
        const bool before = Ticked(Steady(shot + " before", [&] { return CircleMiddle(w, p); }));
        x_.Click(x + S(p.x), y + S(p.y));
        const sk::test::Pixels after = SteadyAt(
            shot, [&] { return CircleMiddle(w, p); },
            [&](const sk::test::Pixels& g) { return Ticked(g) != before; });
        Shot(shot);
        EXPECT_NE(Ticked(after), before)
            << shot << ": the circle shows the state from before the click (spread "
            << sk::test::Spread(after) << ")";
    }

    // In the Preset Manager: a preset renamed to the name of another, three times, the message
    // closed with Enter, Escape and a click on OK in turn. Each time one message shows, it closes,
    // no second one follows, the field stays open with the typed name and Escape then ends the
    // rename; a click on the filter window under the manager or under the message leaves the
    // keyboard with them. A rename to no name is refused the same way, the field then showing
    // the old name. No preset is renamed, and a stop signal still ends the program, with the
    // message up.
    void RenameToATakenName(int dpi) {
        const std::string at = "manager_" + std::to_string(dpi) + "_";
        const Window manager = OpenPresetManagerOnTwoPresets(dpi);
        ASSERT_NE(manager, 0u) << "no active Preset Manager";
        ClickTheFilterWindowUnder(manager, at + "1_filter_window_clicked");
        ClickIn(manager, kFirstPreset);
        for (const char* closer : {"enter", "escape", "ok"}) {
            SCOPED_TRACE(closer);
            BeginRename(manager);
            std::this_thread::sleep_for(300ms);
            Shot(at + "2_" + closer + "_name_selected");  // drawn highlighted
            x_.Type("beta");
            x_.Key(XK_Return);
            ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit))
                << "no message";
            std::this_thread::sleep_for(1s);
            const std::vector<Window> boxes = MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u) << "one message, not more";
            const Window box = boxes.front();
            ASSERT_TRUE(WaitForActive(box));
            if (std::string(closer) == "enter") {
                ClickTheFilterWindowUnder(box, at + "2_message_over_filter_window");
                x_.Key(XK_Return);
            } else if (std::string(closer) == "escape") {
                x_.Key(XK_Escape);
            } else {
                int w = 0, h = 0, bx = 0, by = 0;
                x_.Size(box, &w, &h);
                x_.Origin(box, &bx, &by);
                x_.Click(bx + w - S(16) - S(40), by + h - S(16) - S(12));  // OK, bottom right
            }
            EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
                << "the message did not close";
            std::this_thread::sleep_for(700ms);
            EXPECT_TRUE(MessageBoxes().empty()) << "a second message followed";
            EXPECT_TRUE(WaitForActive(manager));
            Shot(at + "3_after_" + closer);
            x_.Key(XK_Escape);  // the rename ends with the old name
        }
        std::this_thread::sleep_for(300ms);
        Shot(at + "4_renames_abandoned");
        // No name (Ctrl+A, BackSpace, Enter): one message, after which the field is open again
        // with the old name; Escape ends the rename.
        BeginRename(manager);
        x_.Key(XK_BackSpace);
        x_.Key(XK_Return);
        ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit))
            << "no message for an empty name";
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(MessageBoxes().size(), 1u) << "one message, not more";
        ASSERT_TRUE(WaitForActive(MessageBoxes().front()));
        Shot(at + "5_empty_name_message");
        x_.Key(XK_Return);
        EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
            << "the message did not close";
        EXPECT_TRUE(WaitForActive(manager));
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(MessageBoxes().empty()) << "a second message followed";
        Shot(at + "6_empty_name_refused");  // the field open, showing "alpha"
        x_.Key(XK_Escape);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(fs::exists(PresetFolder() + "/weddings_alpha.xml"));
        EXPECT_TRUE(fs::exists(PresetFolder() + "/weddings_beta.xml"));
        int presets = 0;
        for (const auto& entry : fs::directory_iterator(PresetFolder()))
            presets += entry.path().filename().string().rfind("weddings_", 0) == 0;
        EXPECT_EQ(presets, 2);
        // Once more, and a stop signal while the message is up ends the program.
        BeginRename(manager);
        x_.Type("beta");
        x_.Key(XK_Return);
        EXPECT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1; }, kStepLimit))
            << "no message";
        EXPECT_EQ(StopProgram(), 1) << "a stop signal did not end it";
    }

    // Waits for one message over the dialog, closes it with Enter and waits for the dialog to
    // have the keyboard again; a screenshot of the message and of the dialog after it.
    void MessageClosedWithEnter(Window dialog, const std::string& shot) {
        ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit)) << "no message";
        EXPECT_EQ(MessageBoxes().size(), 1u);
        ASSERT_TRUE(WaitForActive(MessageBoxes().front()));
        Shot(shot + "_1_message");
        x_.Key(XK_Return);
        EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
            << "the message did not close";
        EXPECT_TRUE(WaitForActive(dialog)) << "the refusal closed the dialog";
        std::this_thread::sleep_for(500ms);
        Shot(shot + "_2_field_selected");
    }

    // The Preset Manager over "alpha", "beta" and a name longer than the list's column, all in
    // "weddings", at `dpi`. The long name is cut with an ellipsis within the list, and the
    // pointer resting on its row shows the whole name in a tip. Then a click on "alpha" gives the
    // list the keyboard (its dotted frame shows), so that Down selects "beta": RENAME and "gamma"
    // rename "beta", not "alpha".
    void LongNameAndAClickOnARow(int dpi) {
        const std::string at = "manager_rows_" + std::to_string(dpi) + "_";
        WritePreset(u"zeta with a name far longer than the column of the preset list", u"weddings");
        const Window manager = OpenPresetManagerOnTwoPresets(dpi);
        ASSERT_NE(manager, 0u) << "no active Preset Manager";
        int mx = 0, my = 0;
        x_.Origin(manager, &mx, &my);
        // The long name's row, from the list's left edge to its right.
        auto longRow = [&] {
            return x_.Grab(mx + S(30), my + S(kThirdPreset.y - 8), S(340), S(16));
        };
        x_.MoveTo(mx + S(200), my + S(kListEmptyPart.y + 40));  // off the rows
        SteadyAt("the presets listed", longRow,
                 [](const sk::test::Pixels& p) { return sk::test::Spread(p) > 40; });
        Shot(at + "1_long_name_cut");
        x_.MoveTo(mx + S(kThirdPreset.x), my + S(kThirdPreset.y));
        std::this_thread::sleep_for(2s);  // the tip shows after the pointer rests
        Shot(at + "2_long_name_tip");
        ClickIn(manager, kFirstPreset);
        x_.MoveTo(mx + S(200), my + S(kListEmptyPart.y + 40));
        std::this_thread::sleep_for(500ms);
        Shot(at + "3_list_clicked");  // "alpha" selected, the list framed
        x_.Key(XK_Down);
        std::this_thread::sleep_for(500ms);
        Shot(at + "4_down");  // "beta" selected
        std::vector<std::string> renamed = PresetFiles("weddings");
        std::replace(renamed.begin(), renamed.end(), std::string("weddings_beta.xml"),
                     std::string("weddings_gamma.xml"));
        BeginRename(manager);
        x_.Type("gamma");
        x_.Key(XK_Return);
        EXPECT_TRUE(WaitForPresetFiles("weddings", renamed))
            << "not \"beta\" renamed (Down did not reach the list when \"alpha\" was): "
            << ::testing::PrintToString(PresetFiles("weddings"));
        std::this_thread::sleep_for(300ms);
        Shot(at + "5_renamed");
        StopProgram();
    }

    // The preset drop-down's list at `dpi` over a preset whose name and group are longer than
    // its rows: both end in an ellipsis within the list, and the name's tip shows it whole.
    void LongNameAndGroupInThePresetList(int dpi) {
        WritePreset(u"zeta with a name far longer than the rows of the preset list",
                    u"weddings and christenings in the old chapel by the river");
        Open(dpi);
        // Under the field, where the list opens.
        auto list = [&] { return x_.Grab(ox_ + S(60), oy_ + S(45), S(300), S(300)); };
        x_.MoveTo(ox_ + S(Rest().x), oy_ + S(Rest().y));
        const sk::test::Pixels closed = Steady("the list closed", list);
        Click(kPresetArrow);
        SteadyAt("the preset list open", list,
                 [&](const sk::test::Pixels& p) { return sk::test::Difference(p, closed) > 0.5; });
        Shot("preset_list_long_names_" + std::to_string(dpi) + "_1_cut");
        // The pointer resting on the long name's row, the list's last, shows it whole in a tip.
        const std::vector<Window> shown = x_.PopupsOf(pid_);
        ASSERT_EQ(shown.size(), 1u) << "the list is not shown alone";
        int lx = 0, ly = 0, lw = 0, lh = 0;
        x_.Origin(shown[0], &lx, &ly);
        x_.Size(shown[0], &lw, &lh);
        x_.MoveTo(lx + lw / 2, ly + lh - S(8));
        EXPECT_TRUE(WaitFor([&] { return x_.PopupsOf(pid_).size() == 2; }, kStepLimit))
            << "no tip over the list";
        std::this_thread::sleep_for(300ms);  // its first paint
        Shot("preset_list_long_names_" + std::to_string(dpi) + "_2_tip");
        x_.Key(XK_Escape);
        StopProgram();
    }

    Window window_ = 0;
    Window message_ = 0;  // a message box over the filter window
    int ox_ = 0, oy_ = 0;
    double scale_ = 1;
};

}  // namespace

// Save Settings over the filter window: keys typed before and after a click on the filter
// window, and after a second launch handing a photograph over, all reach the name field (the
// dialog comes forward with its focus where it was). Then a second save picks its group with the
// mouse from the list that typing opened, a third types over the proposed group after Tab, and a
// fourth, with a group of spaces alone, is refused.
TEST_F(X11Dialogs, SaveSettingsKeepsTheKeyboardAndTakesAGroupClickedInItsList) {
    Open(96);
    Shot("save_0_opened");
    const Window save = OpenSaveSettings();
    ASSERT_NE(save, 0u) << "no active Save Settings";
    x_.Key(XK_a, true);  // the initial name selected, and typed over
    x_.Type("alp");
    ClickTheFilterWindowUnder(save, "save_1_filter_window_clicked");
    x_.Type("h");
    // A second launch hands a photograph over: the window it raises is under the dialog,
    // which comes forward with the keyboard.
    const sk::test::Pixels strip =
        Steady("the strip before the hand-over", [&] { return Strip(); });
    fs::copy_file(dir_ + "/portrait.jpg", dir_ + "/second.jpg");
    const pid_t second = sk::test::StartProgram(SK_PROGRAM, {"second.jpg"}, dir_, "second");
    ASSERT_GT(second, 0);
    EXPECT_EQ(sk::test::WaitForExit(second, 30s), 0) << ReadAll(dir_ + "/second.err");
    // The program has taken the photograph once the strip shows it.
    SteadyAt(
        "the handed-over photograph in the strip", [&] { return Strip(); },
        [&](const sk::test::Pixels& p) { return sk::test::Difference(p, strip) > 0.5; });
    EXPECT_TRUE(WaitForActive(save)) << "the hand-over left the keyboard with the filter window";
    Shot("save_1b_handed_over");
    x_.Type("a");
    ClickIn(save, kGroupField);
    x_.Type("weddings");
    Shot("save_2_typed");
    x_.Key(XK_Return);
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/weddings_alpha.xml"); }, kStepLimit))
        << "a key did not reach the name or the group field";

    // The group field reached by Tab: a click there could land on the name field's list, which
    // a key opens until the letter after it (the proposed name selected matches a preset).
    const Window again = OpenSaveSettings();
    ASSERT_NE(again, 0u) << "no active Save Settings";
    x_.Key(XK_a, true);
    x_.Type("beta");
    x_.Key(XK_Tab);
    x_.Key(XK_a, true);  // the group of the preset chosen, "weddings", typed over
    // The list's first entry: a light row over the dark dialog once the list is open.
    int sx = 0, sy = 0;
    x_.Origin(again, &sx, &sy);
    auto entry = [&] {
        return x_.Grab(sx + S(kFirstGroupEntry.x - 60), sy + S(kFirstGroupEntry.y - 8), S(120),
                       S(16));
    };
    x_.Type("w");  // the group list opens with "weddings"
    SteadyAt("the group list open", entry,
             [&](const sk::test::Pixels& p) { return sk::test::MeanGreen(p) > 150; });
    Shot("save_3_group_list");
    ClickIn(again, kFirstGroupEntry);
    std::this_thread::sleep_for(300ms);
    Shot("save_4_group_picked");
    x_.Key(XK_Return);
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/weddings_beta.xml"); }, kStepLimit))
        << "the clicked group did not reach the field";

    // A third save proposes "beta" in "weddings": a name typed replaces the proposed one, and
    // the group reached by Tab is selected whole, so that "family" typed replaces "weddings".
    const Window third = OpenSaveSettings();
    ASSERT_NE(third, 0u) << "no active Save Settings";
    x_.Type("gamma");
    x_.Key(XK_Tab);
    std::this_thread::sleep_for(300ms);
    Shot("save_5_group_selected_by_tab");  // "weddings" drawn highlighted
    x_.Type("family");
    std::this_thread::sleep_for(300ms);
    Shot("save_6_group_typed_over");
    x_.Key(XK_Return);
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/family_gamma.xml"); }, kStepLimit))
        << "the group typed after Tab did not replace the proposed one";
    EXPECT_FALSE(fs::exists(PresetFolder() + "/familyweddings_gamma.xml"));

    // A fourth save with a group of spaces alone, which would show as a heading without text,
    // is refused with one message; the dialog stays open, and Escape leaves it without a file.
    const Window fourth = OpenSaveSettings();
    ASSERT_NE(fourth, 0u) << "no active Save Settings";
    x_.Type("delta");
    x_.Key(XK_Tab);
    std::this_thread::sleep_for(300ms);
    x_.Type("   ");
    x_.Key(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit)) << "no message";
    EXPECT_EQ(MessageBoxes().size(), 1u);
    ASSERT_TRUE(WaitForActive(MessageBoxes().front()));
    Shot("save_7_blank_group_refused");
    x_.Key(XK_Return);
    EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
        << "the message did not close";
    EXPECT_TRUE(WaitForActive(fourth)) << "the refused save closed Save Settings";
    Shot("save_8_dialog_kept");
    x_.Key(XK_Escape);
    EXPECT_TRUE(
        WaitFor([&] { return x_.WaitForOtherWindow(pid_, window_, 100ms, "Save Settings") == 0; },
                kStepLimit))
        << "Escape did not close Save Settings";
    for (const auto& entry : fs::directory_iterator(PresetFolder()))
        EXPECT_EQ(entry.path().filename().string().find("delta"), std::string::npos)
            << entry.path();
    StopProgram();
}

// In the Preset Manager, a rename refused gives the field back with its whole text selected,
// whether Enter or Tab ended it: no name (Ctrl+A, BackSpace, Enter), the message closed with
// Enter, then "z" and Enter rename "alpha" to "z" (not "zalpha"); a name of spaces alone, ended
// by Tab, likewise, "y" then replacing "z"; a taken name ended by Tab, then "x" replacing it.
TEST_F(X11Dialogs, ARefusedRenameTakesWhatIsTypedNextInPlaceOfTheWholeName) {
    const Window manager = OpenPresetManagerOnTwoPresets(96);
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    ClickIn(manager, kFirstPreset);
    const struct Step {
        const char* name;
        const char* typed;  // empty: BackSpace over the selected name
        KeySym ender;
        const char* next;
        const char* file;  // the preset's file after the next name
    } steps[] = {
        {"empty_enter", "", XK_Return, "z", "weddings_z.xml"},
        {"spaces_tab", "   ", XK_Tab, "y", "weddings_y.xml"},
        {"taken_tab", "beta", XK_Tab, "x", "weddings_x.xml"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        BeginRename(manager);
        if (*step.typed != 0) {
            x_.Type(step.typed);
        } else {
            x_.Key(XK_BackSpace);
        }
        x_.Key(step.ender);
        ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, kStepLimit)) << "no message";
        ASSERT_TRUE(WaitForActive(MessageBoxes().front()));
        Shot(std::string("rename_refused_") + step.name + "_1_message");
        x_.Key(XK_Return);
        EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
            << "the message did not close";
        EXPECT_TRUE(WaitForActive(manager));
        std::this_thread::sleep_for(500ms);
        Shot(std::string("rename_refused_") + step.name + "_2_field_selected");
        x_.Type(step.next);
        x_.Key(XK_Return);
        EXPECT_TRUE(
            WaitFor([&] { return fs::exists(PresetFolder() + "/" + step.file); }, kStepLimit))
            << "what was typed after the refusal did not replace the whole name";
        std::this_thread::sleep_for(300ms);
        Shot(std::string("rename_refused_") + step.name + "_3_renamed");
    }
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_TRUE(WaitForPresetFiles("weddings", {"weddings_beta.xml", "weddings_x.xml"}))
        << ::testing::PrintToString(PresetFiles("weddings"));
    StopProgram();
}

#if defined(SK_STUCK_CALLS_OWN_GRACE)
// Keys typed while the program is busy reach the field a click before them opened: RENAME
// clicked and a name typed while a rename is still being written (a library loaded before the
// program holds it in the write's last step until the test lets it go), all then read at once.
TEST_F(X11Dialogs, KeysTypedWhileARenameIsWrittenReachTheFieldClickedOpenMeanwhile) {
    WritePreset(u"alpha", u"weddings");
    WritePreset(u"beta", u"weddings");
    const std::string marker = dir_ + "/stuck.marker";
    const std::pair<const char*, std::string> environment[] = {
        {"LD_PRELOAD", SK_STUCK_CALLS_OWN_GRACE},
        {"SK_STUCK_CALL", "rename"},
        {"SK_STUCK_NAME", "weddings_z.xml"},
        {"SK_STUCK_MARKER", marker},
        {"SK_STUCK_HOLD", "1"}};
    // Only the program started here takes them.
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    Open(96);
    for (const auto& [name, value] : environment) ::unsetenv(name);
    const Window manager = OpenPresetManager();
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    ClickIn(manager, kFirstPreset);
    BeginRename(manager);
    x_.Type("z");
    x_.Key(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, kStepLimit)) << "no rename to z";
    BeginRename(manager);
    x_.Type("y");
    x_.Key(XK_Return);
    XSync(x_.Dpy(), False);  // all of it waits for the program
    fs::remove(marker);
    EXPECT_TRUE(WaitForPresetFiles("weddings", {"weddings_beta.xml", "weddings_y.xml"}))
        << "the keys typed behind the click on RENAME did not reach the field: "
        << ::testing::PrintToString(PresetFiles("weddings"));
    Shot("busy_rename_typed_on");
    StopProgram();
}
#endif

// Every check circle shows a click's new state at once, with the pointer left on it: the four
// subset circles of Save Settings, each clicked off and the first on again, and the usage-data
// consent circle of the agreement opened from About, clicked twice.
TEST_F(X11Dialogs, CheckCirclesShowAClickAtOnceWithThePointerLeftOnThem) {
    Open(96);
    const Window save = OpenSaveSettings();
    ASSERT_NE(save, 0u) << "no active Save Settings";
    for (std::size_t i = 0; i < std::size(kSubsets); ++i)
        ClickAndReadBack(save, kSubsets[i], "checks_1_subset_" + std::to_string(i + 1));
    ClickAndReadBack(save, kSubsets[0], "checks_2_subset_1_again");
    x_.Key(XK_Escape);
    ASSERT_TRUE(WaitForActive(window_));

    Click(kInfo);
    const Window about = x_.WaitForOtherWindow(pid_, window_, 20s, "About Silkenshade 4");
    ASSERT_NE(about, 0u) << "no About";
    ASSERT_TRUE(WaitForActive(about));
    ClickIn(about, kLicenseAgreement);
    const Window agreement = x_.WaitForOtherWindow(pid_, about, 20s, "License Agreement");
    ASSERT_NE(agreement, 0u) << "no agreement";
    ASSERT_TRUE(WaitForActive(agreement));
    ClickAndReadBack(agreement, kConsent, "checks_3_consent_from_about");
    ClickAndReadBack(agreement, kConsent, "checks_4_consent_from_about_again");
    x_.Key(XK_Escape);
    ASSERT_TRUE(WaitForActive(about));
    x_.Key(XK_Escape);
    ASSERT_TRUE(WaitForActive(window_));
    StopProgram();
}

// The agreement at first run: its consent circle shows a click at once, with the pointer left on
// it; declining then ends the program.
TEST_F(X11Dialogs, FirstRunConsentCircleShowsAClickAtOnce) {
    ASSERT_TRUE(fs::remove(dir_ + "/cfg/Kestrivane/SK4/4.0/Settings/Preferences.xml"));
    ASSERT_FALSE(
        sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg")
            .empty());
    pid_ = sk::test::StartProgram(SK_PROGRAM, {"portrait.jpg"}, dir_, "window");
    ASSERT_GT(pid_, 0);
    const Window agreement = x_.WaitForWindow(pid_, 90s);
    ASSERT_NE(agreement, 0u) << ReadAll(dir_ + "/window.err");
    ASSERT_EQ(x_.Title(agreement), "License Agreement");
    ASSERT_TRUE(WaitForActive(agreement));
    ClickAndReadBack(agreement, kConsent, "checks_5_consent_at_first_run");
    ClickAndReadBack(agreement, kConsent, "checks_6_consent_at_first_run_again");
    x_.Key(XK_Escape);  // declines
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1);
    pid_ = -1;
}

TEST_F(X11Dialogs, RenameToATakenNameShowsOneMessageAt96Dpi) {
    RenameToATakenName(96);
}

TEST_F(X11Dialogs, RenameToATakenNameShowsOneMessageAt192Dpi) {
    RenameToATakenName(192);
}

// The current preset renamed in the Preset Manager: the filter window's preset field shows the
// new name while the manager is still open. Then a preset imported from a folder: the message
// that counts the copies shows its whole title.
TEST_F(X11Dialogs, ARenameShowsInThePresetFieldAndTheCopyMessageItsWholeTitle) {
    const std::string elsewhere = PresetFolder() + "/elsewhere";
    ASSERT_TRUE(sk::test::WritePreset(u"beta", u"portraits", elsewhere));
    Open(96);
    auto field = [&] { return x_.Grab(ox_ + S(40), oy_ + S(8), S(180), S(30)); };
    // Saved as a preset of its own, the settings make it the current one.
    const Window save = OpenSaveSettings();
    ASSERT_NE(save, 0u) << "no active Save Settings";
    x_.Key(XK_a, true);
    x_.Type("alpha");
    x_.Key(XK_Tab);
    x_.Type("portraits");
    x_.Key(XK_Return);
    ASSERT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/portraits_alpha.xml"); }, kStepLimit));
    ASSERT_TRUE(WaitForActive(window_));
    const sk::test::Pixels before = SteadyAt("the saved preset in the field", field,
                                             [](const sk::test::Pixels&) { return true; });
    Shot("field_0_saved");
    const Window manager = OpenPresetManager();
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    ClickIn(manager, kFirstPreset);
    BeginRename(manager);
    x_.Type("evening");
    x_.Key(XK_Return);
    SteadyAt("the new name in the preset field", field,
             [&](const sk::test::Pixels& p) { return !sk::test::SameGrab(p, before); });
    Shot("field_1_renamed");
    EXPECT_TRUE(fs::exists(PresetFolder() + "/portraits_evening.xml"));

    // IMPORT: the folder typed into the chooser (relative to the preset location).
    ClickIn(manager, kImport);
    const Window chooser = x_.WaitForOtherWindow(pid_, manager, 20s, "Import Path:");
    ASSERT_NE(chooser, 0u) << "Import opened no folder chooser";
    ASSERT_TRUE(WaitForActive(chooser));
    int cw = 0, ch = 0;
    x_.Size(chooser, &cw, &ch);
    ClickIn(chooser,
            {static_cast<int>((cw / 2) / scale_), static_cast<int>((ch - S(68)) / scale_)});
    x_.Key(XK_a, true);
    x_.Type("elsewhere");
    x_.Key(XK_Return);
    const Window picker = x_.WaitForOtherWindow(pid_, manager, 20s, "Import Presets");
    ASSERT_NE(picker, 0u) << "no Import Presets";
    ASSERT_TRUE(WaitForActive(picker));
    // The preset's row: its check box on the light list.
    int px = 0, py = 0;
    x_.Origin(picker, &px, &py);
    auto row = [&] {
        return x_.Grab(px + S(kImportFirstPreset.x - 10), py + S(kImportFirstPreset.y - 8), S(80),
                       S(16));
    };
    const sk::test::Pixels unchecked = SteadyAt(
        "the presets to import", row, [](const auto& p) { return sk::test::MeanGreen(p) > 150; });
    ClickIn(picker, kImportFirstPreset);
    SteadyAt("the preset checked", row,
             [&](const sk::test::Pixels& p) { return !sk::test::SameGrab(p, unchecked); });
    Shot("import_1_checked");
    ClickIn(picker, kImportOK);
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1; }, kStepLimit))
        << "no message counting the copies";
    const Window box = MessageBoxes().front();
    ASSERT_TRUE(WaitForActive(box));
    EXPECT_TRUE(fs::exists(PresetFolder() + "/portraits_beta.xml"));
    // The box's title "Silkenshade 4" shows as wide as the filter window's, not cut short.
    const int windowTitle = TitleInkWidth(window_);
    EXPECT_GT(windowTitle, S(40));
    int x = 0, y = 0, w = 0, h = 0;
    x_.Origin(box, &x, &y);
    x_.Size(box, &w, &h);
    SteadyAt(
        "the message's whole title", [&] { return x_.Grab(x, y - 14, w, 10); },
        [&](const sk::test::Pixels&) { return TitleInkWidth(box) >= windowTitle - 2; });
    Shot("import_2_copied");
    x_.Key(XK_Return);
    EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit));
    StopProgram();
}

// In the Preset Manager: a name typed into RENAME, then notes typed into NOTES, each followed by
// a click on the empty part of the list below the presets. The field closes and the preset's
// file holds what was typed: the old name's file is gone, the notes are in the other's file.
TEST_F(X11Dialogs, ANameAndNotesTypedAreKeptAfterAClickOnTheListsEmptyPart) {
    const Window manager = OpenPresetManagerOnTwoPresets(96);
    ASSERT_NE(manager, 0u) << "no active Preset Manager";
    // The name.
    ClickIn(manager, kFirstPreset);
    BeginRename(manager);
    x_.Type("evening");
    std::this_thread::sleep_for(300ms);
    Shot("kept_1_name_typed");
    ClickIn(manager, kListEmptyPart);
    EXPECT_TRUE(WaitForPresetFiles("weddings", {"weddings_beta.xml", "weddings_evening.xml"}))
        << "the typed name was not kept: " << ::testing::PrintToString(PresetFiles("weddings"));
    std::this_thread::sleep_for(500ms);
    Shot("kept_2_name_kept");
    // The notes, on the other preset.
    ClickIn(manager, kSecondPreset);
    ClickIn(manager, kNotes);
    x_.Type("for the evening");
    std::this_thread::sleep_for(300ms);
    Shot("kept_3_notes_typed");
    ClickIn(manager, kListEmptyPart);
    EXPECT_TRUE(WaitFor(
        [&] { return FileHoldsText(PresetFolder() + "/weddings_beta.xml", u"for the evening"); },
        kStepLimit))
        << "the typed notes were not kept";
    std::this_thread::sleep_for(500ms);
    Shot("kept_4_notes_kept");
    StopProgram();
}

// Save Settings after a refusal gives the refused field the keyboard with its whole text
// selected, wherever Enter was pressed. A name of spaces, refused after Enter in the group
// field: "evening" typed then replaces the spaces (not "weddingsevening" in the group). A group
// of spaces, refused after Enter in the name field (reached back by Shift+Tab): "portraits"
// typed then replaces that group (not the name).
TEST_F(X11Dialogs, SaveSettingsGivesTheRefusedFieldBackSelected) {
    Open(96);
    const Window save = OpenSaveSettings();
    ASSERT_NE(save, 0u) << "no active Save Settings";
    x_.Type("   ");  // over the proposed name, which opens selected
    x_.Key(XK_Tab);
    x_.Type("weddings");
    x_.Key(XK_Return);
    MessageClosedWithEnter(save, "refused_name");
    x_.Type("evening");
    x_.Key(XK_Return);
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/weddings_evening.xml"); }, kStepLimit))
        << "what was typed after the refusal did not replace the refused name";
    ASSERT_TRUE(WaitForActive(window_));

    const Window again = OpenSaveSettings();
    ASSERT_NE(again, 0u) << "no active Save Settings";
    x_.Type("night");
    x_.Key(XK_Tab);
    x_.Type("   ");  // over the proposed group, selected by the Tab
    x_.ShiftKey(XK_Tab);
    x_.Key(XK_Return);  // in the name field
    MessageClosedWithEnter(again, "refused_group");
    x_.Type("portraits");
    x_.Key(XK_Return);
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(PresetFolder() + "/portraits_night.xml"); }, kStepLimit))
        << "what was typed after the refusal did not replace the refused group";
    EXPECT_TRUE(MessageBoxes().empty());
    StopProgram();
}

TEST_F(X11Dialogs, ALongNameEndsInAnEllipsisAndAClickGivesTheListTheKeyboardAt96Dpi) {
    LongNameAndAClickOnARow(96);
}

TEST_F(X11Dialogs, ALongNameEndsInAnEllipsisAndAClickGivesTheListTheKeyboardAt192Dpi) {
    LongNameAndAClickOnARow(192);
}

TEST_F(X11Dialogs, ThePresetListEndsALongNameAndGroupInAnEllipsisAt96Dpi) {
    LongNameAndGroupInThePresetList(96);
}

TEST_F(X11Dialogs, ThePresetListEndsALongNameAndGroupInAnEllipsisAt192Dpi) {
    LongNameAndGroupInThePresetList(192);
}

// A photograph followed by seventy that are not there, at 192 dpi: the start names them all in
// a message over the filter window that fits the screen; its text scrolls with the wheel and the
// keys, and OK closes it.
TEST_F(X11Dialogs, SeventyMissingPhotographsAreNamedInABoxThatFitsTheScreen) {
    ASSERT_FALSE(
        sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg")
            .empty());
    std::vector<std::string> names{"portrait.jpg"};
    for (int i = 1; i <= 70; ++i)
        names.push_back("wedding_portrait_" + std::to_string(100 + i).substr(1) + ".jpg");
    toolkit_test::WithServerDpi(std::getenv("DISPLAY"), 192, [&] {
        pid_ = sk::test::StartProgram(SK_PROGRAM, names, dir_, "window");
        ASSERT_GT(pid_, 0);
        // The filter window and the message over it: the message is the narrower one.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::vector<Window> shown;
                for (Window w : x_.WindowsOf(pid_)) {
                    XWindowAttributes a{};
                    if (XGetWindowAttributes(x_.Dpy(), w, &a) && a.map_state == IsViewable)
                        shown.push_back(w);
                }
                if (shown.size() < 2) return false;
                int w0 = 0, w1 = 0, h = 0;
                x_.Size(shown[0], &w0, &h);
                x_.Size(shown[1], &w1, &h);
                window_ = w0 < w1 ? shown[1] : shown[0];
                message_ = w0 < w1 ? shown[0] : shown[1];
                return true;
            },
            90s))
            << ReadAll(dir_ + "/window.err");
    });
    ASSERT_NE(message_, 0u) << ReadAll(dir_ + "/window.err");
    scale_ = 2;
    std::this_thread::sleep_for(500ms);
    int w = 0, h = 0, x = 0, y = 0;
    x_.Size(message_, &w, &h);
    x_.Origin(message_, &x, &y);
    const int screen = DisplayHeight(x_.Dpy(), DefaultScreen(x_.Dpy()));
    EXPECT_GE(y, 0);
    EXPECT_LE(y + h, screen) << "the message is taller than the screen";
    EXPECT_GT(h, screen / 2) << "the message should use the height it has";
    Shot("missing_1_top");
    const sk::test::Pixels top = x_.Grab(x, y, w, h - S(60));
    x_.MoveTo(x + w / 2, y + h / 2);
    for (int i = 0; i < 5; ++i) {
        XTestFakeButtonEvent(x_.Dpy(), 5, True, CurrentTime);
        XTestFakeButtonEvent(x_.Dpy(), 5, False, CurrentTime);
        XFlush(x_.Dpy());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(x_.Grab(x, y, w, h - S(60)), top) > 1; },
                        kStepLimit))
        << "the wheel did not scroll the text";
    Shot("missing_2_wheeled");
    x_.Key(XK_End);
    std::this_thread::sleep_for(500ms);
    Shot("missing_3_end");
    x_.Click(x + w - S(16) - S(40), y + h - S(16) - S(12));  // OK, at the bottom right
    EXPECT_TRUE(WaitFor([&] { return MessageBoxes().empty(); }, kStepLimit))
        << "OK did not close it";
    EXPECT_EQ(StopProgram(), 1);
}

// Preferences (opened from the About dialog) over the filter window: a click on the filter
// window leaves the keyboard with it, and Escape then closes it.
TEST_F(X11Dialogs, PreferencesKeepTheKeyboardWhenTheFilterWindowIsClicked) {
    Open(96);
    Click(kInfo);
    const Window about = x_.WaitForOtherWindow(pid_, window_, kStepLimit);
    ASSERT_NE(about, 0u) << "no About dialog";
    ASSERT_TRUE(WaitForActive(about));
    ClickIn(about, kPreferences);
    const Window preferences = x_.WaitForOtherWindow(pid_, window_, 20s, "Preferences");
    ASSERT_NE(preferences, 0u) << "no Preferences";
    ASSERT_TRUE(WaitForActive(preferences));
    ClickTheFilterWindowUnder(preferences, "preferences_filter_window_clicked");
    x_.Key(XK_Escape);
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::vector<Window> all = x_.WindowsOf(pid_);
            return std::find(all.begin(), all.end(), preferences) == all.end();
        },
        kStepLimit))
        << "Escape did not reach Preferences";
    EXPECT_NE(StopProgram(), -1);
}
