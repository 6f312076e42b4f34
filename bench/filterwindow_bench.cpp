// The filter window's speed: a move of a slider through its control until the preview has
// repainted its after pane with the new result, in the real window on the headless window
// system (a 6000 x 4000 enlargement of the group sample, fitted into the preview; the monitor
// has a display profile, so every new tile is colour-converted once). The Smoothing slider
// runs the smoothing and the enhancements again; the Sharpness slider (an enhancement) starts
// from the smoothing kept from the run before.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/filter_window_run.h"
#include "app/preview_bridge.h"
#include "bench/enlarged_sample.h"
#include "bench/picture_app.h"
#include "filterwindow/filter_mob.h"
#include "kernels/kernel_registry.h"
#include "platform/draw/color_management.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "viewer/sk_view.h"

namespace {

using Clock = std::chrono::steady_clock;

parallel_sdk::xcpu_device* Device() {
    static std::unique_ptr<parallel_sdk::xcpu_device> device(CreateKernelDevice(u"SKLR"));
    return device.get();
}

// The preview's host, noting when a tile is drawn after a result was imported.
class TimingBridge : public CPreviewBridge {
  public:
    using CPreviewBridge::CPreviewBridge;
    bool ImportResult(SKAPIEX::CImage* target) override {
        imported = true;
        return CPreviewBridge::ImportResult(target);
    }
    void DrawTile(ControlDraw& draw, CViewImageTileBase* tile, const uint8_t* alpha,
                  const float destination[4], bool refresh) override {
        if (imported) drawnAfterImport = true;
        CPreviewBridge::DrawTile(draw, tile, alpha, destination, refresh);
    }
    bool imported = false;
    bool drawnAfterImport = false;
};

// CPU time of all threads of the process in milliseconds: the work a move costs, which other
// load on the machine changes less than the elapsed time.
double ProcessCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The sliders by benchmark argument.
constexpr ParamId kSliders[] = {ParamIdOf("stnS"), ParamIdOf("stvM")};

void BM_SliderThroughWindow(benchmark::State& state) {
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::HeadlessConfig config;
    platform::MonitorInfo monitor;
    monitor.rect = monitor.work = {0, 0, 1920, 1080};
    monitor.primary = true;
    monitor.icc_profile = platform::draw::MakeGammaProfile(1.8);
    config.monitors = {monitor};
    auto backend = std::make_unique<platform::HeadlessBackend>(config);
    platform::HeadlessBackend* headless = backend.get();
    platform::WindowSystem windows(std::move(backend), loop);

    auto picture = sk::bench::MakeEnlargedSample(Device(), 6000, 4000);
    if (!picture) {
        state.SkipWithError("no picture");
        return;
    }
    sk::bench::PictureApp app(std::move(picture));
    app.StartSession();
    TimingBridge bridge(&app);
    SetViewerHost(&bridge);
    CApplicationFilterWindowHost host(app);
    std::vector<double> times;
    double cpuPerMove = 0;
    {
        CSilkenshadeFilterMob window(host);
        headless->Call([&] {
            CFilterSlider* slider = window.SliderOf(kSliders[state.range(0)]);
            CImageSKView* preview = window.GetPreview();
            if (slider == nullptr || preview == nullptr || slider->GetEntry() == nullptr) {
                state.SkipWithError("no such slider or no preview");
                window.CancelAndClose();
                return;
            }
            // One step of ten, down from above the middle of the range and up from below it,
            // so that every move changes the setting.
            auto move = [&]() -> double {
                bridge.imported = bridge.drawnAfterImport = false;
                const auto start = Clock::now();
                const CSDKValue* entry = slider->GetEntry();
                const int32_t middle = (entry->minimum + entry->maximum) / 2;
                slider->StepValue(entry->GetValue() > middle ? -10 : 10);
                slider->SyncValue();
                const bool done = loop.RunUntil([&] {
                    return (bridge.drawnAfterImport && preview->RenderWatch().GetTimerId() == 0) ||
                           Clock::now() - start > std::chrono::seconds(60);
                });
                return done && bridge.drawnAfterImport ? Milliseconds(Clock::now() - start) : -1.0;
            };
            // Warm: the session's first run builds what later runs reuse.
            move();
            move();
            const double cpuBefore = ProcessCpuMilliseconds();
            for (auto _ : state) {
                const double ms = move();
                if (ms < 0) {
                    state.SkipWithError("the preview was not repainted");
                    break;
                }
                times.push_back(ms);
                state.SetIterationTime(ms / 1000.0);
            }
            if (!times.empty())
                cpuPerMove = (ProcessCpuMilliseconds() - cpuBefore) / double(times.size());
            window.CancelAndClose();
        });
        window.RunModal(nullptr, u"Silkenshade 4", true);
    }
    SetViewerHost(nullptr);
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    state.counters["proc_cpu_ms"] = cpuPerMove;
}

// CPU time of the calling thread in microseconds.
double ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Steps of a drag as the window handles them on its own thread: the Hue slider moved by one,
// the change recorded (every value-bound control to be shown anew), then the window's pending
// paints, with the Masking panel open; the argument is the number of steps handled before the
// window paints (motion events that arrive together). The retouch each step starts runs on
// its worker and is not waited for; the window thread's processor time per step is the figure.
void BM_DragStepInWindow(benchmark::State& state) {
    platform::EventLoop loop(platform::ClockKind::Real);
    platform::HeadlessConfig config;
    platform::MonitorInfo monitor;
    monitor.rect = monitor.work = {0, 0, 1920, 1080};
    monitor.primary = true;
    config.monitors = {monitor};
    auto backend = std::make_unique<platform::HeadlessBackend>(config);
    platform::HeadlessBackend* headless = backend.get();
    platform::WindowSystem windows(std::move(backend), loop);
    auto picture = sk::bench::MakeEnlargedSample(Device(), 1200, 800);
    if (!picture) {
        state.SkipWithError("no picture");
        return;
    }
    sk::bench::PictureApp app(std::move(picture));
    app.StartSession();
    CPreviewBridge bridge(&app);
    SetViewerHost(&bridge);
    CApplicationFilterWindowHost host(app);
    std::vector<double> cpu;
    {
        CSilkenshadeFilterMob window(host);
        headless->Call([&] {
            CFilterParamGroup* masking = window.GetPanel(2);
            if (masking != nullptr && !masking->IsExpanded()) masking->SetExpanded(true);
            CFilterSlider* hue = window.SliderOf(ParamIdOf("skSh"));
            if (hue == nullptr) {
                state.SkipWithError("no Hue slider");
                window.CancelAndClose();
                return;
            }
            windows.PaintAll();
            const int together = static_cast<int>(state.range(0));
            int direction = 1;
            for (auto _ : state) {
                const auto start = Clock::now();
                const double before = ThreadCpuMicroseconds();
                for (int i = 0; i < together; ++i) {
                    if (hue->GetValue() >= hue->GetMaximum() - 1) direction = -1;
                    if (hue->GetValue() <= hue->GetMinimum() + 1) direction = 1;
                    // As a drag moves the slider: the value, the slider's own repaint, the change.
                    hue->StepValue(direction);
                    hue->Invalidate(true, false);
                    hue->SyncValue();
                }
                windows.PaintAll();
                cpu.push_back((ThreadCpuMicroseconds() - before) / together);
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() /
                                       together);
            }
            window.CancelAndClose();
        });
        window.RunModal(nullptr, u"Silkenshade 4", true);
    }
    SetViewerHost(nullptr);
    if (cpu.empty()) return;
    std::sort(cpu.begin(), cpu.end());
    state.counters["thread_cpu_median_us"] = cpu[cpu.size() / 2];
    state.counters["thread_cpu_p95_us"] = cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)];
}

}  // namespace

BENCHMARK(BM_DragStepInWindow)
    ->ArgName("steps_per_paint")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

BENCHMARK(BM_SliderThroughWindow)
    ->ArgName("slider")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

BENCHMARK_MAIN();
