/*
 * Tests of the filter window, each building a TestFilterWindow over the fixture's fake host and
 * driving it from inside its modal loop, either through RunWindow or by queuing headless calls
 * before RunModal. The layout and placement tests take the screen dpi as a parameter and check
 * geometry in unscaled client units. The others check slider binding, the history's record, undo
 * and redo, repaints, menu commands, matte and zoom state, cancel turned into reset, and the
 * preferences stored on close. The host's session and preferences outlive each window, so one
 * window's close feeds the next window's opening. The fixture's destructor resets the dpi scale
 * globals after each test.
 */
#include <cmath>

#include "engine/values/value_clock.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "viewer/sk_view.h"
#include "viewer/view_geometry.h"
#include "viewer/zoom_bar.h"

namespace {

// Layout fixture whose parameter is the screen dpi, instantiated below at 96 and 144.
class LayoutTest : public FilterWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(LayoutTest, ColumnsPanelsAndButtonsFollowTheirParameters) {
    // The parameter is both the screen dpi and the monitor's scale, so at 144 every pixel size is
    // 1.5 times its 96 value: 1920 becomes 2880 and 1080 becomes 1620.
    headless_->SetScreenDpi(GetParam());
    // A 1920 x 1080 desktop at the scale of the resolution, so the window fits at its own size.
    const int scale = GetParam();
    // The work area is the monitor less 40 units at the bottom, scaled the same way: at 144 dpi it
    // is 1560 pixels high.
    headless_->SetMonitors({platform::MonitorInfo{{0, 0, 1920 * scale / 96, 1080 * scale / 96},
                                                  {0, 0, 1920 * scale / 96, 1040 * scale / 96},
                                                  scale,
                                                  true,
                                                  {}}});
    g_LastClosedWorkArea.valid = false;  // no earlier window's screen
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        Rect client;
        Ui()->GetClientRect(w.GetDialogWindow(), &client);
        // Dividing the client size by g_DpiScaleX lets the same 1150 by 752 hold at either dpi,
        // and lround absorbs the rounding of scaled pixels.
        const int W = static_cast<int>(std::lround(client.Width() / g_DpiScaleX));
        EXPECT_EQ(W, 1150);
        EXPECT_EQ(static_cast<int>(std::lround(client.Height() / g_DpiScaleY)), 752);
        const Rect settings = InClient(w, w.GetSettingsColumn());
        EXPECT_EQ(settings.left, 10);
        EXPECT_EQ(settings.Width(), 290);
        const Rect area = InClient(w, w.GetPreviewArea());
        EXPECT_EQ(area.left, 310);
        // The preview area begins 10 past the settings column (10 + 290 + 10 = 310) and ends 116
        // short of the client's right edge.
        EXPECT_EQ(area.right, W - 116);
        const Rect ok = InClient(w, w.GetOKButton());
        const Rect cancel = InClient(w, w.GetCancelButton());
        EXPECT_EQ(ok.Width(), 88);
        EXPECT_EQ(cancel.Width(), 88);
        EXPECT_EQ(ok.top, cancel.top);
        // The button row ends at the right: OK, then Cancel, then the About button's column of
        // 48; all in the caption band of the preview area, above the preview.
        EXPECT_LE(ok.right, cancel.left);
        // Cancel ends 48 for the About column plus a gap of 2 before the area's right edge; OK
        // only has to end at or before Cancel's left, so the gap between those two is not pinned.
        EXPECT_EQ(cancel.right, area.right - 48 - 2);
        const Rect preview = InClient(w, w.GetPreview());
        EXPECT_LE(ok.bottom, preview.top);
        EXPECT_GE(preview.left, area.left);
        EXPECT_LE(preview.right, area.right);
        // The preview leaves 50 units for the zoom band under it.
        EXPECT_GE(area.bottom - preview.bottom, 50);
        // The panels stack down the settings column in their order.
        for (int i = 0; i + 1 < 4; ++i) {
            // Panels 0 to 3 are checked pairwise: each must start at or below the bottom of the
            // one before, and all share the column's left edge and its width of 290.
            const Rect a = InClient(w, w.GetPanel(i));
            const Rect b = InClient(w, w.GetPanel(i + 1));
            EXPECT_LE(a.bottom, b.top) << i;
            EXPECT_EQ(a.left, settings.left) << i;
            EXPECT_EQ(a.Width(), 290) << i;
        }
        // Sliders fill the panel less its side paddings of 10.
        const Rect smoothing = InClient(w, w.GetPanel(0));
        // With paddings of 10 on each side of a 290 panel, the stvN slider is 270 units wide,
        // measured against panel 0.
        const Rect fine = InClient(w, w.SliderOf(ParamIdOf("stvN")));
        EXPECT_EQ(fine.left, smoothing.left + 10);
        EXPECT_EQ(fine.right, smoothing.right - 10);
        EXPECT_EQ(fine.Height(), 26);
        // The stnP slider is taller than stvN, 44 units against 26.
        EXPECT_EQ(InClient(w, w.SliderOf(ParamIdOf("stnP"))).Height(), 44);
    });
}

