#pragma once
// The geometry of a scroll bar along its length, shared by every scroll bar the program draws:
// an arrow button at each end, the track between them, and a thumb whose length is the view's
// share of the whole.

#include <optional>

namespace platform {

// In pixels of the bar.
struct ScrollBarSizes {
    int max_arrow = 0;  // an arrow button's length (never more than half the bar); 0: none
    int min_track = 0;  // the shortest track that holds a thumb
    int min_thumb = 0;  // the shortest thumb
};

struct ScrollBarSpans {
    int arrow = 0;  // each arrow button's length
    int track_start = 0, track_length = 0;
    bool has_thumb = false;
    int thumb_start = 0, thumb_length = 0;
};

// A bar from `start`, `length` pixels long beside a view as long, over content that scrolls by
// `range` pixels at most; `pos` is the content's scroll offset.
ScrollBarSpans LayOutScrollBar(int start, int length, int range, int pos,
                               const ScrollBarSizes& sizes);

// The scroll offset that puts the thumb's start at `thumb_start` (kept on the track); none when
// the thumb has no room to move.
std::optional<int> ScrollPosAtThumb(const ScrollBarSpans& spans, int range, int thumb_start);

}  // namespace platform
