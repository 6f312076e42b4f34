/*
 * Runs the X11 backend against a live display and skips each test when DISPLAY is unset. One test
 * passes clipboard text between two independent connections: an owner thread takes the selection
 * and serves requests from its own event loop while the main thread reads it. The other creates a
 * real window through WindowSystem, paints it one colour and reads the screen back until that
 * colour shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/ui/window_system.h"
#include "platform/ui/x11_backend.h"

namespace platform {
namespace {

// True only when DISPLAY is set and not empty; an empty value counts as no display.
bool HasDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && d[0] != 0;
}

// GTEST_SKIP only leaves the function it stands in, so it must stand in the test body.
#define SKIP_WITHOUT_DISPLAY() \
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY"

TEST(X11Backend, ClipboardRoundTripBetweenTwoConnections) {
    SKIP_WITHOUT_DISPLAY();
    // The text holds accented letters and one character outside the Basic Multilingual Plane, so
    // the round trip must carry a UTF-16 surrogate pair intact.
    std::u16string text = u"Silkenshade \u00e9t\u00e9 \U0001F600";
    std::atomic<bool> owned{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    // The owner needs a connection and loop of its own, because the reader's GetClipboardText
    // blocks until the owner answers the selection request.
    std::thread owner_thread([&] {
        EventLoop loop(ClockKind::Real);
        auto owner = X11Backend::Open();
        if (owner == nullptr) {
            failed = true;
            return;
        }
        owner->Attach(loop, [](const NativeEvent&) {});
        owned = owner->SetClipboardText(text);
        if (!owned) {
            failed = true;
            owner->Detach();
            return;
        }
        // Serve selection requests until the reader is done.
        LoopHandle handle = loop.Handle();
        std::thread waker([&] {
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            handle.Wake();
        });
        loop.RunUntil([&] { return done.load(); });
        waker.join();
        owner->Detach();
    });
    while (!owned && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The thread is joined before FAIL returns from the test, because a joinable std::thread
    // destroyed at scope exit would terminate the process.
    if (failed) {
        owner_thread.join();
        FAIL() << "the clipboard owner could not connect or take the selection";
    }
    auto reader = X11Backend::Open();
    ASSERT_NE(reader, nullptr);
    std::u16string got;
    bool ok = reader->GetClipboardText(&got);
    // `done` is set only after the read, so the owner keeps serving requests for the whole read.
    done = true;
    owner_thread.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, text);
}

TEST(X11Backend, WindowShowsWhatWasPainted) {
    SKIP_WITHOUT_DISPLAY();
    auto backend = X11Backend::Open();
    ASSERT_NE(backend, nullptr);
    X11Backend* x11 = backend.get();
    EventLoop loop(ClockKind::Real);
    WindowSystem ws(std::move(backend), loop);
    ASSERT_FALSE(ws.Monitors().empty());
    EXPECT_GE(ws.ScreenDpi(), 48);
    CreateParams p;
    p.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    // A 60 by 40 client area; the width is checked against the capture below.
    p.rect = {50, 50, 110, 90};
    p.proc = [&ws](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m != WM_PAINT) return ws.DefWindowProc(h, m, wp, lp);
        PaintStruct ps;
        cairo_t* cr = ws.BeginPaint(h, &ps);
        cairo_set_source_rgb(cr, 0, 0.5, 1);
        cairo_paint(cr);
        ws.EndPaint(h, &ps);
        return 0;
    };
    Hwnd top = ws.CreateWindowEx(p);
    ASSERT_NE(top, 0u);
    // Let the window map and paint, then read the screen back.
    cairo_surface_t* shot = nullptr;
    // Up to 100 rounds of 20 ms each: drain messages, paint, then capture.
    for (int i = 0; i < 100 && shot == nullptr; ++i) {
        Msg m;
        while (ws.PeekMessage(&m)) ws.DispatchMessage(m);
        ws.PaintAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shot = x11->Capture(top);
        if (shot) {
            auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(shot));
            // (0, 0.5, 1) in cairo gives 0x0080FF in the low 24 bits of an ARGB32 pixel. Any other
            // colour means the paint has not reached the screen yet, so the window is invalidated
            // and the next round tries again.
            if ((px[0] & 0xFFFFFF) != 0x0080FF) {
                cairo_surface_destroy(shot);
                shot = nullptr;
                ws.InvalidateRect(top, nullptr, true);
            }
        }
    }
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(shot), 60);
    cairo_surface_destroy(shot);
    ws.DestroyWindow(top);
}

}  // namespace
}  // namespace platform
