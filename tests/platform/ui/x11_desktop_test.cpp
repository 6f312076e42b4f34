// The window layer on a real desktop: a window manager (openbox under scripts/test) and input
// from XTest through a second connection, as a person would give it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/window_system.h"
#include "platform/ui/x11_backend.h"

// Xlib after our headers: some of its macros share names with our event kinds.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform {
namespace {

// True only when DISPLAY is set and not empty.
bool HasDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && d[0] != 0;
}

// Another client of the display: it types, clicks, and owns windows of its own.
struct Peer {
    // The connection may be null when no display can be opened; SetUp asserts it before any test
    // uses it.
    Peer() : dpy(XOpenDisplay(nullptr)) {}
    ~Peer() {
        if (dpy) XCloseDisplay(dpy);
    }
    // Reads one window id from the root's _NET_SUPPORTING_WM_CHECK. The atom is only looked up,
    // not created, so a display where it was never made reports no window manager at once.
    bool HasWindowManager() const {
        Atom a = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
        if (a == None) return false;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), a, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data);
        if (data) XFree(data);
        return n == 1;
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        // Each fake event is synced so that it reaches the server before the call returns, and the
        // order of presses and releases holds.
        XSync(dpy, False);
    }
    void Button(unsigned b, bool down) {
        XTestFakeButtonEvent(dpy, b, down, 0);
        XSync(dpy, False);
    }
    void Key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
        XSync(dpy, False);
    }
    // Takes a raw key code, for use after a layout change where a keysym no longer maps to the
    // same key.
    void KeyCode(unsigned code, bool down) {
        XTestFakeKeyEvent(dpy, code, down, 0);
        XSync(dpy, False);
    }
    Display* dpy;
};

// A window system on the display and a top-level window that logs what it is sent.
class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY";
        ASSERT_NE(peer_.dpy, nullptr);
        auto backend = X11Backend::Open();
        ASSERT_NE(backend, nullptr);
        // The raw pointer is taken before the backend moves into the window system, which owns it
        // from then on; it stays valid only while `ws_` lives.
        x11_ = backend.get();
        ws_ = std::make_unique<WindowSystem>(std::move(backend), loop_);
    }
    // Destroys the window system, and with it every window, while the loop and the peer connection
    // it works beside still exist.
    void TearDown() override { ws_.reset(); }

    // The rect is the client area: {100, 100, 700, 500} gives a 600 by 400 client, which the first
    // test relies on to work out the frame size.
    Hwnd Window(Rect client, std::uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU) {
        CreateParams p;
        p.style = style;
        p.rect = client;
        // Every message is logged before it is handled. Paints fill the client with (0.2, 0.6,
        // 0.4), which reads back as 0x339966 in a capture.
        p.proc = [this](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
            log_.push_back({m, wp, lp});
            if (m == WM_PAINT) {
                PaintStruct ps;
                cairo_t* cr = ws_->BeginPaint(h, &ps);
                cairo_set_source_rgb(cr, 0.2, 0.6, 0.4);
                cairo_paint(cr);
                ws_->EndPaint(h, &ps);
                return 0;
            }
            return ws_->DefWindowProc(h, m, wp, lp);
        };
        return ws_->CreateWindowEx(p);
    }
    // Runs the window system until the condition holds or the time is up.
    bool Until(const std::function<bool()>& done, int ms = 60000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            Msg m;
            while (ws_->PeekMessage(&m)) ws_->DispatchMessage(m);
            if (done()) return true;
            // The condition is tested before the deadline, so one that holds by the last round
            // still counts as met.
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Settle(int ms = 300) {
        // The condition is never true, so this simply pumps messages for the given time.
        Until([] { return false; }, ms);
    }
    // Where the client area really is, asked of the server by the other client.
    Rect ServerClientRect(Hwnd h) {
        ::Window xid = x11_->NativeId(h), child = 0;
        XWindowAttributes a;
        XGetWindowAttributes(peer_.dpy, xid, &a);
        int x = 0, y = 0;
        // Under a window manager the window is reparented into a frame, so its own x and y are
        // relative to the frame; translating its origin to the root gives its place on the screen.
        XTranslateCoordinates(peer_.dpy, xid, DefaultRootWindow(peer_.dpy), 0, 0, &x, &y, &child);
        return {x, y, x + a.width, y + a.height};
    }
    bool Focus(Hwnd h) {
        ws_->SetActiveWindow(h);
        return Until([&] {
            ::Window f = 0;
            int revert = 0;
            XGetInputFocus(peer_.dpy, &f, &revert);
            // While the server's focus is elsewhere, activation is dropped and asked again, which
            // makes the window system request the focus anew.
            if (f != x11_->NativeId(h)) ws_->SetActiveWindow(0), ws_->SetActiveWindow(h);
            return f == x11_->NativeId(h);
        });
    }
    int Count(std::uint32_t message) const {
        int n = 0;
        for (const auto& l : log_) n += l.message == message;
        return n;
    }
    std::filesystem::path Shot(Hwnd h, const char* name) {
        std::filesystem::path png = std::filesystem::current_path() / name;
        cairo_surface_t* s = x11_->Capture(h);
        if (s) {
            // If the capture fails, no file is written, but the path is still returned.
            cairo_surface_write_to_png(s, png.c_str());
            cairo_surface_destroy(s);
        }
        return png;
    }

    struct Logged {
        std::uint32_t message;
        WParam wp;
        LParam lp;
    };
    Peer peer_;
    EventLoop loop_{ClockKind::Real};
    X11Backend* x11_ = nullptr;
    std::unique_ptr<WindowSystem> ws_;
    std::vector<Logged> log_;
};

