// The preview on a real photograph in a real window, driven by real X input: wheel zoom,
// dragging, Space held over a picking preview, the side-by-side split and a colour pick.
// Screenshots go to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/backends.h"
#include "app/preview_bridge.h"
#include "app/standalone_application.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/ui/x11_backend.h"
#include "tests/support/photos.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"

// Last: Xlib's macros (None, Status, True) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The preview, counting the presses and releases of the left button it has read: input sent
// reaches a busy window late (and a press waits for the window manager to hand it on).
class CountingView : public CImageSKView {
  public:
    using CImageSKView::CImageSKView;
    void OnLeftButtonDown(const Point* p) override {
        ++presses;
        CImageSKView::OnLeftButtonDown(p);
    }
    void OnDoubleClick(Point p) override {
        ++presses;
        CImageSKView::OnDoubleClick(p);
    }
    void OnLeftButtonUp(Point p) override {
        ++releases;
        CImageSKView::OnLeftButtonUp(p);
    }
    int presses = 0, releases = 0;
};

class PreviewDialog : public CGenericDialog {
  public:
    PreviewDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        view = static_cast<CountingView*>(
            GetRootGroup()->AddChildOrDelete(new CountingView(GetRootGroup(), u"")));
        view->SetWidth(1000);
        view->SetHeight(700);
        SetClientSize(1000, 700, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    bool IsTopLevel() const override { return true; }
    CountingView* view = nullptr;
};

// Takes every colour whose red exceeds its blue, and records what it was given.
struct PickRecorder : CColorPickHost {
    CSDKValueList values;
    std::vector<int32_t> picked;
    int32_t readout = -1;
    bool IsPickingColor() override { return true; }
    bool IsSkinHue(int32_t c) override { return (c & 0xFF) > ((c >> 16) & 0xFF); }
    void SetMaskColorFromPick(int32_t c, int32_t, CSDKValueDataList* target) override {
        if (target == nullptr) picked.push_back(c);
    }
    void UpdateColorReadout(const int32_t* c) override { readout = c ? *c : -1; }
    void OnValuesChanged() override {}
    CSDKValue* FindParameterEntry(uint64_t key) override { return values.Find(key); }
    const CSDKValueList* GetCurrentValues() override { return &values; }
    bool AutoSwitchToExpand() override { return false; }
    void SwitchToExpandMode() override {}
    CImageMaskView* GetMaskView() override { return nullptr; }
};

// The real application, engine and detection over one photograph.
struct Stack {
    std::unique_ptr<parallel_sdk::xcpu_device> device{CreateKernelDevice(u"SKLR")};
    sk::OpenImageList images;
    std::unique_ptr<CStandalonePluginApplication> app;
    CSKFunction* function = nullptr;

    explicit Stack(const std::string& path) {
        SetImageDevice(device.get());
        images.push_back(sk::MakeImageFileFactory(device.get())(path));
        images.front()->Load();
        app = std::make_unique<CStandalonePluginApplication>(&images, -1, false);
        g_Application = app.get();
        auto f = std::make_unique<CSKFunction>(app.get(), sk::MakeEngineBackend(),
                                               sk::MakeDetectionBackend());
        function = f.get();
        app->Initialise(std::move(f));
        app->LoadPresets(true);
        function->BeginSession();
    }
    ~Stack() {
        app.reset();
        g_Application = nullptr;
        SetImageDevice(nullptr);
    }
};

// Real input through the XTest extension.
struct Input {
    Display* display = XOpenDisplay(nullptr);
    ~Input() {
        if (display) XCloseDisplay(display);
    }
    void Move(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XFlush(display);
    }
    void Button(unsigned button, bool down) {
        XTestFakeButtonEvent(display, button, down ? True : False, 0);
        XFlush(display);
    }
    void Key(KeySym key, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, 0);
        XFlush(display);
    }
};

// The screen's pixel at (x, y) of a capture (cairo RGB24: red in bits 16-23).
uint32_t At(cairo_surface_t* shot, int x, int y) {
    auto* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    return reinterpret_cast<uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
}

int Difference(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 255) - int((b >> s) & 255));
    return d;
}

