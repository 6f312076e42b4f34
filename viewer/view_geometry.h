#pragma once
// The preview's arithmetic without a window: the panes of a view mode, scroll clamping, the
// zoom's snapping, steps and best fit, the pyramid level for a zoom, the colour-sampling
// patch, and the zoom slider's mapping. Zooms are in 1/1024 units unless named percent.
#include <cstdint>
#include <vector>

#include "platform/ui/types.h"

namespace SKAPIEX {
class CImage;
}

namespace viewer {

using platform::Point;
using platform::Rect;

// The inner area and the two panes of a client rectangle in split mode 0 (full), 1 (one above
// the other) or 2 (side by side). In the full view both panes are the inner area.
struct PaneLayout {
    Rect inner;
    Rect first;
    Rect second;
};
PaneLayout LayoutPanes(const Rect& client, int32_t splitMode);

// Containment counting the right and bottom edges as inside.
bool ContainsClosed(const Rect& r, Point p);

// The scroll offset along one axis kept valid for a picture of `picture` pixels in a pane of
// `pane` pixels: centred when smaller, otherwise no gap at either side.
int32_t ClampScrollAxis(int32_t offset, int32_t pane, int32_t picture);

// The percent a zoom shows: (int)(zoom x 100 / 1024 + 0.5) in single precision.
int32_t ZoomPercentOf(int32_t zoom);

// Snapping of zooms below 100 % to the interior tiles of a picture's level 0: the smallest
// interior side c (at most 2048) and the common divisor d of interior sides (32 or 16 when
// it is a multiple, 1 without interior tiles).
struct ZoomSnap {
    int32_t c = 2048;
    int32_t d = 1;
};
ZoomSnap ZoomSnapOf(const SKAPIEX::CImage& level0);
// The zoom of a percent, snapped below 100 %; never below 1.
int32_t ZoomFromPercent(int32_t percent, const ZoomSnap* snap);

// One step of the zoom-in and zoom-out tables from the current percent.
int32_t ZoomInStep(int32_t percent);
int32_t ZoomOutStep(int32_t percent);

// The percent that fits a w x h picture into a pane of W x H (5 pixels spare), 10..400; 100
// for an empty picture.
float BestFitPercent(int32_t paneW, int32_t paneH, int32_t w, int32_t h);

// The pyramid level for a zoom among `levels` levels, and its scale factor (1, 2, 4 or 8).
struct ViewLevel {
    int32_t level = 0;
    int32_t factor = 1;
};
ViewLevel SelectLevel(int32_t zoom, int32_t levels);

// The radius of the sampling patch at a level for a picture of w0 x h0 pixels.
int32_t PatchRadius(int32_t level, int64_t w0, int64_t h0);
// The half-width of patch row dy for radius r.
int32_t PatchHalfWidth(int32_t r, int32_t dy);

// The zoom slider: value -100..100 for a percent (10 % -> -100, 100 % -> 0, 400 % -> 100)
// and back.
int32_t SliderValueOfPercent(int32_t percent);
int32_t PercentOfSliderValue(int32_t value);

}  // namespace viewer