// Both scales must give the same unscaled layout.
INSTANTIATE_TEST_SUITE_P(Dpi, LayoutTest, ::testing::Values(96, 144));

TEST_F(FilterWindowTest, EverySliderIsBoundToItsSettingInBuildOrder) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // The expected order of the 26 slider ids; BoundControls must list the sliders in exactly
        // this sequence.
        const char* order[] = {"stvN", "stvO", "stvP", "stvB", "stnU", "stnS", "stnP",
                               "stlI", "stlH", "stlR", "skSx", "skSb", "skSo", "skSh",
                               "skSs", "skSt", "skSr", "skHw", "skLw", "stUM", "stvM",
                               "qvBl", "st4V", "skHu", "st4X", "st4W"};
        std::vector<ParamId> sliders;
        // The dynamic_cast skips bound controls that are not sliders, so only sliders take part in
        // the order check.
        for (CGenericControl* c : w.BoundControls())
            if (auto* s = dynamic_cast<CFilterSlider*>(c))
                sliders.push_back(ParamIdOfKey(s->GetEntry()->key));
        ASSERT_EQ(sliders.size(), std::size(order));
        for (size_t i = 0; i < sliders.size(); ++i) {
            // The table holds pointers, so each id is copied into a five-char array with its
            // terminator, the same form the literal calls pass.
            const char letters[5] = {order[i][0], order[i][1], order[i][2], order[i][3], 0};
            EXPECT_EQ(sliders[i], ParamIdOf(letters)) << order[i];
        }
        // Captions are the settings' names; "Fine" is stvN.
        EXPECT_EQ(w.SliderOf(ParamIdOf("stvN"))->GetText(), u"Fine");
        // The preset drop-down, three presets, the auto-mask box, the sliders and the
        // enhancement presets.
        EXPECT_EQ(w.BoundControls().size(), 1 + 3 + 1 + sliders.size() + 1);
        // Bound ids reach beyond the sliders: stvS and skMn are bound too, while skSa is not.
        EXPECT_TRUE(w.BoundIds().count(ParamIdOf("stvS")));
        EXPECT_TRUE(w.BoundIds().count(ParamIdOf("skMn")));
        EXPECT_FALSE(w.BoundIds().count(ParamIdOf("skSa")));
    });
}

TEST_F(FilterWindowTest, AMissingSettingLeavesOutItsControlOnly) {
    // Entries are erased from the session's list before the window is built, so the window's
    // constructor never sees them; stlF is not among the slider ids, so removing it must not
    // affect any slider.
    auto& entries = host_.session.GetValueList()->Entries();
    std::erase_if(entries, [](const CSDKValue& e) {
        return e.key == ParamIdOf("stvO") || e.key == ParamIdOf("stlF");
    });
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        // Only the removed stvO loses its slider; its neighbour stvN and the later stlI are still
        // built.
        EXPECT_EQ(w.SliderOf(ParamIdOf("stvO")), nullptr);
        EXPECT_NE(w.SliderOf(ParamIdOf("stvN")), nullptr);
        EXPECT_NE(w.SliderOf(ParamIdOf("stlI")), nullptr);
    });
}