// A macro, because GTEST_SKIP must stand in the test body itself to skip the test.
#define NEED_WINDOW_MANAGER() \
    if (!peer_.HasWindowManager()) GTEST_SKIP() << "no window manager on the display"

TEST_F(DesktopTest, AFixedSizeWindowEndsAtTheSizeItAskedForAndExposesFromItsImage) {
    NEED_WINDOW_MANAGER();
    Hwnd h = Window({100, 100, 700, 500});  // the placeholder size
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    Settle();
    Rect outer;
    ws_->GetWindowRect(h, &outer);
    // Keeps the frame as it is and asks for a 320 by 200 client: with an outer width of, say, 610,
    // the frame adds 10, so 320 + 610 - 600 = 330 is asked.
    ws_->MoveWindow(h, outer.left, outer.top, 320 + outer.Width() - 600, 200 + outer.Height() - 400,
                    true);
    // Waits for the server, as seen by the other client, to agree on the new width.
    ASSERT_TRUE(Until([&] { return ServerClientRect(h).Width() == 320; }));
    Settle();
    Rect client;
    ws_->GetClientRect(h, &client);
    EXPECT_EQ(client.Width(), 320);
    EXPECT_EQ(client.Height(), 200);
    EXPECT_EQ(ServerClientRect(h).Width(), 320);
    EXPECT_EQ(ServerClientRect(h).Height(), 200);
    ws_->PaintAll();
    Settle(100);
    auto png = Shot(h, "x11_fixed_size.png");
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    // The capture must be exactly the client area at its new size.
    EXPECT_EQ(cairo_image_surface_get_width(s), 320);
    EXPECT_EQ(cairo_image_surface_get_height(s), 200);
    cairo_surface_destroy(s);

    // Covered by another program's window and uncovered: shown again from the image.
    int paints = Count(WM_PAINT);
    Rect r = ServerClientRect(h);
    ::Window cover = XCreateSimpleWindow(peer_.dpy, DefaultRootWindow(peer_.dpy), r.left, r.top,
                                         200, 100, 0, 0, 0xFF0000);
    XSetWindowAttributes o{};
    o.override_redirect = True;
    // override_redirect keeps the window manager from framing or placing the cover, so it lands
    // exactly on the client area's top-left corner.
    XChangeWindowAttributes(peer_.dpy, cover, CWOverrideRedirect, &o);
    XMapRaised(peer_.dpy, cover);
    XSync(peer_.dpy, False);
    Settle(100);
    XDestroyWindow(peer_.dpy, cover);
    XSync(peer_.dpy, False);
    Settle(200);
    // No new WM_PAINT arrives: the uncovered part is shown again from the backend's stored image,
    // not by asking the program to repaint.
    EXPECT_EQ(Count(WM_PAINT), paints);
    cairo_surface_t* shot = x11_->Capture(h);
    ASSERT_NE(shot, nullptr);
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(shot));
    // Pixel 10 of the first row, inside the covered corner, must still hold the painted colour in
    // its low 24 bits.
    EXPECT_EQ(px[10] & 0xFFFFFF, 0x339966u);
    cairo_surface_destroy(shot);
    EXPECT_TRUE(x11_->UsesSharedMemory());

    // Made sizable after creation: the window manager is told at once (no maximum any more).
    auto hints = [&] {
        XSizeHints got{};
        long supplied = 0;
        XGetWMNormalHints(peer_.dpy, x11_->NativeId(h), &got, &supplied);
        return got;
    };
    // A window without WS_THICKFRAME tells the window manager that its maximum equals its size,
    // 320 wide here.
    EXPECT_TRUE(hints().flags & PMaxSize);
    EXPECT_EQ(hints().max_width, 320);
    ws_->SetStyle(h, ws_->GetStyle(h) | WS_THICKFRAME);
    // Adding WS_THICKFRAME must remove the maximum size hint without a show or move. StaticGravity
    // means the position the program gives is that of the client area, not the frame.
    EXPECT_TRUE(Until([&] { return !(hints().flags & PMaxSize); }));
    EXPECT_EQ(hints().win_gravity, StaticGravity);
}

