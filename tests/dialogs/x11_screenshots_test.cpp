// Every dialog on a real X server in both themes, each written as a PNG beside the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "dialogs/about_dialog.h"
#include "dialogs/agreement_dialog.h"
#include "dialogs/bracketing_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/preset_manager_dialog.h"
#include "dialogs/progress_dialog.h"
#include "dialogs/save_dialog.h"
#include "platform/ui/x11_backend.h"
#include "resources/app_agreement.h"
#include "tests/dialogs/dialog_fixture.h"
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
        DialogTest::TearDown();
    }

    // Runs the dialog, captures it once it is painted, writes the PNG and closes it.
    void Shoot(CGenericDialog& dialog, const std::function<void()>& run, const std::string& name,
               const std::function<void()>& prepare = {}, int settleTicks = 3) {
        auto backend = platform::X11Backend::Open();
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
                ++attempts;
                ws.PaintAll();
                if (attempts < settleTicks)
                    return;  // let the window manager map and the layout settle
                if (cairo_surface_t* shot = x11->Capture(dialog.GetDialogWindow())) {
                    captured =
                        cairo_surface_write_to_png(shot, png.c_str()) == CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(shot);
                }
                if (captured || attempts > 40) {
                    ws.KillTimer(0, id);
                    dialog.CancelAndClose();
                }
            });
        run();
        EXPECT_TRUE(captured) << name;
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
        SetThemePreferenceSource([theme] {
            ThemePreferences t;
            t.theme = theme;
            return t;
        });
        const std::string suffix = theme == 0 ? "_black" : "_silver";
        {
            CLicenseAgreementDialog d(*host_, false);
            Shoot(
                d, [&] { d.Run(nullptr); }, "agreement" + suffix);
        }
        {
            CAboutDialog d(*host_);
            Shoot(
                d, [&] { d.Run(nullptr); }, "about" + suffix);
        }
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

}  // namespace
