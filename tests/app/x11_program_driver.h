// Drives the built program on a real X display as a person would: starts it, finds its
// window, reads the screen, moves the mouse and presses keys through XTest, and writes
// screenshots as PNG. Shared by the program's X11 test and the window-open benchmark.
#pragma once

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/held_process.h"

// Last: Xlib's macros (None, Status, True) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace sk::test {

using Clock = std::chrono::steady_clock;

// A place in the filter window's client area, in unscaled pixels at 96 dpi with the window at
// its smallest size (1150 x 752).
struct Place {
    int x, y;
};
// A rectangle inside the preview, filled by the picture of any photograph at best fit.
constexpr Place kPreviewFrom{420, 200}, kPreviewTo{920, 550};

// The program started with arguments in a folder, with the given settings and runtime
// folders; its standard output and error go to files in the folder. -1 when it cannot start.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::string& name) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + folder + "/cfg");
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = folder + "/" + name + ".out", err = folder + "/" + name + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program resolves its paths against the folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The stop signals at their defaults (see DefaultStopSignals).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stops, signal);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel, row by row
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

class X11Driver {
  public:
    X11Driver() : dpy_(XOpenDisplay(nullptr)) {
        // A window of the program may close between listing and asking after it: such an
        // error answers nothing instead of ending the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int event = 0, error = 0, major = 0, minor = 0;
        xtest_ = dpy_ != nullptr && XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    }
    ~X11Driver() {
        if (dpy_ == nullptr) return;
        if (probe_ != 0) XDestroyWindow(dpy_, probe_);
        XCloseDisplay(dpy_);
    }
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;

    bool Usable() const { return dpy_ != nullptr && xtest_; }
    Display* Dpy() const { return dpy_; }

    // The top-level window of the process that has a title, or 0.
    Window WindowOf(pid_t pid) {
        const Atom clients = XInternAtom(dpy_, "_NET_CLIENT_LIST", True);
        const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", True);
        if (clients == 0 || pidAtom == 0) return 0;
        std::vector<Window> list;
        if (!Property(DefaultRootWindow(dpy_), clients, XA_WINDOW, &list)) return 0;
        for (Window w : list) {
            std::vector<Window> owner;
            if (Property(w, pidAtom, XA_CARDINAL, &owner) && !owner.empty() &&
                static_cast<pid_t>(owner.front()) == pid)
                return w;
        }
        return 0;
    }

