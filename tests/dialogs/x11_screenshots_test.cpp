// Every dialog on a real X server in both themes, each written as a PNG beside the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "dialogs/about_dialog.h"
#include "dialogs/agreement_dialog.h"
#include "dialogs/bracketing_dialog.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/preset_manager_dialog.h"
#include "dialogs/progress_dialog.h"
#include "dialogs/save_actions.h"
#include "dialogs/save_dialog.h"
#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "platform/ui/x11_backend.h"
#include "resources/app_agreement.h"
#include "tests/dialogs/dialog_fixture.h"
#include "tests/toolkit/text_clearance.h"
#include "tests/toolkit/x11_server_dpi.h"
#include "toolkit/resource_images.h"
#include "toolkit/tabs.h"
#include "toolkit/toolkit_sources.h"

namespace {

using namespace sk;

class X11Screenshots : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
        platform::resources::Register_app_agreement();
        InstallResourceImages();
    }
    void TearDown() override {
        SetThemePreferenceSource({});
        g_DpiScaleX = g_DpiScaleY = 1.0f;
        DialogTest::TearDown();
    }

    // Opens the display at the resolution the X server announces, or at `dpi` when given.
    static std::unique_ptr<platform::X11Backend> OpenDisplay(int dpi) {
        std::unique_ptr<platform::X11Backend> backend;
        if (dpi == 0) return platform::X11Backend::Open();
        toolkit_test::WithServerDpi(std::getenv("DISPLAY"), dpi,
                                    [&] { backend = platform::X11Backend::Open(); });
        return backend;
    }

    // Runs `run` on a window system of its own. Once the window that `shown` names has been
    // painted for `settleTicks` ticks (the window manager maps it and the layout settles), it is
    // captured into <name>.png, the capture is handed to `inspect` when given, and the window
    // to `close` (also after 40 ticks without a capture).
    void CaptureWhenPainted(
        const std::string& name, int dpi, int settleTicks,
        const std::function<platform::Hwnd(platform::WindowSystem&)>& shown,
        const std::function<void(platform::WindowSystem&, platform::Hwnd)>& close,
        const std::function<void()>& run, const std::function<void()>& prepare = {},
        const std::function<void(cairo_surface_t*)>& inspect = {}) {
        auto backend = OpenDisplay(dpi);
        ASSERT_NE(backend, nullptr);
        platform::X11Backend* x11 = backend.get();
        platform::EventLoop loop(platform::ClockKind::Real);
        platform::WindowSystem ws(std::move(backend), loop);
        const std::filesystem::path png = std::filesystem::current_path() / (name + ".png");
        std::filesystem::remove(png);
        int attempts = 0;
        bool captured = false, prepared = false;
        ws.SetTimer(
            0, 0, 150, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
                if (!prepared && prepare) prepare();
                prepared = true;
                const platform::Hwnd window = shown(ws);
                ws.PaintAll();
                if (window == 0 || ++attempts < settleTicks) return;
                if (cairo_surface_t* shot = x11->Capture(window)) {
                    captured =
                        cairo_surface_write_to_png(shot, png.c_str()) == CAIRO_STATUS_SUCCESS;
                    if (inspect) inspect(shot);
                    cairo_surface_destroy(shot);
                }
                if (captured || attempts > 40) {
                    ws.KillTimer(0, id);
                    close(ws, window);
                }
            });
        run();
        EXPECT_TRUE(captured) << name;
    }

    // Runs the dialog, captures it once it is painted, writes the PNG and closes it.
    void Shoot(CGenericDialog& dialog, const std::function<void()>& run, const std::string& name,
               const std::function<void()>& prepare = {}, int settleTicks = 3, int dpi = 0,
               const std::function<void(cairo_surface_t*)>& inspect = {}) {
        CaptureWhenPainted(
            name, dpi, settleTicks,
            [&](platform::WindowSystem&) { return dialog.GetDialogWindow(); },
            [&](platform::WindowSystem&, platform::Hwnd) { dialog.CancelAndClose(); }, run, prepare,
            inspect);
    }

    // The about dialog, written as about<suffix>.png: the text of each of its three buttons
    // stands clear of the button's rounded outline on both sides.
    void ShootAbout(const std::string& suffix, int dpi) {
        CAboutDialog d(*host_);
        int checked = 0;
        Shoot(
            d, [&] { d.Run(nullptr); }, "about" + suffix, {}, 3, dpi,
            [&](cairo_surface_t* shot) {
                const Point origin = Ui()->ClientToScreen(d.GetDialogWindow(), {0, 0});
                const int outline = 1 + static_cast<int>(std::ceil(g_DpiScaleX));
                for (int i = 0; i < d.Controls().Count(); ++i) {
                    auto* b = dynamic_cast<CDialogPushButton*>(d.Controls().At(i));
                    if (b == nullptr) continue;
                    const Rect r = b->GetWindowRect().Offset(-origin.x, -origin.y);
                    for (bool right : {false, true})
                        EXPECT_GE(toolkit_test::TextClearance(shot, r, right, outline), 2)
                            << platform::Utf16ToUtf8(b->GetText()) << (right ? " right" : " left")
                            << suffix;
                    ++checked;
                }
            });
        EXPECT_EQ(checked, 3) << suffix;
    }

    // Shows a message box as the dialogs do, captures it once it is painted, writes the PNG
    // and closes it; returns the box's client size.
    Rect ShootMessageBox(const std::u16string& text, unsigned flags, const std::string& name,
                         int dpi) {
        Rect client;
        CaptureWhenPainted(
            name, dpi, 3, [](platform::WindowSystem& ws) { return ws.GetActiveWindow(); },
            [&](platform::WindowSystem& ws, platform::Hwnd box) {
                ws.GetClientRect(box, &client);
                ws.SendMessage(box, platform::WM_CLOSE, 0, 0);
            },
            [&] {
                sk::g_DialogMessageBox = nullptr;  // the real box, not the fixture's answers
                DialogMessageBox(nullptr, text, flags);
            });
        return client;
    }

    // Draws in the theme (0 Black, 1 Silver) from now on; the file-name suffix that names it.
    static std::string UseTheme(int theme) {
        SetThemePreferenceSource([theme] {
            ThemePreferences t;
            t.theme = theme;
            return t;
        });
        return theme == 0 ? "_black" : "_silver";
    }
};

