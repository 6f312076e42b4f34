// The filter window on a real display under its window manager, driven through XTest: panels
// opened at the window's smallest size re-fit the settings column, the Masking panel's gradient
// sliders and matte buttons as they look in both themes at 96 and 144 dpi, and the history and
// preset lists opened by a click, in theme colour 4. Screenshots go to the working directory
// (build/tests/filterwindow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/ui/x11_backend.h"
#include "tests/app/program_scratch.h"
#include "tests/filterwindow/preset_window_fixture.h"
#include "tests/toolkit/text_clearance.h"
#include "tests/toolkit/x11_server_dpi.h"
#include "toolkit/toolkit_sources.h"

// Xlib last: its macros share names with the layer's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Clicks through XTest on a connection of its own, as a person's pointer would.
class Pointer {
  public:
    Pointer() : dpy_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    bool Usable() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return dpy_ != nullptr && XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    }
    void Click(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (bool down : {true, false}) {
            XTestFakeButtonEvent(dpy_, 1, down ? 1 : 0, CurrentTime);
            XFlush(dpy_);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
    }

  private:
    Display* dpy_;
};

// Every slider inside a control, at any depth.
void CollectSliders(CGenericControl* c, std::vector<CFilterSlider*>& out) {
    for (CGenericControl* k = c->GetFirstChild(); k != nullptr; k = k->GetNextSibling()) {
        if (auto* s = dynamic_cast<CFilterSlider*>(k)) out.push_back(s);
        CollectSliders(k, out);
    }
}

// The window's client area as the screen shows it, written as a PNG.
bool SaveWindow(platform::X11Backend* x11, CGenericDialog& w, const std::string& name) {
    cairo_surface_t* shot = x11->Capture(w.GetDialogWindow());
    if (shot == nullptr) return false;
    const std::string path = (std::filesystem::current_path() / name).string();
    const bool ok = cairo_surface_write_to_png(shot, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot);
    return ok;
}

// What the screen shows in a rectangle (windows over one another included), written as a PNG.
bool SaveScreen(const Rect& area, const std::string& name) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.left, area.top,
                              static_cast<unsigned>(area.Width()),
                              static_cast<unsigned>(area.Height()), AllPlanes, ZPixmap);
    bool ok = false;
    if (image != nullptr) {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.Width(), area.Height());
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < area.Height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            for (int x = 0; x < area.Width(); ++x)
                row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        }
        cairo_surface_mark_dirty(s);
        const std::string path = (std::filesystem::current_path() / name).string();
        ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return ok;
}

struct Case {
    int theme;  // 0 Black, 1 Silver
    int dpi;
};