    // The pop-ups of the process that show (override-redirect windows of it: a drop-down's
    // list, a tooltip), which the window manager does not list, bottom first.
    std::vector<Window> PopupsOf(pid_t pid) {
        std::vector<Window> shown;
        const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", True);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (pidAtom == 0 ||
            !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count))
            return shown;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            std::vector<Window> owner;
            if (XGetWindowAttributes(dpy_, children[i], &a) && a.override_redirect &&
                a.map_state == IsViewable && Property(children[i], pidAtom, XA_CARDINAL, &owner) &&
                !owner.empty() && static_cast<pid_t>(owner.front()) == pid)
                shown.push_back(children[i]);
        }
        if (children != nullptr) XFree(children);
        return shown;
    }

    bool PopupShown(pid_t pid) { return !PopupsOf(pid).empty(); }

    // Every top-level window of the process, in the window manager's order.
    std::vector<Window> WindowsOf(pid_t pid) {
        std::vector<Window> found;
        const Atom clients = XInternAtom(dpy_, "_NET_CLIENT_LIST", True);
        const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", True);
        if (clients == 0 || pidAtom == 0) return found;
        std::vector<Window> list;
        if (!Property(DefaultRootWindow(dpy_), clients, XA_WINDOW, &list)) return found;
        for (Window w : list) {
            std::vector<Window> owner;
            if (Property(w, pidAtom, XA_CARDINAL, &owner) && !owner.empty() &&
                static_cast<pid_t>(owner.front()) == pid)
                found.push_back(w);
        }
        return found;
    }

    // Waits until the process shows a window other than `besides`; 0 when none shows in time.
    // With a title given, only a window of that title counts.
    Window WaitForOtherWindow(pid_t pid, Window besides, std::chrono::milliseconds limit,
                              const std::string& title = {}) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            for (Window w : WindowsOf(pid)) {
                XWindowAttributes a;
                if (w != besides && XGetWindowAttributes(dpy_, w, &a) &&
                    a.map_state == IsViewable && (title.empty() || Title(w) == title))
                    return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // The window's title.
    std::string Title(Window w) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(dpy_, w, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }

    // The window's size.
    void Size(Window w, int* width, int* height) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        *width = a.width;
        *height = a.height;
    }

    // Presses and releases a key (an X keysym), with Control held when asked.
    void Key(KeySym sym, bool control = false) {
        const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L);
        if (control) XTestFakeKeyEvent(dpy_, ctrl, True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        if (control) XTestFakeKeyEvent(dpy_, ctrl, False, CurrentTime);
        XFlush(dpy_);
        Pause(60);
    }
    // Presses `sym` with Shift held (Shift+Tab).
    void ShiftKey(KeySym sym) {
        const KeyCode shift = XKeysymToKeycode(dpy_, XK_Shift_L);
        XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
        Key(sym);
        XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
        XFlush(dpy_);
    }
    // Types digits and letters.
    void Type(const std::string& text) {
        for (char c : text) Key(static_cast<KeySym>(c));
    }

    // Waits until the process shows a window; 0 when it does not within the time.
    Window WaitForWindow(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (Window w = WindowOf(pid)) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) return w;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return 0;  // ended without a window
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // The window's client origin on the screen.
    void Origin(Window w, int* x, int* y) {
        Window child = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
    }

    Window ActiveWindow() {
        const Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", True);
        std::vector<Window> list;
        if (active == 0 || !Property(DefaultRootWindow(dpy_), active, XA_WINDOW, &list) ||
            list.empty())
            return 0;
        return list.front();
    }

    // Asks the window manager to make the window the active one, as a pager does.
    void Activate(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy_);
    }

    // A plain window of another client, shown and made active; 0 when it does not show.
    Window ShowOtherWindow() {
        const Window w =
            XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 300, 200, 0, 0, 0x808080);
        XStoreName(dpy_, w, "other");
        XMapRaised(dpy_, w);
        XFlush(dpy_);
        for (int i = 0; i < 200; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) {
                Activate(w);
                return w;
            }
            Pause(10);
        }
        return w;
    }

    // A rectangle of the screen.
    Pixels Grab(int x, int y, int w, int h) {
        Pixels p;
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (image == nullptr) return p;
        p.width = w;
        p.height = h;
        p.rgb.resize(static_cast<size_t>(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                p.rgb[static_cast<size_t>(j) * w + i] =
                    static_cast<uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu;
        XDestroyImage(image);
        return p;
    }

    // Writes the whole screen as a PNG.
    bool Screenshot(const std::string& path) {
        const int w = DisplayWidth(dpy_, DefaultScreen(dpy_));
        const int h = DisplayHeight(dpy_, DefaultScreen(dpy_));
        const Pixels p = Grab(0, 0, w, h);
        if (p.rgb.empty()) return false;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int j = 0; j < h; ++j) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(j) * stride);
            for (int i = 0; i < w; ++i) row[i] = p.At(i, j);
        }
        cairo_surface_mark_dirty(s);
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }

    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
        Pause(30);
    }
    void Click(int x, int y) {
        MoveTo(x, y);
        Press();
        Button(false);
        Pause(50);
    }
    // Presses the left button at the place and holds it; Release lets go.
    void PressAt(int x, int y) {
        MoveTo(x, y);
        Press();
    }
    void Release() { Button(false); }
    // Presses at the start, moves in steps to the end and lets go.
    void Drag(int x0, int y0, int x1, int y1) {
        MoveTo(x0, y0);
        Press();
        for (int i = 1; i <= 5; ++i) MoveTo(x0 + (x1 - x0) * i / 5, y0 + (y1 - y0) * i / 5);
        Button(false);
        Pause(50);
    }

    // Waits until the window manager has handled the events that input sent before made for
    // it: it answers a request for a window's frame extents in turn with them. False when it
    // did not answer within the time, or there is no manager that takes such requests.
    bool WindowManagerCaughtUp(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const Atom request = XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
        std::vector<Window> supported;
        const Atom listed = XInternAtom(dpy_, "_NET_SUPPORTED", False);
        if (!Property(DefaultRootWindow(dpy_), listed, XA_ATOM, &supported) ||
            std::find(supported.begin(), supported.end(), request) == supported.end())
            return false;
        if (probe_ == 0) {
            // A window of the test's own, never shown, whose extents the manager is asked for.
            probe_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(dpy_, probe_, PropertyChangeMask);
        }
        XDeleteProperty(dpy_, probe_, extents);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = probe_;
        e.xclient.message_type = request;
        e.xclient.format = 32;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy_);
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            XEvent got;
            while (XCheckTypedWindowEvent(dpy_, probe_, PropertyNotify, &got))
                if (got.xproperty.atom == extents && got.xproperty.state == PropertyNewValue)
                    return true;
            Pause(5);
        }
        return false;
    }

  private:
    void Button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? 1 : 0, CurrentTime);
        XFlush(dpy_);
        Pause(40);
    }
    // A press on a managed window goes first to the window manager, which holds the pointer
    // until it hands the press on: input sent meanwhile is held too, and a release taken
    // together with a later move reads where the pointer went (a click that misses). The rest
    // of the input follows once the manager has handed the press on.
    void Press() {
        Button(true);
        WindowManagerCaughtUp();
    }
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    bool Property(Window w, Atom atom, Atom type, std::vector<Window>* out) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, atom, 0, 4096, False, type, &actual, &format, &count,
                               &after, &data) != Success ||
            data == nullptr) {
            return false;
        }
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out->assign(values, values + count);
        }
        XFree(data);
        return format == 32;
    }

    Display* dpy_;
    bool xtest_ = false;
    Window probe_ = 0;  // see WindowManagerCaughtUp
};

