// The window's control states after a change, what its value-bound controls show after every
// kind of change, the deferred undo/redo refresh and the colour readout with its exact texts.
#include "filterwindow/control_states.h"
#include "engine/values/value_clock.h"
#include "filterwindow/color_picking.h"
#include "platform/text/utf.h"
#include "settings/ui_texts.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "viewer/sk_view.h"

namespace {

// Adds Set, which writes a setting straight into the session, so the window only learns of it
// through OnValuesChanged.
class ControlStatesTest : public FilterWindowTest {
  protected:
    void Set(const char (&id)[5], int v) {
        host_.session.GetValueList()->Find(ParamIdOf(id))->SetValue(v);
    }
};

// The nine Masking-panel sliders; OpenMasking asserts that each is visible once panel 2 is open.
constexpr ParamId kMaskSliders[] = {ParamIdOf("skSh"), ParamIdOf("skSs"), ParamIdOf("skSt"),
                                    ParamIdOf("skSr"), ParamIdOf("skLw"), ParamIdOf("skSx"),
                                    ParamIdOf("skSb"), ParamIdOf("skHw"), ParamIdOf("skSo")};

TEST_F(ControlStatesTest, TheMaskSwitchEnablesEveryMaskingControl) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // The codes are the preview menu's item ids (Mask: White Matte, Pick Mask Color), sent
        // straight to the window without a menu.
        w.OnControlAction(nullptr, nullptr, 132);  // white matte
        w.OnControlAction(nullptr, nullptr, 102);  // picking
        // skSa 1 is the white matte, as the shortcut W gives 1 in the mask-toggle test.
        ASSERT_EQ(Value("skSa"), 1);
        for (bool on : {false, true}) {
            SCOPED_TRACE(on);
            Set("skMk", on ? 1 : 0);
            // Tells the window the values changed, as the other tests here do after a direct
            // write.
            w.OnValuesChanged(nullptr, 1, true);
            for (ParamId id : kMaskSliders) EXPECT_EQ(w.SliderOf(id)->IsEnabled(), on) << id;
            const CGenericControl* controls[] = {w.GetPickButton(),       w.GetExpandButton(),
                                                 w.GetBlackMatte(),       w.GetWhiteMatte(),
                                                 w.GetAutoMaskCheckBox(), w.GetMaskPreviewGroup()};
            for (const CGenericControl* c : controls) EXPECT_EQ(c->IsEnabled(), on);
            // Switching the mask off also ends pick and expand modes and sets skSa to 0.
            if (!on) {
                EXPECT_EQ(w.PickMode(), 0);
                EXPECT_EQ(w.ExpandMode(), 0);
                EXPECT_EQ(w.GetPreview()->GetPickMode(), 0);
                EXPECT_EQ(Value("skSa"), 0);
            }
        }
        // After the mask is switched back on, the white matte chosen earlier returns.
        EXPECT_EQ(Value("skSa"), 1);  // the white matte shows again with the mask
    });
}

TEST_F(ControlStatesTest, PanelsFollowTheirOwnSwitchesButKeepTheSwitchUsable) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        struct Case {
            const char* id;
            int panel;
            ParamId slider;
        };
        // skEe switches panel 3 (slider stvM and the preset drop-down), and stlF switches panel 1
        // (slider stlI).
        for (Case c : {Case{"skEe", 3, ParamIdOf("stvM")}, Case{"stlF", 1, ParamIdOf("stlI")}}) {
            SCOPED_TRACE(c.id);
            // Copies the four letters into a five-char array, because ParamIdOf takes a char[5]
            // reference and not a pointer.
            const char id[5] = {c.id[0], c.id[1], c.id[2], c.id[3], 0};
            for (int on : {0, 1}) {
                host_.session.GetValueList()->Find(ParamIdOf(id))->SetValue(on);
                w.OnValuesChanged(nullptr, 1, true);
                EXPECT_EQ(w.SliderOf(c.slider)->IsEnabled(), on == 1);
                CFilterParamGroupCaption* caption = w.GetPanel(c.panel)->GetCaption();
                ASSERT_NE(caption, nullptr);
                // The caption stays enabled in both states, so the panel's switch can turn it back
                // on.
                EXPECT_TRUE(caption->IsEnabled());
                if (c.panel == 3) {
                    // Only panel 3 has the preset drop-down.
                    EXPECT_EQ(w.GetEnhancementPresetDropDown()->IsEnabled(), on == 1);
                }
            }
        }
    });
}

