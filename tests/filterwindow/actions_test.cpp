// The window's own actions row by row, the steps after every action, and the usage events of
// the window's end by reporting level.
#include "platform/text/utf.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/image_strip.h"
#include "viewer/sk_view.h"

namespace {

// The application side of the actions, counted.
class ActionHost : public FakeFilterWindowHost {
  public:
    // Each override only counts or records, so a row's check can see which host calls an action
    // made; SelectImage also moves `current`, so later calls see the switch.
    void ApplyAutoMaskSettings() override { ++autoMasks; }
    int ImageCount() override { return images; }
    int CurrentImageIndex() override { return current; }
    bool SelectImage(int index) override {
        switches.push_back(index);
        current = index;
        return true;
    }
    // The dialog sets preference prBc to 0 before accepting, which the bracketing test sees as
    // replace 0 in the request.
    bool ShowBracketingDialog(CGenericDialog*) override {
        ++bracketings;
        preferences.Find(ParamIdOf("prBc"))->SetValue(0);
        return true;
    }
    void ShowHelp() override { ++helps; }
    // These facts come back in the sk_img_inf event as w=640 h=480 bpc=8 img_count=1.
    bool GetImageFacts(UsageImageFacts* facts) override {
        facts->width = 640;
        facts->height = 480;
        facts->openImages = images;
        facts->bytesPerChannel = 1;
        return true;
    }
    // Reports two entries but returns one face; the sk_img_feat event shows fc=1 and that face as
    // fid,0=1,2,3,4,0.
    std::vector<UsageFace> GetFaces(size_t* entries) override {
        *entries = 2;
        return {{0, 1, 2, 3, 4, 0.0f}};
    }

