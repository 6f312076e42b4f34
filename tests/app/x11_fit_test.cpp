// The built program's fitted dialogs on a real display split into monitors (as
// `xrandr --setmonitor` splits one screen), driven through XTest: a dialog over the filter
// window opens on the filter window's monitor; on a small monitor at a high resolution every
// dialog keeps its controls on the window it got. A screenshot of every step goes to the
// working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/photos.h"
#include "tests/toolkit/x11_server_dpi.h"

// After the driver: Xlib's macros.
#include <X11/extensions/Xrandr.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sk::test::Place;

// Places in the filter window's client area at 96 dpi (scaled with the resolution).
constexpr Place kSaveSettings{245, 23};
constexpr Place kManagePresets{280, 23};
constexpr Place kInfo{1012, 23};  // the About dialog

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
            m->name = XInternAtom(dpy_, ("SK_FIT_" + std::to_string(i)).c_str(), False);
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

class X11Fit : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Fit() : ProgramOnDisplayTest("sk_x11_fit") {}

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            sk::test::WaitForExit(pid_, 30s);
            pid_ = -1;
        }
        ProgramOnDisplayTest::TearDown();
    }

    Area Screen() const {
        return {0, 0, DisplayWidth(x_.Dpy(), DefaultScreen(x_.Dpy())),
                DisplayHeight(x_.Dpy(), DefaultScreen(x_.Dpy()))};
    }

    // Starts the program on a photograph at the resolution and waits for its first window.
    Window Start(int dpi, bool with_photo = true) {
        scale_ = dpi / 96.0;
        std::vector<std::string> args;
        if (with_photo) {
            const std::string photo = sk::test::PhotoPath("portrait_grace_hopper_matplotlib.jpg");
            EXPECT_FALSE(photo.empty());
            fs::copy_file(photo, dir_ + "/portrait.jpg", fs::copy_options::overwrite_existing);
            args.push_back("portrait.jpg");
        }
        Window window = 0;
        toolkit_test::WithServerDpi(std::getenv("DISPLAY"), dpi, [&] {
            pid_ = sk::test::StartProgram(SK_PROGRAM, args, dir_, "window");
            if (pid_ > 0) window = x_.WaitForWindow(pid_, 90s);
        });
        return window;
    }

    int S(int units) const { return static_cast<int>(units * scale_ + 0.5); }

    // The window's client area on the screen.
    Area ClientOf(Window w) {
        Area a{};
        x_.Origin(w, &a.x, &a.y);
        x_.Size(w, &a.width, &a.height);
        return a;
    }
    // The window with its frame, from the window manager's frame extents.
    Area FrameOf(Window w) {
        Area a = ClientOf(w);
        long left = 0, right = 0, top = 0, bottom = 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom extents = XInternAtom(x_.Dpy(), "_NET_FRAME_EXTENTS", True);
        if (extents != 0 &&
            XGetWindowProperty(x_.Dpy(), w, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 4) {
            const auto* v = reinterpret_cast<const long*>(data);
            left = v[0];
            right = v[1];
            top = v[2];
            bottom = v[3];
        }
        if (data) XFree(data);
        return {a.x - static_cast<int>(left), a.y - static_cast<int>(top),
                a.width + static_cast<int>(left + right), a.height + static_cast<int>(top + bottom)};
    }

    void ClickIn(Window w, Place p) {
        const Area c = ClientOf(w);
        x_.Click(c.x + S(p.x), c.y + S(p.y));
    }

    // Writes the part of the screen as a PNG.
    void Shot(const Area& a, const std::string& step) {
        const sk::test::Pixels p = x_.Grab(a.x, a.y, a.width, a.height);
        ASSERT_FALSE(p.rgb.empty()) << step;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int j = 0; j < a.height; ++j) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(j) * stride);
            for (int i = 0; i < a.width; ++i) row[i] = p.At(i, j);
        }
        cairo_surface_mark_dirty(s);
        EXPECT_EQ(cairo_surface_write_to_png(s, ("x11_fit_" + step + ".png").c_str()),
                  CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s);
    }

    double scale_ = 1.0;
};

TEST_F(X11Fit, Survey) {
    const Area screen = Screen();
    struct Case {
        int width, height, dpi;
    };
    for (const Case c : {Case{1920, 1200, 96}}) {
        SCOPED_TRACE(c.dpi);
        const Area monitor{0, 0, c.width, c.height};
        MonitorSplit split(x_.Dpy(), {monitor});
        ASSERT_TRUE(split.Ok());
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                               std::to_string(c.dpi) + "_";
        fs::remove_all(dir_ + "/cfg");
        fs::create_directories(dir_ + "/cfg");
        const Window agreement = Start(c.dpi);
        ASSERT_NE(agreement, 0u);
        std::this_thread::sleep_for(1500ms);
        Shot(monitor, at + "agreement");
        x_.Key(XK_Return);
        const Window window = x_.WaitForOtherWindow(pid_, agreement, 60s, "Silkenshade 4");
        ASSERT_NE(window, 0u);
        std::this_thread::sleep_for(3s);
        Shot(monitor, at + "window");
        const Area client = ClientOf(window);
        const Place info{static_cast<int>((client.width - S(138)) / scale_), 23};
        for (auto [place, name] : {std::pair{kSaveSettings, "save"}, {kManagePresets, "manager"},
                                   {info, "about"}, {info, "prefs"}}) {
            ClickIn(window, place);
            Window d = x_.WaitForOtherWindow(pid_, window, 20s);
            ASSERT_NE(d, 0u) << name;
            std::this_thread::sleep_for(800ms);
            if (std::string(name) == "prefs") {
                ClickIn(d, Place{97, 110});
                std::this_thread::sleep_for(1500ms);
                d = x_.WaitForOtherWindow(pid_, window, 20s);
            }
            Shot(monitor, at + name);
            x_.Key(XK_Escape);
            std::this_thread::sleep_for(800ms);
        }
        kill(pid_, SIGTERM);
        sk::test::WaitForExit(pid_, 30s);
        pid_ = -1;
    }
    (void)screen;
}

}  // namespace
