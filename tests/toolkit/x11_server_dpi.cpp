/*
 * Gives the root window's RESOURCE_MANAGER string an extra Xft.dpi line while a callback runs,
 * over a connection of its own. It then puts back the old text, or deletes the property if there
 * was none. If the display cannot be opened, the callback runs with nothing changed.
 */
#include "tests/toolkit/x11_server_dpi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace toolkit_test {

void WithServerDpi(const char* display, int dpi, const std::function<void()>& open) {
    Display* dpy = XOpenDisplay(display);
    if (dpy == nullptr) {
        open();
        return;
    }
    const Window root = DefaultRootWindow(dpy);
    const Atom property = XInternAtom(dpy, "RESOURCE_MANAGER", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* old = nullptr;
    // The length is counted in 32-bit units, so up to 4 MiB of existing text is saved whole.
    XGetWindowProperty(dpy, root, property, 0, 1 << 20, False, XA_STRING, &type, &format, &count,
                       &after, &old);
    const bool had = old != nullptr;
    const std::string saved = had ? std::string(reinterpret_cast<char*>(old), count) : "";
    if (old != nullptr) XFree(old);
    auto set = [&](const std::string& text) {
        XChangeProperty(dpy, root, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        // The sync makes the server hold the new text before open connects.
        XSync(dpy, False);
    };
    set(saved + "\nXft.dpi:\t" + std::to_string(dpi) + "\n");
    open();
    if (had) {
        set(saved);
    } else {
        XDeleteProperty(dpy, root, property);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
}

}  // namespace toolkit_test
