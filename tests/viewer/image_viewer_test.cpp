/*
 * Drives a whole CImageViewer against a fake host on a virtual clock. Each test builds real
 * pictures in CPU xImages, loads them and checks zoom, building view images from the level
 * pyramid, result import, drawing, mouse and key handling, the caption fade, and the progress and
 * mask-preview painting. The fake host records drawn tiles instead of drawing them and returns
 * whatever result a test puts in it, so each test decides when a filtered image arrives. The
 * fixture installs the host in its constructor and removes it in its destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/tile_import.h"
#include "compute/ximage.h"
#include "platform/ui/event_loop.h"
#include "tests/viewer/viewer_fixtures.h"
#include "toolkit/draw/recording_draw.h"
#include "viewer/image_viewer.h"
#include "viewer/viewer_host.h"

using namespace SKAPIEX;
using viewer_test::PixelOf;

namespace {

// Gives each position and channel its own deterministic byte, always below 251; the shift a
// picture adds on top wraps through the uint8_t cast.
uint8_t Pattern(int x, int y, int c) {
    return static_cast<uint8_t>((x * 5 + y * 3 + c * 80) % 251);
}

// A host that draws nothing but records each drawn tile and serves a prepared result.
struct FakeHost : CViewerHost {
    struct Drawn {
        CViewImageTileBase* tile;
        float rect[4];
    };
    std::vector<Drawn> drawn;
    // Image that ImportResult copies from; IsResultReady turns true as soon as this is non-null,
    // so setting it is how a test makes a render finish.
    const xImage* result = nullptr;
    // QueueFilterRun returns this flag and counts a queued run only when it is true.
    bool queue = false;
    int queued = 0;
    // -1 means no run is in progress; ResetProgress returns the current value and puts -1 back.
    int32_t progress = -1;
    bool changed = false;
    int32_t maskMode = 0;
    bool matchMask = false;
    // Records which viewer asked for the mask mode, so a test can check that the query came from
    // the viewer it painted.
    CGenericControl* askedBy = nullptr;

    void DrawTile(ControlDraw&, CViewImageTileBase* tile, const uint8_t*, const float d[4],
                  bool) override {
        drawn.push_back({tile, {d[0], d[1], d[2], d[3]}});
    }
    bool PixelAt(const CImage*, int32_t, int32_t, int32_t*) override { return false; }
    bool QueueFilterRun() override {
        queued += queue ? 1 : 0;
        return queue;
    }
    bool IsResultReady() override { return result != nullptr; }
    bool ImportResult(CImage* target) override {
        return ImportXImageToTiles(nullptr, result, nullptr, nullptr, target);
    }
    int32_t GetProgress() override { return progress; }
    bool IsProgressChanged() override { return changed; }
    int32_t ResetProgress() override { return std::exchange(progress, -1); }
    int32_t GetMaskPreviewMode(CGenericControl* viewer) override {
        askedBy = viewer;
        return maskMode;
    }
    bool MatchBackgroundWithMask() override { return matchMask; }
};

// The viewer with modifier keys a test sets.
struct TestViewer : CImageViewer {
    // The overridden key queries let a test hold Ctrl or Alt without a keyboard.
    TestViewer() : CImageViewer(nullptr, u"") {}
    bool IsCtrlKeyDown() const override { return ctrl; }
    bool IsAltKeyDown() const override { return alt; }
    bool ctrl = false, alt = false;
};

struct ViewerTest : ::testing::Test {
    // On the virtual clock, timers fire only when a test calls AdvanceBy, which makes the fade and
    // render-watch timings exact.
    platform::EventLoop loop{platform::ClockKind::Virtual};
    std::unique_ptr<parallel_sdk::xcpu_device> device{parallel_sdk::CreateCpuDevice("")};
    FakeHost host;
    TestViewer view;

    // The host must be in place before any viewer work, and the 1000 x 700 rect fixes the pane
    // sizes the tests compute with.
    ViewerTest() {
        SetViewerHost(&host);
        view.SetRect({0, 0, 1000, 700});
    }
    ~ViewerTest() override { SetViewerHost(nullptr); }

    // Makes a w x h picture of three bytes per pixel holding Pattern plus shift, so pictures of
    // the same size can be told apart.
    std::unique_ptr<xImage> Picture(size_t w, size_t h, int shift) {
        auto image = std::make_unique<xImage>(device.get(), nullptr, nullptr);
        image->contiguous = true;
        EXPECT_TRUE(image->Create(w, h, 1, 0, nullptr, 0, true, 32, 0, true, 0, 0));
        for (size_t y = 0; y < h; ++y) {
            uint8_t* row = image->buffer->RowPointer(y);
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = static_cast<uint8_t>(Pattern(int(x), int(y), c) + shift);
        }
        return image;
    }
};

TEST_F(ViewerTest, BestFitBuildsViewImagesFromTheRightLevel) {
    auto picture = Picture(3000, 2000, 0);
    view.SetImage(picture.get());
    EXPECT_EQ(view.GetZoom(), 100);
    ASSERT_EQ(view.GetBeforePyramid()->GetLevelCount(), 4);
    const float fit = view.GetBestFitZoom();  // min(992 / 3000, 692 / 2000) = 33.07 %
    EXPECT_NEAR(fit, 33.07f, 0.01f);
    // 33.07 is truncated to 33 % before snapping.
    view.SetZoom(static_cast<int32_t>(fit), nullptr, true);
    EXPECT_EQ(view.GetZoom(), 352);  // 33 % snapped to 11 x 32 / 1024
    // In 1024ths, 1024 / 352 = 2.9, so level 1 (factor 2) is the source and its tiles are reduced
    // by 352 x 2 = 704 / 1024.
    CImage* before = view.GetBeforeImage();
    EXPECT_EQ(before->width, 352 + 352 + 327);  // level 1's tiles 512, 512, 476 by 704/1024
    EXPECT_TRUE(before->AllTilesReady());
    EXPECT_TRUE(view.GetAfterImage()->AllTilesReady());
    EXPECT_TRUE(view.IsRenderStarted());
    EXPECT_TRUE(view.HasRenderedOutput());

    // Byte-exact: level 1 (50 %) reduced by 704/1024.
    CImage* level1 = view.GetBeforePyramid()->GetLevel(1);
    CViewImageRGB expected;
    expected.CreateScaledFrom(level1, 704, 1024, false, false);
    // Builds the expected image independently, with the same scaled grid and the bilinear
    // reduction run inline on level 1, so any difference in sampling or tiling shows up.
    CScaleDownBilinearProcessor<3> tent;
    int32_t scale = 704;
    tent.ProcessTilesInline(level1, &expected, &scale, false);
    // Steps of 37 rows and 41 columns keep the check short while still crossing the 352-pixel view
    // tile seams.
    for (int y = 0; y < before->height; y += 37)
        for (int x = 0; x < before->width; x += 41)
            ASSERT_EQ(PixelOf(*before, x, y, 1), PixelOf(expected, x, y, 1)) << x << "," << y;
    // The picture is centred in the pane.
    EXPECT_EQ(view.GetScrollOffset().y, (697 - before->height) / 2);
}

TEST_F(ViewerTest, ABestFitViewStaysFittedThroughAResize) {
    auto picture = Picture(3000, 2000, 0);
    view.SetImage(picture.get());
    view.SetZoom(static_cast<int32_t>(view.GetBestFitZoom()), nullptr, true);
    ASSERT_TRUE(view.IsAtBestFit());
    // Doubling the rect raises the fit, and a view that was at best fit follows it.
    view.SetRect({0, 0, 2000, 1400});  // min(1992 / 3000, 1392 / 2000) = 66.4 %
    EXPECT_EQ(view.GetZoomPercent(), static_cast<int32_t>(view.GetBestFitZoom()));
    EXPECT_GT(view.GetZoomPercent(), 60);
    EXPECT_TRUE(view.IsAtBestFit());
    // A zoom chosen by the user is kept.
    view.SetZoom(100, nullptr, true);
    EXPECT_FALSE(view.IsAtBestFit());
    // Shrinking back keeps 100 %, because the view is no longer marked as fitted.
    view.SetRect({0, 0, 1000, 700});
    EXPECT_EQ(view.GetZoomPercent(), 100);
}

TEST_F(ViewerTest, SwitchingPicturesWhileJobsRun) {
    auto first = Picture(2200, 2100, 0);
    auto second = Picture(1500, 1100, 7);
    for (int round = 0; round < 2; ++round) {
        view.SetImage(first.get());
        view.SetZoom(30, nullptr, false);
        view.Controller().Pump(0);  // start the jobs on their threads
        // Jobs may already have finished, so either busy or complete is accepted.
        EXPECT_TRUE(view.IsBusy() || view.GetAfterImage()->AllTilesReady());
        view.SetImage(second.get());  // stops and collects them before freeing anything
        EXPECT_FALSE(view.IsBusy());
        view.SetZoom(25, nullptr, true);
        // 25 % is 256 / 1024, so the view width is 1500 x 256 / 1024 = 375.
        EXPECT_EQ(view.GetBeforeImage()->width, 1500 * 256 / 1024);
        EXPECT_TRUE(view.GetBeforeImage()->AllTilesReady());
    }
}

TEST_F(ViewerTest, ResultArrivesThroughTheRenderWatch) {
    auto picture = Picture(1500, 1100, 0);
    auto filtered = Picture(1500, 1100, 40);
    view.SetImage(picture.get());
    view.SetZoom(50, nullptr, true);
    host.queue = true;
    // Queues one filter run through the host and starts the render watch.
    view.RequestRender();
    EXPECT_EQ(host.queued, 1);
    loop.AdvanceBy(30);  // no result yet: the watch keeps polling
    CImage* after = view.GetAfterImage();
    const int old = PixelOf(*after, 100, 100, 0);
    host.result = filtered.get();
    // Within another 20 ms the watch sees the result, imports it into level 0 of the after pyramid
    // and refreshes the view image built from it.
    loop.AdvanceBy(20);
    EXPECT_EQ(PixelOf(*view.GetAfterPyramid()->GetLevel(0), 3, 4, 0), Pattern(3, 4, 0) + 40);
    EXPECT_NE(PixelOf(*after, 100, 100, 0), old);
    EXPECT_TRUE(after->AllTilesReady());
    // The before side is untouched.
    EXPECT_EQ(PixelOf(*view.GetBeforePyramid()->GetLevel(0), 3, 4, 0), Pattern(3, 4, 0));

    // The next result of the same size is copied into the same tiles.
    CImage* level0 = view.GetAfterPyramid()->GetLevel(0);
    // Copies the tile pointers so the next import can be checked to reuse them.
    const std::vector<CImageTile*> tiles = level0->tiles;
    auto second = Picture(1500, 1100, 90);
    host.result = second.get();
    // Calling the watch handler directly avoids waiting on the timer.
    view.OnRenderWatch();
    EXPECT_EQ(level0->tiles, tiles);
    EXPECT_TRUE(level0->AllTilesReady());
    // The points cover the first tile, the last pixel, the first column of the second 1024-wide
    // tile and a point near the bottom.
    for (const Point p : {Point{3, 4}, Point{1499, 1099}, Point{1024, 0}, Point{700, 1050}})
        EXPECT_EQ(PixelOf(*level0, p.x, p.y, 2), static_cast<uint8_t>(Pattern(p.x, p.y, 2) + 90));
    // One of another size gets a grid of its own.
    auto larger = Picture(2600, 1100, 5);
    host.result = larger.get();
    view.OnRenderWatch();
    EXPECT_EQ(level0->width, 2600);
    // The grid follows the new width, which spans three 1024-wide columns.
    EXPECT_EQ(level0->TileCount(), 3);
    EXPECT_EQ(PixelOf(*level0, 2599, 1099, 1), static_cast<uint8_t>(Pattern(2599, 1099, 1) + 5));
}

TEST_F(ViewerTest, DrawingUsesViewTilesOrStretchedLevelTiles) {
    auto picture = Picture(3000, 2000, 0);
    view.SetImage(picture.get());
    view.SetDisplayEnabled(true);
    view.SetZoom(25, nullptr, true);
    RecordingDraw draw;
    view.Paint(draw);
    ASSERT_FALSE(host.drawn.empty());
    // At 25 % the viewer draws its own view-image tiles; none belongs to level 2, even though 25 %
    // matches that level's size.
    for (const auto& d : host.drawn)
        EXPECT_NE(dynamic_cast<CImageTile*>(d.tile)->image, view.GetAfterPyramid()->GetLevel(2));
    // At 400 % no jobs run and level 0's tiles are drawn stretched, only the visible ones.
    host.drawn.clear();
    view.SetZoom(400, nullptr, true);
    view.Paint(draw);
    ASSERT_FALSE(host.drawn.empty());
    for (const auto& d : host.drawn) {
        EXPECT_EQ(dynamic_cast<CImageTile*>(d.tile)->image, view.GetAfterPyramid()->GetLevel(0));
        // Each level-0 tile is stretched by the factor of 4 on screen.
        EXPECT_FLOAT_EQ(d.rect[2] - d.rect[0], 4.0f * d.tile->GetWidth());
    }
    EXPECT_LT(host.drawn.size(), 3u);  // of 6 tiles, the pane shows at most 2
}

TEST_F(ViewerTest, ZoomAnchorAndPaneMapping) {
    auto picture = Picture(3000, 2000, 0);
    view.SetImage(picture.get());
    // Side by side, both panes show the same picture region.
    view.SetSplitMode(2);
    view.SetZoom(50, nullptr, true);
    const viewer::PaneLayout panes = view.Panes();
    // The same relative point of both panes is the same picture point.
    const Point inFirst{panes.first.left + 100, panes.first.top + 50};
    const Point inSecond{panes.second.left + 100, panes.second.top + 50};
    EXPECT_EQ(view.ViewToImage(&inFirst, false), view.ViewToImage(&inSecond, true));
    // For a point already in the second pane, the pane flag does not change the result.
    EXPECT_EQ(view.ViewToImage(&inSecond, false), view.ViewToImage(&inSecond, true));
    const Point origin{panes.first.left + view.GetScrollOffset().x,
                       panes.first.top + view.GetScrollOffset().y};
    EXPECT_EQ(view.ViewToImage(&origin, false), (Point{0, 0}));
    EXPECT_EQ(view.ImageToView({0, 0}, false), origin);
    // A null point maps to -1, -1.
    EXPECT_EQ(view.ViewToImage(nullptr, false), (Point{-1, -1}));

    // Zooming at an anchor on the after pane brings its picture point to that pane's centre.
    const Point anchor{panes.second.left + 300, panes.second.top + 200};
    const Point target = view.ViewToImage(&anchor, true);
    // Zooming from 50 to 100 % at an anchor centres the anchored picture point in that pane; the
    // 2-pixel tolerance absorbs integer rounding at both zooms.
    view.SetZoom(100, &anchor, true);
    const Point centre{panes.second.left + panes.second.Width() / 2,
                       panes.second.top + panes.second.Height() / 2};
    const Point now = view.ViewToImage(&centre, true);
    EXPECT_NEAR(now.x, target.x, 2);
    EXPECT_NEAR(now.y, target.y, 2);
}

TEST_F(ViewerTest, WheelKeysAndDragging) {
    auto picture = Picture(3000, 2000, 0);
    view.SetImage(picture.get());
    view.SetZoom(100, nullptr, true);
    const Point at{500, 350};
    view.alt = true;
    // With Alt held, one wheel notch up takes 100 % to 120 %.
    view.OnMouseWheel(at, 1);
    EXPECT_EQ(view.GetZoomPercent(), 120);
    view.SetZoom(10, nullptr, true);
    EXPECT_EQ(view.GetZoomPercent(), 9);  // snapped on 1024-pixel interior tiles
    view.OnMouseWheel(at, -1);            // asks for 7 %, raised to the 9 % minimum
    EXPECT_EQ(view.GetZoomPercent(), 9);
    view.alt = false;
    view.ctrl = true;
    // A Ctrl left click steps in from 9 % to 25 %, the same as ZoomInStep(9).
    view.OnLeftButtonDown(&at);
    EXPECT_EQ(view.GetZoomPercent(), 25);
    view.ctrl = false;

    // A picture larger than the pane cannot be dragged so far that a gap opens.
    view.SetZoom(100, nullptr, true);
    view.OnLeftButtonDown(&at);
    // Dragging right and down by 5000 would open a gap at the top left, so the offset stays at 0,
    // 0.
    view.OnMouseDrag({at.x + 5000, at.y + 5000});
    EXPECT_EQ(view.GetScrollOffset(), (Point{0, 0}));
    // Releasing far up and left clamps to the far limit on each axis: pane size minus picture
    // size.
    view.OnLeftButtonUp({at.x - 9000, at.y - 9000});
    EXPECT_EQ(view.GetScrollOffset(), (Point{997 - 3000, 697 - 2000}));
    EXPECT_FALSE(view.IsShowingBefore());
}

TEST_F(ViewerTest, CaptionFadeOnTheVirtualClock) {
    // Switching to side by side through the vertical mode handler shows the caption at fade level
    // 10.
    EXPECT_TRUE(view.VerticalModeHandler()->OnControlAction(nullptr, nullptr, 0));
    EXPECT_EQ(view.GetSplitMode(), 2);
    EXPECT_EQ(view.GetFadeCounter(), 10);
    // The fade holds for a full 1000 ms, then drops by 2 every 20 ms until it reaches 0, where it
    // stays.
    loop.AdvanceBy(999);
    EXPECT_EQ(view.GetFadeCounter(), 10);
    loop.AdvanceBy(1);
    EXPECT_EQ(view.GetFadeCounter(), 8);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        loop.AdvanceBy(20);
        seen.push_back(view.GetFadeCounter());
    }
    EXPECT_EQ(seen, (std::vector<int>{6, 4, 2, 0, 0}));
    // Going to full mode clears the fade at once, so the next paint draws no translucent fill.
    EXPECT_TRUE(view.FullModeHandler()->OnControlAction(nullptr, nullptr, 0));
    EXPECT_EQ(view.GetSplitMode(), 0);
    EXPECT_EQ(view.GetFadeCounter(), 0);
    RecordingDraw draw;
    view.Paint(draw);
    for (const std::string& call : draw.calls)
        EXPECT_EQ(call.find("FillRectAlpha"), std::string::npos);
}

TEST_F(ViewerTest, ProgressBox) {
    auto picture = Picture(800, 600, 0);
    view.SetImage(picture.get());
    view.SetDisplayEnabled(true);
    auto count = [](const RecordingDraw& d, const char* what) {
        int n = 0;
        for (const std::string& c : d.calls) n += c.find(what) != std::string::npos;
        return n;
    };
    host.progress = 100;  // finished before the first paint: no box
    RecordingDraw first;
    view.Paint(first);
    EXPECT_EQ(count(first, "FillRectAlpha"), 0);
    // At 99 % the run counts as unfinished, so one translucent box is drawn.
    host.progress = 99;
    RecordingDraw second;
    view.Paint(second);
    EXPECT_EQ(count(second, "FillRectAlpha"), 1);
    EXPECT_EQ(count(second, "100%"), 1);
    // CancelRendering returns the host's progress, which ResetProgress sets back to -1, so the
    // next paint has no box.
    EXPECT_EQ(view.CancelRendering(), 99);
    RecordingDraw third;
    view.Paint(third);
    EXPECT_EQ(count(third, "FillRectAlpha"), 0);
}

TEST_F(ViewerTest, MaskPreviewFillsTheAfterPaneWithTheMatte) {
    auto picture = Picture(800, 600, 0);
    view.SetImage(picture.get());
    view.SetDisplayEnabled(true);
    view.SetSplitMode(2);
    view.SetZoom(50, nullptr, true);
    // The second pane of a 1000 x 700 side-by-side view, filled before any tile is drawn.
    const std::string pane = "(502,1,998,698)";
    // Mode 0 never fills. Modes 1 and 2 fill the after pane with 16777215 or 0, but only when the
    // host asks for the background to match the mask.
    struct Case {
        int32_t mode;
        bool match;
        const char* fill;  // null: the pane keeps the preview background
    } cases[] = {{0, true, nullptr},
                 {1, true, "FillRect (502,1,998,698) 16777215"},
                 {2, true, "FillRect (502,1,998,698) 0"},
                 {1, false, nullptr},
                 {2, false, nullptr}};
    for (const Case& c : cases) {
        host.maskMode = c.mode;
        host.matchMask = c.match;
        host.drawn.clear();
        RecordingDraw draw;
        view.Paint(draw);
        EXPECT_EQ(host.askedBy, &view);
        // The fill has to come after the clip to that pane, which confines it to the after pane.
        const auto clip = std::find(draw.calls.begin(), draw.calls.end(), "Clip " + pane);
        ASSERT_NE(clip, draw.calls.end());
        int fills = 0;
        for (auto it = draw.calls.begin(); it != draw.calls.end(); ++it) {
            if (it->rfind("FillRect " + pane, 0) != 0) continue;
            ++fills;
            EXPECT_TRUE(c.fill != nullptr && *it == c.fill) << c.mode << " " << *it;
            EXPECT_GT(it - draw.calls.begin(), clip - draw.calls.begin());
        }
        EXPECT_EQ(fills, c.fill != nullptr ? 1 : 0) << c.mode << " " << c.match;
        // Tiles are drawn over the fill in every case.
        EXPECT_FALSE(host.drawn.empty());
    }
}

}  // namespace
