// Backend without a display: windows are image surfaces, monitors and DPI are configured by
// the caller, and input comes from a script whose steps run one at a time whenever the event
// loop is idle, so that a test can drive a blocking modal loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/event_loop.h"

namespace platform {

struct HeadlessConfig {
    std::vector<MonitorInfo> monitors;  // empty: one 1920x1080 monitor at 96 dpi
    int screen_dpi = 96;
    Rect caption_frame{1, 24, 1, 1};  // frame of captioned windows
};

class HeadlessBackend : public Backend, private EventSource {
  public:
    explicit HeadlessBackend(HeadlessConfig config = {});
    ~HeadlessBackend() override;

    // Script steps; window 0 means the active window. Coordinates are client pixels.
    HeadlessBackend& MoveMouse(Hwnd window, int x, int y);
    HeadlessBackend& Press(Hwnd window, int x, int y, int button = 1);
    HeadlessBackend& Release(Hwnd window, int x, int y, int button = 1);
    HeadlessBackend& Click(Hwnd window, int x, int y, int button = 1);
    HeadlessBackend& Wheel(Hwnd window, int x, int y, int delta);
    HeadlessBackend& KeyDown(std::uint32_t vk);
    HeadlessBackend& KeyUp(std::uint32_t vk);
    HeadlessBackend& Key(std::uint32_t vk);  // down and up
    HeadlessBackend& Type(const std::u16string& text);
    HeadlessBackend& CloseBox(Hwnd window = 0);
    HeadlessBackend& Wait(std::uint64_t ms);  // advances the virtual clock
    HeadlessBackend& Call(std::function<void()> step);
    bool ScriptDone() const { return script_.empty(); }

    // Configuration changes while running (a monitor added, another profile).
    void SetMonitors(std::vector<MonitorInfo> monitors);
    void SetScreenDpi(int dpi) { config_.screen_dpi = dpi; }
    // From now on, top-level windows cannot be made (a display that refuses them).
    void SetFailWindowCreation(bool on) { fail_creation_ = on; }

    // What tests inspect.
    int CursorShape() const { return cursor_; }
    // How often a window was asked to be raised (and activated) over the others.
    int RaiseCount() const { return raises_; }
    int PresentCount(Hwnd window) const;
    bool IsShown(Hwnd window) const;
    std::u16string Title(Hwnd window) const;

    // Backend.
    const char* Name() const override { return "headless"; }
    bool Attach(EventLoop& loop, EventSink sink) override;
    void Detach() override;
    bool CreateNative(const NativeWindowSpec& request) override;
    void DestroyNative(Hwnd window) override;
    void ShowNative(Hwnd window, bool show) override;
    void SetNativeTitle(Hwnd window, const std::u16string& title) override;
    void PlaceNative(Hwnd window, const Rect& client) override;
    Rect FrameExtents(std::uint32_t style) const override;
    void Present(Hwnd window, cairo_surface_t* surface, const Rect& dirty) override;
    std::vector<MonitorInfo> Monitors() const override;
    int ScreenDpi() const override { return config_.screen_dpi; }
    bool SetClipboardText(const std::u16string& text) override;
    bool GetClipboardText(std::u16string* text) override;
    void SetCursorShape(Hwnd window, int cursor_id) override { cursor_ = cursor_id; }
    void RaiseNative(Hwnd) override { ++raises_; }
    Point CursorPos() const override { return cursor_pos_; }

  private:
    struct Native {
        Rect client;
        bool shown = false;
        std::u16string title;
        int presents = 0;
    };
    bool Pending() override { return false; }
    bool Dispatch() override { return false; }
    bool OnIdle() override;
    HeadlessBackend& Add(std::function<void()> step);
    // A step that sends a mouse event to `window` at client point (x, y).
    HeadlessBackend& AddMouse(NativeEvent::Kind kind, Hwnd window, int x, int y, int button = 0,
                              int wheel = 0);
    // A step that sends a key event for virtual key `vk`.
    HeadlessBackend& AddKey(NativeEvent::Kind kind, std::uint32_t vk);
    void Send(NativeEvent e);

    HeadlessConfig config_;
    bool fail_creation_ = false;
    EventLoop* loop_ = nullptr;
    EventSink sink_;
    std::map<Hwnd, Native> natives_;
    std::deque<std::function<void()>> script_;
    int cursor_ = 32512;
    int raises_ = 0;
    Point cursor_pos_;
};

}  // namespace platform
