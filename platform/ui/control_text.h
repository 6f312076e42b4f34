// Shared by the stand-in controls and the pop-up menu: the control font, text layouts,
// UTF-8 / UTF-16 offsets and the notification to the parent.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "platform/ui/standard_controls.h"
#include "platform/ui/window_system.h"

namespace platform {

void SetRgb(cairo_t* cr, int r, int g, int b);
// A layout of the text in the font; the caller unreferences it.
PangoLayout* MakeLayout(cairo_t* cr, const std::u16string& text, const ControlFont& font);
// Width and height in pixels of the text laid out in the font, wrapped at `wrap_width` when
// it is positive.
void MeasureLayout(const std::u16string& text, const ControlFont& font, int wrap_width, int* w,
                   int* h);
// Byte offset in UTF-8 of a UTF-16 index, and back.
int Utf8Offset(const std::u16string& text, std::size_t index);
std::size_t Utf16Index(const std::u16string& text, int utf8_offset);
// WM_COMMAND with the code and the control's id to its parent.
void NotifyParent(WindowSystem& ws, Hwnd hwnd, std::uint32_t code);

// Handles WM_SETFONT and WM_GETFONT for a control's font; false for other messages.
bool HandleFontMessage(ControlFont& font, Hwnd hwnd, std::uint32_t m, WParam wp, LParam lp,
                       LResult* result);

// A window procedure with a fresh `State` of its own, handed to `proc` with every message.
template <typename State>
WndProc WithOwnState(LResult (*proc)(const std::shared_ptr<State>&, Hwnd, std::uint32_t, WParam,
                                     LParam)) {
    auto st = std::make_shared<State>();
    return [st, proc](Hwnd h, std::uint32_t m, WParam wp, LParam lp) {
        return proc(st, h, m, wp, lp);
    };
}

// The procedures of the stand-ins, each with state of its own.
WndProc EditWindowProc();
WndProc ProgressWindowProc();
WndProc RichTextWindowProc();
WndProc TooltipWindowProc();

}  // namespace platform