TEST_F(ControlStatesTest, ABurstOfChangesRefreshesTheHistoryListOnce) {
    TestFilterWindow w(host_);
    CFilterSlider* fine = nullptr;
    int before = 0;
    headless_->Call([&] {
        fine = w.SliderOf(ParamIdOf("stvN"));
        // The timer may not exist yet; the baseline is then 0.
        before = w.GetPostUpdateTimer() ? w.GetPostUpdateTimer()->Ticks() : 0;
        Move(fine, 1);
    });
    headless_->Wait(10).Call([&] { Move(fine, 1); });
    headless_->Wait(10).Call([&] { Move(fine, 1); });
    int afterBurst = -1, later = -1;
    // No tick 40 ms after the third change and one tick 60 ms after it: the single refresh comes
    // at least 40 ms after the last change of the burst.
    headless_->Wait(40).Call([&] { afterBurst = w.GetPostUpdateTimer()->Ticks() - before; });
    headless_->Wait(20).Call([&] { later = w.GetPostUpdateTimer()->Ticks() - before; });
    headless_->Wait(200).Call([&] {
        // Still one tick 200 ms later: the three changes gave one refresh.
        EXPECT_EQ(w.GetPostUpdateTimer()->Ticks() - before, 1);
        // A change that redraws at once refreshes at once.
        w.OnValuesChanged(nullptr, 1, true);
        EXPECT_EQ(w.GetPostUpdateTimer()->Ticks() - before, 2);
        // The Back button is enabled because the changes left something to undo.
        EXPECT_TRUE(w.GetUndoRedo()->GetBackButton()->IsEnabled());
        w.CancelAndClose();
    });
    // The queued waits and calls run inside the modal loop; the values they store are checked
    // after it returns.
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(afterBurst, 0);  // 40 ms after the third change
    EXPECT_EQ(later, 1);       // 60 ms after it
}

// ---- What the controls show after a change ----

// The application's automatic mask as the function object keeps it: the detected values (a
// hue of 125) while the status is "Auto", the session's stored values otherwise.
class AutoMaskHost : public FakeFilterWindowHost {
  public:
    // Sets the hue to 125 and copies all values into both the detected list and the stored list,
    // so both start with that hue.
    AutoMaskHost() {
        session.GetValueList()->Find(ParamIdOf("skSh"))->SetValue(125);
        detected.AssignFromValueList(*session.GetValueList());
        session.GetValueDataList()->AssignFromValueList(*session.GetValueList());
    }
    // Returns false when the key has no detected value, leaving *value untouched.
    bool GetDetectedMaskValue(uint64_t key, int32_t* value) override {
        const CSDKValueData* d = detected.Find(key);
        if (d == nullptr) return false;
        *value = d->GetValue();
        return true;
    }
    void ApplyAutoMaskSettings() override {
        CSDKValueList& values = *session.GetValueList();
        // skMn 1 is Auto; the tests expect 2 once the mask is custom.
        const bool automatic = values.Find(ParamIdOf("skMn"))->ValueSlot(-1) == 1;
        const CSDKValueDataList& from = automatic ? detected : *session.GetValueDataList();
        // Only mask colour settings present in the source list are overwritten; the others keep
        // their values.
        for (ParamId id : kMaskColorParams)
            if (const CSDKValueData* d = from.Find(id))
                values.Find(id)->ValueSlot(-1) = d->GetValue();
    }
    CSDKValueDataList detected;
};

