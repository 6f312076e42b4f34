/*
 * Tests TrackPopupMenuEx on the headless backend. Key and Call steps queued on headless_ before
 * Track play out inside Track's modal loop. Track then returns the chosen command id, or 0 when
 * dismissed. Each test builds one menu tree per fixture, with a submenu at index 4, and inspects
 * open levels through TrackedMenuItemRect, where level 0 is the top menu and 1 the open submenu.
 */
#include "platform/ui/popup_menu.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/standard_controls.h"
#include "tests/platform/ui/headless_window_test.h"

namespace platform {
namespace {

// kZoomIn and kZoomOut live in the View submenu; the others are top-level items.
enum : unsigned { kOpen = 11, kSave = 12, kLocked = 13, kZoomIn = 21, kZoomOut = 22, kQuit = 30 };

// Owner window at (100, 100) and a menu:
//   0 Open <tab> Ctrl+O (checked)   1 Save   2 Locked (disabled)   3 ---
//   4 View > { 0 Zoom in, 1 Zoom out }   5 Quit
class PopupMenuTest : public HeadlessWindowTest {
  protected:
    // The View submenu is appended with MF_POPUP, passing its handle in place of a command id.
    void SetUp() override {
        CreateParams p;
        p.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        p.rect = {100, 100, 600, 500};
        owner_ = ws_->CreateWindowEx(p);
        menu_ = CreatePopupMenu();
        HMenu view = CreatePopupMenu();
        AppendMenu(view, MF_STRING, kZoomIn, u"Zoom in\tCtrl+Plus");
        AppendMenu(view, MF_STRING, kZoomOut, u"Zoom out\tCtrl+Minus");
        AppendMenu(menu_, MF_STRING | MF_CHECKED, kOpen, u"Open\tCtrl+O");
        AppendMenu(menu_, MF_STRING, kSave, u"Save");
        AppendMenu(menu_, MF_STRING | MF_GRAYED, kLocked, u"Locked");
        AppendMenu(menu_, MF_SEPARATOR, 0, u"");
        AppendMenu(menu_, MF_POPUP, view, u"View");
        AppendMenu(menu_, MF_STRING, kQuit, u"Quit");
    }
    // Destroying menu_ also destroys the attached View submenu, as the last test shows for a
    // parent and its submenu.
    void TearDown() override { DestroyMenu(menu_); }

    // Opens the menu at screen point (150, 160), inside the owner. By default the command id is
    // returned rather than posted.
    int Track(unsigned flags = TPM_RETURNCMD | TPM_NONOTIFY) {
        return TrackPopupMenuEx(menu_, flags, 150, 160, owner_, nullptr);
    }
    // Scripted mouse events at the middle of an item of an open level.
    void MoveTo(int level, int item) {
        // Captures by value because the lambda runs later, during Track, after this frame has
        // returned.
        headless_->Call([=, this] {
            SendMouse(NativeEvent::Kind::MouseMove, Middle(TrackedMenuItemRect(level, item)));
        });
    }
    // Queues three separate script steps, one per event, while ClickItem sends all three within
    // one step.
    void ClickAt(Point screen) {
        headless_->Call([=, this] { SendMouse(NativeEvent::Kind::MouseMove, screen); })
            .Call([=, this] { SendMouse(NativeEvent::Kind::ButtonDown, screen); })
            .Call([=, this] { SendMouse(NativeEvent::Kind::ButtonUp, screen); });
    }
    void ClickItem(int level, int item) {
        headless_->Call([=, this] {
            Point at = Middle(TrackedMenuItemRect(level, item));
            SendMouse(NativeEvent::Kind::MouseMove, at);
            SendMouse(NativeEvent::Kind::ButtonDown, at);
            SendMouse(NativeEvent::Kind::ButtonUp, at);
        });
    }