TEST_F(FilterWindowTest, SliderChangesAreRecordedUndoneAndRedone) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        // Opening records nothing and filters the preview once.
        EXPECT_EQ(history.size(), 0u);
        EXPECT_EQ(w.previewRuns, 1);
        EXPECT_FALSE(w.CanUndo());
        CFilterSlider* fine = w.SliderOf(ParamIdOf("stvN"));
        const int before = Value("stvN");
        // A move of 5 from the opening value makes one history entry with one change, named by the
        // slider's caption and holding the value before the move.
        Move(fine, 5);
        EXPECT_EQ(Value("stvN"), before + 5);
        ASSERT_EQ(history.size(), 1u);
        ASSERT_EQ(history[0].changes.size(), 1u);
        EXPECT_EQ(history[0].changes[0].name, u"Fine");
        // previousValue is cast to int32_t so it can be compared with the opening value as an int.
        EXPECT_EQ(static_cast<int32_t>(history[0].changes[0].previousValue), before);
        EXPECT_EQ(w.previewRuns, 2);
        EXPECT_TRUE(w.CanUndo());
        EXPECT_TRUE(w.GetUndoRedo()->CanStepBack());

        // With the first flag set, Z undoes and Y redoes; undo moves GetCurrent to -1 without
        // adding an entry, and each step reruns the preview, so previewRuns goes from 2 to 3.
        w.OnShortcutKey(true, false, false, 'Z');
        EXPECT_EQ(Value("stvN"), before);
        EXPECT_EQ(history.GetCurrent(), -1);
        EXPECT_EQ(history.size(), 1u);  // undo records nothing
        EXPECT_EQ(w.previewRuns, 3);
        w.OnShortcutKey(true, false, false, 'Y');
        EXPECT_EQ(Value("stvN"), before + 5);
        // Redo brings the current index back to 0, the only entry.
        EXPECT_EQ(history.GetCurrent(), 0);
        // The slider context menu's undo goes through the action table.
        w.OnControlAction(nullptr, nullptr, 104);
        // Action 104 with no sending control still undoes, back to the opening value.
        EXPECT_EQ(Value("stvN"), before);
    });
    // The history's initial values are the values the window opened with.
    EXPECT_EQ(history.GetInitialValues().Find(ParamIdOf("stvN"))->GetValue(), Value("stvN"));
}