// Opens the Masking panel, so that its controls are drawn.
void OpenMasking(CSilkenshadeFilterMob& w) {
    // Panel 2 holds the Masking sliders.
    CFilterParamGroup* masking = w.GetPanel(2);
    if (!masking->IsExpanded()) masking->SetExpanded(true);
    for (ParamId id : kMaskSliders) ASSERT_TRUE(w.SliderOf(id)->IsVisible()) << id;
}

// Every change, whoever made it, leaves every value-bound control showing its setting, and the
// automatic-mask box reading the mask's status ("AutoMask Off" once the mask is custom). The
// changes come 600 ms apart, so that each is a state of its own in the history.
TEST_F(ControlStatesTest, EveryControlShowsItsSettingAfterEachKindOfChange) {
    // The clock moves with the fake loop, so the 600 ms waits show up as real time gaps in the
    // history. The previous clock is restored at the end.
    const auto previous = SetSettingsClock([this] { return 1700000000000 + loop_.NowMs(); });
    AutoMaskHost host;
    TestFilterWindow w(host);
    auto value = [&](const char(&id)[5]) {
        return host.session.GetValueList()->GetValue(ParamIdOf(id));
    };
    CFilterSlider* hue = nullptr;
    CAutoMaskCheckBox* box = nullptr;
    struct Step {
        const char* name;
        std::function<void()> change;
        // When it is -1, the step does not check the hue.
        int32_t hue;  // -1: any
        bool custom;
    };
    // Hue 125 + 53 = 178 makes the mask custom (skMn 2). Clicking the box restores the detected
    // 125 (skMn 1). Undo and Redo alternate between the two.
    const Step steps[] = {
        {"Hue dragged from 125 to 178", [&] { Move(hue, 53); }, 178, true},
        // Clicked while it reads "AutoMask Off": the automatic mask comes back.
        {"AutoMask clicked", [&] { box->OnClick({}); }, 125, false},
        {"undone", [&] { w.Undo(); }, 178, true},
        {"redone", [&] { w.Redo(); }, 125, false},
        // The stored values hold the last custom mask.
        {"Alt+RESET",
         [&] {
             w.OnAltKeyDown();
             // With Alt held, Cancel acts as reset and returns false, so the window stays open.
             EXPECT_FALSE(w.OnCancel(false));
             w.OnAltKeyUp();
         },
         178, true},
        {"AutoMask clicked again", [&] { box->OnClick({}); }, 125, false},
        {"a skin colour picked",
         [&] {
             w.OnControlAction(nullptr, nullptr, 102);
             w.GetColorPicker()->SetMaskColorFromPick(0x7896C8, 1, nullptr);
             w.GetColorPicker()->OnValuesChanged();
             w.OnControlAction(nullptr, nullptr, 102);
         },
         -1, true},
        {"values written while the window was disabled",
         [&] {
             // Writes straight into the value slots while the controls are disabled; on
             // re-enabling, the hue slider must show 150 and stvN 20.
             w.EnableChildren(false);
             host.session.GetValueList()->Find(ParamIdOf("skSh"))->ValueSlot(-1) = 150;
             host.session.GetValueList()->Find(ParamIdOf("stvN"))->ValueSlot(-1) = 20;
             w.EnableChildren(true);
         },
         150, true},
    };
    headless_->Call([&] {
        OpenMasking(w);
        hue = w.SliderOf(ParamIdOf("skSh"));
        box = w.GetAutoMaskCheckBox();
        ASSERT_EQ(value("skMn"), 1);
        ASSERT_EQ(value("skSh"), 125);
    });
    for (const Step& step : steps) {
        // Each step waits 600 ms, so its change is a separate history state.
        headless_->Wait(600).Call([&] {
            SCOPED_TRACE(step.name);
            step.change();
            if (step.hue >= 0) {
                EXPECT_EQ(value("skSh"), step.hue);
            }
            EXPECT_EQ(value("skMn"), step.custom ? 2 : 1);
            for (CGenericControl* c : w.BoundControls()) {
                // Hidden controls are not drawn, so only visible ones are checked.
                if (c->IsVisible()) {
                    EXPECT_TRUE(ShowsWhatItHolds(w, c)) << platform::Utf16ToUtf8(c->GetText());
                }
            }
            PixelsOf(w, box);  // the box takes its caption from its state when it paints
            EXPECT_EQ(box->GetText(), g_UiTexts(step.custom ? 20 : 19));
        });
    }
    headless_->Call([&] { w.CancelAndClose(); });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    SetSettingsClock(previous);
}

