// The preview's speed: a slider change until the repainted preview (the filter run on the
// full picture, the import into the after pyramid, the after view rebuilt and painted) at
// fit-to-window and at 100 %; one frame of a 2000 x 1500 view repainted from cached tiles
// while panning; the preview's own share of a slider change and the after pyramid's refill
// from a new result, each on its own; opening a
// 24-megapixel JPEG until its first preview is painted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/preview_bridge.h"
#include "bench/picture_app.h"
#include "compute/tile_import.h"
#include "compute/ximage.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/draw/canvas.h"
#include "platform/draw/color_management.h"
#include "platform/ui/event_loop.h"
#include "settings/parameter_schema.h"
#include "tests/support/photos.h"
#include "toolkit/draw/win_control_dc.h"
#include "viewer/display/view_pyramid.h"
#include "viewer/image_viewer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMonitor = 7;

parallel_sdk::xcpu_device* Device() {
    static std::unique_ptr<parallel_sdk::xcpu_device> device(CreateKernelDevice(u"SKLR"));
    return device.get();
}

// Decodes a sample photograph (through a writable copy) to an 8-bit picture, or null.
std::unique_ptr<xImage> Decode(const char* name) {
    const sk::test::PhotoCopy copy(name);
    if (!copy.ok()) return nullptr;
    ImageFileInfo info;
    return std::unique_ptr<xImage>(
        DecodeImageFile(fs::path(copy.path()).u16string(), info, Device(), 0));
}

// A 6000 x 4000 picture: the group sample enlarged (pixels repeated), else a gradient.
std::unique_ptr<xImage> Picture24() {
    static std::unique_ptr<xImage> sample = Decode("group_face-api_sample1.jpg");
    auto image = std::make_unique<xImage>(Device(), nullptr, nullptr);
    if (!image->CreateOwned(6000, 4000, 1, true, true)) return nullptr;
    for (size_t y = 0; y < 4000; ++y) {
        uint8_t* row = image->buffer->RowPointer(int64_t(y));
        const uint8_t* from =
            sample ? sample->buffer->RowPointer(int64_t(y * sample->height / 4000)) : nullptr;
        for (size_t x = 0; x < 6000; ++x)
            for (size_t c = 0; c < 3; ++c)
                row[3 * x + c] = from ? from[3 * (x * sample->width / 6000) + c]
                                      : uint8_t((x * (c + 1) + y * 3) & 255);
    }
    return image;
}

// A viewer painted into an off-screen window surface through the real drawer.
struct Screen {
    Screen(int w, int h) : view(nullptr, u""), window(w, h) {
        g_MonitorProfiles.Add(kMonitor, platform::draw::MakeGammaProfile(1.8));
        view.SetMonitor(kMonitor);
        view.SetRect({0, 0, w, h});
        view.SetDisplayEnabled(true);
    }
    void Paint() {
        cairo_t* cr = cairo_create(window.Get());
        {
            WinControlDC draw(&view, cr);
            view.Paint(draw);
        }
        cairo_destroy(cr);
        cairo_surface_flush(window.Get());
    }
    CImageViewer view;
    platform::draw::Surface window;
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Percentiles(benchmark::State& state, std::vector<double> times) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
}

// The 24-megapixel picture's filter session, the preview's host over it, and a 1000 x 700
// preview at a zoom (0: fit to window), painted once.
struct PreviewSession {
    explicit PreviewSession(std::unique_ptr<xImage> picture, int zoom)
        : app(std::move(picture)), function(app.StartSession()), bridge(&app), screen(1002, 702) {
        SetViewerHost(&bridge);
        CImageViewer& view = screen.view;
        view.SetImage(function->GetWorkingImage());
        view.SetZoom(zoom == 0 ? static_cast<int>(view.GetBestFitZoom()) : zoom, nullptr, true);
        screen.Paint();
    }
    ~PreviewSession() { SetViewerHost(nullptr); }

    sk::bench::PictureApp app;
    CSKFunction* function;
    CPreviewBridge bridge;
    Screen screen;
};

// The session of a benchmark whose argument is the zoom (0: fit), or null (skipped) when no
// picture could be made.
std::unique_ptr<PreviewSession> OpenSession(benchmark::State& state) {
    auto picture = Picture24();
    if (!picture) {
        state.SkipWithError("no picture");
        return nullptr;
    }
    return std::make_unique<PreviewSession>(std::move(picture), static_cast<int>(state.range(0)));
}