// A slow drag on a busy window: the press jumps the knob, the motion comes after the merge
// time, and the window reads it together with the release and the pointer's move away. The
// motion counts where it happened, and undo and redo step through both states.
TEST_F(FilterWindowTest, ASlowDragReadLateIsRedoneToTheDraggedValue) {
    // Settings time comes from the virtual loop's clock plus a fixed base, so each Wait(700) below
    // advances it by exactly 700 ms; the previous clock is put back at the end.
    const auto previous = SetSettingsClock([this] { return 1700000000000 + loop_.NowMs(); });
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    Point left, right;
    // Builds a native event for button 1 at a client point and hands it straight to the window
    // system.
    auto send = [&](platform::NativeEvent::Kind kind, Point at) {
        platform::NativeEvent e;
        e.kind = kind;
        e.window = w.GetDialogWindow();
        e.x = at.x;
        e.y = at.y;
        e.button = 1;
        ws_->HandleNativeEvent(e);
    };
    // These batches run inside the loop that RunModal starts at the end; each Wait(700) lets 700
    // virtual ms pass before its batch.
    headless_->Call([&] {
        CFilterSlider* fine = w.SliderOf(ParamIdOf("stvN"));
        const Rect screen = fine->GetWindowRect();
        // Maps a slider value to the client point at the bar's pixel for that value, halfway down
        // the slider, so a press there lands on that value.
        auto at = [&](int value) {
            return Ui()->ScreenToClient(w.GetDialogWindow(),
                                        {screen.left + fine->GetBar()->ValueToPixel(value),
                                         (screen.top + screen.bottom) / 2});
        };
        // -4 and 7 lie on either side of the starting 0, so the three states all differ.
        left = at(-4);
        right = at(7);
        ASSERT_EQ(Value("stvN"), 0);
        send(platform::NativeEvent::Kind::MouseMove, left);
        // The press alone jumps the knob to -4 and stores it, as the next batch checks.
        send(platform::NativeEvent::Kind::ButtonDown, left);
    });
    headless_->Wait(700).Call([&] {
        EXPECT_EQ(Value("stvN"), -4);
        // The motion to 7, the release and a move 400 below all arrive in one batch, 700 ms after
        // the press, yet the dragged value must still be stored.
        send(platform::NativeEvent::Kind::MouseMove, right);
        send(platform::NativeEvent::Kind::ButtonUp, right);
        send(platform::NativeEvent::Kind::MouseMove, {left.x, left.y + 400});
    });
    headless_->Wait(700).Call([&] {
        EXPECT_EQ(Value("stvN"), 7);
        // Two entries, the jump and the drag, so undo walks 7, -4, 0 and redo walks back to 7.
        EXPECT_EQ(history.size(), 2u);
        w.Undo();
        EXPECT_EQ(Value("stvN"), -4);
        w.Undo();
        EXPECT_EQ(Value("stvN"), 0);
        w.Redo();
        EXPECT_EQ(Value("stvN"), -4);
        w.Redo();
        EXPECT_EQ(Value("stvN"), 7);
        EXPECT_FALSE(w.CanRedo());
        w.CancelAndClose();
    });
    // CancelAndClose in the last batch ends this loop; the settings clock is restored only after
    // it returns.
    w.RunModal(nullptr, u"Silkenshade 4", true);
    SetSettingsClock(previous);
}

TEST_F(FilterWindowTest, EveryBoundControlRepaintsAfterUndoRedoAndJump) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterSlider* first = w.SliderOf(ParamIdOf("stvN"));
        CFilterSlider* second = w.SliderOf(ParamIdOf("stvP"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // PixelsOf paints everything pending first, so each snapshot is what the window shows at
        // that moment.
        const std::vector<uint32_t> initial = PixelsOf(w, first);
        Move(first, 40);
        // Refresh repaints the moved slider so its snapshot shows the new knob; the ASSERT_NE
        // proves the move is visible.
        first->Refresh();
        const std::vector<uint32_t> moved = PixelsOf(w, first);
        ASSERT_NE(moved, initial);
        Move(second, 30);
        // Two undos reverse the second move, then the first; the first slider must repaint to its
        // initial pixels with no Refresh here.
        w.Undo();
        w.Undo();
        ASSERT_FALSE(w.CanUndo());
        EXPECT_EQ(PixelsOf(w, first), initial);
        w.Redo();
        EXPECT_EQ(PixelsOf(w, first), moved);
        // SelectHistoryState(-1) jumps to before the first entry, the same state the two undos
        // reached.
        w.SelectHistoryState(-1);
        EXPECT_EQ(PixelsOf(w, first), initial);
    });
}

TEST_F(FilterWindowTest, SliderMenuCommandsStepAndReset) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterSlider* s = w.SliderOf(ParamIdOf("stlI"));
        Move(s, 50);
        const int start = Value("stlI");
        ASSERT_EQ(start, 50);
        // With the slider as sender, the expectations trace from 50: 40081 gives 60, two 40082
        // give 40, and 40080 gives 0.
        w.OnControlAction(s, nullptr, 40081);
        EXPECT_EQ(Value("stlI"), start + 10);
        w.OnControlAction(s, nullptr, 40082);
        w.OnControlAction(s, nullptr, 40082);
        EXPECT_EQ(Value("stlI"), start - 10);
        w.OnControlAction(s, nullptr, 40080);
        EXPECT_EQ(Value("stlI"), 0);
        // Without a sending control nothing happens.
        w.OnControlAction(nullptr, nullptr, 40081);
        EXPECT_EQ(Value("stlI"), 0);
    });
}