class X11FilterWindow : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
        if (!pointer_.Usable()) GTEST_SKIP() << "the display has no XTest";
        const Case c = GetParam();
        UseTheme(c.theme);
        toolkit_test::WithServerDpi(display, c.dpi,
                                    [&] { backend_ = platform::X11Backend::Open(); });
        ASSERT_NE(backend_, nullptr);
        x11_ = backend_.get();
        ws_ = std::make_unique<platform::WindowSystem>(std::move(backend_), loop_);
    }
    void TearDown() override {
        ws_.reset();
        sk::SetThemePreferenceSource({});
        g_DpiScaleX = g_DpiScaleY = 1.0f;
    }
    std::string Name(const std::string& what) const {
        const Case c = GetParam();
        return "x11_filter_window_" + what + (c.theme == 1 ? "_silver_" : "_black_") +
               std::to_string(c.dpi) + ".png";
    }
    // Runs the window; `step` is called every 100 ms with the tick count once the window is on
    // the screen and settled, and returns true when it has done its work.
    void Run(TestFilterWindow& w, const std::function<bool(int)>& step) {
        int tick = 0, settled = -1;
        ws_->SetTimer(
            0, 0, 100, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
                ++tick;
                if (settled < 0 && w.IsReady() && Ui()->IsWindowVisible(w.GetDialogWindow()))
                    settled = tick + 8;  // a moment for the window manager's placement
                const bool done =
                    tick > 1200 || (settled >= 0 && tick >= settled && step(tick - settled));
                if (done) {
                    ws_->KillTimer(0, id);
                    w.CancelAndClose();
                }
            });
        w.RunModal(nullptr, u"Silkenshade 4", true);
    }
    // Clicks the panel's arrow until it has opened (a click that arrives while the window
    // manager still places the window may be lost; a second click soon after the first would
    // cancel the pending toggle, so the next try waits 4 s); true once it is open and settled.
    // `t` is the step's tick.
    bool OpenPanel(TestFilterWindow& w, int panel, int t) {
        CFilterParamGroup* g = w.GetPanel(panel);
        if (g->IsExpanded() && t >= clicked_at_ + 8) return true;
        if (!g->IsExpanded() && t >= clicked_at_ + 40 && clicks_ < 3) {
            ++clicks_;
            clicked_at_ = t;
            ClickArrow(g);
        }
        return false;
    }
    // Lets the next OpenPanel click at once.
    void ResetClicks() {
        clicks_ = 0;
        clicked_at_ = -100;
    }
    // A click on a panel's open/closed arrow, at the left of its caption band.
    void ClickArrow(CFilterParamGroup* panel) {
        const Rect r = panel->GetWindowRect();
        pointer_.Click(r.left + static_cast<int>(12 * g_DpiScaleX),
                       r.top + static_cast<int>(12 * g_DpiScaleY));
        const Rect rest = panel->GetDialog()->GetWindowRect();
        pointer_.MoveTo(rest.left + 5, rest.bottom - 5);
    }
    // A double click on the Hue track, which resets the setting.
    void DoubleClickHue(TestFilterWindow& w) {
        CFilterSlider* hue = w.SliderOf(ParamIdOf("skSh"));
        const Rect r = hue->GetWindowRect();
        const Rect bar = hue->GetBar()->GetRect();
        const int x = r.left + static_cast<int>((bar.left + bar.right) / 2 * g_DpiScaleX);
        pointer_.Click(x, (r.top + r.bottom) / 2);
        pointer_.Click(x, (r.top + r.bottom) / 2);
    }
    // Every slider of the panel lies within the window's client area.
    static void ExpectInside(TestFilterWindow& w, int panel) {
        Rect client;
        Ui()->GetClientRect(w.GetDialogWindow(), &client);
        std::vector<CFilterSlider*> sliders;
        CollectSliders(w.GetPanel(panel), sliders);
        ASSERT_FALSE(sliders.empty());
        for (CFilterSlider* s : sliders) {
            const Rect r = s->GetWindowRect();
            const Point top = Ui()->ScreenToClient(w.GetDialogWindow(), {r.left, r.top});
            const Point bottom = Ui()->ScreenToClient(w.GetDialogWindow(), {r.right, r.bottom});
            EXPECT_TRUE(s->IsVisible()) << panel;
            EXPECT_GE(top.y, 0) << panel;
            EXPECT_LE(bottom.y, client.bottom) << panel << " " << top.y;
            EXPECT_LE(bottom.x, client.right) << panel;
        }
    }

    platform::EventLoop loop_{platform::ClockKind::Real};
    std::unique_ptr<platform::X11Backend> backend_;
    platform::X11Backend* x11_ = nullptr;
    std::unique_ptr<platform::WindowSystem> ws_;
    FakeFilterWindowHost host_;
    Pointer pointer_;
    int clicked_at_ = -100, clicks_ = 0;
};

