/*
 * Exercises the window system on a headless backend with a virtual clock: window geometry, how
 * mouse and keyboard input is routed, focus and activation (including windows under a modal one),
 * timers, posts from other threads, paint order and clipping, monitors, the clipboard and tracking
 * of modifier keys. Each fixture builds windows whose procedures record chosen messages in a
 * vector and hand every message on to DefWindowProc. A test feeds input, either through the
 * headless script or as raw NativeEvents passed to HandleNativeEvent. It then calls Pump and
 * checks what was recorded. ws_, headless_, loop_ and Pump come from HeadlessWindowTest.
 */
#include "platform/ui/window_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/platform/ui/headless_window_test.h"

namespace platform {
namespace {

// One message as a window procedure received it; tests keep the handle and both parameters so they
// can check order and parameter packing, not just which messages came.
struct Logged {
    Hwnd hwnd;
    std::uint32_t message;
    WParam wp;
    LParam lp;
};

// Builds top-level and child windows whose procedures log only the messages each test cares about
// into the shared log_.
class WindowSystemTest : public HeadlessWindowTest {
  protected:
    // Returns a procedure that copies watched messages into log_ and always returns
    // DefWindowProc's result, so logging never changes default handling (a close still destroys).
    // It captures `this`, so the windows it serves must not outlive the fixture.
    WndProc Logger(std::vector<std::uint32_t> watched) {
        return [this, watched](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            // A plain scan of the list: a message listed twice would be logged twice.
            for (auto w : watched)
                if (w == m) log_.push_back({h, m, wp, lp});
            return ws_->DefWindowProc(h, m, wp, lp);
        };
    }

    // A top-level window, owned by `owner` when one is given.
    Hwnd Top(Rect client, std::uint32_t style = WS_POPUP | WS_CAPTION | WS_VISIBLE,
             Hwnd owner = 0) {
        // The rect given is the client area; GetWindowRect adds the frame around it, as
        // GeometryOfNestedChildren checks.
        CreateParams p;
        p.style = style;
        // For a top-level window the parent field names the owner; 0 leaves it unowned.
        p.parent = owner;
        p.rect = client;
        // Top-level windows watch close, activation, user posts, timers, key-downs and characters;
        // children watch the mouse, focus and paint messages instead.
        p.proc = Logger({WM_CLOSE, WM_ACTIVATE, WM_USER, WM_TIMER, WM_KEYDOWN, WM_CHAR});
        return ws_->CreateWindowEx(p);
    }

    // The id is what GetDlgItem finds the child by.
    Hwnd Child(Hwnd parent, Rect r, int id) {
        CreateParams p;
        p.style = WS_CHILD | WS_VISIBLE;
        p.rect = r;
        p.parent = parent;
        p.id = id;
        // CS_DBLCLKS asks for double-click messages, which SecondQuickClickIsADoubleClick expects
        // the child to get.
        p.class_style = CS_DBLCLKS;
        p.proc = Logger({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_SETFOCUS,
                         WM_KILLFOCUS, WM_MOUSELEAVE, WM_PAINT});
        return ws_->CreateWindowEx(p);
    }

    // A procedure that paints its whole window in one colour and leaves the rest to the default.
    WndProc SolidPainter(double r, double g, double b) {
        // cairo_paint fills everything the context lets it reach, so the clip that BeginPaint sets
        // up decides which pixels take the colour.
        return [this, r, g, b](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m != WM_PAINT) return ws_->DefWindowProc(h, m, wp, lp);
            PaintStruct ps;
            cairo_t* cr = ws_->BeginPaint(h, &ps);
            cairo_set_source_rgb(cr, r, g, b);
            cairo_paint(cr);
            ws_->EndPaint(h, &ps);
            return 0;
        };
    }

    // Keeps the log's order, filtered to one window.
    std::vector<std::uint32_t> Messages(Hwnd h) const {
        std::vector<std::uint32_t> out;
        for (const auto& l : log_)
            if (l.hwnd == h) out.push_back(l.message);
        return out;
    }