TEST_F(DesktopTest, APlacedWindowReportsItsPlaceAfterARoundTripAndAReopen) {
    NEED_WINDOW_MANAGER();
    Rect saved;
    // The second session places a new window where the first one reported itself, so any frame
    // offset lost in the round trip would show as a shift.
    for (int session = 0; session < 2; ++session) {
        Hwnd h = Window({300, 300, 500, 420}, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
        if (session == 0) {
            ws_->SetWindowPos(h, WindowSystem::HWND_TOP, 150, 120, 0, 0,
                              WindowSystem::SWP_NOSIZE | WindowSystem::SWP_NOZORDER);
        } else {
            ws_->SetWindowPos(h, WindowSystem::HWND_TOP, saved.left, saved.top, 0, 0,
                              WindowSystem::SWP_NOSIZE | WindowSystem::SWP_NOZORDER);
        }
        ws_->ShowWindow(h, WindowSystem::SW_SHOW);
        Rect r;
        // The wait's own result is not checked; the expectations below report where the window
        // ended up.
        Until([&] { return ws_->GetWindowRect(h, &r) && r.left == 150 && r.top == 120; });
        Settle(200);
        ws_->GetWindowRect(h, &r);
        EXPECT_EQ(r.left, 150) << session;
        EXPECT_EQ(r.top, 120) << session;
        Rect client = ServerClientRect(h);
        // The frame sizes come from the backend for this style; the client area must lie exactly
        // one frame's left and top edge inside the outer rect.
        Rect frame = x11_->FrameExtentsOf(h, ws_->GetStyle(h));
        EXPECT_GT(frame.top, 0);  // openbox has a title bar
        EXPECT_EQ(client.left, 150 + frame.left) << session;
        EXPECT_EQ(client.top, 120 + frame.top) << session;
        saved = r;
        ws_->DestroyWindow(h);
        Settle(100);
    }
}

TEST_F(DesktopTest, MaximiseIsSeenBothWays) {
    NEED_WINDOW_MANAGER();
    Hwnd h = Window({200, 200, 500, 400},
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX);
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    Settle();
    // The window manager maximises it (as a double click on the title bar would).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x11_->NativeId(h);
    e.xclient.message_type = XInternAtom(peer_.dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    // In the EWMH _NET_WM_STATE message, 1 adds the two states and 2 marks the request as a direct
    // user action, like a click on the title bar would be.
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] =
        static_cast<long>(XInternAtom(peer_.dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[2] =
        static_cast<long>(XInternAtom(peer_.dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[3] = 2;
    // EWMH requires the state request to go to the root with these masks, so that the window
    // manager, not the window, receives it.
    XSendEvent(peer_.dpy, DefaultRootWindow(peer_.dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(peer_.dpy, False);
    ASSERT_TRUE(Until([&] { return ws_->IsZoomed(h); }));
    Rect client;
    // A maximised client is expected to be wider than 900 pixels, so the test needs a screen
    // larger than that.
    EXPECT_TRUE(Until([&] { return ws_->GetClientRect(h, &client) && client.Width() > 900; }));
    ws_->ShowWindow(h, WindowSystem::SW_RESTORE);
    // Restore clears the zoomed state at once, before the window manager answers; the client then
    // returns to its earlier width of 300 (500 - 200).
    EXPECT_FALSE(ws_->IsZoomed(h));
    EXPECT_TRUE(Until([&] {
        ws_->GetClientRect(h, &client);
        return client.Width() == 300 && ServerClientRect(h).Width() == 300;
    }));
    // And asked by the program: the window manager knows it is maximised.
    ws_->ShowWindow(h, WindowSystem::SW_SHOWMAXIMIZED);
    EXPECT_TRUE(ws_->IsZoomed(h));
    EXPECT_TRUE(Until([&] { return ServerClientRect(h).Width() > 900; }));
    Settle(200);
    // The window manager's answer to the program's own maximise must not clear the state again.
    EXPECT_TRUE(ws_->IsZoomed(h));
}

TEST_F(DesktopTest, AHeldKeyGivesOneKeyUpAndRepeatsCarryTheRepeatBit) {
    Hwnd h = Window({100, 100, 300, 200});
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    // Key events go to the window with the input focus, so the test waits until the server has
    // given it that focus.
    ASSERT_TRUE(Focus(h));
    // Clears the messages that focusing logged, so only the key's own messages are counted.
    log_.clear();
    peer_.Key(XK_space, true);
    Settle(1200);  // past the server's repeat delay
    peer_.Key(XK_space, false);
    ASSERT_TRUE(Until([&] { return Count(WM_KEYUP) >= 1; }));
    Settle(200);
    int downs = 0, repeats = 0;
    for (const auto& l : log_) {
        if (l.message != WM_KEYDOWN || l.wp != VK_SPACE) continue;
        ++downs;
        // Bit 30 of lParam marks a key that was already down, so each server repeat must carry it
        // and the first press must not.
        repeats += (l.lp & 0x40000000) != 0;
    }
    EXPECT_EQ(Count(WM_KEYUP), 1);
    EXPECT_GE(downs, 2);            // the server repeats a key held past its delay
    EXPECT_EQ(repeats, downs - 1);  // all but the first press are repeats
}

TEST_F(DesktopTest, NumpadPunctuationAndCtrlZUnderAnotherLayoutGiveTheirVirtualKeys) {
    Hwnd h = Window({100, 100, 300, 200});
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    ASSERT_TRUE(Focus(h));
    // Key codes from the Latin layout, then a Cyrillic-only layout.
    unsigned z = XKeysymToKeycode(peer_.dpy, XK_z);
    unsigned comma = XKeysymToKeycode(peer_.dpy, XK_comma);
    unsigned bracket = XKeysymToKeycode(peer_.dpy, XK_bracketleft);
    unsigned kp1 = XKeysymToKeycode(peer_.dpy, XK_KP_1);
    unsigned ctrl = XKeysymToKeycode(peer_.dpy, XK_Control_L);
    ASSERT_EQ(std::system("setxkbmap ru"), 0);
    Settle(300);
    log_.clear();
    // Num Lock on, so that the keypad key gives KP_1 rather than a movement key.
    XkbLockModifiers(peer_.dpy, XkbUseCoreKbd, Mod2Mask, Mod2Mask);  // Num Lock on
    for (unsigned code : {kp1, comma, bracket}) {
        peer_.KeyCode(code, true);
        peer_.KeyCode(code, false);
    }
    peer_.KeyCode(ctrl, true);
    peer_.KeyCode(z, true);
    peer_.KeyCode(z, false);
    peer_.KeyCode(ctrl, false);
    XkbLockModifiers(peer_.dpy, XkbUseCoreKbd, Mod2Mask, 0);
    XSync(peer_.dpy, False);
    // Five releases are expected: keypad 1, comma, bracket, z and Ctrl.
    Until([&] { return Count(WM_KEYUP) >= 5; });
    std::system("setxkbmap us");
    std::vector<WParam> downs;
    for (const auto& l : log_)
        if (l.message == WM_KEYDOWN) downs.push_back(l.wp);
    // Virtual keys follow the physical key: keypad 1, comma, [ as VK_OEM_4, Ctrl, and 'Z' under
    // Ctrl, whatever Cyrillic letters the layout puts there.
    EXPECT_EQ(downs,
              (std::vector<WParam>{VK_NUMPAD0 + 1, VK_OEM_COMMA, VK_OEM_4, VK_CONTROL, 'Z'}));
}

TEST_F(DesktopTest, AMiddleClickIsNotALeftClick) {
    Hwnd h = Window({100, 100, 300, 200});
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    ASSERT_TRUE(Focus(h));
    Rect r = ServerClientRect(h);
    // The pointer is placed 20 pixels inside the client area, so the buttons land on this window.
    peer_.MoveTo(r.left + 20, r.top + 20);
    Settle(100);
    log_.clear();
    peer_.Button(2, true);
    peer_.Button(2, false);
    // Button 8 must become an X button, not any of the three main buttons.
    peer_.Button(8, true);  // back
    peer_.Button(8, false);
    // The back button is pressed last, so its release means every earlier event has been
    // dispatched.
    ASSERT_TRUE(Until([&] { return Count(WM_XBUTTONUP) == 1; }));
    EXPECT_EQ(Count(WM_MBUTTONDOWN), 1);
    EXPECT_EQ(Count(WM_MBUTTONUP), 1);
    EXPECT_EQ(Count(WM_LBUTTONDOWN), 0);
    EXPECT_EQ(Count(WM_LBUTTONUP), 0);
}

TEST_F(DesktopTest, ADropDownClosesWhenAnotherProgramTakesTheFocus) {
    NEED_WINDOW_MANAGER();
    Hwnd owner = Window({100, 100, 400, 300});
    ws_->ShowWindow(owner, WindowSystem::SW_SHOW);
    ASSERT_TRUE(Focus(owner));
    CreateParams p;
    p.style = WS_POPUP;
    p.ex_style = WS_EX_TOPMOST;
    // The list's procedure hides it when it loses activation, the way a drop-down closes; its
    // parent is the owner.
    p.class_name = u"ComboLBox";
    p.parent = owner;
    p.rect = {120, 140, 260, 240};
    p.proc = [this](Hwnd w, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_ACTIVATE && wp == WA_INACTIVE) ws_->ShowWindow(w, WindowSystem::SW_HIDE);
        return ws_->DefWindowProc(w, m, wp, lp);
    };
    Hwnd list = ws_->CreateWindowEx(p);
    ws_->ShowWindow(list, WindowSystem::SW_SHOW);  // active: the list has the keys
    ASSERT_TRUE(
        Until([&] { return ws_->IsWindowVisible(list) && ws_->GetActiveWindow() == list; }));
    // Its type says what it is.
    Atom type = 0, got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads the first atom of the window type that the backend gave the list window.
    XGetWindowProperty(peer_.dpy, x11_->NativeId(list),
                       XInternAtom(peer_.dpy, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
                       &got, &format, &n, &after, &data);
    if (data) {
        type = *reinterpret_cast<Atom*>(data);
        XFree(data);
    }
    EXPECT_EQ(type, XInternAtom(peer_.dpy, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False));

    // Another program's window takes the focus.
    ::Window other = XCreateSimpleWindow(peer_.dpy, DefaultRootWindow(peer_.dpy), 600, 400, 150,
                                         100, 0, 0, 0xFFFFFF);
    XMapRaised(peer_.dpy, other);
    XSync(peer_.dpy, False);
    Settle(200);
    // Focus moves to a window of another client, not one of the program's own windows.
    XSetInputFocus(peer_.dpy, other, RevertToParent, CurrentTime);
    XSync(peer_.dpy, False);
    EXPECT_TRUE(Until([&] { return !ws_->IsWindowVisible(list); }));
    // Once the other program holds the focus, the window system reports no active window at all.
    EXPECT_EQ(ws_->GetActiveWindow(), 0u);
    XDestroyWindow(peer_.dpy, other);
    XSync(peer_.dpy, False);
}

TEST_F(DesktopTest, AnXErrorProvokedOnPurposeDoesNotEndTheProcess) {
    Hwnd h = Window({100, 100, 300, 200});
    ws_->ShowWindow(h, WindowSystem::SW_SHOW);
    Settle(200);
    int before = x11_->ErrorCount();
    // Another client destroys the window under the program's feet; the program goes on
    // using it.
    XDestroyWindow(peer_.dpy, x11_->NativeId(h));
    XSync(peer_.dpy, False);
    ws_->SetWindowText(h, u"still here");
    ws_->MoveWindow(h, 120, 120, 200, 150, true);
    ws_->PaintAll();
    // Each call that fails on the server must be counted by the backend's error handler and must
    // not end the process.
    EXPECT_TRUE(Until([&] { return x11_->ErrorCount() > before; }));
    ws_->DestroyWindow(h);
    // A new window after the errors shows that the connection still works.
    Hwnd again = Window({100, 100, 300, 200});
    EXPECT_NE(again, 0u);
}

}  // namespace
}  // namespace platform
