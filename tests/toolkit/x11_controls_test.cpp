// One of each control in a dialog on a real X server (under the window manager that
// scripts/test starts), driven by real input through xdotool, with a screenshot per theme.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/popup_menu.h"
#include "platform/ui/x11_backend.h"
#include "tests/toolkit/x11_server_dpi.h"
#include "toolkit/checkbox_tree.h"
#include "toolkit/context_menu.h"
#include "toolkit/dropdowns.h"
#include "toolkit/edit_dropdown.h"
#include "toolkit/param_group.h"
#include "toolkit/spin_dropdown.h"
#include "toolkit/standard_window_controls.h"
#include "toolkit/tabs.h"
#include "toolkit/toolkit_sources.h"
#include "toolkit/value_controls.h"

namespace {

using namespace std::chrono_literals;

// Set by the test from the private display before any run. Xdo and OpenAtDpi both read it, so it
// must name that display before RunOnDisplay is called.
std::string g_display;  // the test's own display while it runs

// Builds a value with the range lo..hi, a starting value, a kind and a caption. Every other
// constructor argument is the same for the three values the dialog holds.
CSDKValue Entry(int lo, int hi, int value, int kind, const char16_t* caption) {
    return CSDKValue(1, u"n", caption, u"", lo, hi, value, 1, 1, kind, 2, -1, -1, u"", 0);
}

// The id that Track returns when "Reset" is chosen. ShowContextMenu acts on this id only and
// ignores every other, including the one given to "Undo".
constexpr int kReset = 7;

// A slider whose right-click menu offers "Reset".
struct MenuSlider : CFilterSlider {
    MenuSlider(CGenericContainer* p, CSDKValue* e) : CFilterSlider(p, u"Smoothing", e, -1) {}
    // Track takes its point in units, so the client pixels are converted first. The test opens
    // this menu with a right-click and picks its first item with Down and Return, then expects
    // smoothing to read 0.
    void ShowContextMenu(Point client_pixels) override {
        CContextMenu menu;
        menu.AddItem(u"Reset", kReset, 0, 0, nullptr);
        menu.AddItem(u"Undo", 104, 2, 'Z', nullptr);
        const int id =
            menu.Track(this, {ToUnitsX(client_pixels.x), ToUnitsY(client_pixels.y)});
        if (id == kReset) {
            ResetValue();
            SyncValue();
        }
    }
};

// A spin drop-down with no value behind it: both steps do nothing, and it reports that it can step
// forward but never back.
struct Spin : CSpinDropDown {
    explicit Spin(CGenericContainer* p) : CSpinDropDown(p, u"", nullptr) {}
    void StepForward() override {}
    void StepBack() override {}
    bool CanStepForward() override { return true; }
    bool CanStepBack() override { return false; }
};

struct Combo : CComboDropDown {
    explicit Combo(CGenericContainer* p) : CComboDropDown(p, u"Preset", nullptr) {}
    // Empties the root first, so a repeated call does not add the rows twice. The test clicks the
    // second row and expects the selection button to read "  Soft Focus".
    void FillList() override {
        GetTree()->GetRoot()->RemoveAllChildren();
        for (auto n : {u"Natural", u"Soft Focus", u"Strong"}) GetTree()->GetRoot()->AddChild(n, 0);
    }
};

class AllControlsDialog : public CGenericDialog {
  public:
    // Smoothing starts at 20 in 0..100, and the test's drag must raise it. Mode gets one name for
    // each of its values 0..2, so Landscape is value 1. Warmth runs from -50 to 50 and starts at
    // 10.
    AllControlsDialog()
        : CGenericDialog(nullptr),
          smoothing(Entry(0, 100, 20, kKindNumber, u"Smoothing")),
          mode(Entry(0, 2, 0, kKindList, u"Mode")),
          warmth(Entry(-50, 50, 10, kKindSigned, u"Warmth")) {
        for (auto n : {u"Portrait", u"Landscape", u"Group"}) mode.AddItemName(n);
    }
    // Appends a control to be placed by hand; the parts a drop-down appends beside itself
    // (caption, arrow, field) are placed by its own SetRect, after the layout.
    template <class T>
    T* Place(CGenericContainer* parent, T* c, Rect r) {
        parent->AddChildOrDelete(c);
        // The loop sets the alignment of every child of the parent, not just c. So the parts a
        // drop-down appended beside itself in its constructor are set the same way.
        for (CGenericControl* k = parent->GetFirstChild(); k; k = k->GetNextSibling()) {
            k->SetHAlign(99);
            k->SetVAlign(99);
        }
        // The rect is only recorded here. CreateContent applies all of them after LayoutDialog, so
        // they are the last rects these controls are given.
        placed.push_back({c, r});
        return c;
    }
    // Filled by Place in call order, one entry per placed control.
    std::vector<std::pair<CGenericControl*, Rect>> placed;
    void CreateContent() override {
        CreateRootGroup();
        CFilterParamGroup* root = GetRootGroup();
        group = root->AddGroup(u"Detail");
        group->SetCollapsible(true);
        group->SetHAlign(99);
        group->SetVAlign(99);
        // The group comes from AddGroup rather than Place, so its rect is set directly and is not
        // applied again after the layout.
        group->SetRect({10, 10, 390, 110});
        Place(group, new CFilterLabel(group, u"Grouped settings"), {20, 40, 380, 58});
        check = Place(group, new CFilterCheckbox(group, u"Show mask", &check_value), {20, 66, 200, 82});
        slider = Place(root, new MenuSlider(root, &smoothing), {10, 120, 390, 146});
        signed_slider = Place(root, new CFilterSlider(root, u"Warmth", &warmth, -1), {10, 150, 390, 176});
        drop = Place(root, new CFilterDropDown(root, u"Mode", &mode), {10, 182, 390, 205});
        combo = Place(root, new Combo(root), {10, 212, 390, 235});
        edit = Place(root, new CEditDropDown(root, u"Group", nullptr), {10, 242, 390, 265});
        spin = Place(root, new Spin(root), {10, 272, 200, 295});
        tree = Place(root, new CCheckboxTreeControl(root, u" "), {10, 302, 200, 392});
        // The tree's items get ids 1 to 3, and "My presets" is marked as a group holding the other
        // two.
        TreeItem* presets = tree->GetRoot()->AddChild(u"My presets", 1);
        presets->AddChild(u"Evening", 2);
        presets->AddChild(u"Studio", 3);
        presets->SetGroup(true);
        tabs = Place(root, new CTabBar(root), {210, 302, 390, 337});
        tabs->AddTab(u"Masking", nullptr, u"", false);
        tabs->AddTab(u"Interface", nullptr, u"", false);
        // The bar is left at 60 of 0..100, so its fill shows in the screenshots.
        progress = Place(root, new CGenericProgress(root, u""), {210, 350, 390, 366});
        progress->SetRange(0, 100);
        progress->SetPosition(60);
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 450, true);
        LayoutDialog(2, 0, nullptr, false);
        // The recorded rects are applied after the layout, in the order the controls were placed.
        for (auto& [control, rect] : placed) control->SetRect(rect);
    }
    void CreateWindows(bool refresh) override {
        CGenericDialog::CreateWindows(refresh);
        // The three items are added only after the base class has made the windows. The test's
        // "Fa" matches Family and Fashion, so the filtered list has rows to show.
        for (auto n : {u"Family", u"Fashion", u"Weddings"}) edit->AddItem(n);
    }