TEST_F(FilterWindowTest, OutsideHistorySettingsAreCopiedNotRecorded) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        Move(w.SliderOf(ParamIdOf("stvN")), 3);
        ASSERT_EQ(history.size(), 1u);
        const int runs = w.previewRuns;
        // skMt is flagged to propagate through history; after it is flipped and announced, no new
        // entry is recorded and no filter runs.
        CSDKValue* output = host_.session.GetValueList()->Find(ParamIdOf("skMt"));
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(PropagatedThroughHistory(output->flags));
        // Toggling between 0 and 1 makes sure the value really changes.
        output->SetValue(output->GetValue() == 0 ? 1 : 0);
        w.OnValuesChanged(nullptr, 0, true);
        EXPECT_EQ(history.size(), 1u);
        EXPECT_EQ(w.previewRuns, runs);  // display only: no new filter run
        // history[0] is the entry the stvN move made, and its snapshot now holds the new skMt.
        EXPECT_EQ(history[0].values.Find(ParamIdOf("skMt"))->GetValue(), output->GetValue());
    });
}

TEST_F(FilterWindowTest, CopyParameterEntryFlattensBoundSettingsOnly) {
    CSDKValueList& values = *host_.session.GetValueList();
    for (const char* id : {"skSh", "skMk"}) {
        const char letters[5] = {id[0], id[1], id[2], id[3], 0};
        CSDKValue* e = values.Find(ParamIdOf(letters));
        // Both entries get slot -1 at 40 and slot 2 at 7 with currentIndex 2; the bound skSh must
        // copy out as 40 and the unbound skMk as 7.
        e->values[-1] = 40;
        e->values[2] = 7;
        e->currentIndex = 2;
    }
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        const CSDKValue bound = w.CopyParameterEntry(ParamIdOf("skSh"));
        EXPECT_EQ(bound.GetValue(), 40);
        const CSDKValue unbound = w.CopyParameterEntry(ParamIdOf("skMk"));
        EXPECT_EQ(unbound.GetValue(), 7);
        // An unknown id yields a zeroed entry instead of failing: value 0 and minimum 0.
        const CSDKValue missing = w.CopyParameterEntry(ParamIdOf("zzzz"));
        EXPECT_EQ(missing.GetValue(), 0);
        EXPECT_EQ(missing.minimum, 0);
    });
}

TEST_F(FilterWindowTest, MatteStateFromTheSettingAndTheButtons) {
    // skSa is set to 2 before the window opens, and the window reads that as MatteBlack 1, command
    // 133 checked, and image ids set only on the black button.
    host_.session.GetValueList()->Find(ParamIdOf("skSa"))->SetValue(2);
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        EXPECT_EQ(w.MatteBlack(), 1);
        EXPECT_TRUE(w.IsCommandChecked(133));
        EXPECT_EQ(w.GetBlackMatte()->GetImageId(), 30004);
        EXPECT_EQ(w.GetBlackMatte()->GetDisabledImageId(), 20004);
        EXPECT_EQ(w.GetWhiteMatte()->GetImageId(), 0);
        // With the first two flags set, W sets skSa to 1 and moves the check to 132; N then sets 0
        // and checks 131.
        w.OnShortcutKey(true, true, false, 'W');
        EXPECT_EQ(Value("skSa"), 1);
        EXPECT_TRUE(w.IsCommandChecked(132));
        EXPECT_FALSE(w.IsCommandChecked(133));
        w.OnShortcutKey(true, true, false, 'N');
        EXPECT_EQ(Value("skSa"), 0);
        EXPECT_TRUE(w.IsCommandChecked(131));
    });
}

