/*
 * Tests the zoom bar against a viewer that shows a 3000 by 2100 picture in a 1000 by 700 rectangle
 * at 25 %. The first test checks where the bar places its zoom-out button, slider, zoom-in button
 * and combo. The second checks that the slider, both buttons and the combo box read the viewer's
 * zoom and set it. The fixture runs on a virtual-clock event loop with a CPU device and attaches
 * the bar to the viewer before sizing it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "compute/device.h"
#include "compute/ximage.h"
#include "platform/ui/event_loop.h"
#include "viewer/image_viewer.h"
#include "viewer/zoom_bar.h"

namespace {

struct ZoomBarTest : ::testing::Test {
    platform::EventLoop loop{platform::ClockKind::Virtual};
    std::unique_ptr<parallel_sdk::xcpu_device> device{parallel_sdk::CreateCpuDevice("")};
    CImageViewer view{nullptr, u""};
    CImageViewerZoom bar{nullptr, u""};
    // Members are built in declaration order, and the picture takes device.get(), so the device
    // has to be declared before it.
    std::unique_ptr<xImage> picture = std::make_unique<xImage>(device.get(), nullptr, nullptr);

    ZoomBarTest() {
        picture->CreateOwned(3000, 2100, 1, true, true);
        view.SetRect({0, 0, 1000, 700});
        view.SetImage(picture.get());
        view.SetZoom(25, nullptr, true);
        bar.SetViewer(&view);
        bar.SetRect({0, 0, 500, 40});
    }
};

TEST_F(ZoomBarTest, LayoutReadsOutSliderInGapCombo) {
    // Given 500 wide, the bar is expected to shrink to 300 wide, from 100 to 400. The slider fills
    // the gap between the two buttons, and the combo starts 5 to the right of zoom-in.
    EXPECT_EQ(bar.GetRect(), (Rect{100, 0, 400, 40}));
    EXPECT_EQ(bar.ZoomOutButton()->GetRect(), (Rect{100, 3, 134, 37}));
    EXPECT_EQ(bar.Combo()->GetRect(), (Rect{298, 3, 400, 37}));
    EXPECT_EQ(bar.ZoomInButton()->GetRect(), (Rect{259, 3, 293, 37}));
    EXPECT_EQ(bar.Slider()->GetRect(), (Rect{134, 0, 259, 40}));
}

TEST_F(ZoomBarTest, SliderButtonsAndComboFollowTheViewer) {
    CImageViewerZoomSlider& slider = *bar.Slider();
    slider.SyncFromViewer();
    // At 25 % the slider reads -83, and 100 % (a double click) sits at 0 of the slider's scale.
    EXPECT_EQ(slider.GetSliderValue(), -83);
    slider.SetSliderValue(-83);
    slider.ApplyToViewer();
    EXPECT_EQ(view.GetZoomPercent(), 25);
    slider.OnDoubleClick({});
    EXPECT_EQ(view.GetZoomPercent(), 100);
    slider.OnMouseWheel({}, 1);  // the slider moves to 2, which asks for 106 %
    EXPECT_EQ(slider.GetSliderValue(), 2);
    EXPECT_EQ(view.GetZoomPercent(), 106);

    view.SetZoom(10, nullptr, true);  // snapped to 9 %
    slider.SyncFromViewer();
    EXPECT_EQ(slider.GetSliderValue(), -101);
    CImageViewerZoomDropDownBox* box = bar.Combo()->ZoomBox();
    EXPECT_EQ(box->GetCurrentText(), u"9%");
    EXPECT_EQ(box->GetValue(), 0);
    // At the 9 % floor the zoom-out button leaves the zoom unchanged, and at 400 % the zoom-in
    // button does too. The combo box then reads 400.
    bar.OnControlAction(bar.ZoomOutButton(), nullptr, ControlActionCode(-1));
    EXPECT_EQ(view.GetZoomPercent(), 9);
    view.SetZoom(400, nullptr, true);
    bar.OnControlAction(bar.ZoomInButton(), nullptr, ControlActionCode(-1));
    EXPECT_EQ(view.GetZoomPercent(), 400);
    EXPECT_EQ(box->GetValue(), 400);
    box->SetValue(1);  // "Best Fit": the truncated best fit
    EXPECT_NEAR(view.GetZoomPercent(), static_cast<int>(view.GetBestFitZoom()), 1);  // snapped
}

}  // namespace