// At the smallest size, opening Masking and then Enhancements closes other panels so that
// each opened panel fits; and the look of the Masking panel's gradient sliders in each theme.
TEST_P(X11FilterWindow, OpenedPanelsFitAndTheMaskingSlidersShowTheirColours) {
    TestFilterWindow w(host_);
    int stage = 0, clicked_at = -100;
    bool masking_open = false, enhancements_open = false, masking_shot = false, refit_shot = false,
         hue_reset = false, glamour_shot = false;
    int glamour_clearance = -1;
    Run(w, [&](int t) {
        switch (stage) {
            case 0:
                EXPECT_FALSE(w.GetPanel(2)->IsExpanded());
                stage = 1;
                return false;
            case 1:
                if (!OpenPanel(w, 2, t) && t < 250) return false;  // Masking
                masking_open = w.GetPanel(2)->IsExpanded();
                ExpectInside(w, 2);
                Ui()->PaintAll();
                masking_shot = SaveWindow(x11_, w, Name("masking"));
                DoubleClickHue(w);
                stage = 2;
                clicked_at = t;
                return false;
            case 2:
                // Waits for the reset value; a double click whose two clicks a busy machine
                // parted too far for a double click is given again, every 5 s, twice at most.
                hue_reset = host_.session.GetValueList()->GetValue(ParamIdOf("skSh")) ==
                            std::max(0, w.SliderOf(ParamIdOf("skSh"))->GetMinimum());
                if (!hue_reset && t < clicked_at + 150) {
                    if ((t - clicked_at) % 50 == 49) DoubleClickHue(w);
                    return false;
                }
                stage = 3;
                ResetClicks();
                return false;
            default:
                if (!OpenPanel(w, 3, t) && t < 500) return false;  // Enhancements
                enhancements_open = w.GetPanel(3)->IsExpanded();
                ExpectInside(w, 3);
                Ui()->PaintAll();
                refit_shot = SaveWindow(x11_, w, Name("enhancements"));
                // The widest enhancement preset's name stays clear of its field's outline.
                if (CFilterDropDown* presets = w.GetEnhancementPresetDropDown()) {
                    presets->SelectValue(static_cast<int32_t>(ParamIdOf("setG")));
                    presets->Invalidate(true, false);
                    Ui()->PaintAll();
                    cairo_surface_t* shot = x11_->Capture(w.GetDialogWindow());
                    if (shot != nullptr) {
                        const Point origin = Ui()->ClientToScreen(w.GetDialogWindow(), {0, 0});
                        const Rect field = presets->GetScreenRect().Offset(-origin.x, -origin.y);
                        const int outline = 1 + static_cast<int>(std::ceil(g_DpiScaleX));
                        glamour_clearance =
                            toolkit_test::TextClearance(shot, field, false, outline);
                        cairo_surface_t* part = cairo_surface_create_for_rectangle(
                            shot, field.left, field.top, field.Width(), field.Height());
                        const std::string path =
                            (std::filesystem::current_path() / Name("glamour")).string();
                        glamour_shot =
                            cairo_surface_write_to_png(part, path.c_str()) == CAIRO_STATUS_SUCCESS;
                        cairo_surface_destroy(part);
                        cairo_surface_destroy(shot);
                    }
                }
                return true;
        }
    });
    EXPECT_TRUE(masking_open);
    EXPECT_TRUE(hue_reset) << "a double click did not reset the slider";
    EXPECT_TRUE(enhancements_open);
    EXPECT_TRUE(masking_shot);
    EXPECT_TRUE(refit_shot);
    EXPECT_TRUE(glamour_shot);
    EXPECT_GE(glamour_clearance, 2) << "GLAMOUR touches its field's outline";
}

// The commonest grey of a window's client area as the screen shows it; -1 when unavailable.
int CommonestGrey(platform::X11Backend* x11, platform::Hwnd window) {
    cairo_surface_t* shot = x11->Capture(window);
    if (shot == nullptr) return -1;
    std::map<int, int> counts;
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    for (int y = 0; y < cairo_image_surface_get_height(shot); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(shot); ++x)
            ++counts[data[y * stride + x * 4 + 1]];  // green
    cairo_surface_destroy(shot);
    int grey = -1, most = 0;
    for (const auto& [g, n] : counts)
        if (n > most) most = n, grey = g;
    return grey;
}

