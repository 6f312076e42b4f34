/*
 * Pure arithmetic for the preview, with no state, so the functions can be called in any order.
 * Zooms are 1/1024 fixed point (1024 = 100 %).
 */
#include "viewer/view_geometry.h"

#include <algorithm>
#include <numeric>

#include "compute/tiled_image.h"

namespace viewer {

// Example for split mode 2: inner left 1 and right 801 give a first pane right edge of 801 - 400 -
// 2 = 399 and a second pane left edge of 403, leaving a 4-pixel gap. Modes other than 1 and 2
// leave both panes equal to the inner area.
PaneLayout LayoutPanes(const Rect& client, int32_t splitMode) {
    PaneLayout p;
    p.inner = {client.left + 1, client.top + 1, client.right - 2, client.bottom - 2};
    p.first = p.inner;
    p.second = p.inner;
    if (splitMode == 2) {
        p.first.right = p.inner.right - (p.inner.right - p.inner.left) / 2 - 2;
        p.second.left = p.first.right + 4;
    } else if (splitMode == 1) {
        p.first.bottom = p.inner.bottom - (p.inner.bottom - p.inner.top) / 2 - 2;
        p.second.top = p.first.bottom + 4;
    }
    return p;
}

bool ContainsClosed(const Rect& r, Point p) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

int32_t ClampScrollAxis(int32_t offset, int32_t pane, int32_t picture) {
    if (picture < pane) return (pane - picture) / 2;
    if (offset > 0) offset = 0;
    if (pane - offset > picture) offset = pane - picture;
    return offset;
}

int32_t ZoomPercentOf(int32_t zoom) {
    return static_cast<int32_t>(static_cast<float>(zoom) * 100.0f / 1024.0f + 0.5f);
}

// The last tile column and row are skipped. Example: interior tiles of 256 x 256 and 256 x 192
// give c = 192 and a gcd of 64, which is reduced to 32.
ZoomSnap ZoomSnapOf(const SKAPIEX::CImage& level0) {
    ZoomSnap snap;
    int32_t d = 0;
    for (const SKAPIEX::CImageTile* t : level0.tiles) {
        if (t->column >= level0.tileColumns - 1 || t->row >= level0.tileRows - 1) continue;
        snap.c = std::min({snap.c, t->Width(), t->Height()});
        d = std::gcd(std::gcd(d, t->Width()), t->Height());
    }
    if (d > 1) d = d % 32 == 0 ? 32 : (d % 16 == 0 ? 16 : d);
    snap.d = std::max(d, 1);
    return snap;
}

// Example: 33 % gives z = 337; with c = 192 and d = 32, k = round(1.97) = 2, so z = 2 x 32 x 1024
// / 192 = 341. A k of 0 gives 0, which is raised to 1.
int32_t ZoomFromPercent(int32_t percent, const ZoomSnap* snap) {
    int32_t z = percent * 1024 / 100;
    if (z < 1024 && snap != nullptr && snap->c > 0) {
        const auto k = static_cast<int64_t>(static_cast<double>(snap->c) * z / 1024.0 / snap->d + 0.5);
        z = static_cast<int32_t>(k * snap->d * 1024 / snap->c);
    }
    return std::max(z, 1);
}

int32_t ZoomInStep(int32_t p) {
    static const int32_t t[] = {5, 25, 50, 100, 200, 400};
    for (int i = 0; i < 5; ++i)
        if (t[i] <= p && p < t[i + 1]) return t[i + 1];
    return 400;
}

int32_t ZoomOutStep(int32_t p) {
    static const int32_t t[] = {10, 25, 50, 100, 200, 400};
    for (int i = 0; i < 5; ++i)
        if (t[i] < p && p <= t[i + 1]) return t[i];
    return 10;
}

float BestFitPercent(int32_t paneW, int32_t paneH, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 100.0f;
    const float fit = std::min(static_cast<float>(paneW - 5) * 100.0f / static_cast<float>(w),
                               static_cast<float>(paneH - 5) * 100.0f / static_cast<float>(h));
    return std::clamp(fit, 10.0f, 400.0f);
}

// Over 50 % (512) uses level 0, over 25 % level 1, over 12.5 % level 2, otherwise level 3. With
// fewer levels, the deepest available level is used.
ViewLevel SelectLevel(int32_t z, int32_t n) {
    if (z > 512 || n < 2) return {0, 1};
    if (z > 256 || n < 3) return {1, 2};
    if (z > 128 || n < 4) return {2, 4};
    return {3, 8};
}

// f is 8, 4, 2 or 1 for levels 0 to 3, and r is f per 16 megapixels, clamped. Example: level 1 on
// a 4096 x 4096 picture gives f = 4 and r = 4.
int32_t PatchRadius(int32_t level, int64_t w0, int64_t h0) {
    const int32_t f = 8 >> std::clamp(level, 0, 3);
    // 64-bit: the product passes 32 bits above about 268 megapixels.
    const int64_t r = static_cast<int64_t>(f) * w0 * h0 / (int64_t{1} << 24);
    return std::max(static_cast<int32_t>(std::clamp<int64_t>(r, f / 2, 2 * f)), 1);
}

int32_t PatchHalfWidth(int32_t r, int32_t dy) {
    return std::min(r, (3 * r) / 2 - std::abs(dy));
}

int32_t SliderValueOfPercent(int32_t p) {
    constexpr double min = -100, max = 100;
    if (p == 100) return 0;
    if (p < 100) return static_cast<int32_t>(-(p - 100) * min / 90);
    return static_cast<int32_t>(max * (p - 100) / 300);
}

// Truncates on the way back; for example, slider 33 gives 33 x 300 / 100 + 100 = 199.
int32_t PercentOfSliderValue(int32_t v) {
    constexpr double min = -100, max = 100;
    if (v == 0) return 100;
    if (v < 0) return static_cast<int32_t>(100 - v * 90 / min);
    return static_cast<int32_t>(v * 300 / max + 100);
}

}  // namespace viewer
