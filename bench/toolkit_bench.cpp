// Painting a 2000 x 1500 colour-managed picture through device bitmaps: the first paint
// converts each tile once into its bitmap; a repaint shows the bitmaps again.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/draw/canvas.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_control.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1500, kTile = 500;
constexpr int kMonitor = 1;

// A colour-managed control on monitor kMonitor, whose profile Picture registers, so WinControlDC
// is drawing for a colour-managed control.
struct ManagedControl : CGenericControl {
    ManagedControl() : CGenericControl(nullptr, u"") { SetMonitor(kMonitor); }
    bool IsColorManaged() const override { return true; }
};

struct Picture {
    Picture() : window(kWidth, kHeight) {
        // The monitor's gamma 1.8 profile is registered before any paint, so the first conversion
        // already has it.
        g_MonitorProfiles.Add(kMonitor, platform::draw::MakeGammaProfile(1.8));
        // Rows of 3 bytes a pixel rounded up to a multiple of 4: (500 * 3 + 3) & ~3 = 1500.
        stride = (kTile * 3 + 3) & ~3;
        for (int t = 0; t < Tiles(); ++t) {
            std::vector<std::uint8_t> p(static_cast<std::size_t>(stride) * kTile);
            // The value wraps modulo 256, and t shifts each tile's pattern so no two tiles match.
            for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + t);
            tiles.push_back(std::move(p));
        }
        bitmaps.assign(tiles.size(), nullptr);
    }
    ~Picture() { Release(); }
    // 2000 / 500 = 4 columns by 1500 / 500 = 3 rows, 12 tiles.
    static int Tiles() { return (kWidth / kTile) * (kHeight / kTile); }
    Rect Place(int t) const {
        // Row-major: t = 5 gives x = (5 % 4) * 500 = 500, y = (5 / 4) * 500 = 500, the rect {500,
        // 500, 1000, 1000}.
        int x = (t % (kWidth / kTile)) * kTile, y = (t / (kWidth / kTile)) * kTile;
        return {x, y, x + kTile, y + kTile};
    }
    // One paint of every tile, as the viewer's tile drawing does it.
    void Paint(bool recreate) {
        cairo_t* cr = cairo_create(window.Get());
        {
            WinControlDC draw(&control, cr);
            for (std::size_t t = 0; t < tiles.size(); ++t) {
                Rect d = Place(static_cast<int>(t));
                RectF dst{float(d.left), float(d.top), float(d.right), float(d.bottom)};
                // With recreate, an existing bitmap is deleted so the tile is converted again.
                if (bitmaps[t] && recreate) {
                    draw.DeleteGdiObject(bitmaps[t]);
                    bitmaps[t] = nullptr;
                }
                if (!bitmaps[t]) {
                    // A new bitmap is selected into a memory DC, and the tile is colour-converted
                    // into it.
                    bitmaps[t] = draw.CreateDibSection({0, 0, kTile, kTile});
                    draw.CreateMemoryDC(bitmaps[t]);
                    draw.DrawBitmapColorManaged(tiles[t].data(), kTile, kTile, {0, 0}, nullptr, 0);
                } else {
                    // The cached bitmap is only selected again, with no conversion.
                    draw.CreateMemoryDC(bitmaps[t]);
                }
                draw.StretchBlit({0, 0, kTile, kTile}, dst);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(window.Get());
    }
    void Release() {
        // A DC without control or context, used only to delete the bitmaps; nulling each entry
        // keeps a later Release from deleting it twice.
        WinControlDC draw(nullptr, nullptr);
        for (HBITMAP& b : bitmaps) {
            draw.DeleteGdiObject(b);
            b = nullptr;
        }
    }
    ManagedControl control;
    platform::draw::Surface window;
    int stride = 0;
    std::vector<std::vector<std::uint8_t>> tiles;
    std::vector<HBITMAP> bitmaps;
};

// First paint: every tile converted through lcms2 into a new bitmap, then shown.
void BM_FirstPaint(benchmark::State& state) {
    Picture p;
    for (auto _ : state) p.Paint(true);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Repaint: every tile shown from its cached bitmap.
void BM_CachedRepaint(benchmark::State& state) {
    Picture p;
    // One untimed paint fills every bitmap, so the loop measures only the cached path.
    p.Paint(true);
    for (auto _ : state) p.Paint(false);
}
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