    // The controls hold pointers to these values and to check_value, which is why they are members
    // that live as long as the dialog.
    CSDKValue smoothing, mode, warmth;
    std::int32_t check_value = 0;
    // Non-owning pointers that let the timer reach each control. All stay null until CreateContent
    // runs.
    CFilterParamGroup* group = nullptr;
    CFilterCheckbox* check = nullptr;
    MenuSlider* slider = nullptr;
    CFilterSlider* signed_slider = nullptr;
    CFilterDropDown* drop = nullptr;
    Combo* combo = nullptr;
    CEditDropDown* edit = nullptr;
    Spin* spin = nullptr;
    CCheckboxTreeControl* tree = nullptr;
    CTabBar* tabs = nullptr;
    CGenericProgress* progress = nullptr;
};

// What the input thread needs from the UI thread, refreshed by a timer there.
struct Snapshot {
    // Turns true only once the dialog window exists and the slider has its window. The input
    // thread waits for this before using any rect.
    bool ready = false;
    // All these rects are in screen pixels. The window rects are used as given; the value box and
    // the group arrow start as host rects in units, which are converted and offset by their
    // window's corner.
    Rect slider, slider_box, drop, combo_arrow, combo_list, edit, group_arrow;
    int knob_x = 0;  // screen pixels of the slider's knob
    int smoothing = 0, mode = 0;
    bool group_expanded = true, combo_open = false, edit_open = false;
    bool menu_open = false;  // a pop-up menu is being tracked
    bool slider_hovered = false, slider_focused = false;
    std::u16string combo_text, edit_text;
};

