#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ui/x11_backend.h"
#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"

namespace {

class OkCancelDialog : public CGenericDialog {
  public:
    OkCancelDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        AddOKButton();
        AddCancelButton();
        SetClientSize(360, 140, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    bool IsTopLevel() const override { return true; }  // a main window carries the icon
};

TEST(X11Dialog, ShowsARealDialogAndWritesItsScreenshot) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
    auto backend = platform::X11Backend::Open();
    ASSERT_NE(backend, nullptr);
    platform::X11Backend* x11 = backend.get();
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::WindowSystem ws(std::move(backend), loop);

    OkCancelDialog dialog;
    std::filesystem::path png = std::filesystem::current_path() / "x11_dialog_screenshot.png";
    std::filesystem::remove(png);
    int attempts = 0;
    bool captured = false;
    int distinct_colours = 0;
    std::vector<unsigned long> icon;
    // Once the window is on the screen, read it back, save it and close with Cancel.
    ws.SetTimer(0, 0, 100, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
        ++attempts;
        ws.PaintAll();
        cairo_surface_t* shot = x11->Capture(dialog.GetDialogWindow());
        if (icon.empty()) {
            icon = x11->ReadIconProperty(dialog.GetDialogWindow());
            // The program's own cursors are made from their embedded images.
            for (int id = 128; id <= 141; ++id) x11->SetCursorShape(dialog.GetDialogWindow(), id);
        }
        if (shot != nullptr) {
            auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(shot));
            int n = cairo_image_surface_get_width(shot) * cairo_image_surface_get_height(shot);
            std::vector<std::uint32_t> seen;
            for (int i = 0; i < n && seen.size() < 16; ++i)
                if (std::find(seen.begin(), seen.end(), px[i] & 0xFFFFFF) == seen.end())
                    seen.push_back(px[i] & 0xFFFFFF);
            distinct_colours = static_cast<int>(seen.size());
            if (distinct_colours > 3) {
                captured = cairo_surface_write_to_png(shot, png.c_str()) == CAIRO_STATUS_SUCCESS;
            }
            cairo_surface_destroy(shot);
        }
        if (captured || attempts > 50) {
            ws.KillTimer(0, id);
            dialog.CancelAndClose();
        }
    });
    EXPECT_FALSE(dialog.RunModal(nullptr, u"Silkenshade 4", false));
    EXPECT_EQ(dialog.GetResult(), 2);
    EXPECT_TRUE(captured) << "colours seen: " << distinct_colours;
    EXPECT_TRUE(std::filesystem::exists(png));
    // The window carries the program's icon at 16, 32 and 48 pixels.
    ASSERT_EQ(icon.size(), 6u + 16 * 16 + 32 * 32 + 48 * 48);
    EXPECT_EQ(icon[0], 16u);
    EXPECT_EQ(icon[1], 16u);
    RecordProperty("screenshot", png.string());
}

}  // namespace
