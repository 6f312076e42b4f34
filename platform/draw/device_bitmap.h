// Device bitmaps: opaque images that the drawer fills once, converting 24-bit blue-green-red
// rows straight into the image's own pixel layout (through a colour transform when one is
// given), and then shows many times, one to one or stretched nearest-neighbour.
#pragma once

#include <cstdint>

#include "platform/draw/canvas.h"
#include "platform/draw/color_management.h"

namespace platform::draw {

// An opaque image (Cairo RGB24) of the size; invalid when the size is not positive or the
// memory cannot be had.
Surface MakeDeviceBitmap(int width, int height);

// Writes `lines` rows of `width` 24-bit blue-green-red pixels (stride width * 3 rounded up to
// 4, top row first) into the target at `at`, cut to the target; through `transform` when it
// is given. The target is an RGB24 or ARGB32 image; written pixels are opaque. False when
// nothing was written.
bool WriteBgr24(Surface& target, const std::uint8_t* pixels, int width, int lines, Point at,
                const ColorTransform* transform);

}  // namespace platform::draw
