// A slider drag: each mouse move sets the value from the pointer and repaints the whole
// slider (caption, bar with its gradients and knob, value box, unit) into its window image,
// as the window's paint does after the move invalidated it.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include "platform/draw/canvas.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/value_controls.h"

namespace {

constexpr int kWidth = 300, kHeight = 26, kMoves = 100;

struct SliderDrag {
    explicit SliderDrag(float scale)
        : entry(1, u"n", u"Smoothing", u"", -100, 100, 0, 1, 1, kKindSigned, 2, -1, -1, u"", 0),
          slider(nullptr, u"Smoothing", &entry, -1),
          image(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale)),
          scale_(scale) {
        slider.SetRect({0, 0, kWidth, kHeight});
        Point down{80, 13};
        slider.OnLeftButtonDown(&down);
    }
    // One mouse move of a drag that sweeps the bar back and forth.
    void Move(int i) {
        const int step = i % (2 * kMoves);
        const int x = 80 + (step < kMoves ? step : 2 * kMoves - step) * 150 / kMoves;
        slider.OnMouseDrag({x, 13});
        cairo_t* cr = cairo_create(image.Get());
        {
            g_DpiScaleX = g_DpiScaleY = scale_;
            WinControlDC draw(&slider, cr);
            draw.ApplyDpiTransform();
            slider.Paint(draw);
        }
        cairo_destroy(cr);
        cairo_surface_flush(image.Get());
    }
    CSDKValue entry;
    CFilterSlider slider;
    platform::draw::Surface image;
    float scale_;
};

// Time per mouse move (drag step and repaint), over drags of 100 moves.
void BM_SliderDragMove(benchmark::State& state) {
    SliderDrag drag(static_cast<float>(state.range(0)) / 96.0f);
    int i = 0;
    for (auto _ : state) drag.Move(i++);
    g_DpiScaleX = g_DpiScaleY = 1.0f;
}
BENCHMARK(BM_SliderDragMove)
    ->Arg(96)
    ->Arg(144)
    ->Iterations(kMoves)
    ->Repetitions(20)
    ->Unit(benchmark::kMicrosecond)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
