// A self-drawn message box: text, an icon and up to three buttons, run modally on the
// calling thread's window system. Flags and answers are numbered as the toolkit expects.
#pragma once

#include <string>

#include "platform/ui/window_system.h"

namespace platform {

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};
enum : int { IDYES = 6, IDNO = 7 };

// Shows the box over its owner (disabled meanwhile) and returns the button chosen: IDOK,
// IDCANCEL, IDYES or IDNO. Esc and the close box answer Cancel (No for a Yes/No box, OK for
// a box with only OK). Returns 0 when the box could not be shown.
int MessageBox(WindowSystem& ws, Hwnd owner, const std::u16string& text,
               const std::u16string& caption, unsigned flags);

}  // namespace platform
