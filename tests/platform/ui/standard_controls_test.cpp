#include "platform/ui/standard_controls.h"

#include <gtest/gtest.h>

#include "tests/platform/ui/headless_window_test.h"

namespace platform {
namespace {

class StandardControlsTest : public HeadlessWindowTest {
  protected:
    StandardControlsTest() {
        CreateParams p;
        p.style = WS_POPUP | WS_VISIBLE;
        p.rect = {0, 0, 300, 200};
        p.proc = [this](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == WM_COMMAND) commands_.push_back(wp);
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        top_ = ws_->CreateWindowEx(p);
    }

    Hwnd Make(const char16_t* cls, std::uint32_t style, Rect r) {
        CreateParams p;
        p.style = WS_CHILD | WS_VISIBLE | style;
        p.class_name = cls;
        p.rect = r;
        p.parent = top_;
        p.id = 1001;
        return ws_->CreateWindowEx(p);
    }

    int InkPixels(Rect r) {
        ws_->PaintAll();
        cairo_surface_t* s = ws_->Surface(top_);
        auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
        int stride = cairo_image_surface_get_stride(s) / 4, n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += (px[y * stride + x] & 0xFF) < 100;
        return n;
    }

    Hwnd top_ = 0;
    std::vector<WParam> commands_;
};

TEST_F(StandardControlsTest, EditTakesTypingSelectionAndClipboard) {
    Hwnd edit = Make(u"EDIT", 0, {10, 10, 200, 34});
    ws_->SetFocus(edit);
    headless_->Type(u"hello").Key(VK_BACK).Type(u"p!");
    Pump();
    EXPECT_EQ(ws_->GetWindowText(edit), u"hellp!");
    EXPECT_FALSE(commands_.empty());
    EXPECT_EQ(commands_.back() >> 16, EN_CHANGE);
    ws_->SendMessage(edit, EM_SETSEL, 0, 4);
    ws_->SendMessage(edit, WM_COPY, 0, 0);
    std::u16string clip;
    ASSERT_TRUE(ws_->GetClipboardText(&clip));
    EXPECT_EQ(clip, u"hell");
    ws_->SetClipboardText(u"line1\nline2");
    ws_->SendMessage(edit, EM_SETSEL, 0, -1);
    ws_->SendMessage(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(ws_->GetWindowText(edit), u"line1line2");  // single line: breaks dropped
    ws_->SendMessage(edit, EM_LIMITTEXT, 12, 0);
    headless_->Key(VK_END).Type(u"abcdef");
    Pump();
    EXPECT_EQ(ws_->GetWindowText(edit), u"line1line2ab");
    EXPECT_GT(InkPixels({10, 10, 200, 34}), 20);
}

TEST_F(StandardControlsTest, ReadOnlyAndMultilineEdits) {
    Hwnd ro = Make(u"EDIT", ES_READONLY, {10, 10, 200, 34});
    ws_->SetWindowText(ro, u"fixed");
    ws_->SetFocus(ro);
    headless_->Type(u"x").Key(VK_DELETE);
    Pump();
    EXPECT_EQ(ws_->GetWindowText(ro), u"fixed");
    Hwnd multi = Make(u"EDIT", ES_MULTILINE | ES_WANTRETURN, {10, 40, 200, 120});
    ws_->SetFocus(multi);
    headless_->Type(u"a");
    Pump();
    ws_->SendMessage(multi, WM_CHAR, '\r', 0);
    ws_->SendMessage(multi, WM_CHAR, 'b', 0);
    EXPECT_EQ(ws_->GetWindowText(multi), u"a\nb");
}

// A selection is drawn highlighted on every line it covers, in single- and multi-line edits
// alike (as the rename field of a tree is one), and only while the edit has the focus; Ctrl+A
// and typing then replaces the whole text, even when Ctrl is let go before the A is handled.
TEST_F(StandardControlsTest, SelectionIsDrawnOnEveryLineAndTypingReplacesIt) {
    // Rows of the top window's rectangle that hold the selection's colour.
    auto highlightedRows = [this](Rect r) {
        ws_->PaintAll();
        cairo_surface_t* s = ws_->Surface(top_);
        cairo_surface_flush(s);
        const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
        const int stride = cairo_image_surface_get_stride(s) / 4;
        std::vector<int> rows;
        for (int y = r.top; y < r.bottom; ++y) {
            int n = 0;
            for (int x = r.left; x < r.right; ++x) n += (px[y * stride + x] & 0xFFFFFF) == 0x3399FF;
            if (n > 3) rows.push_back(y);
        }
        return rows;
    };
    struct Case {
        std::uint32_t style;
        std::u16string text;
        int lines;
    };
    const Case cases[] = {{0, u"Soft Skin", 1},
                          {ES_MULTILINE | ES_WANTRETURN, u"Soft Skin", 1},
                          {ES_MULTILINE | ES_WANTRETURN, u"Gentle\nsmoothing", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        const Rect r{10, 10, 200, 80};
        Hwnd edit = Make(u"EDIT", c.style, r);
        ws_->SetWindowText(edit, c.text);
        ws_->SetFocus(edit);
        EXPECT_TRUE(highlightedRows(r).empty());
        // Ctrl+A arriving at once, Ctrl let go before the A's message is handled (typed
        // quickly, or read late by a busy window).
        headless_->Call([this] {
            using Event = std::pair<NativeEvent::Kind, std::uint32_t>;
            for (auto [kind, vk] : {Event{NativeEvent::Kind::KeyDown, VK_CONTROL},
                                    Event{NativeEvent::Kind::KeyDown, 'A'},
                                    Event{NativeEvent::Kind::KeyUp, VK_CONTROL},
                                    Event{NativeEvent::Kind::KeyUp, 'A'}}) {
                NativeEvent e;
                e.kind = kind;
                e.vk = vk;
                ws_->HandleNativeEvent(e);
            }
        });
        Pump();
        const std::vector<int> rows = highlightedRows(r);
        ASSERT_FALSE(rows.empty()) << "the selection is not drawn";
        const int span = rows.back() - rows.front() + 1;  // one line is some 15 pixels high
        if (c.lines == 2) {
            EXPECT_GT(span, 24) << "the second line's selection is not drawn";
        } else {
            EXPECT_LT(span, 24);
        }
        ws_->SetFocus(0);
        EXPECT_TRUE(highlightedRows(r).empty()) << "drawn without the focus";
        ws_->SetFocus(edit);
        headless_->Type(u"Studio");
        Pump();
        EXPECT_EQ(ws_->GetWindowText(edit), u"Studio");
        ws_->DestroyWindow(edit);
    }
}

// The selection (start, end) read back through EM_GETSEL.
std::pair<int, int> Selection(WindowSystem& ws, Hwnd edit) {
    LResult r = ws.SendMessage(edit, EM_GETSEL, 0, 0);
    return {LoWordSigned(r), HiWordSigned(r)};
}

TEST_F(StandardControlsTest, CtrlArrowsMoveByWords) {
    Hwnd edit = Make(u"EDIT", 0, {10, 10, 290, 34});
    ws_->SetWindowText(edit, u"alpha beta,gamma  x");
    ws_->SetFocus(edit);
    std::vector<int> right, left;
    headless_->KeyDown(VK_CONTROL);
    for (int i = 0; i < 6; ++i)
        headless_->Key(VK_RIGHT).Call([&] { right.push_back(Selection(*ws_, edit).first); });
    for (int i = 0; i < 6; ++i)
        headless_->Key(VK_LEFT).Call([&] { left.push_back(Selection(*ws_, edit).first); });
    headless_->KeyDown(VK_SHIFT).Key(VK_RIGHT).KeyUp(VK_SHIFT).KeyUp(VK_CONTROL);
    Pump();
    EXPECT_EQ(right, (std::vector<int>{6, 10, 11, 18, 19, 19}));
    EXPECT_EQ(left, (std::vector<int>{18, 11, 10, 6, 0, 0}));
    EXPECT_EQ(Selection(*ws_, edit), (std::pair<int, int>{0, 6}));  // Ctrl+Shift selects
}

TEST_F(StandardControlsTest, SurrogatePairsAreNeverSplit) {
    const std::u16string face = u"\U0001F600";  // two UTF-16 units
    Hwnd edit = Make(u"EDIT", 0, {10, 10, 290, 34});
    ws_->SetFocus(edit);
    headless_->Type(u"a" + face + u"b");  // typed unit by unit
    Pump();
    ASSERT_EQ(ws_->GetWindowText(edit), u"a" + face + u"b");
    std::vector<int> carets;
    headless_->Key(VK_LEFT).Call([&] { carets.push_back(Selection(*ws_, edit).first); });
    headless_->Key(VK_LEFT).Call([&] { carets.push_back(Selection(*ws_, edit).first); });
    headless_->Key(VK_RIGHT).Call([&] { carets.push_back(Selection(*ws_, edit).first); });
    headless_->Key(VK_BACK);
    Pump();
    EXPECT_EQ(carets, (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(ws_->GetWindowText(edit), u"ab");

    ws_->SetWindowText(edit, u"a" + face);
    ws_->SendMessage(edit, EM_SETSEL, 2, 2);  // inside the pair: moved to its start
    EXPECT_EQ(Selection(*ws_, edit), (std::pair<int, int>{1, 1}));
    headless_->Key(VK_DELETE);
    Pump();
    EXPECT_EQ(ws_->GetWindowText(edit), u"a");

    ws_->SendMessage(edit, EM_LIMITTEXT, 2, 0);  // room for one unit only: the pair is left out
    headless_->Key(VK_END).Type(face);
    Pump();
    EXPECT_EQ(ws_->GetWindowText(edit), u"a");
    ws_->SetClipboardText(u"x" + face);
    ws_->SendMessage(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(ws_->GetWindowText(edit), u"ax");
}

TEST_F(StandardControlsTest, MouseDragSelectsAndDoubleClickSelectsAWord) {
    Hwnd edit = Make(u"EDIT", 0, {10, 10, 290, 34});
    ws_->SetWindowText(edit, u"alpha beta gamma");
    headless_->Press(top_, 12, 20).MoveMouse(top_, 60, 20).MoveMouse(top_, 400, 22);
    headless_->Release(top_, 400, 22);
    Pump();
    EXPECT_EQ(ws_->GetFocus(), edit);
    EXPECT_EQ(Selection(*ws_, edit), (std::pair<int, int>{0, 16}));  // dragged past the end
    EXPECT_EQ(ws_->GetCapture(), 0u);
    headless_->Wait(1000).MoveMouse(top_, 300, 100);  // moves without the button change nothing
    Pump();
    EXPECT_EQ(Selection(*ws_, edit), (std::pair<int, int>{0, 16}));

    // A double click in "beta" selects the word.
    int x = 10 + 3 + 55;  // about the middle of "beta" at 12 pixels
    headless_->Click(top_, x, 20).Click(top_, x, 20);
    Pump();
    EXPECT_EQ(Selection(*ws_, edit), (std::pair<int, int>{6, 10}));
}

TEST_F(StandardControlsTest, SetFontChangesTheTextSize) {
    Hwnd small = Make(u"EDIT", 0, {10, 10, 290, 50});
    Hwnd large = Make(u"EDIT", 0, {10, 60, 290, 100});
    ws_->SetWindowText(small, u"Wide text");
    ws_->SetWindowText(large, u"Wide text");
    ControlFont font;
    font.pixels = 24;
    ws_->SendMessage(large, WM_SETFONT, reinterpret_cast<WParam>(&font), 1);
    auto* got = reinterpret_cast<const ControlFont*>(ws_->SendMessage(large, WM_GETFONT, 0, 0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pixels, 24);
    int ink_small = InkPixels({10, 10, 290, 50});
    int ink_large = InkPixels({10, 60, 290, 100});
    EXPECT_GT(ink_large, 3 * ink_small);
}

TEST_F(StandardControlsTest, ProgressClampsAndSurvivesAnEmptyRange) {
    Hwnd bar = Make(u"msctls_progress32", 0, {10, 10, 210, 30});
    ws_->SendMessage(bar, PBM_SETRANGE32, 0, 200);
    EXPECT_EQ(ws_->SendMessage(bar, PBM_SETPOS, 150, 0), 0);
    EXPECT_EQ(ws_->SendMessage(bar, PBM_GETPOS, 0, 0), 150);
    ws_->SendMessage(bar, PBM_SETPOS, 999, 0);
    EXPECT_EQ(ws_->SendMessage(bar, PBM_GETPOS, 0, 0), 200);
    ws_->SendMessage(bar, PBM_SETRANGE32, 5, 5);
    EXPECT_EQ(ws_->SendMessage(bar, PBM_GETPOS, 0, 0), 5);
    ws_->PaintAll();  // an empty range paints an empty bar
}

TEST_F(StandardControlsTest, RichTextShowsRtfAndScrolls) {
    Hwnd rich = Make(u"RICHEDIT50W", WS_VSCROLL, {10, 10, 290, 60});
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\b Terms\\b0\\par ";
    for (int i = 0; i < 30; ++i) rtf += "Line of the agreement text.\\par ";
    rtf += "}";
    EXPECT_EQ(ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&rtf)), 1);
    EXPECT_GT(InkPixels({10, 10, 290, 60}), 50);
    ws_->SendMessage(rich, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_GT(ws_->SendMessage(rich, EM_GETSCROLLY, 0, 0), 0);
    ws_->SendMessage(rich, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(ws_->SendMessage(rich, EM_GETSCROLLY, 0, 0), 0);
    std::string plain = "not rtf";
    EXPECT_EQ(ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&plain)), 0);
}

// The text's sizes follow the screen's DPI, as the rest of a dialog does: a long text is as
// many times taller as the scale, and a word's ink grows with the scale's square.
TEST_F(StandardControlsTest, RichTextScalesWithTheScreenDpi) {
    const std::string word = "{\\rtf1\\ansi\\fs24 Agreement\\par}";
    std::string text = "{\\rtf1\\ansi";
    for (int i = 0; i < 20; ++i) text += "\\fs24 Line of the agreement text.\\par ";
    text += "}";
    ws_->MoveWindow(top_, 0, 0, 600, 400, true);
    int tall96 = 0, ink96 = 0;
    for (int dpi : {96, 144, 192}) {
        const double scale = dpi / 96.0;
        headless_->SetScreenDpi(dpi);
        // The view scaled as the toolkit places it: 280 x 180 units.
        const Rect r{0, 0, static_cast<int>(280 * scale), static_cast<int>(180 * scale)};
        Hwnd rich = Make(u"RICHEDIT50W", WS_VSCROLL, r);
        ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&word));
        const int ink = InkPixels(r);
        ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&text));
        ws_->PaintAll();
        ws_->SendMessage(rich, WM_KEYDOWN, VK_END, 0);
        const int tall = static_cast<int>(ws_->SendMessage(rich, EM_GETSCROLLY, 0, 0)) + r.bottom;
        ws_->DestroyWindow(rich);
        if (dpi == 96) {
            tall96 = tall;
            ink96 = ink;
            continue;
        }
        EXPECT_NEAR(tall, tall96 * scale, tall96 * scale * 0.04) << dpi;
        EXPECT_NEAR(ink, ink96 * scale * scale, ink96 * scale * scale * 0.25) << dpi;
    }
}

// The leftmost and rightmost columns with ink in a rectangle of the top window (-1: none).
std::pair<int, int> InkColumns(cairo_surface_t* s, const Rect& r) {
    cairo_surface_flush(s);
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    int first = -1, last = -1;
    for (int x = r.left; x < r.right; ++x)
        for (int y = r.top; y < r.bottom; ++y)
            if ((px[y * stride + x] & 0xFF) < 100) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// The agreement's format: 128 twips in from both sides and three quarters of the size, the
// indents zoomed with the text: 6 pixels at 96 dpi, 13 at 192.
TEST_F(StandardControlsTest, RichTextIndentsAndZoom) {
    // A right-aligned line first: its ink ends at the right edge of its room.
    std::string text = "{\\rtf1\\ansi\\qr\\fs24 Right.\\par\\ql ";
    for (int i = 0; i < 40; ++i) text += "\\fs24 Line of the agreement.\\par ";
    text += "}";
    ws_->MoveWindow(top_, 0, 0, 800, 600, true);
    auto height = [&](Hwnd rich, const Rect& r) {
        ws_->SendMessage(rich, WM_KEYDOWN, VK_END, 0);
        const int tall = static_cast<int>(ws_->SendMessage(rich, EM_GETSCROLLY, 0, 0));
        ws_->SendMessage(rich, WM_KEYDOWN, VK_HOME, 0);
        return tall + r.Height();
    };
    for (int dpi : {96, 192}) {
        headless_->SetScreenDpi(dpi);
        const Rect r{0, 0, 400, 300};
        Hwnd rich = Make(u"RICHEDIT50W", 0, r);  // no scroll bar: the whole width is text
        ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&text));
        const int tall = height(rich, r);
        EXPECT_EQ(ws_->SendMessage(rich, EM_SETZOOM, 3, 4), 1);
        int num = 0, den = 0;
        ws_->SendMessage(rich, EM_GETZOOM, reinterpret_cast<WParam>(&num),
                         reinterpret_cast<LParam>(&den));
        EXPECT_EQ(num, 3);
        EXPECT_EQ(den, 4);
        // Three quarters of the height.
        EXPECT_NEAR(height(rich, r), tall * 0.75, tall * 0.05) << dpi;
        ws_->PaintAll();
        const auto plain = InkColumns(ws_->Surface(top_), r);

        ParaFormat format;
        format.mask = PFM_STARTINDENT | PFM_RIGHTINDENT;
        format.start_indent = format.right_indent = 128;
        EXPECT_EQ(ws_->SendMessage(rich, EM_SETPARAFORMAT, 0, reinterpret_cast<LParam>(&format)),
                  1);
        ws_->PaintAll();
        const auto indented = InkColumns(ws_->Surface(top_), r);
        const int indent = dpi == 96 ? 6 : 13;
        EXPECT_EQ(indented.first - plain.first, indent) << dpi;
        EXPECT_EQ(plain.second - indented.second, indent) << dpi;
        // A ratio outside 1/64 to 64, or one side 0, is refused and keeps the zoom.
        EXPECT_EQ(ws_->SendMessage(rich, EM_SETZOOM, 0, 4), 0);
        EXPECT_EQ(ws_->SendMessage(rich, EM_SETZOOM, 65, 1), 0);
        ws_->SendMessage(rich, EM_GETZOOM, reinterpret_cast<WParam>(&num),
                         reinterpret_cast<LParam>(&den));
        EXPECT_EQ(num * 4, den * 3);
        ws_->DestroyWindow(rich);
    }
}

// The scroll bar answers the mouse as the toolkit's do: an arrow steps a line, the track
// beside the thumb a page (repeating while held, until the thumb reaches the pointer), and the
// thumb follows a drag to either end. A text that fits shows no bar.
TEST_F(StandardControlsTest, RichTextScrollBarTakesClicksAndDrags) {
    std::string text = "{\\rtf1\\ansi";
    for (int i = 0; i < 60; ++i) text += "\\fs24 Line of the agreement text.\\par ";
    text += "}";
    ws_->MoveWindow(top_, 0, 0, 600, 400, true);
    ws_->SetActiveWindow(top_);
    const Rect r{10, 10, 310, 210};
    Hwnd rich = Make(u"RICHEDIT50W", WS_VSCROLL, r);
    ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&text));
    ws_->PaintAll();
    auto scroll = [&] { return static_cast<int>(ws_->SendMessage(rich, EM_GETSCROLLY, 0, 0)); };
    // The bar's 17 pixels at the right: the arrows at its ends, the thumb at the top.
    const int bar_x = r.right - 8;
    headless_->Click(top_, bar_x, r.bottom - 5);  // the down arrow
    Pump();
    EXPECT_EQ(scroll(), 16);
    headless_->Click(top_, bar_x, r.top + 5);  // the up arrow
    Pump();
    EXPECT_EQ(scroll(), 0);
    headless_->Click(top_, bar_x, r.bottom - 30);  // the track below the thumb
    Pump();
    EXPECT_EQ(scroll(), r.Height());
    headless_->Click(top_, bar_x, r.top + 20);  // the track above it
    Pump();
    EXPECT_EQ(scroll(), 0);
    // Held in the track: a page now, then after half a second one every tenth of a second
    // until the thumb lies under the pointer.
    headless_->Press(top_, bar_x, r.bottom - 20).Wait(450);
    Pump();
    EXPECT_EQ(scroll(), r.Height());
    headless_->Wait(100).Wait(100).Wait(100).Wait(2000);
    Pump();
    const int held = scroll();
    EXPECT_GT(held, 2 * r.Height());
    headless_->Release(top_, bar_x, r.bottom - 20).Wait(1000);
    Pump();
    EXPECT_EQ(scroll(), held);
    // Dragging the thumb to the bottom reaches the end, back up the start.
    ws_->SendMessage(rich, WM_KEYDOWN, VK_END, 0);
    const int end = scroll();
    ws_->SendMessage(rich, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_GT(end, 4 * r.Height());
    headless_->Press(top_, bar_x, r.top + 20)
        .MoveMouse(top_, bar_x, r.top + 100)
        .MoveMouse(top_, bar_x, r.bottom + 50);
    Pump();
    EXPECT_EQ(scroll(), end);
    headless_->MoveMouse(top_, bar_x, r.top - 40).Release(top_, bar_x, r.top - 40);
    Pump();
    EXPECT_EQ(scroll(), 0);
    // A move without the button held moves nothing.
    headless_->MoveMouse(top_, bar_x, r.bottom - 20);
    Pump();
    EXPECT_EQ(scroll(), 0);
    // The bar is drawn (not white) beside the text; a short text shows none and takes no clicks.
    ws_->PaintAll();
    cairo_surface_t* surface = ws_->Surface(top_);
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    EXPECT_NE(px[(r.top + 100) * stride + bar_x] & 0xFFFFFF, 0xFFFFFFu);
    const std::string short_text = "{\\rtf1\\ansi Short.\\par}";
    ws_->SendMessage(rich, EM_LOADRTF, 0, reinterpret_cast<LParam>(&short_text));
    ws_->PaintAll();
    EXPECT_EQ(px[(r.top + 100) * stride + bar_x] & 0xFFFFFF, 0xFFFFFFu);
    headless_->Click(top_, bar_x, r.bottom - 30);
    Pump();
    EXPECT_EQ(scroll(), 0);
}

TEST_F(StandardControlsTest, TooltipShowsWithoutTakingActivation) {
    CreateParams p;
    p.style = WS_POPUP;
    p.ex_style = WS_EX_NOACTIVATE | WS_EX_TOPMOST;
    p.class_name = u"tooltips_class32";
    Hwnd tip = ws_->CreateWindowEx(p);
    ws_->SetActiveWindow(top_);
    ShowTooltip(*ws_, tip, u"Resets the value", {100, 100});
    EXPECT_TRUE(ws_->IsWindowVisible(tip));
    EXPECT_EQ(ws_->GetActiveWindow(), top_);
    Rect r;
    ws_->GetWindowRect(tip, &r);
    EXPECT_EQ(r.left, 112);
    EXPECT_GT(r.Width(), 40);
    ShowTooltip(*ws_, tip, u"", {0, 0});
    EXPECT_FALSE(ws_->IsWindowVisible(tip));
}

}  // namespace
}  // namespace platform
