/*
 * Tests colour picking on the skin viewer and the small mask thumbnail view. The fixture loads a
 * 2000 x 1500 picture whose red byte is high left of x = 1000 and low right of it. A fake pick
 * window accepts only colours whose red exceeds their blue, so the left half counts as skin and
 * the right half does not. The pick tests check patch sampling, how picks change the window's
 * values, dragging, right clicks and modifier keys. The mask view tests check thumbnail fitting
 * and how the session's matte setting shades the thumbnail.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compute/tile_import.h"
#include "engine/engine_settings.h"
#include "platform/ui/event_loop.h"
#include "tests/viewer/viewer_fixtures.h"
#include "toolkit/draw/recording_draw.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"
#include "viewer/viewer_host.h"

using namespace SKAPIEX;
using viewer_test::MakePicture;

namespace {

// Records the refresh flag of every drawn tile.
struct PixelHost : viewer_test::PixelReadingHost {
    std::vector<int> drawnRefresh;
    void DrawTile(ControlDraw&, CViewImageTileBase*, const uint8_t*, const float*,
                  bool refresh) override {
        drawnRefresh.push_back(refresh);
    }
    const CSDKValueList* GetCurrentValues() override { return values; }
    // The list GetCurrentValues returns; it stays null until a test points it at its session.
    const CSDKValueList* values = nullptr;
};

// A filter window that accepts every colour whose red byte is above its blue one.
struct PickWindow : CColorPickHost {
    CSDKValueList values;
    int changed = 0;  // not checked: how often the handler runs is not fixed
    int picks = 0;
    bool autoSwitch = false;
    bool switched = false;
    std::vector<int32_t> readout;

    PickWindow() {
        // All four colour keys start at 10, so a pick shows up as a change of skSh.
        for (uint64_t id : {sk::param::skSh, sk::param::skSs, sk::param::skSt, sk::param::skSr})
            values.Add(CSDKValue::ConstructKeyOnly(id, 10));
    }
    bool IsPickingColor() override { return true; }
    // Red sits in bits 0-7 and blue in bits 16-23, the packing SampleColorAt uses.
    bool IsSkinHue(int32_t c) override { return (c & 0xFF) > ((c >> 16) & 0xFF); }
    // Writes the red byte to skSh, in the target list when one is given and in the window's own
    // values otherwise.
    void SetMaskColorFromPick(int32_t c, int32_t, CSDKValueDataList* target) override {
        ++picks;
        if (target != nullptr) {
            target->SetValue(sk::param::skSh, c & 0xFF);
        } else {
            values.Find(sk::param::skSh)->SetValue(c & 0xFF);
        }
    }
    // A null readout is recorded as -1.
    void UpdateColorReadout(const int32_t* c) override { readout.push_back(c ? *c : -1); }
    void OnValuesChanged() override { ++changed; }
    CSDKValue* FindParameterEntry(uint64_t key) override { return values.Find(key); }
    const CSDKValueList* GetCurrentValues() override { return &values; }
    bool AutoSwitchToExpand() override { return autoSwitch; }
    void SwitchToExpandMode() override { switched = true; }
    CImageMaskView* GetMaskView() override { return nullptr; }
};

struct PickTest : ::testing::Test {
    platform::EventLoop loop{platform::ClockKind::Virtual};
    std::unique_ptr<parallel_sdk::xcpu_device> device{parallel_sdk::CreateCpuDevice("")};
    PixelHost host;
    PickWindow window;
    CImageSKView view{nullptr, u""};
    std::unique_ptr<xImage> picture;

    PickTest() {
        SetViewerHost(&host);
        view.SetRect({0, 0, 1000, 700});
        view.SetPickHost(&window);
        // Blue-green-red bytes: blue 40, green x / 8, red 200 left of x = 1000, 20 right of it.
        picture = std::make_unique<xImage>(device.get(), nullptr, nullptr);
        picture->contiguous = true;
        picture->Create(2000, 1500, 1, 0, nullptr, 0, true, 32, 0, true, 0, 0);
        for (size_t y = 0; y < 1500; ++y) {
            uint8_t* row = picture->buffer->RowPointer(y);
            for (size_t x = 0; x < 2000; ++x) {
                row[x * 3] = 40;
                row[x * 3 + 1] = static_cast<uint8_t>(x / 8);
                row[x * 3 + 2] = x < 1000 ? 200 : 20;
            }
        }
        view.SetImage(picture.get());
    }
    ~PickTest() override { SetViewerHost(nullptr); }
};

TEST_F(PickTest, SamplesThePatchAverageInEitherPane) {
    view.SetZoom(100, nullptr, true);
    view.SetScrollOffset({-300, -200});
    const Point q{500, 300};
    int32_t colour = 0;
    ASSERT_TRUE(view.SampleColorAt(q, &colour));
    const Point p = view.ViewToImage(&q, false);
    EXPECT_EQ(colour & 0xFF, 200);         // red in bits 0-7
    EXPECT_EQ((colour >> 16) & 0xFF, 40);  // blue in bits 16-23
    // Green is x / 8, and the patch averages neighbouring columns, so its mean may differ by one
    // from the centre's.
    EXPECT_NEAR((colour >> 8) & 0xFF, p.x / 8, 1);
    EXPECT_FALSE(view.SampleColorAt({999, 699}, &colour));  // outside both panes

    view.SetSplitMode(2);
    // Splitting narrows the pane, so the offset is clamped again before sampling.
    view.ClampScrollOffset();
    const viewer::PaneLayout panes = view.Panes();
    int32_t first = 0, second = 0;
    ASSERT_TRUE(view.SampleColorAt({panes.first.left + 120, panes.first.top + 80}, &first));
    ASSERT_TRUE(view.SampleColorAt({panes.second.left + 120, panes.second.top + 80}, &second));
    // Both panes show the same picture region, so the same relative point gives the same colour.
    EXPECT_EQ(first, second);
}

TEST_F(PickTest, PressDragRightClickAndRelease) {
    view.SetZoom(50, nullptr, true);
    view.SetPickMode(1);
    window.autoSwitch = true;
    const Point skin = view.ImageToView({200, 300}, false);
    // Pressing on skin applies the pick and saves the values for a right-click restore. It also
    // starts a drag and, since the window asks for it, switches to expand mode, which the view
    // reports as pick mode 2.
    view.OnLeftButtonDown(&skin);
    EXPECT_EQ(view.GetPickDrag(), 1);
    EXPECT_TRUE(window.switched);
    EXPECT_EQ(view.GetPickMode(), 2);
    EXPECT_EQ(window.values.GetValue(sk::param::skSh), 200);
    EXPECT_EQ(view.GetSavedValues().Find(sk::param::skSh)->GetValue(), 200);

    // Dragging onto a colour that fails the hue test changes nothing.
    const Point blocked = view.ImageToView({1500, 300}, false);
    view.OnMouseDrag(blocked);
    EXPECT_EQ(window.values.GetValue(sk::param::skSh), 200);
    // A right click during the drag restores the values of the press.
    window.values.Find(sk::param::skSh)->SetValue(5);
    view.OnRightButtonDown(blocked);
    EXPECT_EQ(window.values.GetValue(sk::param::skSh), 200);
    view.OnLeftButtonUp(blocked);
    EXPECT_EQ(view.GetPickDrag(), 0);

    // Not a skin colour: nothing applied, no drag.
    view.OnLeftButtonDown(&blocked);
    EXPECT_EQ(view.GetPickDrag(), 0);
    EXPECT_EQ(window.values.GetValue(sk::param::skSh), 200);
}

TEST_F(PickTest, ModifierKeysKeepThePickingCursor) {
    view.SetZoom(50, nullptr, true);
    view.SetPickMode(1);
    const Point at = view.ImageToView({200, 300}, false);
    // Marks the view hovered and moves over skin, so OnSetCursor runs as it would under the mouse.
    view.SetHovered(true);
    view.OnMouseMove(at);
    view.OnSetCursor(at);
    const int picking = view.GetCursorId();
    ASSERT_TRUE(picking == 139 || picking == 141) << picking;  // a picker cursor
    // Ctrl, Alt and Space pressed or released over the preview leave it up: no zoom cursor.
    for (std::uint32_t key : {platform::VK_CONTROL, platform::VK_MENU, platform::VK_SPACE}) {
        view.OnKeyDown(key);
        EXPECT_EQ(view.GetCursorId(), picking) << key;
        view.OnKeyUp(key);
        EXPECT_EQ(view.GetCursorId(), picking) << key;
    }
}

TEST(MaskView, ImageRectFitsTheThumbnail) {
    struct Case {
        int w, h;
        Rect expected;
    };
    // A 150 x 150 view with a 2-pixel margin leaves 146 x 146. A 300 x 150 thumbnail scales to 146
    // x 73 and is centred at top 2 + 73 / 2 = 38, while a square one fills the area.
    for (const Case c : {Case{300, 150, {2, 38, 148, 111}}, Case{150, 300, {38, 2, 111, 148}},
                         Case{200, 200, {2, 2, 148, 148}}}) {
        CImageMaskView view(nullptr, u"");
        view.SetRect({0, 0, 150, 150});
        auto thumbnail = MakePicture<CViewImageRGB>(c.w, c.h, c.w, c.h,
                                                    [](int x, int, int) { return uint8_t(x); });
        view.SetImage(thumbnail.get());
        EXPECT_EQ(view.GetImageRect(), c.expected) << c.w << "x" << c.h;
        // The source keeps its own pixels: column 17 still holds byte 17.
        EXPECT_EQ(viewer_test::PixelOf(*view.GetSourceImage(), 17, 3, 0), 17);
    }
}

TEST(MaskView, PaintRendersTheSessionMaskAndKeepsTheLastMatte) {
    PixelHost host;
    CSDKValueList session;
    // skSa holds the matte choice, set to 2 below, and skSo is the opacity entry.
    session.Add(CSDKValue(sk::param::skSa, u"", u"", u"", 0, 2, 0, 1, 100, 4, 2, 0, 0, u"", 0));
    session.Add(CSDKValue(sk::param::skSo, u"", u"", u"", 0, 100, 100, 1, 128, 1, 2, 0, 0, u"", 0));
    const ParamId ids[6] = {sk::param::skSh, sk::param::skSs, sk::param::skSt,
                            sk::param::skSr, sk::param::skHw, sk::param::skLw};
    // All six colour keys are present, which RenderShowMaskRGB needs before it renders.
    for (ParamId id : ids) session.Add(CSDKValue::ConstructKeyOnly(id, 50));
    session.Find(sk::param::skSa)->SetValue(2);
    host.values = &session;
    SetViewerHost(&host);
    CImageMaskView view(nullptr, u"");
    view.SetRect({0, 0, 150, 150});
    auto thumbnail =
        MakePicture<CViewImageRGB>(146, 100, 146, 100, [](int, int, int) { return uint8_t(128); });
    view.SetImage(thumbnail.get());
    RecordingDraw draw;
    view.Paint(draw);
    EXPECT_EQ(view.GetMatte(), 2);
    // The single tile was drawn once, with its refresh flag set.
    EXPECT_EQ(host.drawnRefresh, (std::vector<int>{1}));
    // Dimmed by its mask value on the black matte; brightened towards white on the white one.
    const int onBlack = viewer_test::PixelOf(*view.GetMaskImage(), 5, 5, 0);
    // Matte 2 is black, so the grey 128 comes out darker.
    EXPECT_LT(onBlack, 128);
    session.Find(sk::param::skSa)->SetValue(1);
    view.Paint(draw);
    EXPECT_EQ(view.GetMatte(), 1);
    EXPECT_GT(viewer_test::PixelOf(*view.GetMaskImage(), 5, 5, 0), onBlack);
    session.Find(sk::param::skSa)->SetValue(0);  // None keeps the matte last shown
    view.Paint(draw);
    EXPECT_EQ(view.GetMatte(), 1);
    SetViewerHost(nullptr);
}

}  // namespace