// Runs xdotool through the shell with DISPLAY set to the private display and its output discarded.
// A non-zero exit is reported as a non-fatal failure, and a 60 ms pause follows each command so
// that commands reach the server spaced apart.
void Xdo(const std::string& args) {
    std::string command = "DISPLAY=";
    command += g_display;
    command += " xdotool ";
    command += args;
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    std::this_thread::sleep_for(60ms);
}

// xdotool takes a position as "x y". Mid rounds down, so {10, 20, 31, 41} gives (20, 30).
std::string At(Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); }
Point Mid(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A -1 marks a step that never recorded a result. The input thread fills every field except
// screenshots, which the timer fills with the path of each PNG it writes.
struct Results {
    int after_drag = -1, after_typing = -1, after_menu = -1, after_reset = -1;
    bool collapsed = false;
    std::u16string combo_text;
    bool edit_filtered_open = false;
    bool edit_closed_by_escape = false;
    std::vector<std::string> screenshots;
};

// A display of the test's own (Xvfb with openbox on it, configured as under scripts/test), so
// that no other test moves its pointer, takes its focus or changes its keyboard layout while it
// types.
struct PrivateDisplay {
    // Tries display numbers 150 to 199, skipping any whose lock file or socket already exists, and
    // stops at the first one where Xvfb's socket appears. If none does, name stays empty and the
    // test's assertion fails.
    PrivateDisplay() {
        for (int n = 150; n < 200 && name.empty(); ++n) {
            const std::string number = std::to_string(n);
            std::string lock = "/tmp/.X";
            lock += number;
            lock += "-lock";
            std::string socket = "/tmp/.X11-unix/X";
            socket += number;
            if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
            std::string display = ":";
            display += number;
            server = Spawn({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, "");
            // Waits up to 300 times 100 ms, thirty seconds, for the socket. A server that never
            // makes one is stopped, and the next number is tried.
            for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(100ms);
            if (!std::filesystem::exists(socket)) {
                Stop(&server);
                continue;
            }
            name = display;
            manager = Spawn({"openbox", "--sm-disable", "--config-file",
                             SK_SOURCE_DIR "/tests/support/openbox-rc.xml"},
                            name);
            // The window manager has taken the screen once the root names its check window.
            const std::string taken = "xprop -display " + name +
                                      " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
            // Waits up to thirty seconds for the window manager, but the display is kept even if
            // the check never succeeds.
            for (int i = 0; i < 300 && std::system(taken.c_str()) != 0; ++i)
                std::this_thread::sleep_for(100ms);
        }
    }
    // The window manager is stopped before the server it runs on.
    ~PrivateDisplay() {
        Stop(&manager);
        Stop(&server);
    }
    // In the child, DISPLAY is set only when one is given, stdout and stderr go to /dev/null, and
    // a failed execvp ends the child with 127. The parent gets the child's pid, or -1 if fork
    // fails.
    static pid_t Spawn(const std::vector<std::string>& argv, const std::string& display) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    }
    // Sends SIGTERM and reaps the child with waitpid. Setting the pid to -1 makes a second Stop,
    // or a Stop of a process never started, do nothing.
    static void Stop(pid_t* pid) {
        if (*pid <= 0) return;
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
    std::string name;
    pid_t server = -1, manager = -1;
};

// Opens the backend on the private display with the resolution of the dpi.
std::unique_ptr<platform::X11Backend> OpenAtDpi(int dpi) {
    // Open runs inside WithServerDpi, so the new connection reads Xft.dpi as dpi. The resource
    // string is put back right after, and a failed Open returns null.
    std::unique_ptr<platform::X11Backend> backend;
    toolkit_test::WithServerDpi(g_display.c_str(), dpi,
                                [&] { backend = platform::X11Backend::Open(g_display.c_str()); });
    return backend;
}

// Runs the dialog on the display at the dpi, drives it and saves a screenshot per theme.
void RunOnDisplay(int dpi, Results* out) {
    auto backend = OpenAtDpi(dpi);
    ASSERT_NE(backend, nullptr);
    // WindowSystem takes over the backend, so x11 is kept as a plain pointer for Capture. It stays
    // usable while ws lives.
    platform::X11Backend* x11 = backend.get();
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::WindowSystem ws(std::move(backend), loop);
    g_LastClosedWorkArea.valid = false;

    // d, mutex and snap are shared between the timer and the input thread, and snap is only
    // touched with mutex held. theme stays -1 until the screenshots begin, and the source below
    // maps it to 0 until then.
    AllControlsDialog d;
    std::mutex mutex;
    Snapshot snap;
    std::atomic<bool> input_done{false}, shots_done{false};
    int theme = -1;
    int shot_ticks = 0;
    // The source captures theme by reference, which is why it is cleared after RunModal, before
    // theme goes out of scope.
    sk::SetThemePreferenceSource([&theme] {
        sk::ThemePreferences p;
        p.theme = theme < 0 ? 0 : theme;
        return p;
    });
    // Fires every 50 ms on the thread running RunModal. Until input_done it only copies the
    // dialog's state into snap; after that it takes the screenshots.
    ws.SetTimer(0, 0, 50, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
        std::lock_guard lock(mutex);
        if (!input_done) {
            snap.ready = d.GetDialogWindow() != 0 && d.slider->HasWindow();
            if (!snap.ready) return;
            snap.slider = d.slider->GetWindowRect();
            const Rect box = d.slider->GetValueBox()->GetHostRect();
            snap.slider_box = {snap.slider.left + ToPixelsX(box.left), snap.slider.top + ToPixelsY(box.top),
                               snap.slider.left + ToPixelsX(box.right), snap.slider.top + ToPixelsY(box.bottom)};
            // ValueToPixel gives the knob's place in units within the slider. Converted and offset
            // by the slider's left edge, it is recomputed each tick, so it follows the value.
            snap.knob_x = snap.slider.left +
                          ToPixelsX(d.slider->GetBar()->ValueToPixel(d.smoothing.GetValue()));
            snap.drop = d.drop->GetWindowRect();
            snap.combo_arrow = d.combo->GetArrowButton()->GetWindowRect();
            snap.combo_open = d.combo->IsListOpen();
            // combo_list is refreshed only while the list is open, so after the list closes it
            // keeps the last open rect.
            if (snap.combo_open) snap.combo_list = d.combo->GetTree()->GetWindowRect();
            snap.combo_text = d.combo->GetSelectionButton()->GetText();
            snap.edit = d.edit->GetEditField()->GetWindowRect();
            snap.edit_open = d.edit->IsListOpen();
            snap.edit_text = d.edit->GetText();
            const Rect g = d.group->GetWindowRect();
            const Rect a = d.group->GetArrowRect();
            snap.group_arrow = {g.left + ToPixelsX(a.left), g.top + ToPixelsY(a.top),
                                g.left + ToPixelsX(a.right), g.top + ToPixelsY(a.bottom)};
            snap.group_expanded = d.group->IsExpanded();
            snap.smoothing = d.smoothing.GetValue();
            snap.slider_hovered = d.slider->IsHovered();
            snap.slider_focused = d.slider->HasFocus();
            snap.mode = d.mode.GetValue();
            snap.menu_open = !platform::TrackedMenuItemRect(0, 0).Empty();
            return;
        }
        // Input finished: one screenshot per theme, each a few ticks after its repaint (so
        // that the areas the closed lists uncovered are shown again), then close.
        ++shot_ticks;
        // Worked example: tick 1 sets theme 0 and repaints, and tick 5 captures "black". Tick 7
        // sets theme 1, and tick 11 captures "silver". Tick 12 stops the timer. The files are
        // named like x11_controls_black_96.png.
        if (shot_ticks % 6 == 1) {
            theme = shot_ticks / 6;
            // A std::function lets the lambda call itself for each child window, so the whole
            // window tree is invalidated before PaintAll.
            std::function<void(platform::Hwnd)> invalidate = [&](platform::Hwnd h) {
                ws.InvalidateRect(h, nullptr, true);
                for (platform::Hwnd c : ws.GetChildren(h)) invalidate(c);
            };
            invalidate(d.GetDialogWindow());
            ws.PaintAll();
        }
        if (shot_ticks % 6 == 5) {
            const int t = shot_ticks / 6;
            ws.PaintAll();
            cairo_surface_t* shot = x11->Capture(d.GetDialogWindow());
            // A failed capture returns before the tick check. The run still ends on a later tick,
            // since shot_ticks keeps rising.
            if (shot == nullptr) return;
            const std::string name = std::string("x11_controls_") + (t == 0 ? "black" : "silver") +
                                     "_" + std::to_string(dpi) + ".png";
            const auto path = std::filesystem::current_path() / name;
            if (cairo_surface_write_to_png(shot, path.c_str()) == CAIRO_STATUS_SUCCESS)
                out->screenshots.push_back(path.string());
            cairo_surface_destroy(shot);
        }
        if (shot_ticks < 12) return;
        ws.KillTimer(0, id);
        shots_done = true;
        // Closing ends RunModal, which lets the test thread join the input thread.
        d.CancelAndClose();
    });

    std::thread input([&] {
        // Returns a copy made under the lock, so this thread never reads snap while the timer
        // writes it.
        auto read = [&] {
            std::lock_guard lock(mutex);
            return snap;
        };
        auto wait_for = [&](const std::function<bool(const Snapshot&)>& cond) {
            // Up to 1200 polls of 50 ms. Returns false if cond never held; most calls ignore that
            // and leave the check to the Results fields.
            for (int i = 0; i < 1200; ++i) {  // a minute
                if (cond(read())) return true;
                std::this_thread::sleep_for(50ms);
            }
            return false;
        };
        // If the dialog never gets ready, input_done is still set, so the timer goes on to the
        // screenshots and closes the dialog; without it RunModal would not return.
        if (!wait_for([](const Snapshot& s) { return s.ready; })) {
            input_done = true;
            return;
        }
        // Mapped and placed by the window manager: the pointer reaches the slider.
        Snapshot s = read();
        // The slider's vertical middle, used by every press on the slider.
        const int y = (s.slider.top + s.slider.bottom) / 2;
        // Each try moves 3 pixels up and back, so the pointer really moves and a motion event is
        // sent even if it already rests there. There are at most 50 tries.
        for (int i = 0; i < 50 && !read().slider_hovered; ++i) {
            Xdo("mousemove " + At({s.knob_x + 20, y - 3}));
            Xdo("mousemove " + At({s.knob_x + 20, y}));
            std::this_thread::sleep_for(100ms);
            s = read();
        }
        // Drag the slider's knob 60 units to the right; on a busy server a press can arrive
        // before the window takes input, so the drag is tried again while nothing moved.
        const int start = s.smoothing;
        for (int attempt = 0; attempt < 3; ++attempt) {
            s = read();
            Xdo("mousemove " + At({s.knob_x, y}) + " mousedown 1");
            // Six steps of 10 up to 60, scaled by dpi / 96. At 144 dpi the last step lands 60 *
            // 144 / 96 = 90 pixels right of the knob.
            for (int dx = 10; dx <= 60; dx += 10)
                Xdo("mousemove " + At({s.knob_x + dpi * dx / 96, y}));
            Xdo("mouseup 1");
            // A drag counts once smoothing differs from start. Otherwise the knob is read again
            // and the drag repeated, up to three attempts.
            if (wait_for([&](const Snapshot& n) { return n.smoothing != start; })) break;
        }
        out->after_drag = read().smoothing;
        // Type into its value box: select everything and type 42.
        Xdo("mousemove " + At(Mid(s.slider_box)) + " click 1");
        // The click on the value box must give the slider focus before keys are sent. Home,
        // shift+End then selects the whole text, so typing 4 2 replaces it with 42.
        wait_for([](const Snapshot& n) { return n.slider_focused; });
        Xdo("key Home shift+End 4 2");
        wait_for([](const Snapshot& n) { return n.smoothing == 42; });
        out->after_typing = read().smoothing;
        // Open the drop-down's menu and take its second item.
        Xdo("mousemove " + At({s.drop.right - 30, Mid(s.drop).y}) + " click 1");
        // The click lands 30 pixels inside the drop-down's right edge, at its vertical middle.
        EXPECT_TRUE(wait_for([](const Snapshot& n) { return n.menu_open; })) << "no menu";
        // The test expects mode 1, Landscape, after two Downs and Return.
        Xdo("key Down Down Return");
        wait_for([](const Snapshot& n) { return n.mode == 1; });
        out->after_menu = read().mode;
        // The slider's context menu: Reset.
        Xdo("mousemove " + At({s.slider.left + 20, y}) + " click 3");
        // Button 3 near the slider's left end opens MenuSlider's menu, and Down then Return picks
        // Reset.
        EXPECT_TRUE(wait_for([](const Snapshot& n) { return n.menu_open; })) << "no context menu";
        Xdo("key Down Return");
        wait_for([](const Snapshot& n) { return n.smoothing == 0; });
        out->after_reset = read().smoothing;
        // The combo: open its list and click the second row.
        Xdo("mousemove " + At(Mid(s.combo_arrow)) + " click 1");
        wait_for([](const Snapshot& n) { return n.combo_open; });
        s = read();
        // The click is 30 units below the list's top, scaled by dpi / 96: 30 pixels at 96 dpi, 45
        // at 144. It must fall on the second row, "Soft Focus".
        Xdo("mousemove " +
            At({Mid(s.combo_list).x, s.combo_list.top + dpi * 30 / 96}) + " click 1");
        wait_for([](const Snapshot& n) { return !n.combo_open; });
        out->combo_text = read().combo_text;
        // The editable drop-down: typing filters and opens the list.
        Xdo("mousemove " + At(Mid(s.edit)) + " click 1");
        // s.edit comes from the snapshot taken after the combo opened. "Fa" matches Family and
        // Fashion, so an open list shows that filtering took place.
        Xdo("type Fa");
        out->edit_filtered_open = wait_for([](const Snapshot& n) { return n.edit_open; });
        Xdo("key Escape");
        out->edit_closed_by_escape = wait_for([](const Snapshot& n) { return !n.edit_open; });
        // Collapse the group with its arrow.
        s = read();
        // The arrow's rect comes from a fresh snapshot taken just before the click.
        Xdo("mousemove " + At(Mid(s.group_arrow)) + " click 1");
        out->collapsed = wait_for([](const Snapshot& n) { return !n.group_expanded; });
        // Hands the timer over to the screenshots. snap is no longer updated from here on.
        input_done = true;
    });
    // Runs the event loop, and with it the timer, on this thread until the timer closes the
    // dialog.
    d.RunModal(nullptr, u"Controls", false);
    input.join();
    sk::SetThemePreferenceSource(nullptr);
    // shots_done turns true only after both screenshot ticks have passed.
    EXPECT_TRUE(shots_done);
}

TEST(X11Controls, RealInputDrivesEveryControlAt96And144Dpi) {
    const char* display = std::getenv("DISPLAY");
    // The DISPLAY in the environment only decides whether the test runs; every window goes to the
    // private display.
    if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
    if (std::system("command -v xdotool >/dev/null && command -v Xvfb >/dev/null && "
                    "command -v openbox >/dev/null") != 0)
        GTEST_SKIP() << "no xdotool, Xvfb or openbox";
    // The private display lives across both runs, and each run opens its own backend connection at
    // its dpi.
    PrivateDisplay own;
    ASSERT_FALSE(own.name.empty()) << "no private display";
    g_display = own.name;
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        Results r;
        RunOnDisplay(dpi, &r);
        // After the drag, smoothing must have risen above its starting value of 20; after the
        // value box, it must be 42.
        EXPECT_GT(r.after_drag, 20);  // moved right from 20
        EXPECT_EQ(r.after_typing, 42);
        EXPECT_EQ(r.after_menu, 1);
        EXPECT_EQ(r.after_reset, 0);
        EXPECT_EQ(r.combo_text, u"  Soft Focus");
        EXPECT_TRUE(r.edit_filtered_open);
        EXPECT_TRUE(r.edit_closed_by_escape);
        EXPECT_TRUE(r.collapsed);
        // One screenshot per theme: black and silver.
        EXPECT_EQ(r.screenshots.size(), 2u);
        for (const std::string& shot : r.screenshots) RecordProperty("screenshot", shot);
    }
}

}  // namespace
