#include "platform/ui/scroll_bar.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr ScrollBarSizes kWithArrows{17, 18, 8};  // the toolkit's bars at 96 dpi
constexpr ScrollBarSizes kTrackOnly{0, 0, 24};    // a message box's bar

// The arrows take up to their length at both ends; the thumb's length is the view's share of
// the whole (never shorter than the least, never longer than the track), its start the offset's
// share of the room the track leaves it; a track too short, or nothing to scroll, has no thumb.
TEST(ScrollBar, SpansAlongTheBar) {
    struct Case {
        const char* what;
        int start, length, range, pos;
        ScrollBarSizes sizes;
        int arrow, track_start, track_length;
        bool has_thumb;
        int thumb_start, thumb_length;
    };
    const Case cases[] = {
        {"at the top", 10, 200, 600, 0, kWithArrows, 17, 27, 166, true, 27, 41},
        {"at the end", 10, 200, 600, 600, kWithArrows, 17, 27, 166, true, 152, 41},
        {"past the end", 10, 200, 600, 900, kWithArrows, 17, 27, 166, true, 152, 41},
        {"a long text", 10, 200, 100000, 0, kWithArrows, 17, 27, 166, true, 27, 8},
        {"a short bar", 0, 40, 600, 0, kWithArrows, 17, 17, 6, false, 0, 0},
        {"nothing to scroll", 0, 200, 0, 0, kWithArrows, 17, 17, 166, false, 0, 0},
        {"no arrows, half way", 16, 100, 900, 450, kTrackOnly, 0, 16, 100, true, 54, 24},
        {"a thumb as long as the track", 16, 10, 50, 25, kTrackOnly, 0, 16, 10, true, 16, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScrollBarSpans s = LayOutScrollBar(c.start, c.length, c.range, c.pos, c.sizes);
        EXPECT_EQ(s.arrow, c.arrow);
        EXPECT_EQ(s.track_start, c.track_start);
        EXPECT_EQ(s.track_length, c.track_length);
        EXPECT_EQ(s.has_thumb, c.has_thumb);
        if (!c.has_thumb) continue;
        EXPECT_EQ(s.thumb_start, c.thumb_start);
        EXPECT_EQ(s.thumb_length, c.thumb_length);
    }
}

// A dragged thumb's start maps back to an offset, kept to the track's ends; a thumb with no
// room to move, or no thumb, maps to nothing.
TEST(ScrollBar, ADraggedThumbGivesTheOffset) {
    const ScrollBarSpans s = LayOutScrollBar(10, 200, 600, 0, kWithArrows);  // 125 of room
    struct Case {
        int thumb_start, pos;
    };
    for (const Case c : {Case{27, 0}, Case{152, 600}, Case{89, 297}, Case{-100, 0},
                         Case{1000, 600}}) {
        EXPECT_EQ(ScrollPosAtThumb(s, 600, c.thumb_start), c.pos) << c.thumb_start;
    }
    EXPECT_EQ(ScrollPosAtThumb(LayOutScrollBar(16, 10, 50, 0, kTrackOnly), 50, 20), std::nullopt);
    EXPECT_EQ(ScrollPosAtThumb(LayOutScrollBar(0, 40, 600, 0, kWithArrows), 600, 20),
              std::nullopt);
}

}  // namespace
}  // namespace platform