    Hwnd owner_ = 0;
    HMenu menu_ = 0;
};

TEST_F(PopupMenuTest, KeyboardSkipsSeparatorsWrapsAndChoosesWithEnter) {
    // Down x5 from nothing: Open, Save, Locked, View (separator skipped), Quit.
    for (int i = 0; i < 5; ++i) headless_->Key(VK_DOWN);
    headless_->Key(VK_RETURN);
    EXPECT_EQ(Track(), static_cast<int>(kQuit));
    // Up from nothing wraps to the last item; Down wraps to the first.
    headless_->Key(VK_UP).Key(VK_DOWN).Key(VK_RETURN);
    EXPECT_EQ(Track(), static_cast<int>(kOpen));
}

TEST_F(PopupMenuTest, DrawnInThePopupPalette) {
    PopupPalette dark;
    dark.background = 0x202020;
    dark.highlight = 0x505050;
    SetPopupPalette(dark);
    std::uint32_t corner = 0, hot = 0;
    // Down lights item 0. The corner pixel is background, and the hot pixel is sampled just inside
    // the lit item, converted from screen to window coordinates by subtracting w.left and w.top.
    headless_->Key(VK_DOWN).Call([&] {
        const Rect item = TrackedMenuItemRect(0, 0);
        Hwnd menu_window = ws_->GetAncestorTop(ws_->WindowFromPoint(Middle(item)));
        ws_->PaintAll();
        cairo_surface_t* s = ws_->Surface(menu_window);
        cairo_surface_flush(s);
        Rect w;
        ws_->GetWindowRect(menu_window, &w);
        auto at = [&](int x, int y) {
            const unsigned char* row =
                cairo_image_surface_get_data(s) +
                static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
            return *reinterpret_cast<const std::uint32_t*>(row +
                                                           static_cast<std::ptrdiff_t>(x) * 4) &
                   0xFFFFFF;
        };
        corner = at(2, w.Height() - 3);
        hot = at(item.right - w.left - 3, item.top - w.top + 2);
    });
    headless_->Key(VK_ESCAPE);
    Track();
    SetPopupPalette(PopupPalette{});
    EXPECT_EQ(corner, 0x202020u);
    EXPECT_EQ(hot, 0x505050u);
}

TEST_F(PopupMenuTest, DisabledItemsAreNotChosenByKeyOrClick) {
    // Enter on Locked leaves the menu open, and so does the click on it. Up from Locked then lands
    // on Save.
    headless_->Key(VK_DOWN).Key(VK_DOWN).Key(VK_DOWN).Key(VK_RETURN);  // Locked: stays open
    ClickItem(0, 2);
    headless_->Key(VK_UP).Key(VK_RETURN);  // Save
    EXPECT_EQ(Track(), static_cast<int>(kSave));
}

TEST_F(PopupMenuTest, SubmenusOpenByKeyAndMouseAndCloseOneLevelAtATime) {
    bool sub_open = false, sub_closed = false;
    // Up twice from nothing goes Quit, then View. Left closes only the submenu, and Right, Down
    // reaches Zoom out.
    headless_->Key(VK_UP).Key(VK_UP).Key(VK_RIGHT);  // View, opened with its first item lit
    headless_->Call([&] { sub_open = !TrackedMenuItemRect(1, 0).Empty(); });
    headless_->Key(VK_LEFT);
    headless_->Call([&] { sub_closed = TrackedMenuItemRect(1, 0).Empty(); });
    headless_->Key(VK_RIGHT).Key(VK_DOWN).Key(VK_RETURN);
    EXPECT_EQ(Track(), static_cast<int>(kZoomOut));
    EXPECT_TRUE(sub_open);
    EXPECT_TRUE(sub_closed);

    // The mouse: hovering View opens it; a click in the submenu chooses.
    MoveTo(0, 4);
    ClickItem(1, 0);
    EXPECT_EQ(Track(), static_cast<int>(kZoomIn));

    // Esc in the submenu closes only the submenu; the next Esc dismisses.
    bool first_level_left = false;
    headless_->Key(VK_UP).Key(VK_UP).Key(VK_RIGHT).Key(VK_ESCAPE);
    headless_->Call([&] {
        first_level_left = TrackedMenuItemRect(1, 0).Empty() && !TrackedMenuItemRect(0, 0).Empty();
    });
    headless_->Key(VK_ESCAPE);
    EXPECT_EQ(Track(), 0);
    EXPECT_TRUE(first_level_left);
}

TEST_F(PopupMenuTest, OutsideClickAltAndLostActivationDismissWithoutPassingTheClickOn) {
    int owner_clicks = 0;
    ws_->SetWindowProc(owner_, [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_LBUTTONDOWN) ++owner_clicks;
        return ws_->DefWindowProc(h, m, wp, lp);
    });
    // The point lies inside the owner (100 to 600) but outside the menu. The click dismisses
    // without WM_LBUTTONDOWN reaching the owner.
    ClickAt({550, 450});
    EXPECT_EQ(Track(), 0);
    EXPECT_EQ(owner_clicks, 0);