    // Shared by every procedure the fixture makes; tests clear it between phases so later checks
    // see only the new messages.
    std::vector<Logged> log_;
};

// Numbers: the top client area starts at screen (100,50), the group at client (20,40), so it is at
// (120,90). The button is at (10,10) inside the group, so it is at (130,100), and being 50 by 20
// it spans {130,100,180,120}.
TEST_F(WindowSystemTest, GeometryOfNestedChildren) {
    Hwnd top = Top({100, 50, 500, 350});
    Hwnd group = Child(top, {20, 40, 220, 240}, 1000);
    Hwnd button = Child(group, {10, 10, 60, 30}, 1001);
    Rect r;
    ASSERT_TRUE(ws_->GetWindowRect(top, &r));
    EXPECT_EQ(r, (Rect{99, 26, 501, 351}));  // the caption frame around the client area
    ASSERT_TRUE(ws_->GetWindowRect(button, &r));
    // The top window's frame adds 1 pixel left, right and bottom, and 24 above (50 − 26) for the
    // caption.
    EXPECT_EQ(r, (Rect{130, 100, 180, 120}));
    // (135,101) minus the button's origin (130,100) gives (5,1).
    EXPECT_EQ(ws_->ScreenToClient(button, {135, 101}), (Point{5, 1}));
    EXPECT_EQ(ws_->ChildWindowFromPoint(top, {135, 101}), button);
    // (125,95) lies inside the group but left of the button's x = 130, so the group itself is the
    // deepest hit.
    EXPECT_EQ(ws_->ChildWindowFromPoint(top, {125, 95}), group);
    EXPECT_EQ(ws_->GetDlgItem(group, 1001), button);
    EXPECT_EQ(ws_->GetAncestorTop(button), top);
    ws_->EnableWindow(button, false);
    // A disabled child is skipped in hit testing, so the same point now falls to its parent.
    EXPECT_EQ(ws_->ChildWindowFromPoint(top, {135, 101}), group);
}

TEST_F(WindowSystemTest, ClicksGoToTheChildUnderTheCursorOrTheCapture) {
    Hwnd top = Top({0, 0, 300, 200});
    Hwnd a = Child(top, {10, 10, 110, 40}, 1);
    Hwnd b = Child(top, {150, 10, 250, 40}, 2);
    headless_->Click(top, 20, 20);
    Pump();
    // Point (20,20) lies in a's rect {10..110, 10..40}; a's first paint is still queued ahead of
    // the mouse messages.
    EXPECT_EQ(Messages(a),
              (std::vector<std::uint32_t>{WM_PAINT, WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    log_.clear();
    ws_->SetCapture(a);
    // (160,20) is over b, but while a holds the capture the move, down and up all go to a.
    headless_->Click(top, 160, 20);
    Pump();
    EXPECT_TRUE(Messages(b).empty());
    ASSERT_EQ(Messages(a).size(), 3u);
    EXPECT_EQ(LoWordSigned(log_.back().lp), 150);  // in a's client pixels
    ws_->ReleaseCapture();
}

// The first two clicks are 200 ms apart and count as a double click; the third comes 600 ms later
// and counts as a fresh press.
TEST_F(WindowSystemTest, SecondQuickClickIsADoubleClick) {
    Hwnd top = Top({0, 0, 300, 200});
    Hwnd a = Child(top, {10, 10, 110, 40}, 1);
    headless_->Click(top, 20, 20).Wait(200).Click(top, 21, 21).Wait(600).Click(top, 21, 21);
    Pump();
    std::vector<std::uint32_t> downs;
    for (auto m : Messages(a))
        if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) downs.push_back(m);
    EXPECT_EQ(downs,
              (std::vector<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

// Moving the focus from a to b sends a its WM_KILLFOCUS; the log shows a's set and kill in that
// order.
TEST_F(WindowSystemTest, FocusMovesWithKillAndSetMessages) {
    Hwnd top = Top({0, 0, 300, 200});
    Hwnd a = Child(top, {10, 10, 110, 40}, 1);
    Hwnd b = Child(top, {150, 10, 250, 40}, 2);
    ws_->SetFocus(a);
    ws_->SetFocus(b);
    EXPECT_EQ(ws_->GetFocus(), b);
    EXPECT_EQ(Messages(a), (std::vector<std::uint32_t>{WM_SETFOCUS, WM_KILLFOCUS}));
    // The keys go to b, but Child's logger does not watch key messages, so b's log shows only its
    // focus and paint.
    headless_->Key('A').Type(u"a");
    Pump();
    EXPECT_EQ(Messages(b), (std::vector<std::uint32_t>{WM_SETFOCUS, WM_PAINT}));
    ws_->DestroyWindow(b);
    // Destroying the window with the focus leaves no focus at all.
    EXPECT_EQ(ws_->GetFocus(), 0u);
}

TEST_F(WindowSystemTest, KeysGoToTheFocusAndAltMakesSystemKeys) {
    Hwnd top = Top({0, 0, 300, 200});
    // Return is pressed plainly; F is pressed with Alt held, so its key-down comes as a system key
    // and the top window's logger, which watches only WM_KEYDOWN and WM_CHAR, does not record it;
    // x is typed after Alt is up.
    headless_->Key(VK_RETURN).KeyDown(VK_MENU).Key('F').KeyUp(VK_MENU).Type(u"x");
    Pump();
    std::vector<std::pair<std::uint32_t, WParam>> got;
    for (auto& l : log_)
        if (l.hwnd == top && (l.message == WM_KEYDOWN || l.message == WM_CHAR))
            got.push_back({l.message, l.wp});
    EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, WParam>>{{WM_KEYDOWN, VK_RETURN},
                                                                  {WM_CHAR, u'x'}}));
    // Once Alt is released, its key state reads 0 again.
    EXPECT_EQ(ws_->GetKeyState(VK_MENU), 0);
}

// A busy window reads a click and the keys typed behind it together: the keys reach the field
// the click gave the focus, not the one that had it when they were read.
TEST_F(WindowSystemTest, KeysReadWithAClickReachTheFieldItFocused) {
    Hwnd top = Top({0, 0, 300, 200});
    // Each field takes the focus on a button press and logs its key messages, so the log shows
    // which field the keys reached.
    auto field = [&](Rect r, int id) {
        CreateParams p;
        p.style = WS_CHILD | WS_VISIBLE;
        p.rect = r;
        p.parent = top;
        p.id = id;
        p.proc = [this](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == WM_LBUTTONDOWN) ws_->SetFocus(h);
            if (m == WM_KEYDOWN || m == WM_CHAR || m == WM_KEYUP) log_.push_back({h, m, wp, lp});
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        return ws_->CreateWindowEx(p);
    };
    Hwnd first = field({10, 10, 110, 40}, 1);
    Hwnd second = field({150, 10, 250, 40}, 2);
    ws_->SetFocus(first);
    // Clicking top client (160,20) lands in the second field {150..250, 10..40}.
    ClickInWindow(*ws_, top, {160, 20});
    NativeEvent key;
    key.window = top;
    key.vk = 'X';
    // The copy is made before kind is set, so typed keeps the window and vk but gets its own kind.
    NativeEvent typed = key;
    typed.kind = NativeEvent::Kind::Text;
    typed.text = u"x";
    key.kind = NativeEvent::Kind::KeyDown;
    // All three key events are handed over before Pump; the click's button-down, which moves the
    // focus, is dispatched only inside Pump, yet the keys must still follow it to the second
    // field.
    ws_->HandleNativeEvent(key);
    ws_->HandleNativeEvent(typed);
    key.kind = NativeEvent::Kind::KeyUp;
    ws_->HandleNativeEvent(key);
    Pump();
    EXPECT_EQ(ws_->GetFocus(), second);
    EXPECT_TRUE(Messages(first).empty());
    EXPECT_EQ(Messages(second), (std::vector<std::uint32_t>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
}

TEST_F(WindowSystemTest, MouseLeaveIsSentOnceWhenTracked) {
    Hwnd top = Top({0, 0, 300, 200});
    Hwnd a = Child(top, {10, 10, 110, 40}, 1);
    // Tracking is asked for from inside the script, after the first move into a has been handled.
    headless_->MoveMouse(top, 20, 20).Call([&] { ws_->TrackMouseLeave(a); });
    // Both moves leave a; the test expects the leave only once, so the second move outside must
    // not repeat it.
    headless_->MoveMouse(top, 200, 100).MoveMouse(top, 210, 100);
    Pump();
    int leaves = 0;
    for (auto m : Messages(a)) leaves += m == WM_MOUSELEAVE;
    EXPECT_EQ(leaves, 1);
}

// A window left by the pointer while the mouse is captured hears of it once the capture ends:
// whether the move away is handled before the release (a drag off the window) or read with the
// release before either is handled (a busy window), it is not left as if still under the pointer.
TEST_F(WindowSystemTest, MouseLeaveFollowsTheReleaseOfACaptureThePointerLeftDuring) {
    // Runs the same scenario twice, once per event order, each time with fresh windows.
    for (const bool readTogether : {false, true}) {
        SCOPED_TRACE(readTogether ? "release and move read together" : "move handled first");
        // The previous round's windows are destroyed at its end, so the log starts empty for each
        // round.
        log_.clear();
        Hwnd top = Top({0, 0, 300, 200});
        // As the toolkit's controls do: a move tracks the leave unless the mouse is captured,
        // a press captures the mouse for the window, its release lets it go.
        CreateParams p;
        p.style = WS_CHILD | WS_VISIBLE;
        p.rect = {10, 10, 110, 40};
        p.parent = top;
        p.proc = [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            // While the mouse is captured, no new leave is tracked, so the leave has to come from
            // the release of the capture.
            if (m == WM_MOUSEMOVE && ws_->GetCapture() == 0) ws_->TrackMouseLeave(h);
            // The press captures the mouse for the parent, not for a; the release below therefore
            // reaches top, which lets the capture go.
            if (m == WM_LBUTTONDOWN) ws_->SetCapture(top);
            if (m == WM_MOUSELEAVE) log_.push_back({h, m, wp, lp});
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        const Hwnd a = ws_->CreateWindowEx(p);
        // Replaces the logging procedure Top gave, so top's own messages are not logged in this
        // test.
        ws_->SetWindowProc(top, [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == WM_LBUTTONUP) ws_->ReleaseCapture();
            return ws_->DefWindowProc(h, m, wp, lp);
        });
        NativeEvent e;
        e.window = top;
        // Button 1 is the left button (InputMappingTest maps it to WM_LBUTTONDOWN).
        e.button = 1;
        auto send = [&](NativeEvent::Kind kind, int x, int y) {
            e.kind = kind;
            e.x = x;
            e.y = y;
            ws_->HandleNativeEvent(e);
        };
        send(NativeEvent::Kind::MouseMove, 20, 20);
        send(NativeEvent::Kind::ButtonDown, 20, 20);
        Pump();
        ASSERT_EQ(ws_->GetCapture(), top);
        // Read together: the release and the move away are both queued before a single Pump
        // handles them.
        if (readTogether) {
            send(NativeEvent::Kind::ButtonUp, 20, 20);
            send(NativeEvent::Kind::MouseMove, 200, 100);
        } else {
            // Handled first: the move away is dispatched while the capture still holds, and only
            // then does the release come.
            send(NativeEvent::Kind::MouseMove, 200, 100);
            Pump();
            send(NativeEvent::Kind::ButtonUp, 200, 100);
        }
        Pump();
        EXPECT_EQ(ws_->GetCapture(), 0u);
        // Exactly one leave for a, in both orders.
        EXPECT_EQ(Messages(a), std::vector<std::uint32_t>{WM_MOUSELEAVE});
        // Destroying top also destroys a, so the next round starts with no windows left over.
        ws_->DestroyWindow(top);
    }
}

TEST_F(WindowSystemTest, WindowTimersTickOnTheVirtualClockAndCoalesce) {
    Hwnd top = Top({0, 0, 300, 200});
    // Timer id 7 with a period of 100 ms on the virtual clock.
    ws_->SetTimer(top, 7, 100);
    // 350 ms covers expiries at 100, 200 and 300, yet only one WM_TIMER is queued for the id.
    loop_.AdvanceBy(350);  // three ticks while nobody pumps: one message waits
    Pump();
    int ticks = 0;
    for (auto& l : log_) ticks += l.message == WM_TIMER && l.wp == 7;
    EXPECT_EQ(ticks, 1);
    // 350 + 50 = 400 ms puts another expiry on the queue before the kill.
    loop_.AdvanceBy(50);
    EXPECT_TRUE(ws_->KillTimer(top, 7));
    Pump();  // the tick queued before the kill is dropped
    ticks = 0;
    for (auto& l : log_) ticks += l.message == WM_TIMER;
    EXPECT_EQ(ticks, 1);
    // The id is gone after the first kill, so killing it again reports false.
    EXPECT_FALSE(ws_->KillTimer(top, 7));
}

TEST_F(WindowSystemTest, PostsFromAnotherThreadArriveInOrder) {
    Hwnd top = Top({0, 0, 300, 200});
    // The returned callable can be used from another thread and is kept here after ws_ is reset.
    auto post = ws_->PostHandle();
    std::thread t([&] {
        // Each post carries its index in wp, so the order on arrival can be checked.
        for (int i = 0; i < 50; ++i) post(top, WM_USER, static_cast<WParam>(i), 0);
    });
    t.join();
    Pump();
    std::vector<WParam> got;
    for (auto& l : log_)
        if (l.message == WM_USER) got.push_back(l.wp);
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], static_cast<WParam>(i));
    // The window is destroyed while the system still exists; the post afterwards targets a handle
    // the system no longer has.
    ws_->DestroyWindow(top);
    ws_.reset();
    EXPECT_FALSE(post(top, WM_USER, 0, 0));  // the system is gone: refused, not a crash
}

TEST_F(WindowSystemTest, CloseBoxSendsCloseAndTheDefaultDestroys) {
    Hwnd top = Top({0, 0, 300, 200});
    // The close box sends WM_CLOSE; Logger passes it to DefWindowProc, which destroys the window.
    headless_->CloseBox(top);
    Pump();
    EXPECT_FALSE(ws_->IsWindow(top));
}

TEST_F(WindowSystemTest, PaintingDrawsChildrenOverTheirParent) {
    CreateParams p;
    p.style = WS_POPUP | WS_VISIBLE;
    p.rect = {0, 0, 4, 4};
    // A 4 by 4 red top window.
    p.proc = SolidPainter(1, 0, 0);
    Hwnd top = ws_->CreateWindowEx(p);
    // p is reused: only style, parent, rect and proc change for the child.
    p.style = WS_CHILD | WS_VISIBLE;
    p.parent = top;
    p.rect = {2, 2, 8, 8};  // clipped by the parent
    p.proc = SolidPainter(0, 0, 1);
    ws_->CreateWindowEx(p);
    // Paints every invalid window; the parent first, then its child on top.
    ws_->PaintAll();
    cairo_surface_t* s = ws_->Surface(top);
    ASSERT_NE(s, nullptr);
    // The surface is read as 32-bit pixels; masking with 0xFFFFFF drops the top byte and leaves
    // the colour.
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    // The stride is in bytes; dividing by 4 gives it in pixels.
    int stride = cairo_image_surface_get_stride(s) / 4;
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
    // The child starts at (2,2) and is clipped to the parent's 4 by 4, so pixels (2,2) and (3,3)
    // are blue while (0,0) stays red.
    EXPECT_EQ(px[2 * stride + 2] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[3 * stride + 3] & 0xFFFFFF, 0x0000FFu);
    // At least one finished frame was handed to the backend for the top window.
    EXPECT_GE(headless_->PresentCount(top), 1);
}

TEST(WindowSystemMonitors, NearestMonitorAndWorkArea) {
    EventLoop loop(ClockKind::Virtual);
    HeadlessConfig config;
    MonitorInfo left{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, {}};
    MonitorInfo right{{1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 144, false, {}};
    // Monitors are numbered from 1 in the order given; 0 means no monitor.
    config.monitors = {left, right};
    WindowSystem ws(std::make_unique<HeadlessBackend>(config), loop);
    EXPECT_EQ(ws.MonitorFromPoint({100, 100}, WindowSystem::MONITOR_DEFAULTTONULL), 1);
    EXPECT_EQ(ws.MonitorFromPoint({2000, 1500}, WindowSystem::MONITOR_DEFAULTTONULL), 2);
    // (100,1500) is below the left monitor (which ends at y = 1080) and left of the right one
    // (which starts at x = 1920), so no monitor contains it.
    EXPECT_EQ(ws.MonitorFromPoint({100, 1500}, WindowSystem::MONITOR_DEFAULTTONULL), 0);
    // Nearest: the left monitor is 1500 − 1080 = 420 pixels away, the right one 1920 − 100 = 1820,
    // so monitor 1.
    EXPECT_EQ(ws.MonitorFromPoint({100, 1500}, WindowSystem::MONITOR_DEFAULTTONEAREST), 1);
    // (5000,10) is 5000 − 3840 = 1160 past the right monitor and 3080 past the left, so monitor 2.
    EXPECT_EQ(ws.MonitorFromPoint({5000, 10}, WindowSystem::MONITOR_DEFAULTTONEAREST), 2);
    MonitorInfo info;
    ASSERT_TRUE(ws.GetMonitorInfo(1, &info));
    // The work area, not the full monitor rect, comes back in info.work.
    EXPECT_EQ(info.work.bottom, 1040);
    // Only two monitors exist, so index 3 fails.
    EXPECT_FALSE(ws.GetMonitorInfo(3, &info));
}

TEST(WindowSystemClipboard, Utf16RoundTrip) {
    EventLoop loop(ClockKind::Virtual);
    WindowSystem ws(std::make_unique<HeadlessBackend>(), loop);
    // Mixes non-ASCII characters with one outside the 16-bit range, stored as a surrogate pair, so
    // a round trip exercises the conversion both ways.
    std::u16string text = u"Gr\u00fc\u00dfe \U0001F600";
    ASSERT_TRUE(ws.SetClipboardText(text));
    std::u16string back;
    ASSERT_TRUE(ws.GetClipboardText(&back));
    EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(WindowSystemDestroy, DestroyingAgainFromItsOwnDestroyMessageIsHarmless) {
    EventLoop loop(ClockKind::Virtual);
    WindowSystem ws(std::make_unique<HeadlessBackend>(), loop);
    int destroys = 0;
    CreateParams p;
    p.style = WS_POPUP | WS_VISIBLE;
    p.rect = {0, 0, 50, 50};
    // Both windows share this procedure, and each destroys itself again while handling its own
    // WM_DESTROY.
    p.proc = [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_DESTROY) {
            ++destroys;
            ws.DestroyWindow(h);
        }
        return ws.DefWindowProc(h, m, wp, lp);
    };
    Hwnd top = ws.CreateWindowEx(p);
    p.style = WS_CHILD | WS_VISIBLE;
    p.parent = top;
    // The child reuses the same rect and procedure, with the top window as parent.
    Hwnd child = ws.CreateWindowEx(p);
    EXPECT_TRUE(ws.DestroyWindow(top));
    // Destroying the top also destroys its child: one WM_DESTROY each, and the nested calls send
    // no more.
    EXPECT_EQ(destroys, 2);
    EXPECT_FALSE(ws.IsWindow(top));
    EXPECT_FALSE(ws.IsWindow(child));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Three overlapping children of a 12 x 4 window, created in this order (each new child goes
// to the top): red at 0..6, green at 3..9, blue at 6..12; the column read is y = 1.
class SiblingPaintTest : public HeadlessWindowTest {
  protected:
    // Makes a window painted in one 0xRRGGBB colour; each channel byte is scaled to 0..1 for
    // cairo.
    Hwnd Painter(Hwnd parent, Rect r, std::uint32_t style, std::uint32_t colour) {
        CreateParams p;
        p.style = style | WS_VISIBLE;
        p.parent = parent;
        p.rect = r;
        p.proc = [this, colour](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m != WM_PAINT) return ws_->DefWindowProc(h, m, wp, lp);
            // Counts WM_PAINT per window.
            ++paints[h];
            PaintStruct ps;
            cairo_t* cr = ws_->BeginPaint(h, &ps);
            cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0,
                                 ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
            cairo_paint(cr);
            ws_->EndPaint(h, &ps);
            return 0;
        };
        return ws_->CreateWindowEx(p);
    }
    // Reads row y = 1 of the top window's surface (px[stride + x]) and maps each of the 12 pixels
    // to R, G, B or '.' for any other colour.
    std::string Row(Hwnd top) {
        cairo_surface_t* s = ws_->Surface(top);
        // Flushes cairo's pending drawing so the raw pixel data is current before it is read.
        cairo_surface_flush(s);
        auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
        int stride = cairo_image_surface_get_stride(s) / 4;
        std::string out;
        for (int x = 0; x < 12; ++x) {
            std::uint32_t c = px[stride + x] & 0xFFFFFF;
            out += c == 0xFF0000 ? 'R' : c == 0x00FF00 ? 'G' : c == 0x0000FF ? 'B' : '.';
        }
        return out;
    }
    std::map<Hwnd, int> paints;
};

TEST_F(SiblingPaintTest, HigherSiblingsPaintLastAndClipSiblingsKeepsThemWhole) {
    struct Case {
        std::uint32_t sibling_style;
        const char* after_all;        // every window painted
        const char* after_red_alone;  // then only the lowest one repainted
    };
    const Case cases[] = {
        {0, "RRRGGGBBBBBB", "RRRRRRBBBBBB"},                // no clipping: red paints over green
        {WS_CLIPSIBLINGS, "RRRGGGBBBBBB", "RRRGGGBBBBBB"},  // clipped: the higher ones stay
    };
    for (const Case& c : cases) {
        // The top window paints black, which Row shows as '.', though its children cover every
        // column.
        Hwnd top = Painter(0, {0, 0, 12, 4}, WS_POPUP, 0x000000);
        Hwnd red = Painter(top, {0, 0, 6, 4}, WS_CHILD | c.sibling_style, 0xFF0000);
        Painter(top, {3, 0, 9, 4}, WS_CHILD | c.sibling_style, 0x00FF00);
        Painter(top, {6, 0, 12, 4}, WS_CHILD | c.sibling_style, 0x0000FF);
        ws_->PaintAll();
        EXPECT_EQ(Row(top), c.after_all) << c.sibling_style;
        ws_->InvalidateRect(red, nullptr, false);
        ws_->PaintAll();
        EXPECT_EQ(Row(top), c.after_red_alone) << c.sibling_style;
        // Destroying the top window clears all its children, so the next case starts from scratch.
        ws_->DestroyWindow(top);
    }
}

TEST_F(SiblingPaintTest, ChildrenOfAClippedSiblingAreClippedToo) {
    Hwnd top = Painter(0, {0, 0, 12, 4}, WS_POPUP, 0x000000);
    Hwnd lower = Painter(top, {0, 0, 8, 4}, WS_CHILD | WS_CLIPSIBLINGS, 0xFF0000);
    // inner fills lower exactly and carries no clipping style of its own.
    Hwnd inner = Painter(lower, {0, 0, 8, 4}, WS_CHILD, 0x00FF00);  // fills its parent
    Painter(top, {4, 0, 12, 4}, WS_CHILD | WS_CLIPSIBLINGS, 0x0000FF);
    ws_->PaintAll();
    // blue at 4..11 is higher and clips lower, and inner with it, to columns 0..3.
    EXPECT_EQ(Row(top), "GGGGBBBBBBBB");
    // Repainting only inner must still respect the clip of its parent.
    ws_->InvalidateRect(inner, nullptr, false);
    ws_->PaintAll();
    EXPECT_EQ(Row(top), "GGGGBBBBBBBB");
    // Raising the lower sibling brings it over the other.
    ws_->SetWindowPos(lower, WindowSystem::HWND_TOP, 0, 0, 0, 0,
                      WindowSystem::SWP_NOMOVE | WindowSystem::SWP_NOSIZE);
    ws_->PaintAll();
    // lower is now above blue: green covers 0..7 and blue, itself clipping siblings, shows only
    // 8..11.
    EXPECT_EQ(Row(top), "GGGGGGGGBBBB");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// One focused top-level window that takes double clicks and logs every message except moves,
// activation, focus and painting, so got holds just the mapped input.
class InputMappingTest : public HeadlessWindowTest {
  protected:
    InputMappingTest() {
        CreateParams p;
        p.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        p.rect = {0, 0, 200, 100};
        p.class_style = CS_DBLCLKS;
        p.proc = [this](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m != WM_MOUSEMOVE && m != WM_NCACTIVATE && m != WM_ACTIVATE && m != WM_SETFOCUS &&
                m != WM_KILLFOCUS && m != WM_PAINT && m != WM_ERASEBKGND)
                got.push_back({h, m, wp, lp});
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        top = ws_->CreateWindowEx(p);
        // The focus makes key events reach this window.
        ws_->SetFocus(top);
    }
    ~InputMappingTest() override { ws_->DestroyWindow(top); }  // before `got` goes
    // Every event is at client (10,20) and is pumped at once, so each is fully dispatched before
    // the next one is sent.
    void Send(NativeEvent::Kind kind, int button = 0, int wheel = 0) {
        NativeEvent e;
        e.kind = kind;
        e.window = top;
        e.x = 10;
        e.y = 20;
        e.button = button;
        e.wheel = wheel;
        ws_->HandleNativeEvent(e);
        Pump();
    }
    Hwnd top = 0;
    std::vector<Logged> got;
};

TEST_F(InputMappingTest, EveryButtonHasItsOwnMessageAndUnknownOnesAreDropped) {
    using K = NativeEvent::Kind;
    struct Case {
        int button;
        std::uint32_t down, up;
        // The low word holds MK_ bits; for the side buttons the high word tells XBUTTON1 or
        // XBUTTON2 apart.
        WParam down_keys;  // key-state bits and, for side buttons, which one in the high word
    };
    const Case cases[] = {
        {1, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
        {2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
        {3, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
        {4, WM_XBUTTONDOWN, WM_XBUTTONUP, MK_XBUTTON1 | (WParam{XBUTTON1} << 16)},
        {5, WM_XBUTTONDOWN, WM_XBUTTONUP, MK_XBUTTON2 | (WParam{XBUTTON2} << 16)},
    };
    for (const Case& c : cases) {
        got.clear();
        Send(K::ButtonDown, c.button);
        Send(K::ButtonUp, c.button);
        ASSERT_EQ(got.size(), 2u) << c.button;
        EXPECT_EQ(got[0].message, c.down) << c.button;
        EXPECT_EQ(got[0].wp, c.down_keys) << c.button;
        EXPECT_EQ(got[0].lp, MakeLParam(10, 20));
        EXPECT_EQ(got[1].message, c.up) << c.button;
        // After the release no button is held, so the key-state bits in the low word are 0.
        EXPECT_EQ(got[1].wp & 0xFFFF, 0u) << c.button;
    }
    got.clear();
    // Button 9 maps to no message; the count stays at the wheel's one message.
    Send(K::ButtonDown, 9);  // no message for it
    Send(K::HWheel, 0, -WHEEL_DELTA);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSEHWHEEL);
    // The wheel delta sits in the high word of wp, signed, here −WHEEL_DELTA.
    EXPECT_EQ(HiWordSigned(static_cast<LParam>(got[0].wp)), -WHEEL_DELTA);
    // Two quick middle clicks are two clicks, not a double click.
    got.clear();
    for (int i = 0; i < 2; ++i) {
        Send(K::ButtonDown, 2);
        Send(K::ButtonUp, 2);
    }
    // Down, up, down, up: got[2] is the second press, which stays WM_MBUTTONDOWN even though the
    // window has CS_DBLCLKS.
    EXPECT_EQ(got[2].message, WM_MBUTTONDOWN);
}

TEST_F(InputMappingTest, AHeldKeyRepeatsWithTheRepeatBitAndReleasesOnce) {
    // Three key-downs with no key-up between them stand for a held key.
    for (int i = 0; i < 3; ++i) headless_->KeyDown(VK_SPACE);
    headless_->KeyUp(VK_SPACE);
    Pump();
    // Keeps only key-downs and key-ups, dropping whatever else the keys produce.
    std::erase_if(got,
                  [](const Logged& l) { return l.message != WM_KEYDOWN && l.message != WM_KEYUP; });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].lp, 1);           // first press
    // Bit 30 (0x40000000) marks that the key was already down; the low word stays a repeat count
    // of 1.
    EXPECT_EQ(got[1].lp, 0x40000001);  // held: the key was down before
    EXPECT_EQ(got[2].lp, 0x40000001);
    EXPECT_EQ(got[3].message, WM_KEYUP);
    // The release carries bit 31 (0x80000000) on top of bit 30, with the count still 1.
    EXPECT_EQ(static_cast<std::uint32_t>(got[3].lp), 0xC0000001u);
    EXPECT_EQ(ws_->GetKeyState(VK_SPACE), 0);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(WindowSystemTest, LateFocusOnTheOwnerLeavesItsActivePopupActiveButAnotherProgramEndsIt) {
    Hwnd owner = Top({0, 0, 300, 200});
    // The popup is owned by owner and is the active window once it is created.
    Hwnd popup = Top({10, 10, 100, 100}, WS_POPUP | WS_VISIBLE, owner);
    ASSERT_EQ(ws_->GetActiveWindow(), popup);
    NativeEvent e;
    e.kind = NativeEvent::Kind::FocusIn;
    e.window = owner;
    // A focus event for the owner, arriving after the popup became active, does not take
    // activation from the popup.
    ws_->HandleNativeEvent(e);
    EXPECT_EQ(ws_->GetActiveWindow(), popup);
    e.kind = NativeEvent::Kind::AppDeactivated;
    ws_->HandleNativeEvent(e);
    // Another program taking over leaves no active window here.
    EXPECT_EQ(ws_->GetActiveWindow(), 0u);
    ASSERT_FALSE(Messages(popup).empty());
    // The last logged message is the popup's WM_ACTIVATE reporting it became inactive.
    EXPECT_EQ(log_.back().wp, static_cast<WParam>(WA_INACTIVE));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A window under a modal one never becomes active and never takes the keyboard, whatever
// tries to give it them: the window manager's focus (with or without word of where the focus
// went), a click, a raise, a focus set on its child. The modal window stays (or comes back)
// active with its focus where it was, and typed keys reach that focus.
TEST_F(WindowSystemTest, AWindowUnderAModalOneHandsActivationAndKeysToIt) {
    using K = NativeEvent::Kind;
    struct Case {
        const char* what;
        std::function<void(Hwnd owner, Hwnd ownerChild, Hwnd modal)> act;
    };
    // Builds one native event; `other` names where the focus went, 0 when unknown. Button 1 at
    // client (30,30) lies inside ownerChild {10..100, 10..50}, so the click case aims right at the
    // child.
    auto event = [this](K kind, Hwnd window, Hwnd other = 0) {
        NativeEvent e;
        e.kind = kind;
        e.window = window;
        e.other = other;
        e.button = 1;
        e.x = e.y = 30;
        ws_->HandleNativeEvent(e);
    };
    const Case cases[] = {
        {"focus in", [&](Hwnd owner, Hwnd, Hwnd) { event(K::FocusIn, owner); }},
        {"focus out to the owner, then in",
         [&](Hwnd owner, Hwnd, Hwnd modal) {
             event(K::FocusOut, modal, owner);
             event(K::FocusIn, owner);
         }},
        {"focus out to somewhere unknown, then in",
         [&](Hwnd owner, Hwnd, Hwnd modal) {
             event(K::FocusOut, modal);
             event(K::FocusIn, owner);
         }},
        {"click", [&](Hwnd owner, Hwnd, Hwnd) { event(K::ButtonDown, owner); }},
        {"raise", [&](Hwnd owner, Hwnd, Hwnd) { ws_->SetForegroundWindow(owner); }},
        {"activation", [&](Hwnd owner, Hwnd, Hwnd) { ws_->SetActiveWindow(owner); }},
        {"focus on its child", [&](Hwnd, Hwnd child, Hwnd) { ws_->SetFocus(child); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hwnd owner = Top({0, 0, 400, 300});
        Hwnd ownerChild = Child(owner, {10, 10, 100, 50}, 1);
        // The owner is disabled before the modal window is created over it.
        ws_->EnableWindow(owner, false);
        Hwnd modal = Top({50, 50, 250, 200}, WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
        CreateParams f;
        f.style = WS_CHILD | WS_VISIBLE;
        f.parent = modal;
        f.rect = {10, 10, 100, 40};
        // The field in the modal window logs only characters, so the last log entry shows where
        // typing went.
        f.proc = Logger({WM_CHAR});
        Hwnd field = ws_->CreateWindowEx(f);
        ws_->SetFocus(field);
        ASSERT_EQ(ws_->GetActiveWindow(), modal);
        // Clearing here leaves only what the act caused for the checks below.
        log_.clear();

        c.act(owner, ownerChild, modal);
        EXPECT_EQ(ws_->GetActiveWindow(), modal);
        EXPECT_EQ(ws_->GetFocus(), field);
        // No message may show the owner activated, or its child given the focus or the click.
        for (const Logged& l : log_) {
            EXPECT_FALSE(l.hwnd == owner && l.message == WM_ACTIVATE && l.wp != WA_INACTIVE)
                << "the owner was activated";
            EXPECT_FALSE(l.hwnd == ownerChild &&
                         (l.message == WM_SETFOCUS || l.message == WM_LBUTTONDOWN))
                << "the owner's child took the focus or the click";
        }
        // Typing afterwards must reach the modal window's field.
        headless_->Type(u"k");
        Pump();
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back().hwnd, field);
        EXPECT_EQ(log_.back().message, static_cast<std::uint32_t>(WM_CHAR));
        // The modal window is destroyed before its owner, and both before the next case creates
        // fresh ones.
        ws_->DestroyWindow(modal);
        ws_->DestroyWindow(owner);
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A window manager that keeps handing the focus back to the window under a modal one cannot
// make the two take turns without end: the modal window stays active throughout and is
// raised four times a second at most.
TEST_F(WindowSystemTest, FocusHandedToTheWindowUnderAModalOneRaisesItAFewTimesASecondAtMost) {
    Hwnd owner = Top({0, 0, 400, 300});
    ws_->EnableWindow(owner, false);
    Hwnd modal = Top({50, 50, 250, 200}, WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
    ASSERT_EQ(ws_->GetActiveWindow(), modal);
    auto focusIn = [this](Hwnd window) {
        NativeEvent e;
        e.kind = NativeEvent::Kind::FocusIn;
        e.window = window;
        ws_->HandleNativeEvent(e);
    };
    int burst = 0, later = 0;
    // The burst of ten focus events runs in one scripted call with no wait before it; RaiseCount
    // tells how many raises the backend was asked for.
    headless_->Call([&] {
        const int before = headless_->RaiseCount();
        for (int i = 0; i < 10; ++i) focusIn(owner);
        burst = headless_->RaiseCount() - before;
    });
    // A virtual second later the limit has room again, so a single focus event raises once more.
    headless_->Wait(1000).Call([&] {
        const int before = headless_->RaiseCount();
        focusIn(owner);
        later = headless_->RaiseCount() - before;
    });
    Pump();
    EXPECT_EQ(burst, 4);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(ws_->GetActiveWindow(), modal);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The modifier keys as the native events tell them, beside the key events: a release the
// window manager took (Alt+Tab) and a key pressed while another program had the keyboard.
class ModifierStateTest : public HeadlessWindowTest {
  protected:
    // For a button press only the MK_CONTROL bit of wp is kept, so the check ignores MK_LBUTTON.
    struct Seen {
        std::uint32_t message;
        WParam wp;
        bool control, alt;  // GetKeyState while the message is handled
    };
    ModifierStateTest() {
        CreateParams p;
        p.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        p.rect = {0, 0, 200, 100};
        p.proc = [this](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ||
                m == WM_LBUTTONDOWN || m == WM_MOUSEMOVE)
                seen.push_back({m, m == WM_LBUTTONDOWN ? wp & MK_CONTROL : wp,
                                ws_->GetKeyState(VK_CONTROL) < 0, ws_->GetKeyState(VK_MENU) < 0});
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        top = ws_->CreateWindowEx(p);
        ws_->SetFocus(top);
    }
    ~ModifierStateTest() override { ws_->DestroyWindow(top); }

    // An event of the kind with the modifiers it tells (all three known).
    void Send(NativeEvent::Kind kind, unsigned held, std::uint32_t vk = 0) {
        NativeEvent e;
        e.kind = kind;
        e.window = top;
        e.x = 10;
        e.y = 20;
        e.button = 1;
        e.vk = vk;
        e.modifiers_known = kModShift | kModControl | kModAlt;
        e.modifiers_held = held;
        ws_->HandleNativeEvent(e);
    }
    std::vector<std::uint32_t> Messages() const {
        std::vector<std::uint32_t> out;
        for (const Seen& s : seen) out.push_back(s.message);
        return out;
    }

    Hwnd top = 0;
    std::vector<Seen> seen;
};

TEST_F(ModifierStateTest, AReleaseTheWindowManagerTookIsSeenInTheNextEvent) {
    using K = NativeEvent::Kind;
    // Alt goes down; its release goes to the window manager; a plain click follows.
    Send(K::KeyDown, 0, VK_MENU);
    // The click says no modifier is down, though Alt's key-up never came: the system sends
    // WM_SYSKEYUP for Alt before the click.
    Send(K::ButtonDown, 0);
    Send(K::KeyDown, 0, VK_ESCAPE);
    Pump();
    EXPECT_EQ(Messages(),
              (std::vector<std::uint32_t>{WM_SYSKEYDOWN, WM_SYSKEYUP, WM_LBUTTONDOWN, WM_KEYDOWN}));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].wp, static_cast<WParam>(VK_MENU));
    EXPECT_FALSE(seen[2].alt) << "the click reads Alt held";
    // Escape comes as an ordinary key-down once Alt is known to be up.
    EXPECT_EQ(seen[3].wp, static_cast<WParam>(VK_ESCAPE));
    EXPECT_EQ(ws_->GetKeyState(VK_MENU), 0);
}

TEST_F(ModifierStateTest, AFastCtrlAKeepsItsCtrlAndAKeyHeldElsewhereCounts) {
    using K = NativeEvent::Kind;
    // Ctrl, A, Ctrl let go and the pointer moved, all before the window reads any of it.
    Send(K::KeyDown, 0, VK_CONTROL);
    // Each key event tells the modifiers as they stood at that moment, including Ctrl's own
    // release with Ctrl still held.
    Send(K::KeyDown, kModControl, 'A');
    Send(K::KeyUp, kModControl, 'A');
    Send(K::KeyUp, kModControl, VK_CONTROL);
    Send(K::MouseMove, 0);
    Pump();
    EXPECT_EQ(Messages(), (std::vector<std::uint32_t>{WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_KEYUP,
                                                      WM_MOUSEMOVE}));
    ASSERT_EQ(seen.size(), 5u);
    // GetKeyState answers for the moment of the message being handled, not the latest event read,
    // so A still sees Ctrl down.
    EXPECT_TRUE(seen[1].control) << "the A lost its Ctrl";
    EXPECT_FALSE(seen[4].control);
    // Ctrl pressed while another program had the keyboard: a click reads it held.
    seen.clear();
    // Ctrl is reported held with no key-down for it here; the system first sends a WM_KEYDOWN for
    // Ctrl, then the click with MK_CONTROL.
    Send(K::ButtonDown, kModControl);
    Pump();
    EXPECT_EQ(Messages(), (std::vector<std::uint32_t>{WM_KEYDOWN, WM_LBUTTONDOWN}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].control);
    EXPECT_EQ(seen[1].wp, static_cast<WParam>(MK_CONTROL));
}

TEST_F(ModifierStateTest, TheFocusComingBackReadsTheKeyboardAfresh) {
    using K = NativeEvent::Kind;
    // Alt held, the switcher takes Tab and the release, another program has the keyboard.
    Send(K::KeyDown, 0, VK_MENU);
    NativeEvent away;
    away.kind = K::AppDeactivated;
    away.window = top;
    // Another program takes the keyboard while Alt is still down.
    ws_->HandleNativeEvent(away);
    Pump();
    ASSERT_EQ(ws_->GetActiveWindow(), 0u);
    seen.clear();
    // Back: the window is active again and hears that Alt is up.
    Send(K::FocusIn, 0);
    Pump();
    EXPECT_EQ(ws_->GetActiveWindow(), top);
    EXPECT_EQ(Messages(), (std::vector<std::uint32_t>{WM_SYSKEYUP}));
    EXPECT_EQ(ws_->GetKeyState(VK_MENU), 0);
    // An event that does not tell the modifiers changes nothing.
    Send(K::KeyDown, 0, VK_MENU);
    // modifiers_known is left at its default, so this press does not tell the modifiers and the
    // Alt pressed just before stays down.
    NativeEvent untold;
    untold.kind = K::ButtonDown;
    untold.window = top;
    untold.button = 1;
    ws_->HandleNativeEvent(untold);
    Pump();
    EXPECT_LT(ws_->GetKeyState(VK_MENU), 0);
}

}  // namespace
}  // namespace platform
