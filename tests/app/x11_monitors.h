#pragma once
// The built program's filter window on a display whose screen is shown as monitors of the
// test's own (as `xrandr --setmonitor` makes them), at a resolution of the test's choice.
#include <cairo.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"
#include "tests/toolkit/x11_server_dpi.h"

// After the driver: Xlib's macros.
#include <X11/extensions/Xrandr.h>

namespace sk::test {

struct Area {
    int x, y, width, height;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
    bool Holds(const Area& a) const {
        return a.x >= x && a.y >= y && a.x + a.width <= x + width && a.y + a.height <= y + height;
    }
};

// The screen split into monitors while the object lives; the first monitor takes the screen's
// output, the others none. Afterwards the output's own monitor comes back.
class MonitorSplit {
  public:
    MonitorSplit(Display* dpy, const std::vector<Area>& monitors) : dpy_(dpy) {
        const Window root = DefaultRootWindow(dpy_);
        int major = 0, minor = 0;
        if (!XRRQueryVersion(dpy_, &major, &minor) || major * 100 + minor < 105) return;
        XRRScreenResources* resources = XRRGetScreenResources(dpy_, root);
        if (resources == nullptr || resources->noutput < 1) {
            if (resources) XRRFreeScreenResources(resources);
            return;
        }
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const Area& a = monitors[i];
            XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, i == 0 ? 1 : 0);
            m->name = XInternAtom(dpy_, ("SK_MONITOR_" + std::to_string(i)).c_str(), False);
            m->x = a.x;
            m->y = a.y;
            m->width = a.width;
            m->height = a.height;
            m->mwidth = a.width / 4;
            m->mheight = a.height / 4;
            if (i == 0) m->outputs[0] = resources->outputs[0];
            XRRSetMonitor(dpy_, root, m);
            names_.push_back(m->name);
            XFree(m);
        }
        XRRFreeScreenResources(resources);
        XSync(dpy_, False);
        int n = 0;
        XRRMonitorInfo* now = XRRGetMonitors(dpy_, root, True, &n);
        ok_ = now != nullptr && n == static_cast<int>(monitors.size());
        if (now) XRRFreeMonitors(now);
    }
    ~MonitorSplit() {
        for (Atom name : names_) XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), name);
        XSync(dpy_, False);
    }
    MonitorSplit(const MonitorSplit&) = delete;
    MonitorSplit& operator=(const MonitorSplit&) = delete;

    bool Ok() const { return ok_; }

  private:
    Display* dpy_;
    std::vector<Atom> names_;
    bool ok_ = false;
};

// Runs the program on a copy of the portrait at a resolution; screenshots are named with the
// test's prefix in the working directory.
class ProgramOnMonitorsTest : public ProgramOnDisplayTest {
  protected:
    ProgramOnMonitorsTest(std::string scratch, std::string shots)
        : ProgramOnDisplayTest(std::move(scratch)), shots_(std::move(shots)) {}

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitForExit(pid_, std::chrono::seconds(30));
            pid_ = -1;
        }
        ProgramOnDisplayTest::TearDown();
    }

    Area Screen() const {
        return {0, 0, DisplayWidth(x_.Dpy(), DefaultScreen(x_.Dpy())),
                DisplayHeight(x_.Dpy(), DefaultScreen(x_.Dpy()))};
    }

    // Starts the program on a fresh copy of the photograph at the resolution and waits for its
    // first window.
    Window Start(int dpi) {
        scale_ = dpi / 96.0;
        EXPECT_FALSE(
            CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/portrait.jpg").empty());
        Window window = 0;
        toolkit_test::WithServerDpi(std::getenv("DISPLAY"), dpi, [&] {
            pid_ = StartProgram(SK_PROGRAM, {"portrait.jpg"}, dir_, "window");
            if (pid_ > 0) window = x_.WaitForWindow(pid_, std::chrono::seconds(90));
        });
        return window;
    }

    // Units of 96 dpi in pixels at the resolution the program was started with.
    int S(double units) const { return static_cast<int>(units * scale_ + 0.5); }

    // The window's client area on the screen.
    Area ClientOf(Window w) {
        Area a{};
        x_.Origin(w, &a.x, &a.y);
        x_.Size(w, &a.width, &a.height);
        return a;
    }

    // Writes the part of the screen as a PNG.
    void Shot(const Area& a, const std::string& step) {
        const Pixels p = x_.Grab(a.x, a.y, a.width, a.height);
        ASSERT_FALSE(p.rgb.empty()) << step;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int j = 0; j < a.height; ++j) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(j) * stride);
            for (int i = 0; i < a.width; ++i) row[i] = p.At(i, j);
        }
        cairo_surface_mark_dirty(s);
        EXPECT_EQ(cairo_surface_write_to_png(s, (shots_ + step + ".png").c_str()),
                  CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s);
    }

    double scale_ = 1.0;

  private:
    std::string shots_;
};

}  // namespace sk::test