TEST(X11Preview, RealPhotographDrivenByRealInput) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) GTEST_SKIP() << "no DISPLAY";
    // Image files open for writing (the result is saved into them): work on a copy.
    const sk::test::PhotoCopy copy("group_face-api_sample1.jpg");
    ASSERT_TRUE(copy.ok()) << copy.error();
    Stack stack(copy.path());
    ASSERT_NE(stack.function->GetWorkingImage(), nullptr);
    CPreviewBridge bridge(stack.app.get());
    SetViewerHost(&bridge);

    auto backend = platform::X11Backend::Open();
    ASSERT_NE(backend, nullptr);
    platform::X11Backend* x11 = backend.get();
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::WindowSystem ws(std::move(backend), loop);
    Input input;
    ASSERT_NE(input.display, nullptr);
    PickRecorder picker;

    PreviewDialog dialog;
    CountingView* view = nullptr;
    const std::filesystem::path dir = std::filesystem::current_path();
    std::vector<std::string> written;
    Rect screen;  // the viewer on the screen
    int step = 0, wait = 0, fitPercent = 0, zoomTries = 0, pause = 0;
    Point scrollBefore;
    cairo_surface_t* splitShot = nullptr;
    Point splitAt1, splitAt2;
    auto shoot = [&](const char* name) -> cairo_surface_t* {
        ws.PaintAll();
        cairo_surface_t* shot = x11->Capture(dialog.GetDialogWindow());
        if (shot == nullptr) return nullptr;
        const std::filesystem::path png = dir / name;
        if (cairo_surface_write_to_png(shot, png.c_str()) == CAIRO_STATUS_SUCCESS)
            written.push_back(png.string());
        return shot;
    };
    auto centre = [&] { return Point{screen.left + 500, screen.top + 350}; };
    // Presses of the left button sent; whether the view has read each of them, and its release.
    int sent = 0;
    auto press = [&] {
        input.Button(1, true);
        ++sent;
    };
    auto pressRead = [&] { return view->presses >= sent; };
    auto releaseRead = [&] { return view->releases >= sent; };
    // Each step goes on once the program has read what the step before sent (a busy program
    // reads input late); a step that waits that long gives up.
    ws.SetTimer(0, 0, 150, [&](platform::Hwnd, std::uint32_t, std::uintptr_t id, std::uint64_t) {
        if (++wait > 400) {  // a minute without progress: give up
            ADD_FAILURE() << "stuck at step " << step;
            step = 99;
        }
        const int was = step;
        switch (step) {
            case 0:
                view = dialog.view;
                view->SetPickHost(&picker);
                view->SetImage(stack.function->GetWorkingImage());
                view->SetZoom(static_cast<int>(view->GetBestFitZoom()), nullptr, true);
                view->SetDisplayEnabled(true);
                screen = view->GetScreenRect();
                view->Invalidate(true, false);
                step = 1;
                break;
            case 1:  // the first filter result is on the screen
                view->Invalidate(true, false);
                if (view->GetAfterPyramid() && stack.function->IsResultReady() &&
                    !view->RenderWatch().GetTimerId() && !view->IsBusy()) {
                    cairo_surface_destroy(shoot("x11_preview_fit.png"));
                    fitPercent = view->GetZoomPercent();
                    // A first click gives the window the keyboard focus (the window manager
                    // focuses on click), so that the modifier keys reach it.
                    input.Move(centre().x, centre().y);
                    press();
                    input.Button(1, false);
                    step = 11;
                    break;
                }
                break;
            case 11:  // Ctrl and a click zoom in at the pointer. (Alt with the wheel is the
                      // window manager's: it switches desktops.) The click comes well after the
                      // focusing one was read, so that the two are not taken for a double click.
                if (!releaseRead() || ++pause < 5) break;
                pause = 0;
                input.Key(XK_Control_L, true);
                step = 12;
                break;
            case 12:
                press();
                step = 13;
                break;
            case 13:  // Ctrl is held until the click has been read
                if (!pressRead()) break;
                input.Button(1, false);
                step = 21;
                break;
            case 21:
                if (!releaseRead()) break;
                input.Key(XK_Control_L, false);
                step = 2;
                break;
            case 2:  // zoomed in: now the wheel scrolls
                if (view->GetZoomPercent() <= fitPercent) {
                    // A Ctrl-click that came before the window had the keyboard focus is a
                    // plain click: focus it again and repeat, every 3 s, a few times.
                    if (wait % 20 == 19 && ++zoomTries < 4) {
                        press();
                        input.Button(1, false);
                        step = 11;
                    }
                    break;
                }
                cairo_surface_destroy(shoot("x11_preview_ctrl_click_zoom.png"));
                scrollBefore = view->GetScrollOffset();
                for (int i = 0; i < 3; ++i) {
                    input.Button(5, true);
                    input.Button(5, false);
                }
                step = 10;
                break;
            case 10:
                if (view->GetScrollOffset() == scrollBefore) break;
                EXPECT_LT(view->GetScrollOffset().y, scrollBefore.y) << "the wheel scrolls down";
                cairo_surface_destroy(shoot("x11_preview_wheel_scroll.png"));
                scrollBefore = view->GetScrollOffset();
                press();
                step = 14;
                break;
            case 14:
                if (!pressRead()) break;
                input.Move(centre().x - 150, centre().y - 100);
                step = 15;
                break;
            case 15:
                input.Move(centre().x - 300, centre().y - 200);
                step = 3;
                break;
            case 3:
                input.Button(1, false);
                step = 4;
                break;
            case 4:  // the drag read to its release
                if (view->GetScrollOffset() == scrollBefore || !releaseRead()) break;
                EXPECT_LT(view->GetScrollOffset().x, scrollBefore.x) << "drag to pan";
                cairo_surface_destroy(shoot("x11_preview_dragged.png"));
                // Side by side at 100 %: both panes sharp, the same picture point.
                view->SetSplitMode(2);
                view->SetZoom(100, nullptr, true);
                view->SetScrollOffset({-700, -250});
                view->UpdateView();
                step = 5;
                break;
            case 5:
                if (view->IsBusy()) break;
                view->Invalidate(true, false);
                splitShot = shoot("x11_preview_split_100.png");
                {
                    const viewer::PaneLayout panes = view->Panes();
                    splitAt1 = {panes.first.left + 200, panes.first.top + 300};
                    splitAt2 = {panes.second.left + 200, panes.second.top + 300};
                }
                // Hold Space and drag: the picking preview pans.
                scrollBefore = view->GetScrollOffset();
                view->SetPickMode(1);
                input.Move(centre().x, centre().y);
                input.Key(XK_space, true);
                step = 16;
                break;
            case 16:
                press();
                step = 17;
                break;
            case 17:
                if (!pressRead()) break;
                input.Move(centre().x + 60, centre().y + 40);
                step = 18;
                break;
            case 18:
                input.Button(1, false);
                step = 6;
                break;
            case 6:  // the drag read to its release: it panned and picked nothing
                if (view->GetScrollOffset() == scrollBefore || !releaseRead()) break;
                input.Key(XK_space, false);
                EXPECT_TRUE(picker.picked.empty()) << "Space turns picking into panning";
                // A pick in the after pane of a face-coloured point.
                input.Move(screen.left + view->Panes().second.left + 250,
                           screen.top + view->Panes().second.top + 250);
                step = 7;
                break;
            case 7:
                press();
                step = 19;
                break;
            case 19:  // the press picks
                if (!pressRead() || picker.picked.empty()) break;
                input.Button(1, false);
                step = 8;
                break;
            case 8:  // and the release is read before the window closes
                if (!releaseRead()) break;
                cairo_surface_destroy(shoot("x11_preview_picked.png"));
                step = 99;
                break;
            default:
                ws.KillTimer(0, id);
                dialog.CancelAndClose();
                return;
        }
        if (step != was) wait = 0;
    });
    dialog.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_GE(written.size(), 5u);
    ASSERT_NE(splitShot, nullptr);
    // The panes show the same picture point: before and after differ by the retouch only.
    const Point p1{screen.left - screen.left + splitAt1.x, splitAt1.y};
    const Point p2{splitAt2.x, splitAt2.y};
    int differing = 0, total = 0, far = 0;
    for (int dy = -40; dy <= 40; dy += 4)
        for (int dx = -40; dx <= 40; dx += 4) {
            const int d = Difference(At(splitShot, p1.x + dx, p1.y + dy),
                                     At(splitShot, p2.x + dx, p2.y + dy));
            differing += d > 0;
            far += d > 120;
            ++total;
        }
    EXPECT_GT(differing, 0) << "the after pane shows the retouch";
    EXPECT_LT(far, total / 4) << "the panes show the same place of the picture";
    cairo_surface_destroy(splitShot);
    EXPECT_EQ(picker.picked.size(), 1u) << "a colour was picked";
    SetViewerHost(nullptr);
    for (const std::string& png : written) RecordProperty("screenshot", png);
}

}  // namespace
