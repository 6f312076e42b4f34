#pragma once
// A window system on the headless backend with a virtual clock: the base of tests that script
// input and watch what the windows do with it.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"

namespace platform {

// Hands the active window a left-button mouse event at a point given in screen pixels.
inline void SendMouseToActiveWindow(WindowSystem& ws, NativeEvent::Kind kind, Point screen,
                                    int wheel = 0) {
    NativeEvent e;
    e.kind = kind;
    e.window = ws.GetActiveWindow();
    const Point c = ws.ScreenToClient(e.window, screen);
    e.x = c.x;
    e.y = c.y;
    e.button = 1;
    e.wheel = wheel;
    ws.HandleNativeEvent(e);
}

// A left-button click (pointer moved there, pressed and released) at a point given in screen
// pixels, handed to the window whether or not it is active (a drop-down's list, for one).
inline void ClickInWindow(WindowSystem& ws, Hwnd window, Point screen) {
    const Point at = ws.ScreenToClient(window, screen);
    NativeEvent e;
    e.window = window;
    e.x = at.x;
    e.y = at.y;
    e.button = 1;
    for (auto kind : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown,
                      NativeEvent::Kind::ButtonUp}) {
        e.kind = kind;
        ws.HandleNativeEvent(e);
    }
}

class HeadlessWindowTest : public ::testing::Test {
  protected:
    explicit HeadlessWindowTest(HeadlessConfig config = {}) : loop_(ClockKind::Virtual) {
        auto backend = std::make_unique<HeadlessBackend>(std::move(config));
        headless_ = backend.get();
        ws_ = std::make_unique<WindowSystem>(std::move(backend), loop_);
    }

    // Dispatches messages until the backend's script has run out.
    void Pump() {
        Msg m;
        while (true) {
            if (ws_->PeekMessage(&m)) {
                ws_->DispatchMessage(m);
            } else if (headless_->ScriptDone()) {
                break;
            }
        }
    }

    // The middle of a rectangle, in whole pixels.
    static Point Middle(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    void SendMouse(NativeEvent::Kind kind, Point screen, int wheel = 0) {
        SendMouseToActiveWindow(*ws_, kind, screen, wheel);
    }

    EventLoop loop_;
    HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<WindowSystem> ws_;
};

}  // namespace platform