TEST_F(FilterWindowTest, AutoExpandPreferenceDecidesTheOpenMaskGroup) {
    for (int autoExpand : {0, 1}) {
        // prMe is set before each window so the constructor reads it; the mask preview group opens
        // only when the value is 0.
        host_.preferences.Find(ParamIdOf("prMe"))->SetValue(autoExpand);
        TestFilterWindow w(host_);
        RunWindow(w, [&] {
            EXPECT_EQ(w.GetMaskPreviewGroup()->IsExpanded(), autoExpand == 0) << autoExpand;
            // The readouts open only while picking.
            EXPECT_FALSE(w.GetReadoutGroup()->IsExpanded()) << autoExpand;
        });
    }
}

TEST_F(FilterWindowTest, ZoomCommandsAreEnabledWithinTheirLimits) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        struct Case {
            int zoom;
            bool in, out;
        };
        // At 400 zoom in (40038) is disabled, at 10 zoom out (40039) is disabled, and at 100 both
        // are enabled.
        for (Case c : {Case{400, false, true}, Case{10, true, false}, Case{100, true, true}}) {
            w.GetPreview()->SetZoom(c.zoom, nullptr, false);
            ASSERT_EQ(w.GetPreview()->GetZoomPercent(), c.zoom);
            EXPECT_EQ(w.IsCommandEnabled(40038), c.in) << c.zoom;
            EXPECT_EQ(w.IsCommandEnabled(40039), c.out) << c.zoom;
        }
        w.OnShortcutKey(true, false, false, 'P');  // not a shortcut
        // OnShortcutKey returns whether it handled the key; N with the first flag set is handled.
        EXPECT_TRUE(w.OnShortcutKey(true, false, false, 'N'));
    });
}

// The zoom slider's rectangle ends where the zoom-in button's begins; a click on that column,
// the button's first, zooms in one step (not the slider's far end, 400 %).
TEST_F(FilterWindowTest, AClickOnTheZoomInButtonsFirstColumnZoomsOneStep) {
    TestFilterWindow w(host_);
    int before = 0;
    // This batch is queued before RunModal; the check is queued from within it, so it runs after
    // the click.
    headless_->Call([&] {
        CImageViewerZoom* zoom = w.GetPreviewLink().zoomBar;
        ASSERT_NE(zoom, nullptr);
        const Rect in = zoom->ZoomInButton()->GetWindowRect();
        // The slider's right edge equals the button's left, so a click at in.left hits the shared
        // column and must zoom exactly one ZoomInStep from the starting zoom.
        ASSERT_EQ(zoom->Slider()->GetWindowRect().right, in.left);
        before = w.GetPreview()->GetZoomPercent();
        const Point at =
            Ui()->ScreenToClient(w.GetDialogWindow(), {in.left, (in.top + in.bottom) / 2});
        headless_->Click(0, at.x, at.y);
        headless_->Call([&] {
            EXPECT_EQ(w.GetPreview()->GetZoomPercent(), viewer::ZoomInStep(before));
            w.CancelAndClose();
        });
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
}

TEST_F(FilterWindowTest, PickModesAreExclusive) {
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        EXPECT_TRUE(w.IsPickIdle());
        EXPECT_FALSE(w.IsPickingColor());
        w.OnControlAction(nullptr, nullptr, 2101);  // the button set nothing: still idle
        EXPECT_TRUE(w.IsPickIdle());
    });
}

