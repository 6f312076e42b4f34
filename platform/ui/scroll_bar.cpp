/*
 * Lays a scroll bar out along one axis and turns a dragged thumb back into a scroll offset.
 * ScrollPosAtThumb takes the spans that LayOutScrollBar returned, with the same range.
 */
#include "platform/ui/scroll_bar.h"

#include <algorithm>

namespace platform {

ScrollBarSpans LayOutScrollBar(int start, int length, int range, int pos,
                               const ScrollBarSizes& sizes) {
    ScrollBarSpans s;
    s.arrow = std::min(length / 2, sizes.max_arrow);
    s.track_start = start + s.arrow;
    s.track_length = length - 2 * s.arrow;
    if (s.track_length < sizes.min_track || range <= 0) return s;
    s.has_thumb = true;
    // length / (range + length) is the view's share of the track. Example: a 100-pixel bar with
    // 16-pixel arrows has a 68-pixel track, and range 300 gives a thumb of 68 * 100 / 400 = 17.
    // Pos 150 then puts it at 16 + 150 * 51 / 300 = 41.
    const long long share = static_cast<long long>(s.track_length) * length / (range + length);
    s.thumb_length = static_cast<int>(
        std::min<long long>(s.track_length, std::max<long long>(sizes.min_thumb, share)));
    s.thumb_start =
        s.track_start + static_cast<int>(static_cast<long long>(std::clamp(pos, 0, range)) *
                                         (s.track_length - s.thumb_length) / range);
    return s;
}

std::optional<int> ScrollPosAtThumb(const ScrollBarSpans& spans, int range, int thumb_start) {
    const int free = spans.track_length - spans.thumb_length;
    if (!spans.has_thumb || free <= 0 || range <= 0) return std::nullopt;
    const int along = std::clamp(thumb_start - spans.track_start, 0, free);
    // Division truncates, so the round trip can fall short: thumb start 41 in the example above
    // gives 25 * 300 / 51 = 147, not 150.
    return static_cast<int>(static_cast<long long>(along) * range / free);
}

}  // namespace platform