// The history list and the preset list, each opened by a click on its drop-down's arrow, over
// the window with its Masking panel (and its matte buttons) open: both lists show in theme colour
// 4 in either theme.
TEST_P(X11FilterWindow, HistoryAndPresetListsOpenInThemeColour4) {
    // The factory presets and a user preset whose name and group are longer than the list is
    // wide (they end in an ellipsis), so that the preset list has groups and rows to show.
    char folder[] = "/tmp/sk_x11_presets_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ASSERT_TRUE(sk::test::WritePreset(u"zeta with a name far longer than the rows of the list",
                                      u"weddings and christenings in the old chapel", folder));
    SessionDialogHost dialogs(host_);
    dialogs.presets.LoadPresets(true, &host_.meta, platform::Utf8ToUtf16(folder),
                                *host_.session.GetValueList());
    host_.dialogHost = &dialogs;
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    auto move = [&](uint64_t key, int delta) {
        CFilterSlider* slider = w.SliderOf(key);
        slider->StepValue(delta);
        slider->SyncValue();
    };
    // Lets the newest state age past the merge window, so that the next change is a new state.
    auto age = [&] {
        for (size_t i = 0; i < history.size(); ++i) history[i].time = 0;
    };
    int stage = 0, clicked_at = 0, arrow_clicks = 0;
    int history_grey = -1, presets_grey = -1;
    bool history_open = false, presets_open = false, history_shot = false, presets_shot = false;
    // Clicks the drop-down's arrow until its list shows (up to three clicks, 2 s apart); true
    // once it has shown for half a second. A list that never shows ends the test after 6 s.
    auto open_list = [&](CGenericDropDown* d, int t, bool* opened) {
        if (d->IsListOpen() && Ui()->IsWindowVisible(d->Popup().GetDialogWindow())) {
            if (!*opened) clicked_at = t;
            *opened = true;
            return t >= clicked_at + 5;
        }
        if (t >= clicked_at + 5 && arrow_clicks < 3 &&
            (arrow_clicks == 0 || t >= clicked_at + 20)) {
            const Rect r = d->GetArrowButton()->GetWindowRect();
            pointer_.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            ++arrow_clicks;
            clicked_at = t;
        }
        return t > clicked_at + 60;
    };
    // Measures the open list, writes the window's client area and the list below it, and
    // closes the list.
    auto shoot = [&](CGenericDropDown* d, const std::string& what, int* grey) {
        Ui()->PaintAll();
        *grey = CommonestGrey(x11_, d->Popup().GetDialogWindow());
        Rect area;
        Ui()->GetClientRect(w.GetDialogWindow(), &area);
        const Point origin = Ui()->ClientToScreen(w.GetDialogWindow(), {0, 0});
        area = area.Offset(origin.x, origin.y);
        const Rect list = d->Popup().GetWindowRect();
        area.bottom = std::max(area.bottom, list.bottom);
        area.right = std::max(area.right, list.right);
        const bool ok = SaveScreen(area, Name(what));
        d->ShowList(false);
        return ok;
    };
    Run(w, [&](int t) {
        switch (stage) {
            case 0:
                if (!OpenPanel(w, 2, t) && t < 250) return false;  // Masking
                // A state per group, then one of two groups.
                move(ParamIdOf("stvN"), 5);
                age();
                move(ParamIdOf("stlI"), 30);
                age();
                move(ParamIdOf("skSx"), -10);
                age();
                move(ParamIdOf("stvN"), 2);
                move(ParamIdOf("stlI"), 10);
                stage = 1;
                clicked_at = t;
                return false;
            case 1:
                if (!open_list(w.GetUndoRedo(), t, &history_open)) return false;
                if (history_open) history_shot = shoot(w.GetUndoRedo(), "history", &history_grey);
                stage = 2;
                clicked_at = t;
                arrow_clicks = 0;
                return false;
            default:
                if (!open_list(w.GetPresetDropDown(), t, &presets_open)) return false;
                if (presets_open)
                    presets_shot = shoot(w.GetPresetDropDown(), "presets", &presets_grey);
                return true;
        }
    });
    host_.dialogHost = nullptr;
    std::filesystem::remove_all(folder);
    const int grey = GetParam().theme == 1 ? 240 : 224;
    EXPECT_EQ(history.size(), 4u);
    EXPECT_TRUE(history_open) << "the history list did not open";
    EXPECT_EQ(history_grey, grey);
    EXPECT_TRUE(history_shot);
    EXPECT_TRUE(presets_open) << "the preset list did not open";
    EXPECT_EQ(presets_grey, grey);
    EXPECT_TRUE(presets_shot);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndResolutions, X11FilterWindow,
                         ::testing::Values(Case{0, 96}, Case{1, 96}, Case{0, 144}, Case{1, 144}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.theme == 1 ? "Silver" : "Black") +
                                    std::to_string(info.param.dpi);
                         });

}  // namespace