    // With images 1 the strip has nothing to page, so tests that page or switch images raise it
    // first.
    int autoMasks = 0, images = 1, current = 0, bracketings = 0, helps = 0;
    std::vector<int> switches;
};

class ActionsTest : public FilterWindowTest {
  protected:
    // Reads the current value of a setting in the session's list by its four-letter id; V below
    // does the same for any host.
    int Get(const char (&id)[5]) { return host.session.GetValueList()->GetValue(ParamIdOf(id)); }
    std::vector<std::u16string> EventNames() const {
        std::vector<std::u16string> names;
        // Keeps the text before each event's first space, so rows compare event names while the
        // last event is checked in full.
        for (const std::u16string& e : host.events) names.push_back(e.substr(0, e.find(u' ')));
        return names;
    }
    ActionHost host;
};

// One row of the action table: what is set up, the code, and what must hold afterwards.
struct ActionRow {
    const char* name;
    ControlActionCode code;
    // `before` may be empty; it runs inside the open window ahead of the action, and `check` runs
    // after it.
    std::function<void(TestFilterWindow&, ActionHost&)> before;
    std::function<void(TestFilterWindow&, ActionHost&)> check;
};

int V(ActionHost& h, const char (&id)[5]) {
    return h.session.GetValueList()->GetValue(ParamIdOf(id));
}

// Each row gets a new host and window, runs `before`, then zeroes previewRuns and autoMasks so
// that only the action's own effects are counted, and sends the code with no sender.
TEST_F(ActionsTest, EveryActionOfTheWindowRowByRow) {
    auto pickMode = [](TestFilterWindow& w) { return w.GetPreview()->GetPickMode(); };
    const std::vector<ActionRow> rows = {
        {"102 toggles pick mode on and expand off", 102,
         [](TestFilterWindow& w, ActionHost&) { w.OnControlAction(nullptr, nullptr, 103); },
         [&](TestFilterWindow& w, ActionHost&) {
             // `before` turned expand mode on with 103, so 102 must turn expand off while turning
             // pick on; the preview reports picking as 1 and expanding as 2.
             EXPECT_EQ(w.PickMode(), 1);
             EXPECT_EQ(w.ExpandMode(), 0);
             EXPECT_EQ(pickMode(w), 1);
             EXPECT_TRUE(w.GetReadoutGroup()->IsExpanded());
         }},
        {"102 again turns pick mode off", 102,
         [](TestFilterWindow& w, ActionHost&) { w.OnControlAction(nullptr, nullptr, 102); },
         [&](TestFilterWindow& w, ActionHost&) {
             // `before` already turned pick mode on, so the second 102 toggles it off.
             EXPECT_EQ(w.PickMode(), 0);
             EXPECT_EQ(pickMode(w), 0);
         }},
        {"2103 is 102", 2103, nullptr,
         [&](TestFilterWindow& w, ActionHost&) { EXPECT_EQ(pickMode(w), 1); }},
        {"2101 from the pick button, which set its own flag", 2101,
         [](TestFilterWindow& w, ActionHost&) {
             w.OnControlAction(nullptr, nullptr, 103);
             w.GetPickButton()->SetValue(1);
         },
         [&](TestFilterWindow& w, ActionHost&) {
             // The pick button has already set itself to 1 before 2101 arrives, yet the window
             // still ends in pick mode rather than toggling it off.
             EXPECT_EQ(w.PickMode(), 1);
             EXPECT_EQ(w.ExpandMode(), 0);
             EXPECT_EQ(pickMode(w), 1);
         }},
        {"103 toggles expand mode on and pick off", 103,
         [](TestFilterWindow& w, ActionHost&) { w.OnControlAction(nullptr, nullptr, 102); },
         [&](TestFilterWindow& w, ActionHost&) {
             EXPECT_EQ(w.ExpandMode(), 1);
             EXPECT_EQ(w.PickMode(), 0);
             EXPECT_EQ(pickMode(w), 2);
         }},
        {"2102 from the expand button", 2102,
         [](TestFilterWindow& w, ActionHost&) { w.GetExpandButton()->SetValue(1); },
         [&](TestFilterWindow& w, ActionHost&) { EXPECT_EQ(pickMode(w), 2); }},
        {"131 no matte", 131,
         [](TestFilterWindow& w, ActionHost&) { w.OnControlAction(nullptr, nullptr, 133); },
         [&](TestFilterWindow& w, ActionHost& h) {
             // Mask preview setting skSa follows the matte: 0 for none, 1 for white, 2 for black.
             EXPECT_EQ(w.MatteNone(), 1);
             EXPECT_EQ(V(h, "skSa"), 0);
         }},
        {"132 white matte", 132, nullptr,
         [&](TestFilterWindow& w, ActionHost& h) {
             EXPECT_EQ(w.MatteWhite(), 1);
             // When chosen, the white matte shows image 31004; a black matte chosen after it
             // clears this to 0.
             EXPECT_EQ(w.GetWhiteMatte()->GetImageId(), 31004);
             EXPECT_EQ(V(h, "skSa"), 1);
         }},
        {"233 black matte from its button, white loses its image", 233,
         [](TestFilterWindow& w, ActionHost&) {
             w.OnControlAction(nullptr, nullptr, 132);
             w.GetBlackMatte()->SetValue(1);
         },
         [&](TestFilterWindow& w, ActionHost& h) {
             EXPECT_EQ(w.MatteBlack(), 1);
             EXPECT_EQ(w.GetWhiteMatte()->GetImageId(), 0);
             EXPECT_EQ(V(h, "skSa"), 2);
         }},
        {"134 records and refilters", 134, nullptr,
         [](TestFilterWindow& w, ActionHost&) { EXPECT_GT(w.previewRuns, 0); }},
        {"1480 resets the controls to the plain settings and the automatic mask", 1480,
         [](TestFilterWindow& w, ActionHost&) { w.SliderOf(ParamIdOf("skSh"))->SetIndex(3); },
         [](TestFilterWindow& w, ActionHost& h) {
             // `before` moved the hue slider to index 3; the reset brings it back to -1, applies
             // the automatic mask once and switches no image.
             EXPECT_EQ(w.SliderOf(ParamIdOf("skSh"))->GetIndex(), -1);
             EXPECT_EQ(h.autoMasks, 1);
             EXPECT_TRUE(h.switches.empty());
         }},
        {"1481 switches to the picked image, then resets", 1481,
         [](TestFilterWindow& w, ActionHost& h) {
             // With three images and the strip on 2, the host gets exactly one SelectImage(2)
             // before the reset.
             h.images = 3;
             w.GetImageStrip()->SetSelected(2);
         },
         [](TestFilterWindow&, ActionHost& h) {
             EXPECT_EQ(h.switches, std::vector<int>{2});
             EXPECT_EQ(h.autoMasks, 1);
         }},
        {"1481 on the current image still resets", 1481,
         [](TestFilterWindow& w, ActionHost& h) {
             h.images = 3;
             w.GetImageStrip()->SetSelected(0);
         },
         [](TestFilterWindow&, ActionHost& h) {
             // Selecting image 0, which is already current, makes no switch but still resets once.
             EXPECT_TRUE(h.switches.empty());
             EXPECT_EQ(h.autoMasks, 1);
         }},
        {"2110 applies the automatic mask and records", 2110, nullptr,
         [](TestFilterWindow& w, ActionHost& h) {
             EXPECT_EQ(h.autoMasks, 1);
             EXPECT_GT(w.previewRuns, 0);
         }},
        {"40002 does nothing", 40002, nullptr,
         [](TestFilterWindow& w, ActionHost& h) {
             // An unhandled code does nothing: no automatic mask and no preview run.
             EXPECT_EQ(h.autoMasks, 0);
             EXPECT_EQ(w.previewRuns, 0);
         }},
        {"7136 runs the bracketing dialog and takes its replace choice", 7136, nullptr,
         [](TestFilterWindow&, ActionHost& h) { EXPECT_EQ(h.bracketings, 1); }},
        {"7140 opens the About box", 7140, nullptr,
         [](TestFilterWindow&, ActionHost& h) { EXPECT_EQ(h.abouts, 1); }},
        {"7141 opens the user's guide", 7141, nullptr,
         [](TestFilterWindow&, ActionHost& h) { EXPECT_EQ(h.helps, 1); }},
    };
    for (const ActionRow& row : rows) {
        SCOPED_TRACE(row.name);
        ActionHost h;
        TestFilterWindow w(h);
        RunWindow(w, [&] {
            if (row.before) row.before(w, h);
            w.previewRuns = 0;
            h.autoMasks = 0;
            w.OnControlAction(nullptr, nullptr, row.code);
            // After every action the mask preview setting follows the window.
            EXPECT_EQ(h.session.GetValueList()->GetValue(ParamIdOf("skSa")),
                      w.GetMaskPreviewMode());
            row.check(w, h);
        });
    }
}

// Twenty items: the first page shows only Next; 40104 pages forward, so Previous shows and item 0
// is hidden; 40103 pages back again. OnSettingsChanged follows SetItemCount so the buttons match
// the new count, and a single item shows neither button.
TEST_F(ActionsTest, PagingShowsOnlyTheButtonsThatLeadSomewhere) {
    host.images = 20;
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CImgBtnContainer* strip = w.GetImageStrip();
        strip->SetItemCount(20);
        w.OnSettingsChanged();
        EXPECT_FALSE(w.GetPreviousButton()->IsVisible());
        EXPECT_TRUE(w.GetNextButton()->IsVisible());
        w.OnControlAction(nullptr, nullptr, 40104);
        EXPECT_TRUE(w.GetPreviousButton()->IsVisible());
        EXPECT_FALSE(strip->IsItemShown(0));
        w.OnControlAction(nullptr, nullptr, 40103);
        EXPECT_TRUE(strip->IsItemShown(0));
        EXPECT_FALSE(w.GetPreviousButton()->IsVisible());
    });
    ActionHost one;
    TestFilterWindow single(one);
    RunWindow(single, [&] {
        single.GetImageStrip()->SetItemCount(1);
        single.OnSettingsChanged();
        EXPECT_FALSE(single.GetPreviousButton()->IsVisible());
        EXPECT_FALSE(single.GetNextButton()->IsVisible());
    });
}

