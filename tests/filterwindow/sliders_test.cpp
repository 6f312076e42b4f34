/*
 * Checks the filter window's sliders inside a running window: the colour stops the gradient
 * sliders compute from the current settings, the size label and layout of the portrait size
 * slider, and the touch track's knob width and double-click reset. Each test builds a
 * TestFilterWindow on the fixture's host and makes its checks inside RunWindow. Sliders are found
 * by their parameter's four-letter identifier and cast to the expected slider class.
 */
#include <gtest/gtest.h>

#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/touch_slider.h"

#include <algorithm>

namespace {

struct Rgb {
    int r, g, b;
};
// Unpacks a COLORREF, which holds red in the low byte, then green, then blue; for example
// 0x007189C8 gives r 200, g 137, b 113.
Rgb Split(COLORREF c) {
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>((c >> 16) & 0xFF)};
}

TEST_F(FilterWindowTest, GradientStopsWithTheDefaultSkinColour) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // The expected stops below hold only for these starting values, so a different default
        // stops the test here.
        ASSERT_EQ(Value("skSh"), 100);
        ASSERT_EQ(Value("skSs"), 50);
        ASSERT_EQ(Value("skSt"), 70);
        struct Case {
            const char* id;
            Rgb stops[3];
        };
        const Case cases[] = {
            {"skSh", {{200, 113, 150}, {200, 137, 113}, {200, 198, 113}}},
            {"skSs", {{156, 156, 156}, {200, 137, 113}, {243, 118, 69}}},
            {"skSt", {{0, 0, 0}, {161, 90, 62}, {237, 217, 210}}},
        };
        for (const Case& c : cases) {
            const char letters[5] = {c.id[0], c.id[1], c.id[2], c.id[3], 0};
            auto* slider = dynamic_cast<CFilterGradientSlider*>(w.SliderOf(ParamIdOf(letters)));
            ASSERT_NE(slider, nullptr) << c.id;
            const auto stops = slider->ComputeStops();
            for (int i = 0; i < 3; ++i) {
                const Rgb got = Split(stops[i]);
                EXPECT_EQ(got.r, c.stops[i].r) << c.id << i;
                EXPECT_EQ(got.g, c.stops[i].g) << c.id << i;
                EXPECT_EQ(got.b, c.stops[i].b) << c.id << i;
            }
        }
        // With saturation 0 the hue stops are one grey.
        host_.session.GetValueList()->Find(ParamIdOf("skSs"))->SetValue(0);
        // The hue slider's stops are computed again after the change, so they must follow the
        // saturation setting as it now stands.
        const auto grey =
            dynamic_cast<CFilterGradientSlider*>(w.SliderOf(ParamIdOf("skSh")))->ComputeStops();
        EXPECT_EQ(grey[0], grey[1]);
        EXPECT_EQ(grey[1], grey[2]);
        const Rgb g = Split(grey[0]);
        EXPECT_EQ(g.r, g.g);
        EXPECT_EQ(g.g, g.b);
    });
}

TEST_F(FilterWindowTest, PortraitSizeNamesTheSize) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        auto* slider = dynamic_cast<CPortaitSizeSlider*>(w.SliderOf(ParamIdOf("stnP")));
        ASSERT_NE(slider, nullptr);
        struct Case {
            int value;
            const char16_t* text;
        };
        // The cases sit on both sides of each boundary: 0 is Auto, 1 to 33 Small, 34 to 66 Medium
        // and 67 to 100 Large.
        for (Case c : {Case{0, u"Auto"}, Case{1, u"Small"}, Case{33, u"Small"}, Case{34, u"Medium"},
                       Case{66, u"Medium"}, Case{67, u"Large"}, Case{100, u"Large"}}) {
            slider->SetValue(c.value);
            slider->UpdateText();
            EXPECT_EQ(slider->GetTextLabel()->GetText(), c.text) << c.value;
        }
        // The text sits under the track; the track keeps the plain slider's row.
        const Rect bar = slider->GetBar()->GetRect();
        const Rect text = slider->GetTextLabel()->GetRect();
        EXPECT_EQ(bar.bottom, 26);
        EXPECT_EQ(text.top, 26);
        EXPECT_EQ(text.left, bar.left);
        EXPECT_EQ(text.right, bar.right);
    });
}

TEST_F(FilterWindowTest, SlidersHaveTheWideTrackAndADoubleClickResetsThem) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterSlider* slider = w.SliderOf(ParamIdOf("skSh"));
        ASSERT_NE(slider, nullptr);
        auto* bar = dynamic_cast<CSliderBarTouch*>(slider->GetBar());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetKnobWidth(), 18);
        ASSERT_NE(Value("skSh"), 0);
        // A reset never goes below 0, even when the slider's minimum is negative.
        const int expected = std::max(0, slider->GetMinimum());
        // Two clicks on the track's middle: the first moves the knob there, the second (a
        // double click) resets the setting.
        const Rect screen = slider->GetWindowRect();
        const Rect track = bar->GetRect();
        // The track's middle is in dialog units, so it is scaled by g_DpiScaleX before being added
        // to the screen position and turned into client coordinates.
        const Point at = Ui()->ScreenToClient(
            w.GetDialogWindow(),
            {screen.left + static_cast<int>((track.left + track.right) / 2 * g_DpiScaleX),
             (screen.top + screen.bottom) / 2});
        headless_->Click(0, at.x, at.y).Click(0, at.x, at.y);
        // The checks run through the headless queue, after both clicks.
        headless_->Call([&] {
            EXPECT_EQ(Value("skSh"), expected);
            EXPECT_EQ(slider->GetValue(), expected);
        });
    });
}

}  // namespace
