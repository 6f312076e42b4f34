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

}  // namespace
}  // namespace platform