TEST_F(ActionsTest, TheAutoMaskBoxSwitchesBetweenAutoAndCustom) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CAutoMaskCheckBox* box = w.GetAutoMaskCheckBox();
        // skMn is 1 while the mask is automatic and 2 when custom; each click flips it and sends
        // action 2110, which the host counts.
        ASSERT_EQ(Get("skMn"), 1);
        box->OnClick({});
        EXPECT_EQ(Get("skMn"), 2);
        EXPECT_EQ(host.autoMasks, 1);  // its action 2110
        box->OnClick({});
        EXPECT_EQ(Get("skMn"), 1);
        EXPECT_EQ(host.autoMasks, 2);
    });
}

// The application's automatic mask: detected values while "Auto", the stored ones otherwise.
class DetectingHost : public ActionHost {
  public:
    // The detected hue is always 100; every other setting is reported as its stored value.
    bool GetDetectedMaskValue(uint64_t key, int32_t* value) override {
        *value = key == ParamIdOf("skSh") ? 100 : session.GetValueList()->GetValue(key);
        return true;
    }
    // Writes slot -1 of the hue: 100 while skMn's slot -1 is 1, otherwise the stored custom 120.
    void ApplyAutoMaskSettings() override {
        ++autoMasks;
        CSDKValue* hue = session.GetValueList()->Find(ParamIdOf("skSh"));
        const bool automatic = session.GetValueList()->Find(ParamIdOf("skMn"))->ValueSlot(-1) == 1;
        hue->ValueSlot(-1) = automatic ? 100 : storedHue;
    }
    int32_t storedHue = 120;
};

