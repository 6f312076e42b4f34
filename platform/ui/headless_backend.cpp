/*
 * Implements a backend with no display. Native windows are only records in a map of client rect,
 * shown flag, title and present count, which tests read back. Input is a queue of script steps:
 * each step runs alone on one idle pass of the attached event loop and sends its event to the sink
 * given to Attach. Steps that send events need Attach to have run first, because Send drops events
 * while there is no sink. The clipboard is one text shared by every instance, guarded by a mutex.
 */
#include "platform/ui/headless_backend.h"

#include <mutex>

namespace platform {

namespace {

// One clipboard for every headless backend of the process, like a desktop's.
std::mutex g_clipboard_mutex;
// Kept under g_clipboard_mutex, as is g_clipboard_set, which lets a clipboard set to an empty text
// read back as success while one never set fails.
std::u16string g_clipboard;
bool g_clipboard_set = false;

}  // namespace

HeadlessBackend::HeadlessBackend(HeadlessConfig config) : config_(std::move(config)) {
    // Without configured monitors the backend has one primary monitor whose work area is 40 pixels
    // shorter at the bottom. It carries the configured DPI, but its rectangles are not scaled by
    // it.
    if (config_.monitors.empty()) {
        MonitorInfo m;
        m.rect = {0, 0, 1920, 1080};
        m.work = {0, 0, 1920, 1040};
        m.dpi = config_.screen_dpi;
        m.primary = true;
        config_.monitors.push_back(m);
    }
}

HeadlessBackend::~HeadlessBackend() {
    // Leaves the loop first, so the loop never asks a destroyed source for work.
    Detach();
}

bool HeadlessBackend::Attach(EventLoop& loop, EventSink sink) {
    loop_ = &loop;
    sink_ = std::move(sink);
    loop.AddSource(this);
    return true;
}

void HeadlessBackend::Detach() {
    if (loop_ != nullptr) loop_->RemoveSource(this);
    loop_ = nullptr;
    sink_ = nullptr;
}

bool HeadlessBackend::OnIdle() {
    // Running a step returns true, so the loop counts it as work and checks again before it
    // blocks. Steps therefore run one per idle pass.
    if (script_.empty()) return false;
    // The step is taken off the queue before it runs. A step that opens a modal loop, whose own
    // idle pass calls OnIdle again, then gets the next step and not itself.
    std::function<void()> step = std::move(script_.front());
    script_.pop_front();
    step();
    return true;
}

HeadlessBackend& HeadlessBackend::Add(std::function<void()> step) {
    script_.push_back(std::move(step));
    // A loop blocked in its wait would not reach its idle pass, so it is woken to run the new
    // step.
    if (loop_ != nullptr) loop_->Wake();
    return *this;
}

void HeadlessBackend::Send(NativeEvent e) {
    // Events are dropped before Attach and after Detach.
    if (sink_) sink_(e);
}

HeadlessBackend& HeadlessBackend::AddMouse(NativeEvent::Kind kind, Hwnd window, int x, int y,
                                           int button, int wheel) {
    NativeEvent e;
    e.kind = kind;
    e.window = window;
    e.x = x;
    e.y = y;
    e.button = button;
    e.wheel = wheel;
    // The event is captured by value and built now; it is sent only when the step runs.
    return Add([this, e] { Send(e); });
}

HeadlessBackend& HeadlessBackend::MoveMouse(Hwnd window, int x, int y) {
    return AddMouse(NativeEvent::Kind::MouseMove, window, x, y);
}

HeadlessBackend& HeadlessBackend::Press(Hwnd window, int x, int y, int button) {
    // Two steps: a move to the point, then the button press there.
    MoveMouse(window, x, y);
    return AddMouse(NativeEvent::Kind::ButtonDown, window, x, y, button);
}

HeadlessBackend& HeadlessBackend::Release(Hwnd window, int x, int y, int button) {
    return AddMouse(NativeEvent::Kind::ButtonUp, window, x, y, button);
}

HeadlessBackend& HeadlessBackend::Click(Hwnd window, int x, int y, int button) {
    // Three steps in all: move, down, up.
    Press(window, x, y, button);
    return Release(window, x, y, button);
}

HeadlessBackend& HeadlessBackend::Wheel(Hwnd window, int x, int y, int delta) {
    MoveMouse(window, x, y);
    return AddMouse(NativeEvent::Kind::Wheel, window, x, y, 0, delta);
}

HeadlessBackend& HeadlessBackend::AddKey(NativeEvent::Kind kind, std::uint32_t vk) {
    NativeEvent e;
    e.kind = kind;
    e.vk = vk;
    return Add([this, e] { Send(e); });
}

HeadlessBackend& HeadlessBackend::KeyDown(std::uint32_t vk) {
    return AddKey(NativeEvent::Kind::KeyDown, vk);
}

HeadlessBackend& HeadlessBackend::KeyUp(std::uint32_t vk) {
    return AddKey(NativeEvent::Kind::KeyUp, vk);
}

HeadlessBackend& HeadlessBackend::Key(std::uint32_t vk) {
    KeyDown(vk);
    return KeyUp(vk);
}

HeadlessBackend& HeadlessBackend::Type(const std::u16string& text) {
    return Add([this, text] {
        NativeEvent e;
        e.kind = NativeEvent::Kind::Text;
        e.text = text;
        Send(e);
    });
}

HeadlessBackend& HeadlessBackend::CloseBox(Hwnd window) {
    return Add([this, window] {
        NativeEvent e;
        e.kind = NativeEvent::Kind::Close;
        e.window = window;
        Send(e);
    });
}

HeadlessBackend& HeadlessBackend::Wait(std::uint64_t ms) {
    return Add([this, ms] {
        // Moving the virtual clock fires the timers that fall due in that span. Without a loop the
        // step does nothing.
        if (loop_ != nullptr) loop_->AdvanceBy(ms);
    });
}

HeadlessBackend& HeadlessBackend::Call(std::function<void()> step) {
    return Add(std::move(step));
}

void HeadlessBackend::SetMonitors(std::vector<MonitorInfo> monitors) {
    config_.monitors = std::move(monitors);
    NativeEvent e;
    e.kind = NativeEvent::Kind::MonitorsChanged;
    // The notice goes with the window that sorts first in the map. With no windows no event is
    // sent, but the monitors are still replaced.
    if (!natives_.empty()) {
        e.window = natives_.begin()->first;
        Send(e);
    }
}

int HeadlessBackend::PresentCount(Hwnd window) const {
    auto it = natives_.find(window);
    return it == natives_.end() ? 0 : it->second.presents;
}

bool HeadlessBackend::IsShown(Hwnd window) const {
    auto it = natives_.find(window);
    return it != natives_.end() && it->second.shown;
}

std::u16string HeadlessBackend::Title(Hwnd window) const {
    auto it = natives_.find(window);
    return it == natives_.end() ? std::u16string() : it->second.title;
}

bool HeadlessBackend::CreateNative(const NativeWindowSpec& request) {
    if (fail_creation_) return false;
    // A new window starts hidden with no presents. Creating an existing Hwnd again replaces its
    // record.
    natives_[request.window] = Native{request.client, false, request.title, 0};
    return true;
}

void HeadlessBackend::DestroyNative(Hwnd window) {
    natives_.erase(window);
}

void HeadlessBackend::ShowNative(Hwnd window, bool show) {
    auto it = natives_.find(window);
    if (it != natives_.end()) it->second.shown = show;
}

void HeadlessBackend::SetNativeTitle(Hwnd window, const std::u16string& title) {
    auto it = natives_.find(window);
    if (it != natives_.end()) it->second.title = title;
}

void HeadlessBackend::PlaceNative(Hwnd window, const Rect& client) {
    auto it = natives_.find(window);
    if (it != natives_.end()) it->second.client = client;
}

Rect HeadlessBackend::FrameExtents(std::uint32_t style) const {
    // Only a style with every WS_CAPTION bit set gets the configured caption frame. Any other
    // style gets a zero frame.
    if ((style & WS_CAPTION) == WS_CAPTION) return config_.caption_frame;
    return {};
}

void HeadlessBackend::Present(Hwnd window, cairo_surface_t*, const Rect&) {
    auto it = natives_.find(window);
    // The surface and dirty rect are not drawn; only the count changes.
    if (it != natives_.end()) ++it->second.presents;
}

std::vector<MonitorInfo> HeadlessBackend::Monitors() const {
    return config_.monitors;
}

bool HeadlessBackend::SetClipboardText(const std::u16string& text) {
    std::lock_guard lock(g_clipboard_mutex);
    g_clipboard = text;
    g_clipboard_set = true;
    return true;
}

bool HeadlessBackend::GetClipboardText(std::u16string* text) {
    std::lock_guard lock(g_clipboard_mutex);
    // Fails before any text was set, and when there is nowhere to write the text.
    if (!g_clipboard_set || text == nullptr) return false;
    *text = g_clipboard;
    return true;
}

}  // namespace platform