TEST_F(X11Screenshots, EveryDialogInBothThemes) {
    AddPreset(u"Soft Skin", u"Weddings");
    AddPreset(u"Evening", u"Weddings");
    AddPreset(u"Studio", u"Portraits");
    // Enough presets for the Preset Manager's tree to scroll.
    for (const char16_t* name :
         {u"Window Light", u"Rim Light", u"Clamshell", u"Butterfly", u"Split Light", u"High Key"})
        AddPreset(name, u"Portraits");
    for (int theme : {0, 1}) {
        const std::string suffix = UseTheme(theme);
        {
            CLicenseAgreementDialog d(*host_, false);
            Shoot(
                d, [&] { d.Run(nullptr); }, "agreement" + suffix);
        }
        ShootAbout(suffix, 0);
        for (int tab = 0; tab < 4; ++tab) {
            CSKPreferencesDialog d(*host_);
            Shoot(
                d, [&] { d.Run(nullptr); }, "preferences_tab" + std::to_string(tab) + suffix,
                [&] {
                    d.GetTabBar()->SelectTab(tab);
                    d.Invalidate(true, true);
                });
        }
        {
            CSaveParameterDialog d(*host_);
            d.SetInitialTexts(u"Soft Skin", u"Weddings", u"Gentle smoothing");
            Shoot(
                d, [&] { d.Run(nullptr); }, "save_settings" + suffix);
        }
        {
            host_->LoadPresets(true);
            CPresetManagerDialog d(*host_);
            // A preset selected: Rename, Notes and Delete come on.
            Shoot(
                d, [&] { d.Run(nullptr); }, "preset_manager" + suffix,
                [&] {
                    TreeItem* group = d.GetTree()->GetRoot()->ChildAt(0);
                    if (group) d.GetTree()->SetSelectedItem(group->ChildAt(0), true, false);
                });
        }
        {
            CBracketingDialog d(*host_);
            Shoot(
                d, [&] { d.Run(nullptr); }, "bracketing" + suffix);
        }
        {
            CFilterProgressDialog d(3, [](CFilterProgressDialog& p) {
                p.ImageStarted(1, 3, u"portrait_02.jpg");
                p.SetImageProgress(50);
                while (!p.IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            // Past the first second, so that the time texts show.
            Shoot(
                d, [&] { d.RunBatch(nullptr); }, "batch_progress" + suffix, {}, 10);
        }
    }
}

// At 144 and 192 dpi the agreement's text, the about dialog's buttons and message boxes scale
// with the rest of the windows.
TEST_F(X11Screenshots, AgreementAboutAndMessageBoxAtHighDpi) {
    for (int theme : {0, 1}) {
        for (int dpi : {144, 192}) {
            const std::string suffix = UseTheme(theme) + "_" + std::to_string(dpi);
            {
                CLicenseAgreementDialog d(*host_, false);
                Shoot(
                    d, [&] { d.Run(nullptr); }, "agreement" + suffix, {}, 3, dpi);
            }
            ShootAbout(suffix, dpi);
        }
        const std::string suffix = UseTheme(theme) + "_192";
        const Rect box = ShootMessageBox(u"A preset named 'Soft Skin' already exists. Replace it?",
                                         platform::MB_YESNO | platform::MB_ICONQUESTION,
                                         "message_box" + suffix, 192);
        // 16 + the 32 of the icon + 16 + the 24 of a button + 16, twice over.
        EXPECT_EQ(box.Height(), 208);
        EXPECT_GT(box.Width(), 700);
        // Save Settings' refusal of a group that shows nothing, at 144 dpi.
        ShootMessageBox(kPresetGroupHiddenText, platform::MB_ICONINFORMATION,
                        "group_message" + UseTheme(theme) + "_144", 144);
    }
}

}  // namespace