TEST_F(ActionsTest, AutoMaskSwitchesBackOnAfterACustomPick) {
    DetectingHost h;
    TestFilterWindow w(h);
    RunWindow(w, [&] {
        CSDKValueList& values = *h.session.GetValueList();
        ASSERT_EQ(values.GetValue(ParamIdOf("skMn")), 1);
        // A picked colour makes the mask custom.
        values.Find(ParamIdOf("skSh"))->ValueSlot(-1) = 120;
        // Changing the hue to 120 and reporting the change makes the mask custom (skMn 2), which
        // the next step asserts.
        w.OnValuesChanged(nullptr, 0, true);
        ASSERT_EQ(values.GetValue(ParamIdOf("skMn")), 2);
        CAutoMaskCheckBox* box = w.GetAutoMaskCheckBox();
        EXPECT_FALSE(box->IsChecked());
        // Step-back availability as 0 or 1, so that the check below only requires that it is not
        // lost by the click.
        const int before = w.GetUndoRedo()->CanStepBack() ? 1 : 0;
        box->OnClick({});
        EXPECT_EQ(values.GetValue(ParamIdOf("skMn")), 1);
        // Turning auto back on goes through ApplyAutoMaskSettings, which restores the detected 100
        // in both the setting and its slider.
        EXPECT_EQ(values.GetValue(ParamIdOf("skSh")), 100);  // the detected hue is back
        EXPECT_TRUE(box->IsChecked());
        EXPECT_EQ(w.SliderOf(ParamIdOf("skSh"))->GetValue(), 100);
        EXPECT_GE(w.GetUndoRedo()->CanStepBack() ? 1 : 0, before);
        // And off again: the stored custom values return.
        box->OnClick({});
        EXPECT_EQ(values.GetValue(ParamIdOf("skMn")), 2);
        EXPECT_EQ(values.GetValue(ParamIdOf("skSh")), 120);
    });
}

// The bracketing hook's requests, recorded.
class BracketingWindow : public TestFilterWindow {
  public:
    using TestFilterWindow::TestFilterWindow;
    struct Request {
        uint64_t parameter;
        int32_t previews, step, replace;
        // The defaulted comparison lets whole request vectors be compared at once.
        bool operator==(const Request&) const = default;
    };
    void RunBracketing(uint64_t parameter, int32_t previews, int32_t step,
                       const BracketingOptions& options) override {
        // Records the request instead of running it, so the test can see the parameter, previews,
        // step and replace choice.
        requests.push_back({parameter, previews, step, options.replacePreviews});
    }
    std::vector<Request> requests;
};

