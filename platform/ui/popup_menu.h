// Pop-up menus: lists of items with check marks, disabled items, separators, submenus and a
// shortcut column (the part of an item's text after a tab), tracked modally on the calling
// thread's window system. Operations, flags and results are shaped as the toolkit expects.
//
// Tracking reads the mouse and keyboard itself: a click outside every open menu level, Esc
// on the first level, Alt, or another window taking the activation dismisses the menu; the
// dismissing click is not passed on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"

namespace platform {

using HMenu = std::uint32_t;  // 0: no menu

enum : unsigned {
    MF_STRING = 0x0000,
    MF_ENABLED = 0x0000,
    MF_UNCHECKED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_CHECKED = 0x0008,
    MF_POPUP = 0x0010,
    MF_BYPOSITION = 0x0400,
    MF_SEPARATOR = 0x0800,
};
enum : unsigned {
    TPM_LEFTALIGN = 0x0000,
    TPM_NONOTIFY = 0x0080,
    TPM_RETURNCMD = 0x0100,
};

HMenu CreatePopupMenu();
// Destroys the menu and the submenus it holds.
bool DestroyMenu(HMenu menu);
bool IsMenu(HMenu menu);
// Appends an item. MF_POPUP: `id` is a submenu handle, which the menu owns from then on.
bool AppendMenu(HMenu menu, unsigned flags, std::uintptr_t id, const std::u16string& text);
int GetMenuItemCount(HMenu menu);
// The command id at the position; -1 for a submenu or an invalid position; 0 for a separator.
int GetMenuItemID(HMenu menu, int position);
// By command (searching submenus) or by position; return the previous state (MF_CHECKED or
// MF_GRAYED bits), -1 when there is no such item.
int CheckMenuItem(HMenu menu, unsigned item, unsigned flags);
int EnableMenuItem(HMenu menu, unsigned item, unsigned flags);
bool SetMenuItemText(HMenu menu, unsigned item, unsigned flags, const std::u16string& text);

// Shows the menu with its top-left corner at the screen point (moved to stay on the monitor)
// and tracks it until an item is chosen or the menu is dismissed. TPM_RETURNCMD: returns the
// chosen command id, 0 when dismissed; otherwise the choice is posted to `owner` as
// WM_COMMAND (unless TPM_NONOTIFY) and the result is non-zero when an item was chosen.
int TrackPopupMenuEx(HMenu menu, unsigned flags, int x, int y, Hwnd owner, const Rect* exclude);

// While a menu is tracked: the screen rectangle of an item of the open level (0 is the first
// level), empty when that level or item is not shown. For scripted input.
Rect TrackedMenuItemRect(int level, int position);

}  // namespace platform
