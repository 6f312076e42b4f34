// Monitors from XRandR with the desktop's work area, the Xft.dpi setting and the display
// profiles of the _ICC_PROFILE atoms; read once and again after the server reports a change.
#include "platform/ui/x11_internal.h"  // first: it tames Xlib's macros

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>

namespace platform {

// Reads a whole property as bytes; empty on any failure.
std::vector<std::uint8_t> ReadProperty(Display* dpy, ::Window w, Atom property) {
    std::vector<std::uint8_t> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 64 MiB / 4 asks for up to 64 MiB of data.
    if (XGetWindowProperty(dpy, w, property, 0, 64L * 1024 * 1024 / 4, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
        return out;
    }
    // Only an 8-bit property read to its end is kept; a nonzero after means bytes were left
    // unread, and the result then stays empty.
    if (data != nullptr && format == 8 && after == 0) out.assign(data, data + count);
    if (data != nullptr) XFree(data);
    return out;
}

void X11Backend::Impl::ReadMonitors() const {
    std::vector<MonitorInfo> out;
    int n = 0;
    // Only active monitors are listed; rects are left, top, right, bottom, so a 1920x1080 monitor
    // at x 1920 becomes {1920, 0, 3840, 1080}.
    XRRMonitorInfo* rr = XRRGetMonitors(dpy, root, True, &n);
    for (int i = 0; i < n; ++i) {
        MonitorInfo m;
        m.rect = {rr[i].x, rr[i].y, rr[i].x + rr[i].width, rr[i].y + rr[i].height};
        m.work = m.rect;
        m.primary = rr[i].primary != 0;
        out.push_back(m);
    }
    if (rr) XRRFreeMonitors(rr);
    // With no monitor from XRandR, the whole screen is used as the one primary monitor, so the
    // list is never empty.
    if (out.empty()) {
        MonitorInfo m;
        m.rect = {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
        m.work = m.rect;
        m.primary = true;
        out.push_back(m);
    }
    // The desktop's work area, when the window manager publishes one.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Only the first four values are read (x, y, width and height), then turned into edges.
    if (XGetWindowProperty(dpy, root, net_workarea, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count >= 4) {
        auto* v = reinterpret_cast<long*>(data);
        Rect work{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                  static_cast<int>(v[1] + v[3])};
        for (MonitorInfo& m : out) {
            Rect cut = m.rect.Intersect(work);
            // A monitor that the work area does not touch keeps its full rect as its work area.
            if (!cut.Empty()) m.work = cut;
        }
    }
    if (data) XFree(data);
    int dpi = ReadDpi();
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].dpi = dpi;
        // The first monitor reads _ICC_PROFILE, the third _ICC_PROFILE_2; with only_if_exists set,
        // XInternAtom returns 0 for an atom never made, and no read is tried.
        std::string name = i == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(i);
        Atom atom = XInternAtom(dpy, name.c_str(), True);
        if (atom != 0) out[i].icc_profile = ReadProperty(dpy, root, atom);
    }
    monitors = std::move(out);
    monitors_valid = true;
}

std::vector<MonitorInfo> X11Backend::Monitors() const {
    // Reads on first use and again whenever monitors_valid has been cleared.
    if (!impl_->monitors_valid) impl_->ReadMonitors();
    return impl_->monitors;
}

int X11Backend::ScreenDpi() const {
    if (!impl_->monitors_valid) impl_->ReadMonitors();
    // Every monitor carries the same Xft.dpi value, so the first one gives the screen's.
    return impl_->monitors.empty() ? 96 : impl_->monitors.front().dpi;
}

int X11Backend::Impl::ReadDpi() const {
    const char* resources = XResourceManagerString(dpy);
    // No resource string, no database or no Xft.dpi entry all give 96.
    if (resources == nullptr) return 96;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (db == nullptr) return 96;
    char* type = nullptr;
    XrmValue value{};
    int dpi = 96;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        double d = std::atof(value.addr);
        // Values outside 48 to 480, including the 0 that atof gives for text that is no number,
        // keep 96; inside, it rounds to nearest: 120.6 gives 121.
        if (d >= 48 && d <= 480) dpi = static_cast<int>(d + 0.5);
    }
    XrmDestroyDatabase(db);
    return dpi;
}

}  // namespace platform