// Alt+RESET puts back the values the window opened with; every Masking slider shows them.
TEST_F(ControlStatesTest, AltResetShowsTheOpeningValueInEveryMaskingSlider) {
    host_.session.GetValueDataList()->AssignFromValueList(*host_.session.GetValueList());
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        OpenMasking(w);
        std::vector<std::vector<uint32_t>> opening;
        for (ParamId id : kMaskSliders) opening.push_back(PixelsOf(w, w.SliderOf(id)));
        for (size_t i = 0; i < std::size(kMaskSliders); ++i) {
            CFilterSlider* s = w.SliderOf(kMaskSliders[i]);
            // Moves 20 steps away from the nearer end so the value stays in range; for example,
            // with range 0–100 and value 70, it moves by -20 to 50.
            Move(s, s->GetValue() > (s->GetMinimum() + s->GetMaximum()) / 2 ? -20 : 20);
            s->Invalidate(false, false);  // as the drag repaints the slider it moves
            // Makes sure the drawing really changed, so the equality after reset means something.
            ASSERT_NE(PixelsOf(w, s), opening[i]) << kMaskSliders[i];
        }
        w.OnAltKeyDown();
        EXPECT_FALSE(w.OnCancel(false));
        w.OnAltKeyUp();
        for (size_t i = 0; i < std::size(kMaskSliders); ++i) {
            CFilterSlider* s = w.SliderOf(kMaskSliders[i]);
            EXPECT_EQ(s->GetValue(),
                      host_.session.GetValueDataList()->Find(kMaskSliders[i])->GetValue());
            // The slider is drawn again exactly as when the window opened.
            EXPECT_EQ(PixelsOf(w, s), opening[i]) << kMaskSliders[i];
        }
    });
}

// ---- The colour readout ----

struct ReadoutRow {
    // Six expected label texts, the hue, saturation and lightness bytes, and whether the colour
    // counts as skin.
    const char* name;
    int32_t colour;
    std::u16string texts[6];
    int h, s, l;
    bool skin;
};

// Colours have red in the low byte: 0x0000FF is red, and 0x96ACE0 is red 224, green 172, blue 150.
// The last three texts are red, green and blue, padded to width 3.
TEST(ColorReadoutTest, TextsAndBytesOfTheWorkedColours) {
    FakeFilterWindowHost host;
    const CSDKValueList& values = *host.session.GetValueList();
    const ReadoutRow rows[] = {
        {"pure red",
         0x0000FF,
         {u" 60 (0.0\u00B0)", u"100", u" 56", u"255", u"  0", u"  0"},
         0,
         255,
         127,
         true},
        {"mid grey",
         0x808080,
         {u" 60 (0.0\u00B0)", u"  0", u" 57", u"128", u"128", u"128"},
         0,
         0,
         128,
         true},
        {"pure green",
         0x00FF00,
         {u"Not a skin color", u"", u"", u"  0", u"255", u"  0"},
         85,
         255,
         127,
         false},
        // A skin tone: red 224, green 172, blue 150 (hue byte 12).
        {"skin tone",
         0x96ACE0,
         {u"100 (16.9\u00B0)", u" 61", u" 83", u"224", u"172", u"150"},
         12,
         137,
         187,
         true},
    };
    for (const ReadoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The session's values are passed in along with the colour.
        const ColorReadout r = ComputeColorReadout(row.colour, values);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.texts[i], row.texts[i]) << i;
        // The degree text follows the hue byte: 12 × 360 / 255 ≈ 16.9°, and red's 0 gives 0.0°.
        // Lightness is (max + min) / 2, for example (224 + 150) / 2 = 187, and (255 + 0) / 2 = 127
        // for pure red.
        EXPECT_EQ(r.h, row.h);
        EXPECT_EQ(r.s, row.s);
        EXPECT_EQ(r.l, row.l);
        EXPECT_EQ(r.skin, row.skin);
    }
}

