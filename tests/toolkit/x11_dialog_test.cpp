/*
 * Two tests of real dialogs on the display named by DISPLAY. In both, a 100 ms timer runs inside
 * RunModal, paints the windows, reads the dialog back with Capture, and closes it with
 * CancelAndClose once it has what it needs or after 51 ticks. The first test saves a screenshot of
 * an OK/Cancel dialog once it shows more than three colours, and reads the window's icon property.
 * The second puts a linear ICC profile on the root window before the backend opens. It then shows
 * a colour-managed control that draws four tiles through cached device bitmaps, samples one pixel
 * per tile and checks that a forced repaint converts nothing again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/draw/color_management.h"
#include "platform/ui/x11_backend.h"
#include "toolkit/buttons.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"

// Xlib last: its macros share names with the layer's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    // attempts counts timer ticks. distinct_colours keeps the last count for the failure message.
    // icon holds the window's icon property once it has been read.
    int attempts = 0;
    bool captured = false;
    int distinct_colours = 0;
    std::vector<unsigned long> icon;
    // Once the window is on the screen, read it back, save it and close with Cancel.
    ws.SetTimer(0, 0, 100, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
        ++attempts;
        ws.PaintAll();
        cairo_surface_t* shot = x11->Capture(dialog.GetDialogWindow());
        // The icon is read on the first tick, and again on each later tick for as long as it comes
        // back empty. The cursor shapes 128 to 141 are set on those same ticks.
        if (icon.empty()) {
            icon = x11->ReadIconProperty(dialog.GetDialogWindow());
            // The program's own cursors are made from their embedded images.
            for (int id = 128; id <= 141; ++id) x11->SetCursorShape(dialog.GetDialogWindow(), id);
        }
        if (shot != nullptr) {
            // Each pixel is read as a 32-bit word and masked to its low 24 bits, so the top byte
            // cannot split one colour into several. Counting stops at 16.
            auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(shot));
            int n = cairo_image_surface_get_width(shot) * cairo_image_surface_get_height(shot);
            std::vector<std::uint32_t> seen;
            for (int i = 0; i < n && seen.size() < 16; ++i)
                if (std::find(seen.begin(), seen.end(), px[i] & 0xFFFFFF) == seen.end())
                    seen.push_back(px[i] & 0xFFFFFF);
            distinct_colours = static_cast<int>(seen.size());
            // Only a capture with more than three distinct colours is saved. A capture with fewer
            // is tried again on the next tick.
            if (distinct_colours > 3) {
                captured = cairo_surface_write_to_png(shot, png.c_str()) == CAIRO_STATUS_SUCCESS;
            }
            cairo_surface_destroy(shot);
        }
        // The timer stops after a save or after 51 ticks of 100 ms, about five seconds. Either way
        // it closes the dialog, so RunModal returns.
        if (captured || attempts > 50) {
            ws.KillTimer(0, id);
            dialog.CancelAndClose();
        }
    });
    // After CancelAndClose, RunModal returns false and the result reads 2.
    EXPECT_FALSE(dialog.RunModal(nullptr, u"Silkenshade 4", false));
    EXPECT_EQ(dialog.GetResult(), 2);
    EXPECT_TRUE(captured) << "colours seen: " << distinct_colours;
    EXPECT_TRUE(std::filesystem::exists(png));
    // The window carries the program's icon at 16, 32 and 48 pixels.
    ASSERT_EQ(icon.size(), 6u + 16 * 16 + 32 * 32 + 48 * 48);
    // The property holds a width and a height before each image, then one word per pixel: 2 + 256,
    // 2 + 1024 and 2 + 2304 words, 3590 in all, with the 16-pixel image first.
    EXPECT_EQ(icon[0], 16u);
    EXPECT_EQ(icon[1], 16u);
    RecordProperty("screenshot", png.string());
}

// A picture of four 60 x 40 tiles (red, green, blue, mid grey) shown through device bitmaps
// by a colour-managed control: converted once for the monitor, then shown from the bitmaps.
struct PictureControl : CGenericButton {
    explicit PictureControl(CGenericContainer* p) : CGenericButton(p, u"") {}
    // The cached bitmaps are released through a WinControlDC made with no window and no DC.
    ~PictureControl() override {
        WinControlDC releaser(nullptr, nullptr);
        for (HBITMAP b : bitmaps) releaser.DeleteGdiObject(b);
    }
    bool IsColorManaged() const override { return true; }
    void Paint(ControlDraw& draw) override {
        // Each colour is stored in the order blue, green, red, so the first entry, with 255 in its
        // last byte, is the red tile.
        static const std::uint8_t kBgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}};
        // Rows are padded to a multiple of 4 bytes. For w = 60, 60 * 3 + 3 = 183, masked down to
        // 180, so these rows need no padding.
        constexpr int w = 60, h = 40, stride = (w * 3 + 3) & ~3;
        ++paints;
        for (int t = 0; t < 4; ++t) {
            // Only the first paint of a tile fills and converts its bitmap. Later paints just
            // select the cached bitmap, so conversions stays at 4 however often the control
            // paints.
            if (bitmaps[t] == nullptr) {
                std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        std::copy(kBgr[t], kBgr[t] + 3, px.begin() + y * stride + x * 3);
                bitmaps[t] = draw.CreateDibSection({0, 0, w, h});
                draw.CreateMemoryDC(bitmaps[t]);
                draw.DrawBitmapColorManaged(px.data(), w, h, {0, 0}, nullptr, 0);
                ++conversions;
            } else {
                draw.CreateMemoryDC(bitmaps[t]);
            }
            // Tile t is drawn t * 60 pixels right of the control's left edge, so the four tiles
            // fill its 240-pixel width.
            float x = static_cast<float>(GetRect().left + t * w);
            float y = static_cast<float>(GetRect().top);
            draw.StretchBlit({0, 0, w, h}, {x, y, x + w, y + h});
        }
    }
    HBITMAP bitmaps[4] = {};
    int paints = 0, conversions = 0;
};

class PictureDialog : public CGenericDialog {
  public:
    PictureDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        picture = static_cast<PictureControl*>(
            GetRootGroup()->AddChildOrDelete(new PictureControl(GetRootGroup())));
        picture->SetHAlign(99);
        picture->SetVAlign(99);
        // From 10 to 250 gives the 240 by 40 area that the four tiles need.
        picture->SetRect({10, 10, 250, 50});
        SetClientSize(260, 60, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    PictureControl* picture = nullptr;
};

TEST(X11Dialog, DeviceBitmapsShowTheColoursConvertedForTheMonitor) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
    // The first monitor gets a linear display profile, as a colour daemon would set it.
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    // The profile is set over a separate connection and synced before the backend opens, so the
    // backend sees it from its start. It is deleted again after the dialog closes.
    Atom icc = XInternAtom(peer, "_ICC_PROFILE", False);
    std::vector<std::uint8_t> profile = platform::draw::MakeGammaProfile(1.0);
    XChangeProperty(peer, DefaultRootWindow(peer), icc, XA_CARDINAL, 8, PropModeReplace,
                    profile.data(), static_cast<int>(profile.size()));
    XSync(peer, False);

    auto backend = platform::X11Backend::Open();
    ASSERT_NE(backend, nullptr);
    platform::X11Backend* x11 = backend.get();
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::WindowSystem ws(std::move(backend), loop);
    PictureDialog dialog;
    std::filesystem::path png = std::filesystem::current_path() / "x11_device_bitmaps.png";
    std::filesystem::remove(png);
    std::uint32_t red = 0, grey = 0, blue = 0;
    int attempts = 0, conversions_after_repaint = -1;
    ws.SetTimer(0, 0, 100, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
        ++attempts;
        ws.PaintAll();
        // After the first paint, a forced redraw repaints from the cache. The conversion count is
        // recorded right after it, and only once.
        if (dialog.picture->paints > 0 && conversions_after_repaint < 0) {
            ws.RedrawWindow(dialog.GetDialogWindow(), true, true);  // a repaint from the cache
            conversions_after_repaint = dialog.picture->conversions;
        }
        cairo_surface_t* shot = x11->Capture(dialog.GetDialogWindow());
        if (shot != nullptr) {
            // r is in screen pixels and the capture starts at the client origin o, so subtracting
            // o gives capture coordinates. The stride is in bytes, hence the division by 4. Row 20
            // is the middle of the 40-pixel tiles.
            Rect r = dialog.picture->GetWindowRect();
            Point o = ws.ClientToScreen(dialog.GetDialogWindow(), {0, 0});
            auto at = [&](int x) {
                auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(shot));
                int stride = cairo_image_surface_get_stride(shot) / 4;
                return px[(r.top - o.y + 20) * stride + (r.left - o.x + x)] & 0xFFFFFF;
            };
            // x = 30, 150 and 210 fall in the middles of tiles 0, 2 and 3: red, blue and grey.
            red = at(30);
            blue = at(150);
            grey = at(210);
            // The PNG is written only once red is exact and the control has painted more than
            // once, that is, after the cached repaint. Its existence then ends the timer.
            if (red == 0xFF0000 && dialog.picture->paints > 1)
                cairo_surface_write_to_png(shot, png.c_str());
            cairo_surface_destroy(shot);
        }
        if (std::filesystem::exists(png) || attempts > 50) {
            ws.KillTimer(0, id);
            dialog.CancelAndClose();
        }
    });
    dialog.RunModal(nullptr, u"Device bitmaps", false);
    XDeleteProperty(peer, DefaultRootWindow(peer), icc);
    XCloseDisplay(peer);
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_EQ(red, 0xFF0000u);
    EXPECT_EQ(blue, 0x0000FFu);
    // sRGB grey 128 on a linear display: about 55 in each channel.
    EXPECT_NEAR(static_cast<int>(grey & 0xFF), 55, 2);
    // Worked example: 128 / 255 decoded by the sRGB curve is about 0.216 linear, and 0.216 * 255
    // is about 55. Equal red and blue channels show the grey stayed neutral.
    EXPECT_EQ(grey >> 16, grey & 0xFF);
    EXPECT_EQ(conversions_after_repaint, 4);  // the repaint converted nothing again
    EXPECT_GT(dialog.picture->paints, 1);
    RecordProperty("screenshot", png.string());
}

}  // namespace