    // The Alt key dismisses even with an item lit.
    headless_->Key(VK_DOWN).Key(VK_MENU);
    EXPECT_EQ(Track(), 0);

    CreateParams p;
    p.style = WS_POPUP | WS_CAPTION;
    p.rect = {700, 100, 800, 200};
    Hwnd other = ws_->CreateWindowEx(p);
    // Showing another window takes activation, which dismisses the menu and releases the mouse
    // capture.
    headless_->Call([&] { ws_->ShowWindow(other, WindowSystem::SW_SHOW); });
    EXPECT_EQ(Track(), 0);
    EXPECT_EQ(ws_->GetCapture(), 0u);
}

TEST_F(PopupMenuTest, WithoutReturnCmdTheChoiceIsPostedToTheOwner) {
    WParam command = 0;
    ws_->SetWindowProc(owner_, [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_COMMAND) command = wp;
        return ws_->DefWindowProc(h, m, wp, lp);
    });
    ClickItem(0, 1);
    // Without TPM_RETURNCMD, Track returns 1 and WM_COMMAND is posted with the id. Pump dispatches
    // it so the owner's proc sees it.
    EXPECT_EQ(Track(TPM_LEFTALIGN), 1);
    Pump();
    EXPECT_EQ(command, kSave);
}

TEST_F(PopupMenuTest, ItemStatesByCommandReachSubmenusAndLayoutStaysOnTheMonitor) {
    // GetMenuItemID gives -1 for a submenu and for an index past the end. CheckMenuItem and
    // EnableMenuItem return the previous state, search submenus by command, and return -1 for an
    // unknown id. A menu cannot be appended into itself.
    EXPECT_EQ(GetMenuItemCount(menu_), 6);
    EXPECT_EQ(GetMenuItemID(menu_, 0), static_cast<int>(kOpen));
    EXPECT_EQ(GetMenuItemID(menu_, 4), -1);  // a submenu
    EXPECT_EQ(GetMenuItemID(menu_, 9), -1);
    EXPECT_EQ(CheckMenuItem(menu_, kOpen, MF_UNCHECKED), static_cast<int>(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(menu_, kZoomOut, MF_GRAYED), 0);  // found in the submenu
    EXPECT_EQ(EnableMenuItem(menu_, 99, MF_GRAYED), -1);
    EXPECT_TRUE(SetMenuItemText(menu_, kSave, MF_BYCOMMAND, u"Save as\tCtrl+S"));
    EXPECT_FALSE(AppendMenu(menu_, MF_POPUP, menu_, u"Self"));

    // Opened near the bottom-right corner of the 1920 x 1080 monitor: moved onto it.
    Rect first, sub;
    // Writes a picture of the open menu to the working directory.
    std::filesystem::path png = std::filesystem::current_path() / "popup_menu.png";
    headless_->Key(VK_UP).Key(VK_UP).Key(VK_RIGHT).Call([&] {
        first = TrackedMenuItemRect(0, 0);
        sub = TrackedMenuItemRect(1, 0);
        Hwnd menu_window = ws_->WindowFromPoint(Middle(first));
        ws_->PaintAll();
        cairo_surface_write_to_png(ws_->Surface(ws_->GetAncestorTop(menu_window)), png.c_str());
    });
    // Down lands on the now-disabled Zoom out, so Enter chooses nothing. Two Escapes close the
    // submenu and then the menu, so Track returns 0.
    headless_->Key(VK_DOWN).Key(VK_RETURN);  // Zoom out is disabled now: nothing chosen
    headless_->Key(VK_ESCAPE).Key(VK_ESCAPE);
    EXPECT_EQ(TrackPopupMenuEx(menu_, TPM_RETURNCMD, 1900, 1070, owner_, nullptr), 0);
    EXPECT_LE(first.right, 1920);
    EXPECT_LE(sub.bottom, 1080);
    // Near the right edge the submenu opens to the left of the first level, with up to 4 pixels of
    // overlap allowed.
    EXPECT_LE(sub.right, first.left + 4);  // the submenu flipped to the left
    EXPECT_TRUE(std::filesystem::exists(png));

    HMenu sub_menu = CreatePopupMenu();
    HMenu parent = CreatePopupMenu();
    AppendMenu(parent, MF_POPUP, sub_menu, u"Sub");
    // Destroying a parent also destroys its submenus.
    DestroyMenu(parent);
    EXPECT_FALSE(IsMenu(sub_menu));
}

}  // namespace
}  // namespace platform