TEST_F(ControlStatesTest, TheReadoutShowsOnlyWhilePicking) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        const int32_t red = 0x0000FF;
        // Not in pick mode yet, so the label stays empty.
        w.UpdateColorReadout(&red);  // not picking: nothing shown
        EXPECT_EQ(w.ReadoutLabel(0)->GetText(), u"");
        // Turns pick mode on.
        w.OnControlAction(nullptr, nullptr, 102);
        w.UpdateColorReadout(&red);
        EXPECT_EQ(w.ReadoutLabel(0)->GetText(), u" 60 (0.0\u00B0)");
        EXPECT_EQ(w.ReadoutLabel(3)->GetText(), u"255");
        // A null colour clears all six labels.
        w.UpdateColorReadout(nullptr);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(w.ReadoutLabel(i)->GetText(), u"") << i;
    });
}

TEST_F(ControlStatesTest, AParameterSetGivesEachSettingItsPlainValue) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CSDKValue* hue = host_.session.GetValueList()->Find(ParamIdOf("skSh"));
        // The hue's current slot is 2, holding 90.
        hue->currentIndex = 2;
        hue->ValueSlot(2) = 90;
        CSDKValueDataList set;
        CSDKValueData record;
        record.key = ParamIdOf("skSh");
        // The record's current index is 3, so its 130 is the value applied, and it lands in slot
        // -1.
        record.values = {{-1, 120}, {3, 130}};
        record.currentIndex = 3;
        set.Add(record);
        w.ApplyParameterSet(set);
        EXPECT_EQ(hue->GetValueAt(-1), 130);  // the record's value at its current index
        EXPECT_EQ(hue->GetValueAt(2), 90);    // the mask colour's own value stays
        EXPECT_EQ(Value("stvN"), 0);          // settings the set lacks keep theirs
    });
}

TEST_F(ControlStatesTest, TheMaskToggleRecordsOnlyAChange) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // Counts preview runs from here on.
        w.previewRuns = 0;
        // Switching the toggle off while it is already off runs no preview.
        w.SetMaskToggle(false);
        EXPECT_EQ(w.previewRuns, 0);
        w.SetMaskToggle(true);
        EXPECT_TRUE(w.GetMaskToggle());
        EXPECT_EQ(w.previewRuns, 1);
    });
}

TEST_F(ControlStatesTest, TheMaskToggleInvertsTheMaskPreviewMode) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        struct Case {
            const char* shortcut;  // Ctrl+Shift+ letter choosing the matte
            int32_t plain, toggled;
        };
        // Toggling turns no matte (0) into white (1) and any chosen matte into 0; skSa follows the
        // toggled mode.
        for (Case c : {Case{"N", 0, 1}, Case{"W", 1, 0}, Case{"B", 2, 0}}) {
            w.SetMaskToggle(false);
            w.OnShortcutKey(true, true, false, static_cast<std::uint32_t>(c.shortcut[0]));
            EXPECT_EQ(w.GetMaskPreviewMode(), c.plain) << c.shortcut;
            w.SetMaskToggle(true);
            EXPECT_EQ(w.GetMaskPreviewMode(), c.toggled) << c.shortcut;
            EXPECT_EQ(Value("skSa"), c.toggled) << c.shortcut;
        }
        // Without the mask applied there is nothing to show, toggle or not.
        host_.session.GetValueList()->Find(ParamIdOf("skMk"))->SetValue(0);
        // With skMk at 0, the mode reads 0 even though the toggle is still on.
        EXPECT_EQ(w.GetMaskPreviewMode(), 0);
    });
}

}  // namespace
