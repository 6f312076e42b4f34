#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include "platform/ui/standard_controls.h"
#include "tests/platform/ui/headless_window_test.h"

namespace platform {
namespace {

class MessageBoxTest : public HeadlessWindowTest {
  protected:
    MessageBoxTest() {
        CreateParams p;
        p.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        p.rect = {100, 100, 700, 500};
        owner_ = ws_->CreateWindowEx(p);
    }
    Hwnd owner_ = 0;
};

TEST_F(MessageBoxTest, KeysAnswer) {
    struct Case {
        unsigned flags;
        std::vector<std::uint32_t> keys;
        int want;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, {VK_RETURN}, IDOK},
        {MB_OK, {VK_ESCAPE}, IDOK},
        {MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
        {MB_OKCANCEL, {VK_TAB, VK_RETURN}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {VK_ESCAPE}, IDNO},
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
        {MB_YESNOCANCEL | MB_ICONWARNING, {'Y'}, IDYES},
        {MB_YESNOCANCEL, {VK_LEFT, VK_SPACE}, IDCANCEL},
    };
    for (const Case& c : cases) {
        bool owner_disabled = false;
        headless_->Call([&] { owner_disabled = !ws_->IsWindowEnabled(owner_); });
        for (std::uint32_t k : c.keys) headless_->KeyDown(k);
        EXPECT_EQ(MessageBox(*ws_, owner_, u"Save the changes?", u"Silkenshade 4", c.flags), c.want)
            << c.flags;
        for (std::uint32_t k : c.keys) headless_->KeyUp(k);  // released after the box
        EXPECT_TRUE(owner_disabled);
        EXPECT_TRUE(ws_->IsWindowEnabled(owner_));
    }
}

TEST_F(MessageBoxTest, DrawnInThePopupPalette) {
    PopupPalette dark;
    dark.background = 0x202020;
    dark.text = 0xE0E0E0;
    SetPopupPalette(dark);
    std::uint32_t corner = 0;
    headless_->Call([&] {
        Hwnd box = ws_->GetActiveWindow();
        ws_->PaintAll();
        cairo_surface_t* s = ws_->Surface(box);
        cairo_surface_flush(s);
        corner =
            *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s)) & 0xFFFFFF;
    });
    headless_->KeyDown(VK_RETURN);
    MessageBox(*ws_, owner_, u"Saved.", u"Silkenshade 4", MB_OK);
    headless_->KeyUp(VK_RETURN);
    SetPopupPalette(PopupPalette{});
    EXPECT_EQ(corner, 0x202020u);
}

TEST_F(MessageBoxTest, ClickAndCloseBox) {
    headless_->Call([&] {
        // The second of two buttons sits at the bottom right.
        Hwnd box = ws_->GetActiveWindow();
        Rect c;
        ws_->GetClientRect(box, &c);
        NativeEvent e;
        e.window = box;
        e.x = c.right - 16 - 40;
        e.y = c.bottom - 16 - 12;
        e.button = 1;
        for (auto k : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown,
                       NativeEvent::Kind::ButtonUp}) {
            e.kind = k;
            ws_->HandleNativeEvent(e);
        }
    });
    EXPECT_EQ(MessageBox(*ws_, owner_, u"Continue?", u"Title", MB_OKCANCEL), IDCANCEL);
    headless_->CloseBox();
    EXPECT_EQ(MessageBox(*ws_, owner_, u"Continue?", u"Title", MB_YESNOCANCEL), IDCANCEL);
    headless_->CloseBox();
    EXPECT_EQ(MessageBox(*ws_, 0, u"No owner", u"Title", MB_OK), IDOK);
}

// A box scales with the screen's DPI as every other window does: its size, its buttons (where
// they are drawn and where they answer a click), its icon and its text.
TEST_F(MessageBoxTest, ScalesWithTheScreenDpi) {
    struct Case {
        int dpi;
        int height;  // 16 + the 32 of the icon + 16 + the 24 of a button + 16, scaled
        int button;  // 80 x 24, scaled
        int buttonHeight;
    };
    const Case cases[] = {{96, 104, 80, 24}, {144, 156, 120, 36}, {192, 208, 160, 48}};
    const std::u16string text = u"The photograph could not be saved: the disk is full.";
    Rect client96;
    int ink96 = 0, inkRows96 = 0;
    for (const Case& c : cases) {
        headless_->SetScreenDpi(c.dpi);
        const float scale = static_cast<float>(c.dpi) / 96.0f;
        auto px = [scale](int units) { return static_cast<int>(units * scale + 0.5f); };
        Rect client;
        int ink = 0, top = -1, bottom = -1;
        headless_->Call([&] {
            Hwnd box = ws_->GetActiveWindow();
            ws_->GetClientRect(box, &client);
            ws_->PaintAll();
            // Text ink (dark on the light palette) right of the icon, above the buttons.
            cairo_surface_t* s = ws_->Surface(box);
            cairo_surface_flush(s);
            const auto* data =
                reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
            const int stride = cairo_image_surface_get_stride(s) / 4;
            for (int y = 0; y < client.bottom - px(16 + 24); ++y)
                for (int x = px(16 + 32 + 16); x < client.right; ++x)
                    if ((data[y * stride + x] & 0xFF) < 100) {
                        ++ink;
                        if (top < 0) top = y;
                        bottom = y;
                    }
            // Clicked in the middle of the second of the two scaled buttons: Cancel.
            NativeEvent e;
            e.window = box;
            e.x = client.right - px(16) - c.button / 2;
            e.y = client.bottom - px(16) - c.buttonHeight / 2;
            e.button = 1;
            for (auto k : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown,
                           NativeEvent::Kind::ButtonUp}) {
                e.kind = k;
                ws_->HandleNativeEvent(e);
            }
        });
        EXPECT_EQ(MessageBox(*ws_, owner_, text, u"Silkenshade 4", MB_OKCANCEL | MB_ICONWARNING),
                  IDCANCEL)
            << c.dpi;
        EXPECT_EQ(client.Height(), c.height) << c.dpi;
        if (c.dpi == 96) {
            client96 = client;
            ink96 = ink;
            inkRows96 = bottom - top + 1;
            continue;
        }
        // The width follows the text's, which grows with its font (give or take its hinting).
        EXPECT_NEAR(client.Width(), client96.Width() * scale, client96.Width() * scale * 0.03)
            << c.dpi;
        EXPECT_NEAR(bottom - top + 1, inkRows96 * scale, 2) << c.dpi;
        EXPECT_NEAR(ink, ink96 * scale * scale, ink96 * scale * scale * 0.25) << c.dpi;
    }
}

}  // namespace
}  // namespace platform
