#include "tests/filterwindow/preset_window_fixture.h"
#include "toolkit/draw/recording_draw.h"

namespace {

int32_t Id(const char (&letters)[5]) {
    return static_cast<int32_t>(ParamIdOf(letters));
}

class PresetButtonTest : public PresetWindowTest {
  protected:
    // The face colour each smoothing button paints with (-1: the theme's).
    static std::vector<int> FaceColours(TestFilterWindow& w) {
        std::vector<int> colours;
        for (int i = 0; i < 3; ++i) {
            RecordingDraw draw(w.GetSmoothingPresetButton(i));
            w.GetSmoothingPresetButton(i)->Paint(draw);
            colours.push_back(w.GetSmoothingPresetButton(i)->GetCustomColor());
        }
        return colours;
    }
};

TEST_F(PresetButtonTest, PressingMediumAppliesItsPresetAndHighlightsItAlone) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CFilterPresetButton* medium = w.GetSmoothingPresetButton(1);
        EXPECT_EQ(medium->GetText(), u"MEDIUM");
        EXPECT_EQ(medium->GetTextAlignment(), 1);
        EXPECT_EQ(FaceColours(w), (std::vector<int>{-1, -1, -1}));
        medium->OnClick({});
        const CPreset* preset = dialogs_.presets.FindPresetById(Id("setC"));
        for (const CSDKValueData& data : preset->Entries())
            EXPECT_EQ(host_.session.GetValueList()->GetValue(data.key), data.GetValue());
        EXPECT_EQ(Value("stvS"), Id("setC"));
        EXPECT_EQ(history.size(), 1u);
        EXPECT_TRUE(medium->IsChecked());
        EXPECT_FALSE(w.GetSmoothingPresetButton(0)->IsChecked());
        const std::vector<int> colours = FaceColours(w);
        EXPECT_EQ(colours[0], -1);
        EXPECT_NE(colours[1], -1);
        EXPECT_EQ(colours[2], -1);
        // The drop-down follows: the pressed preset is the current one.
        EXPECT_EQ(FieldText(w.GetPresetDropDown()), u"  Smoothing: Medium");

        // Pressed again after a slider change, it restores its values.
        Later();
        Move(w.SliderOf(ParamIdOf("stvB")), 9);
        Later();
        medium->OnClick({});
        EXPECT_EQ(Value("stvB"), preset->Find(ParamIdOf("stvB"))->GetValue());
        EXPECT_EQ(history.size(), 3u);
    });
}

TEST_F(PresetButtonTest, ADisabledButtonOrOneWithoutAPresetAppliesNothing) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CFilterPresetButton* strong = w.GetSmoothingPresetButton(2);
        strong->Enable(false);
        strong->OnClick({});
        EXPECT_FALSE(strong->IsChecked());
        EXPECT_EQ(history.size(), 0u);
        strong->Enable(true);
        const int before = Value("stvB");
        // Radio value -1: the button runs only its check-box click and applies no preset;
        // preset matching then highlights whichever preset the values still match.
        strong->SetRadioValue(-1);
        strong->OnClick({});
        EXPECT_EQ(Value("stvB"), before);
        EXPECT_NE(Value("stvS"), -1);
    });
}

}  // namespace
