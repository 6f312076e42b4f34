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

// A short message is not narrower than its title needs: the window manager would cut the title
// ("Sil... 4"). A longer title widens the box; a long text is as wide as it always was.
TEST_F(MessageBoxTest, TheBoxIsWideEnoughForItsTitle) {
    auto width = [&](const std::u16string& text, const std::u16string& title) {
        Rect client;
        headless_->Call([&] { ws_->GetClientRect(ws_->GetActiveWindow(), &client); });
        headless_->KeyDown(VK_RETURN);
        MessageBox(*ws_, owner_, text, title, MB_OK | MB_ICONINFORMATION);
        headless_->KeyUp(VK_RETURN);
        return client.Width();
    };
    const std::u16string copied = u"1 file copied";
    const int untitled = width(copied, u"");
    const int titled = width(copied, u"Silkenshade 4");
    const int longer = width(copied, u"Silkenshade 4 - Preset Manager");
    // A bold "Silkenshade 4" in the text's size is about 100 pixels; the window manager's icon
    // and buttons take about as much again.
    EXPECT_GE(titled, 200);
    EXPECT_GT(titled, untitled);
    EXPECT_GT(longer, titled + 80);
    const std::u16string wide =
        u"The photograph could not be saved: the disk is full. Nothing of it was changed.";
    EXPECT_EQ(width(wide, u"Silkenshade 4"), width(wide, u""));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A 2560 x 1600 screen at 192 dpi whose work area leaves 40 pixels to a panel.
HeadlessConfig TallScreen() {
    HeadlessConfig config;
    MonitorInfo m;
    m.rect = {0, 0, 2560, 1600};
    m.work = {0, 0, 2560, 1560};
    m.dpi = 192;
    m.primary = true;
    config.monitors = {m};
    config.screen_dpi = 192;
    return config;
}

class LongMessageBoxTest : public HeadlessWindowTest {
  protected:
    LongMessageBoxTest() : HeadlessWindowTest(TallScreen()) {}

    // Seventy photographs that could not be found, one a line, as the start names them.
    static std::u16string SeventyMissing() {
        std::u16string text;
        for (int i = 1; i <= 70; ++i)
            text += u"wedding_portrait_" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                    std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                    u".jpg: the file could not be found\n";
        return text;
    }
    // The box's whole ink: the text shown and the place of the scroll bar's thumb.
    std::vector<std::uint32_t> Pixels(Hwnd box) {
        ws_->PaintAll();
        cairo_surface_t* s = ws_->Surface(box);
        cairo_surface_flush(s);
        const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
        const std::size_t n = static_cast<std::size_t>(cairo_image_surface_get_stride(s) / 4) *
                              static_cast<std::size_t>(cairo_image_surface_get_height(s));
        return {data, data + n};
    }
};

// A text taller than the monitor's work area scrolls inside a box that fits it, with OK in
// reach; the wheel, the keys and a drag of the scroll bar's thumb move the text, and Enter
// still answers. A short text keeps its box as it was, without a scroll bar.
TEST_F(LongMessageBoxTest, ALongTextScrollsInABoxThatFitsTheWorkArea) {
    Rect outer, client;
    std::vector<std::uint32_t> first, wheeled, ended, homed, dragged;
    headless_->Call([&] {
        const Hwnd box = ws_->GetActiveWindow();
        ws_->GetWindowRect(box, &outer);
        ws_->GetClientRect(box, &client);
        first = Pixels(box);
    });
    headless_->Wheel(0, 200, 200, -WHEEL_DELTA);
    headless_->Call([&] { wheeled = Pixels(ws_->GetActiveWindow()); });
    headless_->Key(VK_END);
    headless_->Call([&] { ended = Pixels(ws_->GetActiveWindow()); });
    headless_->Key(VK_HOME);
    headless_->Call([&] {
        const Hwnd box = ws_->GetActiveWindow();
        homed = Pixels(box);
        // The thumb sits at the top of the bar, right of the text: dragged down by 300 pixels.
        Rect c;
        ws_->GetClientRect(box, &c);
        const int barX = c.right - 32 - 14;  // the margin, then half the bar (both at 2x)
        NativeEvent e;
        e.window = box;
        e.button = 1;
        e.x = barX;
        e.y = 32 + 20;
        for (auto k : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown}) {
            e.kind = k;
            ws_->HandleNativeEvent(e);
        }
        e.kind = NativeEvent::Kind::MouseMove;
        e.y += 300;
        ws_->HandleNativeEvent(e);
        e.kind = NativeEvent::Kind::ButtonUp;
        ws_->HandleNativeEvent(e);
    });
    headless_->Call([&] { dragged = Pixels(ws_->GetActiveWindow()); });
    headless_->Key(VK_RETURN);
    EXPECT_EQ(MessageBox(*ws_, 0, SeventyMissing(), u"Silkenshade 4", MB_OK | MB_ICONWARNING),
              IDOK);
    EXPECT_GE(outer.top, 0);
    EXPECT_LE(outer.bottom, 1560);
    EXPECT_GT(client.Height(), 1200) << "the box should use the height it has";
    EXPECT_NE(first, wheeled) << "the wheel did not scroll";
    EXPECT_NE(wheeled, ended) << "End did not scroll";
    EXPECT_EQ(first, homed) << "Home did not go back to the top";
    EXPECT_NE(homed, dragged) << "dragging the thumb did not scroll";
    EXPECT_NE(dragged, ended) << "a drag of 300 pixels should not reach the end";

    // A short text: no scroll bar, the size it always had (16 + 32 + 16 + 24 + 16 at 2x).
    headless_->Call([&] { ws_->GetClientRect(ws_->GetActiveWindow(), &client); });
    headless_->Key(VK_RETURN);
    MessageBox(*ws_, 0, u"Saved.", u"Silkenshade 4", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(client.Height(), 208);
}

}  // namespace
}  // namespace platform