TEST_F(ActionsTest, BracketingCodesReachTheBracketingHook) {
    BracketingWindow w(host);
    RunWindow(w, [&] {
        using Request = BracketingWindow::Request;
        const uint64_t fine = ParamIdOf("stvN");
        const int32_t replace = 1;  // "Replace open previews", as the preferences start
        CFilterSlider* slider = w.SliderOf(fine);
        // The step codes take the sending slider's setting; previews and step by code.
        struct Case {
            ControlActionCode code;
            int32_t previews, step;
        };
        // Within each group the step grows with the code: 40047 gives 5 previews at step 5, and
        // 40050, three codes on, gives 5 + 3 × 5 = 20; 40066 starts at 2, so 40069 gives 2 + 3 × 2
        // = 8.
        for (Case c :
             {Case{40041, 3, 5}, Case{40046, 3, 30}, Case{40047, 5, 5}, Case{40050, 5, 20},
              Case{40051, 7, 5}, Case{40053, 7, 15}, Case{40061, 3, 2}, Case{40065, 3, 10},
              Case{40066, 5, 2}, Case{40069, 5, 8}, Case{40070, 7, 2}, Case{40072, 7, 6}}) {
            w.requests.clear();
            EXPECT_TRUE(w.OnControlAction(slider, nullptr, c.code));
            EXPECT_EQ(w.requests, (std::vector<Request>{{fine, c.previews, c.step, replace}}))
                << c.code;
        }
        // A sender that is not value-bound names no setting: nothing is asked.
        w.requests.clear();
        // A null sender, or the pick button, which is bound to no setting, leads to no request.
        w.OnControlAction(nullptr, nullptr, 40041);
        w.OnControlAction(w.GetPickButton(), nullptr, 40061);
        EXPECT_TRUE(w.requests.empty());

        // Recent runs: none at first; a stored one is run again by its code.
        w.OnControlAction(nullptr, nullptr, 40011);
        EXPECT_TRUE(w.requests.empty());
        ASSERT_TRUE(w.RecentBracketing().Add({static_cast<int64_t>(fine), 5, 4}));
        w.OnControlAction(nullptr, nullptr, 40012);  // only one run stored
        EXPECT_TRUE(w.requests.empty());
        w.OnControlAction(nullptr, nullptr, 40011);
        EXPECT_EQ(w.requests, (std::vector<Request>{{fine, 5, 4, replace}}));
        w.OnControlAction(nullptr, nullptr, 40025);
        EXPECT_EQ(w.RecentBracketing().Count(), 0);
        EXPECT_EQ(w.RecentBracketing().Capacity(), 5);

        // The dialog's choices go to the hook as well (the dialog here turns replacing off).
        w.requests.clear();
        // Through code 7136 the parameter, previews and step come from prBp, prBr and prBs, and
        // the host's dialog sets prBc to 0, so the request carries replace 0.
        host.preferences.Find(ParamIdOf("prBp"))->SetValue(static_cast<int32_t>(fine));
        host.preferences.Find(ParamIdOf("prBr"))->SetValue(7);
        host.preferences.Find(ParamIdOf("prBs"))->SetValue(6);
        w.OnControlAction(nullptr, nullptr, 7136);
        EXPECT_EQ(w.requests, (std::vector<Request>{{fine, 7, 6, 0}}));
    });
}

TEST_F(ActionsTest, PickingWithTheAutoExpandPreference) {
    // With prMe set to 1, pick mode opens the mask preview group and closes it again when picking
    // ends.
    host.preferences.Find(ParamIdOf("prMe"))->SetValue(1);
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        EXPECT_FALSE(w.GetMaskPreviewGroup()->IsExpanded());
        w.OnControlAction(nullptr, nullptr, 102);
        EXPECT_TRUE(w.GetMaskPreviewGroup()->IsExpanded());
        w.OnControlAction(nullptr, nullptr, 102);
        EXPECT_FALSE(w.GetMaskPreviewGroup()->IsExpanded());
    });
    // Without it, turning pick mode off keeps the thumbnail open.
    ActionHost other;
    other.preferences.Find(ParamIdOf("prMe"))->SetValue(0);
    TestFilterWindow v(other);
    RunWindow(v, [&] {
        v.OnControlAction(nullptr, nullptr, 102);
        v.OnControlAction(nullptr, nullptr, 102);
        // With prMe 0 the group stays open after pick mode is turned off, and the readout group is
        // not expanded.
        EXPECT_TRUE(v.GetMaskPreviewGroup()->IsExpanded());
        EXPECT_FALSE(v.GetReadoutGroup()->IsExpanded());
    });
}

// ---- The window's end ----

struct EndRow {
    int level;
    bool ok;
    bool closing;
    std::vector<std::u16string> names;
    // The final event in full, with je= naming how the window ended: ok, cancel or close.
    std::u16string app;  // the "sk_app" event, when sent
};