// The standard deviation of the green channel: near 0 over a plain background.
inline double Spread(const Pixels& p) {
    if (p.rgb.empty()) return 0;
    double sum = 0, squares = 0;
    for (uint32_t c : p.rgb) {
        const double g = (c >> 8) & 0xFF;
        sum += g;
        squares += g * g;
    }
    const double n = static_cast<double>(p.rgb.size());
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// The mean of the green channel: light rows of a list read high, the dark dialogs low.
inline double MeanGreen(const Pixels& p) {
    if (p.rgb.empty()) return 0;
    double sum = 0;
    for (uint32_t c : p.rgb) sum += (c >> 8) & 0xFF;
    return sum / static_cast<double>(p.rgb.size());
}

// Red pixels of the image strip's "cannot be retouched" sign.
inline int RedPixels(const Pixels& p) {
    int n = 0;
    for (uint32_t c : p.rgb)
        if (((c >> 16) & 0xFF) > 150 && ((c >> 8) & 0xFF) < 80 && (c & 0xFF) < 80) ++n;
    return n;
}

// The mean absolute difference of the channels of two grabs of the same size.
inline double Difference(const Pixels& a, const Pixels& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            sum += std::abs(static_cast<int>((a.rgb[i] >> s) & 0xFF) -
                            static_cast<int>((b.rgb[i] >> s) & 0xFF));
    return sum / (3.0 * static_cast<double>(a.rgb.size()));
}

// Whether two grabs show exactly the same pixels.
inline bool SameGrab(const Pixels& a, const Pixels& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}
inline bool SameGrab(const std::vector<Pixels>& a, const std::vector<Pixels>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameGrab(a[i], b[i])) return false;
    return true;
}

// The x of a slider's knob in a grab of its track (the knob across its middle line): the middle
// of the lightest run along that line; -1 when the line has none.
inline int KnobX(const Pixels& track) {
    int first = -1, last = -1;
    if (track.rgb.empty()) return -1;
    const int y = track.height / 2;
    for (int x = 0; x < track.width; ++x) {
        const uint32_t c = track.At(x, y);
        if (((c >> 16) & 0xFF) > 235 && ((c >> 8) & 0xFF) > 235 && (c & 0xFF) > 235) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

}  // namespace sk::test
