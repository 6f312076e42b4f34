// Presenting a 2000 x 1500 window image on the display: through MIT-SHM and through the
// plain XPutImage path. Needs a display (DISPLAY); skipped without one.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/ui/window_system.h"
#include "platform/ui/x11_backend.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1500;

// The variable is set or cleared before X11Backend::Open, and the run is skipped when the opened
// backend's UsesSharedMemory differs from the mode asked for, so neither benchmark times the
// other's path.
void Present(benchmark::State& state, bool shm) {
    if (shm) {
        unsetenv("SK_NO_SHM");
    } else {
        setenv("SK_NO_SHM", "1", 1);
    }
    auto backend = platform::X11Backend::Open();
    if (backend == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    // The raw pointer is taken before the unique_ptr is moved into the WindowSystem below; Present
    // and Flush then go straight to the backend.
    platform::X11Backend* x11 = backend.get();
    if (x11->UsesSharedMemory() != shm) {
        state.SkipWithError("MIT-SHM not offered");
        return;
    }
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::WindowSystem ws(std::move(backend), loop);
    platform::CreateParams p;
    p.style = platform::WS_POPUP | platform::WS_VISIBLE;
    p.rect = {0, 0, kWidth, kHeight};
    platform::Hwnd h = ws.CreateWindowEx(p);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    // Each iteration presents the full 2000 x 1500 rectangle of the same surface and flushes, so
    // the timed loop covers sending the whole image.
    for (auto _ : state) {
        x11->Present(h, image, {0, 0, kWidth, kHeight});
        x11->Flush();
    }
    cairo_surface_destroy(image);
    ws.DestroyWindow(h);
}

void BM_PresentShm(benchmark::State& state) {
    Present(state, true);
}
void BM_PresentPlain(benchmark::State& state) {
    Present(state, false);
}
// Five repetitions each, and only their aggregates (mean, median, deviation) are reported.
BENCHMARK(BM_PresentShm)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_PresentPlain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