TEST_F(ActionsTest, TheEndEventsFollowTheUsageLevel) {
    // Level 0 sends sk_app only on cancel or close, level 1 sends it always, level 2 adds sk_fltrs
    // and sk_ui, level 3 adds image, hardware and feature events, level 5 adds one more sk_hw_inf
    // at the start, and level 6 sends nothing.
    const std::vector<EndRow> rows = {
        {0, true, false, {}, u""},
        {0, false, false, {u"sk_app"}, u"sk_app je=cancel"},
        {0, false, true, {u"sk_app"}, u"sk_app je=close"},
        {1, true, false, {u"sk_app"}, u"sk_app je=ok"},
        {1, false, false, {u"sk_app"}, u"sk_app je=cancel"},
        {2, true, false, {u"sk_fltrs", u"sk_ui", u"sk_app"}, u"sk_app je=ok"},
        {2, false, true, {u"sk_fltrs", u"sk_ui", u"sk_app"}, u"sk_app je=close"},
        {3,
         true,
         false,
         {u"sk_img_inf", u"sk_hw_inf", u"sk_img_feat", u"sk_fltrs", u"sk_ui", u"sk_app"},
         u"sk_app je=ok"},
        {5,
         true,
         false,
         {u"sk_hw_inf", u"sk_img_inf", u"sk_hw_inf", u"sk_img_feat", u"sk_fltrs", u"sk_ui",
          u"sk_app"},
         u"sk_app je=ok"},
        {6, true, false, {}, u""},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << (row.ok ? " OK" : " Cancel")
                                        << (row.closing ? " closing" : ""));
        host.events.clear();
        host.usageLevel = row.level;
        TestFilterWindow w(host);
        headless_->Call([&] {
            host.events.clear();  // what opening the window recorded
            // OK ends through its button; a cancel ends the window with result 2 only when
            // OnCancel allows it.
            if (row.ok)
                w.GetOKButton()->OnClick({});
            else if (w.OnCancel(row.closing))
                w.EndWithResult(2);
        });
        w.RunModal(nullptr, u"Silkenshade 4", true);
        EXPECT_EQ(EventNames(), row.names);
        if (!row.app.empty()) {
            EXPECT_EQ(host.events.back(), row.app);
        }
    }
}

TEST_F(ActionsTest, TheEndEventsCarryTheWindowsState) {
    host.usageLevel = 3;
    TestFilterWindow w(host);
    headless_->Call([&] {
        // Action 112 and a zoom of 50 should appear in the sk_ui event as splt=1 and zm=50.
        w.OnControlAction(nullptr, nullptr, 112);  // split horizontally
        w.GetPreview()->SetZoom(50, nullptr, false);
        host.events.clear();
        w.GetOKButton()->OnClick({});
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    // At level 3 the order is sk_img_inf, sk_hw_inf, sk_img_feat, sk_fltrs, sk_ui and sk_app, so
    // index 3 holds the settings and index 4 the window state.
    ASSERT_EQ(host.events.size(), 6u);
    // bpc=8 comes from the host's one byte per channel; w, h and img_count come from the same
    // facts.
    EXPECT_EQ(host.events[0], u"sk_img_inf bpc=8 h=480 img_count=1 pln=3 ps_sl=no w=640");
    EXPECT_EQ(host.events[2], u"sk_img_feat fc=1 fid,0=1,2,3,4,0");
    const std::u16string& ui = host.events[4];
    EXPECT_NE(ui.find(u" splt=1"), std::u16string::npos) << platform::Utf16ToUtf8(ui);
    EXPECT_NE(ui.find(u" zm=50"), std::u16string::npos);
    EXPECT_NE(ui.find(u" skSa="), std::u16string::npos);
    EXPECT_NE(host.events[3].find(u" stvN="), std::u16string::npos);
}

// The history, undo/redo and About-button events at each reporting level: "sk_hst" only at 5,
// "sk_un_re" and "sk_abt" at 3 to 5.
TEST_F(ActionsTest, HistoryAndAboutEventsGoAtTheirLevels) {
    for (int level = 0; level <= 6; ++level) {
        SCOPED_TRACE(level);
        host.usageLevel = level;
        TestFilterWindow w(host);
        RunWindow(w, [&] {
            host.events.clear();
            // Moving the slider to 5 leaves a history entry; undo, redo, going to state -1 and the
            // About code 7140 then each send their own event where the level allows it.
            FilterWindowTest::Move(w.SliderOf(ParamIdOf("stvN")), 5);
            w.Undo();
            w.Redo();
            w.SelectHistoryState(-1);
            w.OnControlAction(nullptr, nullptr, 7140);
            std::vector<std::u16string> expected;
            if (level == 5) expected.push_back(u"sk_hst stvN=5");
            if (level >= 3 && level <= 5)
                for (const char16_t* e : {u"sk_un_re btn=undo", u"sk_un_re btn=redo",
                                          u"sk_un_re btn=goto", u"sk_abt btn=info"})
                    expected.push_back(e);
            EXPECT_EQ(host.events, expected);
        });
    }
}

TEST_F(ActionsTest, AltResetKeepsTheWindowOpenAndSendsNoEnd) {
    host.usageLevel = 5;
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        host.events.clear();
        // With Alt held, Cancel works as a reset: OnCancel returns false, the window stays open,
        // and even at level 5 no end events are sent.
        w.OnAltKeyDown();
        EXPECT_FALSE(w.OnCancel(false));
        EXPECT_TRUE(host.events.empty());
        w.OnAltKeyUp();
    });
}

}  // namespace