TEST_F(FilterWindowTest, AltTurnsCancelIntoResetBackToTheStoredValues) {
    TestFilterWindow w(host_);
    // A copy of the current values becomes the session's stored data list before the window opens;
    // Reset later returns to these values.
    host_.session.SetValueDataList([&] {
        CSDKValueDataList stored;
        stored.AssignFromValueList(*host_.session.GetValueList());
        return stored;
    }());
    RunWindow(w, [&] {
        const int start = Value("stvN");
        Move(w.SliderOf(ParamIdOf("stvN")), 4);
        // Alt down relabels Cancel as Reset, text and tooltip; OnCancel then restores the stored
        // values and returns false so the window stays open.
        w.OnAltKeyDown();
        EXPECT_EQ(w.GetCancelButton()->GetText(), u"Reset");
        EXPECT_EQ(w.GetCancelButton()->GetTooltipText({}), u"Reset");
        EXPECT_FALSE(w.OnCancel(false));  // stays open
        EXPECT_EQ(Value("stvN"), start);
        // Releasing Alt restores the Cancel label and tooltip.
        w.OnAltKeyUp();
        EXPECT_EQ(w.GetCancelButton()->GetText(), u"Cancel");
        EXPECT_EQ(w.GetCancelButton()->GetTooltipText({}), u"Cancel");
    });
}

TEST_F(FilterWindowTest, ClosingStoresThePlacementAndViewMode) {
    TestFilterWindow w(host_);
    // Action 113 is sent before the window closes; afterwards the preferences hold 2, the width
    // 1150 in unscaled units, and 0.
    RunWindow(w, [&] { w.OnControlAction(nullptr, nullptr, 113); });
    EXPECT_EQ(host_.preferences.GetValue(ParamIdOf("prPs")), 2);
    EXPECT_EQ(host_.preferences.GetValue(ParamIdOf("prWw")), 1150);
    EXPECT_EQ(host_.preferences.GetValue(ParamIdOf("prWz")), 0);
}

// Closed at a place, the window opens there again, run after run, at any scale (odd places
// included, which units of 96 dpi cannot hold at 144 and 192 dpi), also when it was closed
// partly off the monitor.
class PlacementTest : public FilterWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlacementTest, TheWindowOpensWhereItWasClosed) {
    const int dpi = GetParam();
    headless_->SetScreenDpi(dpi);
    // Monitor size in pixels at this dpi, for example 2880 by 1620 at 144 and 3840 by 2160 at 192.
    const int w = 1920 * dpi / 96, h = 1080 * dpi / 96;
    headless_->SetMonitors({platform::MonitorInfo{{0, 0, w, h}, {0, 0, w, h - 40}, dpi, true, {}}});
    g_LastClosedWorkArea.valid = false;
    // Places where the whole window fits the work area at every scale, and places that leave
    // its right half or its bottom off the monitor.
    const Point places[] = {{421, 251},       {213, 161},    {107, 77},
                            {w - w / 4, 301}, {97, h - 200}, {w - 1, h - 1}};
    // The last place, w - 1 by h - 1, leaves almost the whole window off the monitor, yet the
    // window must still reopen there.
    for (const Point place : places) {
        Rect opened{}, closed{};
        {
            // The first window is destroyed at the closing brace, so its close stores the
            // placement before the next window reads it.
            TestFilterWindow first(host_);
            RunWindow(first, [&] {
                first.MoveBy(place.x, place.y);
                Ui()->GetWindowRect(first.GetDialogWindow(), &closed);
            });
        }
        // Only the left edge is compared with the place itself; the top and width are taken from
        // the closed rect as they came out.
        EXPECT_EQ(closed.left, place.x) << dpi;
        // Each reopened window closes again and stores its placement, so three runs in a row show
        // that the position holds from run to run.
        for (int run = 1; run <= 3; ++run) {
            TestFilterWindow again(host_);
            RunWindow(again, [&] { Ui()->GetWindowRect(again.GetDialogWindow(), &opened); });
            EXPECT_EQ(opened.left, closed.left) << dpi << " dpi, run " << run;
            EXPECT_EQ(opened.top, closed.top) << dpi << " dpi, run " << run;
            EXPECT_EQ(opened.Width(), closed.Width()) << dpi << " dpi, run " << run;
        }
    }
}

// 120 and 192 are added to the layout scales; the header comment notes that units of 96 dpi cannot
// hold every odd place at 144 and 192.
INSTANTIATE_TEST_SUITE_P(Dpi, PlacementTest, ::testing::Values(96, 120, 144, 192));

}  // namespace