// arg: 0 fit to window (a 1000 x 700 preview), 100 the zoom in percent.
void BM_SliderToPreview(benchmark::State& state) {
    platform::EventLoop loop(platform::ClockKind::Real);
    auto session = OpenSession(state);
    if (!session) return;
    CImageViewer& view = session->screen.view;
    CSDKValue* smoothing = session->app.GetSession().GetValueList()->Find(ParamIdOf("stnS"));
    int value = 40;
    auto change = [&] {
        value = value == 40 ? 60 : 40;
        if (smoothing) smoothing->SetValue(value);
        const auto start = std::chrono::steady_clock::now();
        view.RequestRender();
        loop.RunUntil([&] { return view.RenderWatch().GetTimerId() == 0; });
        session->screen.Paint();
        return Milliseconds(std::chrono::steady_clock::now() - start);
    };
    change();  // warm: the first run of a session builds what later runs reuse
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = change();
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    Percentiles(state, times);
}

// arg: 0 fit to window, 100 the zoom in percent. The preview's own share of a slider change
// on its own: a stored result imported, the levels refilled, the after view rebuilt and
// painted (the filter run itself done once beforehand).
void BM_ViewerShare(benchmark::State& state) {
    platform::EventLoop loop(platform::ClockKind::Real);
    auto session = OpenSession(state);
    if (!session) return;
    CImageViewer& view = session->screen.view;
    view.RequestRender();
    loop.RunUntil([&] { return view.RenderWatch().GetTimerId() == 0; });
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.OnRenderWatch();
        session->screen.Paint();
        const double ms = Milliseconds(std::chrono::steady_clock::now() - start);
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    Percentiles(state, times);
}

// arg: the zoom in percent. A 2000 x 1500 view of a 24-megapixel picture, panned 8 pixels
// per frame; every tile is already in its device bitmap.
void BM_PanFrame(benchmark::State& state) {
    CPreviewBridge bridge(nullptr);
    SetViewerHost(&bridge);
    {
        auto picture = Picture24();
        Screen screen(2003, 1503);
        CImageViewer& view = screen.view;
        view.SetImage(picture.get());
        view.SetZoom(int(state.range(0)), nullptr, true);
        view.SetScrollOffset({-1000, -800});
        screen.Paint();
        screen.Paint();
        int step = 8;
        for (auto _ : state) {
            const Point p = view.GetScrollOffset();
            view.SetScrollOffset({p.x + step, p.y + step});
            step = -step;
            screen.Paint();
        }
    }
    SetViewerHost(nullptr);
}

// The after pyramid's refill after a filter result: levels 1 to 3 of a 24-megapixel picture
// in 1024 x 1024 tiles remade from level 0 with the tent reduction.
void BM_RefillAfterLevels(benchmark::State& state) {
    auto picture = Picture24();
    CPreviewBridge bridge(nullptr);
    SetViewerHost(&bridge);
    {
        CViewImageRGB source;
        if (!picture ||
            !SKAPIEX::ImportXImageToTiles(nullptr, picture.get(), nullptr, nullptr, &source)) {
            state.SkipWithError("no picture");
            return;
        }
        source.SetTilesReady(true);
        CViewPyramidRGB after;
        after.Build(&source, 4, true, false, false, 1, 24, 3);
        for (auto _ : state) {
            for (int k = 1; k < 4; ++k) after.GetLevel(k)->SetTilesReady(false);
            after.ScaleLevelsBilinear(true, 0);
        }
    }
    SetViewerHost(nullptr);
}

// Decoding the 24-megapixel JPEG, building its pyramids and the best-fit view, and painting.
void BM_OpenToFirstPreview(benchmark::State& state) {
    CPreviewBridge bridge(nullptr);
    SetViewerHost(&bridge);
    std::vector<double> times;
    {
        Screen screen(1002, 702);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            auto picture = Decode("large_24mp_nikon_xmp_iptc_exiv2.jpg");
            if (!picture) {
                state.SkipWithError("no 24-megapixel sample");
                break;
            }
            screen.view.SetImage(picture.get());
            screen.view.SetZoom(static_cast<int>(screen.view.GetBestFitZoom()), nullptr, true);
            screen.Paint();
            const double ms = Milliseconds(std::chrono::steady_clock::now() - start);
            times.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
            screen.view.SetImage(nullptr);
        }
    }
    Percentiles(state, times);
    SetViewerHost(nullptr);
}

}  // namespace

BENCHMARK(BM_SliderToPreview)
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_ViewerShare)
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_PanFrame)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillAfterLevels)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenToFirstPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
