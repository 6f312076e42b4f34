#include "dialogs/preset_manager_dialog.h"
#include "dialogs/save_dialog.h"
#include "tests/filterwindow/preset_window_fixture.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/edit_dropdown.h"

namespace {

int32_t Id(const char (&letters)[5]) {
    return static_cast<int32_t>(ParamIdOf(letters));
}

CPreset MakePreset(const std::u16string& name, const std::u16string& group, int64_t id,
                   const std::u16string& notes = u"") {
    CPreset preset(nullptr, name, group, notes);
    preset.SetId(id);
    return preset;
}

// ---- The tree ----

TEST(PresetTreeTest, GroupsInCodeUnitOrderWithTheFactoryGroupFirstOrLeftOut) {
    std::vector<CPreset> presets = {MakePreset(u"Default", u"Generic Presets", 1),
                                    MakePreset(u"Late", u"a", 2),
                                    MakePreset(u"Loose", u"", 3),
                                    MakePreset(u"Mine", u"Generic Presets", 4),
                                    MakePreset(u"Literal", u"Custom Presets", 5),
                                    MakePreset(u"Big", u"B", 6, u"notes"),
                                    MakePreset(u"Early", u"a", 7)};
    CTreeControl tree(nullptr, u" ", true, false);
    auto names = [&] {
        std::vector<std::u16string> out;
        for (TreeItem& g : tree.GetRoot()->Children()) {
            out.push_back(u"[" + g.name + u"]");
            for (TreeItem& item : g.Children()) out.push_back(item.name);
        }
        return out;
    };
    BuildPresetTree(&tree, presets, false, false, true);
    // The empty group is "Custom Presets" and sorts first; the literal one sorts by its text.
    EXPECT_EQ(names(),
              (std::vector<std::u16string>{
                  u"[Generic Presets]", u"Default", u"Mine", u"[Custom Presets]", u"Loose", u"[B]",
                  u"Big", u"[Custom Presets]", u"Literal", u"[a]", u"Late", u"Early"}));
    for (TreeItem& g : tree.GetRoot()->Children()) {
        EXPECT_FALSE(g.selectable);
        EXPECT_TRUE(g.IsExpanded());
        EXPECT_EQ(PresetOfItem(&g, presets), nullptr);
    }
    TreeItem* big = tree.GetRoot()->ChildAt(2)->ChildAt(0);
    EXPECT_EQ(big->description, u"notes");
    EXPECT_EQ(PresetOfItem(big, presets), &presets[5]);

    BuildPresetTree(&tree, presets, true, true, false);
    EXPECT_EQ(tree.GetRoot()->GetChildCount(), 4);
    EXPECT_EQ(tree.GetRoot()->ChildAt(0)->name, u"Custom Presets");
    EXPECT_TRUE(tree.GetRoot()->ChildAt(0)->selectable);

    BuildPresetTree(&tree, {}, false, false, true);
    EXPECT_EQ(tree.GetRoot()->GetChildCount(), 0);
}

TEST(PresetTreeTest, AnEntryIsItsNameLineWithItsWrappedNotesBelow) {
    std::vector<CPreset> presets = {MakePreset(u"Plain", u"g", 1),
                                    MakePreset(u"Noted", u"g", 2, u"Soft light for portraits")};
    CTreeControl tree(nullptr, u" ", true, false);
    BuildPresetTree(&tree, presets, false, false, true);
    CFilterPresetDropDown owner(nullptr, u"", nullptr, nullptr);
    CThumbnailDropDownItemDrawer* drawer = owner.GetDrawer();
    int w = 0, h = 0;
    drawer->Measure(&tree, tree.GetRoot()->ChildAt(0)->ChildAt(0), 200, &w, &h);
    EXPECT_EQ(h, 20);
    int notesW = 200, notesH = 0;
    CGenericControl::MeasureText(u"Soft light for portraits", 7, &notesW, &notesH, true);
    drawer->Measure(&tree, tree.GetRoot()->ChildAt(0)->ChildAt(1), 200, &w, &h);
    EXPECT_EQ(h, 24 + notesH);
    // Narrower rows wrap the notes onto more lines.
    int narrowH = 0;
    drawer->Measure(&tree, tree.GetRoot()->ChildAt(0)->ChildAt(1), 40, &w, &narrowH);
    EXPECT_GT(narrowH, h);
}

// ---- The drop-down in the window ----

class PresetDropDownTest : public PresetWindowTest {};

TEST_F(PresetDropDownTest, ListsTheFactoryPresetsThenTheUserGroupsAndShowsTheCurrentOne) {
    AddUserPreset(u"Evening", u"Weddings", 40);
    AddUserPreset(u"Quick", u"", 10);
    StartWithPreset(Id("setB"));
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(w.BoundControls().front(), d);
        const std::vector<std::u16string> names = ListNames(d);
        ASSERT_EQ(names.size(), 9u + 4u);
        EXPECT_EQ(names[0], u"[Generic Presets]");
        EXPECT_EQ(names[1], u"Default");
        EXPECT_EQ(names[2], u"Smoothing: Normal");
        EXPECT_EQ(names[9], u"[Custom Presets]");
        EXPECT_EQ(names[10], u"Quick");
        EXPECT_EQ(names[11], u"[Weddings]");
        EXPECT_EQ(names[12], u"Evening");
        EXPECT_EQ(FieldText(d), u"  Smoothing: Normal");
        EXPECT_EQ(d->GetCaptionLabel()->GetText(), u"PRESET");
        // A name wider than the field (in capitals) is cut with an ellipsis, the tooltip whole.
        const std::u16string cut = d->GetSelectionButton()->GetText();
        EXPECT_EQ(cut.back(), u'\u2026');
        EXPECT_EQ(d->GetSelectionButton()->GetTooltipText({}), u"Smoothing: Normal");
        EXPECT_EQ(cut.substr(0, cut.size() - 1),
                  std::u16string(u"  Smoothing: Normal").substr(0, cut.size() - 1));
        host_.session.GetValueList()->Find(ParamIdOf("stvS"))->SetValue(Id("setA"));
        d->FillList();
        EXPECT_EQ(d->GetSelectionButton()->GetText(), u"  Default");
        EXPECT_EQ(d->GetSelectionButton()->GetTooltipText({}), u"");

        // Settings that match no preset show the fallback text.
        host_.session.GetValueList()->Find(ParamIdOf("stvS"))->SetValue(Id("setF"));
        d->FillList();
        EXPECT_EQ(FieldText(d), u"  Custom");
        EXPECT_EQ(d->GetSelectedPreset(), nullptr);
    });
}

TEST_F(PresetDropDownTest, PickingAFactoryPresetAppliesItAsOneHistoryStep) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        const int runs = w.previewRuns;
        ASSERT_EQ(history.size(), 0u);
        // What a click on the entry does: select it with notification and close the list.
        d->ShowList(true);
        d->GetTree()->SetSelectedItem(Item(d, u"Smoothing: Strong"), true, true);
        const CPreset* strong = dialogs_.presets.FindPresetById(Id("setE"));
        for (const CSDKValueData& data : strong->Entries())
            EXPECT_EQ(host_.session.GetValueList()->GetValue(data.key), data.GetValue())
                << data.key;
        EXPECT_EQ(Value("stvS"), Id("setE"));
        EXPECT_EQ(history.size(), 1u);
        EXPECT_GT(history[0].changes.size(), 1u);
        EXPECT_GT(w.previewRuns, runs);
        EXPECT_FALSE(d->IsListOpen());
        EXPECT_EQ(FieldText(d), u"  Smoothing: Strong");
        // The slider shows the preset's strength.
        EXPECT_EQ(w.SliderOf(ParamIdOf("stvB"))->GetValue(), Value("stvB"));
        // Undo takes the preset back, and the field follows; redo brings it again.
        w.Undo();
        // The values of no preset: the selection reads custom.
        EXPECT_EQ(Value("stvS"), Id("setF"));
        EXPECT_EQ(FieldText(d), u"  Custom");
        w.Redo();
        EXPECT_EQ(FieldText(d), u"  Smoothing: Strong");

        // A heading applies nothing; picking the same entry again applies it again.
        d->GetTree()->SetSelectedItem(d->GetTree()->GetRoot()->ChildAt(0), true, true);
        EXPECT_EQ(history.size(), 1u);
        Later();
        Move(w.SliderOf(ParamIdOf("stvB")), -7);
        EXPECT_EQ(history.size(), 2u);
        Later();
        d->GetTree()->SetSelectedItem(Item(d, u"Smoothing: Strong"), true, true);
        EXPECT_EQ(Value("stvB"), strong->Find(ParamIdOf("stvB"))->GetValue());
        EXPECT_EQ(history.size(), 3u);
    });
}

// A busy window reads a click on an entry of the open list together with a click on the window
// behind it. The entry is picked (the list closing with it) before the second click, which
// activates the window, is handled: that activation does not close the list under the pick.
TEST_F(PresetDropDownTest, AnEntryClickReadTogetherWithAClickBehindTheListIsPicked) {
    TestFilterWindow w(host_);
    std::u16string field;
    bool open = true;
    headless_->Call([&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        d->ShowList(true);
        CTreeControl* tree = d->GetTree();
        tree->EnsureLayout();
        // A point of the entry, found by asking the tree along its height.
        const Rect list = tree->GetScreenRect();
        Point entry{};
        for (int y = list.top; y < list.bottom && entry.y == 0; ++y) {
            const Point content = tree->ToContentPoint({60, y - list.top});
            if (tree->ItemAtPoint(content, nullptr, nullptr) == Item(d, u"Smoothing: Strong"))
                entry = {list.left + 60, y + 5};
        }
        ASSERT_NE(entry.y, 0);
        const Rect label = d->GetCaptionLabel()->GetWindowRect();
        const Point behind{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
        using Kind = platform::NativeEvent::Kind;
        auto send = [&](Kind kind, platform::Hwnd window, Point screen) {
            platform::NativeEvent e;
            e.kind = kind;
            e.window = window;
            const Point p = Ui()->ScreenToClient(window, screen);
            e.x = p.x;
            e.y = p.y;
            e.button = 1;
            Ui()->HandleNativeEvent(e);
        };
        const platform::Hwnd popup = d->Popup().GetDialogWindow();
        ASSERT_EQ(Ui()->GetActiveWindow(), popup);
        send(Kind::ButtonDown, popup, entry);
        send(Kind::ButtonUp, popup, entry);
        send(Kind::ButtonDown, w.GetDialogWindow(), behind);
        send(Kind::ButtonUp, w.GetDialogWindow(), behind);
    });
    headless_->Call([&] {
        field = FieldText(w.GetPresetDropDown());
        open = w.GetPresetDropDown()->IsListOpen();
        w.CancelAndClose();
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(field, u"  Smoothing: Strong");
    EXPECT_FALSE(open);
    EXPECT_EQ(Value("stvS"), Id("setE"));
}

// A user's copy of a preset file keeps the preset's id. Picking either entry applies that very
// preset's values and names it in the field, in both list orders; the current setting stays the
// shared id. A moved slider is compared with the picked preset, not the first of the id.
TEST_F(PresetDropDownTest, PresetsSharingAnIdEachApplyTheirOwnValuesWhenPicked) {
    const int64_t shared = AddUserPreset(u"ORIGINAL", u"", 20).GetId();
    CPreset& copy = AddUserPreset(u"EDITED COPY", u"", 60);
    copy.SetId(shared);
    ASSERT_TRUE(CPresetFile().Save(copy, false, true, *host_.session.GetValueList(),
                                   dialogs_.PresetLocation()));
    std::vector<CPreset>& presets = dialogs_.presets.GetPresets();
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        auto pick = [&](const char16_t* name) { Pick(d, name); };
        for (const bool copyFirst : {false, true}) {
            SCOPED_TRACE(copyFirst ? "the copy listed first" : "the original listed first");
            if (copyFirst) std::swap(presets[presets.size() - 2], presets.back());
            d->FillList();
            struct Case {
                const char16_t* name;
                int32_t strength;
            };
            for (const Case& c :
                 {Case{u"EDITED COPY", 60}, Case{u"ORIGINAL", 20}, Case{u"EDITED COPY", 60}}) {
                SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
                pick(c.name);
                EXPECT_EQ(Value("stvB"), c.strength);
                EXPECT_EQ(Value("stvS"), static_cast<int32_t>(shared));
                EXPECT_EQ(FieldText(d), std::u16string(u"  ") + c.name);
                ASSERT_NE(d->GetSelectedPreset(), nullptr);
                EXPECT_EQ(d->GetSelectedPreset()->GetName(), c.name);
                // A compared setting the preset holds no value for keeps its name; its own
                // setting moved makes the values custom.
                Later();
                Move(w.SliderOf(ParamIdOf("stvO")), -3);
                EXPECT_EQ(FieldText(d), std::u16string(u"  ") + c.name);
                Later();
                Move(w.SliderOf(ParamIdOf("stvB")), -3);
                EXPECT_EQ(FieldText(d), u"  Custom");
            }
            // Undo and redo between the two: the field names the one whose values return.
            pick(u"ORIGINAL");
            pick(u"EDITED COPY");
            w.Undo();
            EXPECT_EQ(Value("stvB"), 20);
            EXPECT_EQ(Value("stvS"), static_cast<int32_t>(shared));
            EXPECT_EQ(FieldText(d), u"  ORIGINAL");
            w.Redo();
            EXPECT_EQ(Value("stvB"), 60);
            EXPECT_EQ(FieldText(d), u"  EDITED COPY");
        }
    });
}

// A slider moved away from the chosen preset and back: the field names a factory smoothing or
// enhancement preset again as soon as the settings match it; "Default" stays selected while
// nothing else matches; a slider the presets are not compared on keeps the name; a user preset
// once left reads "Custom" for good, since only factory presets are matched.
TEST_F(PresetDropDownTest, ASliderMovedAwayAndBackShowsTheNameOnlyWhereAPresetMatches) {
    AddUserPreset(u"Evening", u"Weddings", 40);
    struct Case {
        const char16_t* preset;
        ParamId slider;
        const char16_t* away;
        const char16_t* back;
    };
    const Case cases[] = {
        {u"Smoothing: Medium", ParamIdOf("stvO"), u"Custom", u"Smoothing: Medium"},
        {u"Smoothing: Medium", ParamIdOf("stnU"), u"Smoothing: Medium", u"Smoothing: Medium"},
        {u"Enhance: Tones", ParamIdOf("st4V"), u"Custom", u"Enhance: Tones"},
        {u"Default", ParamIdOf("stvN"), u"Default", u"Default"},
        {u"Evening", ParamIdOf("stvB"), u"Custom", u"Custom"},
    };
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        auto pick = [&](const char16_t* name) { Pick(d, name); };
        for (const Case& c : cases) {
            SCOPED_TRACE(platform::Utf16ToUtf8(c.preset));
            pick(u"Default");  // no enhancement preset matches from here
            pick(c.preset);
            ASSERT_EQ(FieldText(d), std::u16string(u"  ") + c.preset);
            CFilterSlider* slider = w.SliderOf(c.slider);
            ASSERT_NE(slider, nullptr);
            const int32_t before = slider->GetValue();
            Later();
            Move(slider, -3);
            ASSERT_NE(slider->GetValue(), before);
            EXPECT_EQ(FieldText(d), std::u16string(u"  ") + c.away);
            Later();
            Move(slider, 3);
            ASSERT_EQ(slider->GetValue(), before);
            EXPECT_EQ(FieldText(d), std::u16string(u"  ") + c.back);
        }
    });
}

TEST_F(PresetDropDownTest, TheWheelStepsThroughThePresetsOverHeadings) {
    AddUserPreset(u"Evening", u"Weddings", 40);
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        ASSERT_EQ(d->GetSelectedPreset(), nullptr);
        d->OnMouseWheel({}, 120);  // up with nothing selected: nothing
        EXPECT_EQ(d->GetSelectedPreset(), nullptr);
        d->OnMouseWheel({}, -120);
        EXPECT_EQ(Value("stvS"), Id("setA"));
        EXPECT_EQ(FieldText(d), u"  Default");
        for (int i = 0; i < 8; ++i) d->OnMouseWheel({}, -120);
        // Past the last factory preset and the "Weddings" heading to the user preset; the end
        // of the list stops the wheel.
        ASSERT_NE(d->GetSelectedPreset(), nullptr);
        EXPECT_EQ(d->GetSelectedPreset()->GetName(), u"Evening");
        EXPECT_EQ(Value("stvB"), 40);
        d->OnMouseWheel({}, -120);
        EXPECT_EQ(d->GetSelectedPreset()->GetName(), u"Evening");
    });
}

TEST_F(PresetDropDownTest, TheArrowOpensTheListAgainAfterEscapeClosedIt) {
    TestFilterWindow w(host_);
    std::vector<bool> open;
    headless_->Call([&] {
        const Rect arrow = InClient(w, w.GetPresetDropDown()->GetArrowButton());
        const HWND window = w.GetDialogWindow();
        const int x = (arrow.left + arrow.right) / 2, y = (arrow.top + arrow.bottom) / 2;
        auto record = [&] { open.push_back(w.GetPresetDropDown()->IsListOpen()); };
        // Real input: the pointer stays on the arrow while Escape closes the list.
        headless_->Click(window, x, y).Call(record);
        headless_->Key(platform::VK_ESCAPE).Call(record);
        headless_->Click(window, x, y).Call(record);
        headless_->Click(window, x, y).Call(record);
        headless_->Call([&] { w.CancelAndClose(); });
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(open, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PresetDropDownTest, AClosedGroupStaysClosedAcrossRefills) {
    AddUserPreset(u"Evening", u"Weddings", 40);
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        d->GetTree()->GetRoot()->ChildAt(1)->SetGroup(false);
        AddUserPreset(u"Studio", u"Fashion", 30);
        d->FillList();
        EXPECT_EQ(d->GetTree()->GetRoot()->ChildAt(1)->name, u"Fashion");
        EXPECT_TRUE(d->GetTree()->GetRoot()->ChildAt(1)->IsExpanded());
        EXPECT_EQ(d->GetTree()->GetRoot()->ChildAt(2)->name, u"Weddings");
        EXPECT_FALSE(d->GetTree()->GetRoot()->ChildAt(2)->IsExpanded());
        EXPECT_TRUE(d->GetTree()->GetRoot()->ChildAt(0)->IsExpanded());
    });
}

// ---- Save Settings and the Preset Manager from the window ----

TEST_F(PresetDropDownTest, SaveSettingsStartsFromTheCurrentPresetAndTheSavedOneShowsAtOnce) {
    host_.usageLevel = 2;
    StartWithPreset(Id("setC"));
    TestFilterWindow w(host_);
    std::u16string initialName, initialGroup;
    headless_->Call([&] {
        // Ctrl+S opens Save Settings; its modal run takes the next steps.
        w.OnShortcutKey(true, false, false, 'S');
    });
    headless_->Call([&] {
        auto* save = ActiveDialog<sk::CSaveParameterDialog>();
        ASSERT_NE(save, nullptr);
        initialName = save->GetNameField()->GetText();
        initialGroup = save->GetGroupField()->GetText();
        save->GetNameField()->SetText(u"Soft Evening");
        save->GetGroupField()->SetText(u"Weddings");
        save->GetOKButton()->OnClick({});
    });
    std::vector<std::u16string> names;
    std::u16string field;
    headless_->Call([&] {
        names = ListNames(w.GetPresetDropDown());
        field = FieldText(w.GetPresetDropDown());
        // Cancelled this time: nothing saved, the event says so.
        w.OnControlAction(nullptr, nullptr, 40001);
    });
    headless_->Call(
        [&] { ActiveDialog<sk::CSaveParameterDialog>()->GetCancelButton()->OnClick({}); });
    headless_->Call([&] { w.CancelAndClose(); });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(initialName, u"Smoothing: Medium");
    EXPECT_EQ(initialGroup, u"");
    ASSERT_EQ(names.size(), 9u + 2u);
    EXPECT_EQ(names[9], u"[Weddings]");
    EXPECT_EQ(names[10], u"Soft Evening");
    EXPECT_EQ(field, u"  Soft Evening");
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), u"sk_pr_sv dlg=ok"), 1);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), u"sk_pr_sv dlg=cncl"), 1);
}

TEST_F(PresetDropDownTest, APresetRenamedOrDeletedInThePresetManagerChangesTheListAtOnce) {
    host_.usageLevel = 1;  // below the level of the manager's event
    AddUserPreset(u"Evening", u"Weddings", 40);
    AddUserPreset(u"Studio", u"Weddings", 30);
    TestFilterWindow w(host_);
    CManagePresetsButton* manage = nullptr;
    headless_->Call([&] {
        for (CGenericControl* c = w.GetPresetDropDown()->GetParent()->GetFirstChild(); c;
             c = c->GetNextSibling())
            if (auto* b = dynamic_cast<CManagePresetsButton*>(c)) manage = b;
        ASSERT_NE(manage, nullptr);
        manage->OnClick({});
    });
    headless_->Call([&] {
        auto* m = ActiveDialog<sk::CPresetManagerDialog>();
        ASSERT_NE(m, nullptr);
        std::vector<CPreset>& list = dialogs_.presets.GetPresets();
        auto named = [&](const std::u16string& n) {
            return &*std::find_if(list.begin(), list.end(),
                                  [&](const CPreset& p) { return p.GetName() == n; });
        };
        EXPECT_TRUE(m->Actions().OnRenameDone(*named(u"Evening"), u"Late Evening", true));
        EXPECT_TRUE(m->Actions().Delete({}, named(u"Studio")));
        m->GetCancelButton()->OnClick({});  // Cancel keeps renames and deletes
    });
    std::vector<std::u16string> names;
    headless_->Call([&] {
        names = ListNames(w.GetPresetDropDown());
        w.CancelAndClose();
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    ASSERT_EQ(names.size(), 9u + 2u);
    EXPECT_EQ(names[9], u"[Weddings]");
    EXPECT_EQ(names[10], u"Late Evening");
    for (const std::u16string& e : host_.events) EXPECT_NE(e.rfind(u"sk_pr_mn", 0), 0u);
}

// The current preset renamed in the manager shows its new name in the window's field at once,
// while the manager is still open. A rename in another folder the manager browses leaves the
// field alone: that list is not the window's.
TEST_F(PresetDropDownTest, ARenameInThePresetManagerShowsInThePresetFieldAtOnce) {
    const int64_t evening = AddUserPreset(u"Evening", u"Weddings", 40).GetId();
    StartWithPreset(evening);
    const std::string other = root_ + "/other";
    std::filesystem::create_directories(other);
    TestFilterWindow w(host_);
    std::u16string before, afterRename, afterBrowse;
    auto rename = [](sk::CPresetManagerDialog* m, const std::u16string& to) {
        TreeItem* item = m->GetTree()->GetRoot()->ChildAt(0)->ChildAt(0);
        m->GetTree()->SetSelectedItem(item, true, false);
        m->Button(u"Rename")->OnClick({});
        m->GetTree()->GetRenameField()->SetText(to.c_str());
        m->GetTree()->EndRename(false);
    };
    headless_->Call([&] {
        before = FieldText(w.GetPresetDropDown());
        RunPresetManager(w, w.GetPresetDropDown());
    });
    headless_->Call([&] { rename(ActiveDialog<sk::CPresetManagerDialog>(), u"Late Evening"); });
    headless_->Call([&] {
        afterRename = FieldText(w.GetPresetDropDown());
        auto* m = ActiveDialog<sk::CPresetManagerDialog>();
        CPreset away(nullptr, u"Away", u"Far", u"", &dialogs_.presets.GetPresets().back());
        away.SetId(evening);
        ASSERT_TRUE(CPresetFile().Save(away, false, true, *host_.session.GetValueList(),
                                       platform::Utf8ToUtf16(other + "/")));
        g_BrowseForFolder = [&](std::u16string* path, CGenericControl*, const char16_t*) {
            *path = platform::Utf8ToUtf16(other + "/");
            return true;
        };
        ASSERT_TRUE(m->Actions().Browse());
        rename(m, u"Far Away");
    });
    headless_->Call([&] {
        afterBrowse = FieldText(w.GetPresetDropDown());
        ActiveDialog<sk::CPresetManagerDialog>()->GetCancelButton()->OnClick({});
    });
    headless_->Call([&] { w.CancelAndClose(); });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(before, u"  Evening");
    EXPECT_EQ(afterRename, u"  Late Evening");
    EXPECT_EQ(afterBrowse, u"  Late Evening");
}

TEST_F(PresetDropDownTest, ThePresetManagerReportsItsResultAtLevelsTwoToFive) {
    host_.usageLevel = 5;
    TestFilterWindow w(host_);
    headless_->Call([&] { RunPresetManager(w, w.GetPresetDropDown()); });
    headless_->Call([&] { ActiveDialog<sk::CPresetManagerDialog>()->GetOKButton()->OnClick({}); });
    headless_->Call([&] { w.CancelAndClose(); });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), u"sk_pr_mn dlg=ok"), 1);
}

TEST_F(PresetDropDownTest, ANewPresetLocationWithAUserPresetCurrentAppliesDefaultAsAChange) {
    const CPreset& evening = AddUserPreset(u"Evening", u"Weddings", 40);
    host_.session.GetValueList()
        ->Find(ParamIdOf("stvS"))
        ->SetValue(static_cast<int32_t>(evening.GetId()));
    host_.session.GetValueList()->Find(ParamIdOf("stvB"))->SetValue(40);
    const std::string other = root_ + "/other";
    std::filesystem::create_directories(other);
    g_BrowseForFolder = [&](std::u16string* path, CGenericControl*, const char16_t*) {
        *path = platform::Utf8ToUtf16(other + "/");
        return true;
    };
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    headless_->Call([&] { RunPresetManager(w, w.GetPresetDropDown()); });
    headless_->Call([&] {
        auto* m = ActiveDialog<sk::CPresetManagerDialog>();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->Actions().Browse());
        m->GetOKButton()->OnClick({});
    });
    std::vector<std::u16string> names;
    std::u16string field;
    headless_->Call([&] {
        names = ListNames(w.GetPresetDropDown());
        field = FieldText(w.GetPresetDropDown());
        w.CancelAndClose();
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    // The list is the factory presets of the new, empty location; "Default" is applied and
    // recorded as one step.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(field, u"  Default");
    EXPECT_EQ(Value("stvB"), 20);
    EXPECT_EQ(history.size(), 1u);
}

// ---- The enhancement preset drop-down ----

TEST_F(PresetDropDownTest, EnhancementPresetsApplyAndCustomAppliesNothing) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CFilterDropDown* enh = w.GetEnhancementPresetDropDown();
        ASSERT_NE(dynamic_cast<CFilterEnhPresetDropDown*>(enh), nullptr);
        enh->SetValue(0);
        enh->SyncValue();
        EXPECT_EQ(history.size(), 0u);
        enh->SetValue(Id("setJ"));
        enh->SyncValue();
        const CPreset* highKey = dialogs_.presets.FindPresetById(Id("setJ"));
        for (const CSDKValueData& data : highKey->Entries())
            EXPECT_EQ(host_.session.GetValueList()->GetValue(data.key), data.GetValue());
        EXPECT_EQ(Value("stvS"), Id("setJ"));
        EXPECT_EQ(history.size(), 1u);
    });
}

}  // namespace

namespace {

class PresetRowLayoutTest : public PresetWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(PresetRowLayoutTest, DropDownAndButtonsSitInTheirRow) {
    headless_->SetScreenDpi(GetParam());
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        const Rect caption = InClient(w, d->GetCaptionLabel());
        const Rect field = InClient(w, d->GetSelectionButton());
        const Rect arrow = InClient(w, d->GetArrowButton());
        const Rect column = InClient(w, w.GetSettingsColumn());
        // 215 wide in all: the caption (never under 40), the field and the square arrow,
        // centred in the 46-unit row; then the Save Settings and Manage Presets buttons.
        EXPECT_EQ(arrow.right - caption.left, 215);
        EXPECT_GE(caption.Width(), 40);
        EXPECT_EQ(field.left, caption.right);
        EXPECT_EQ(arrow.left, field.right);
        EXPECT_EQ(arrow.Width(), 32);
        for (const Rect& r : {caption, field, arrow}) {
            EXPECT_EQ(r.top, 7);
            EXPECT_EQ(r.Height(), 32);
        }
        std::vector<Rect> buttons;
        for (CGenericControl* c = d->GetParent()->GetFirstChild(); c; c = c->GetNextSibling())
            if (dynamic_cast<CPushButton*>(c) && !dynamic_cast<CDropDownFieldButton*>(c))
                buttons.push_back(InClient(w, c));
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_GE(buttons[0].left, arrow.right);
        EXPECT_GE(buttons[1].left, buttons[0].right);
        for (const Rect& r : buttons) {
            EXPECT_EQ(r.Width(), 32);
            EXPECT_EQ(r.Height(), 32);
        }
        EXPECT_GE(caption.left, column.left);
        EXPECT_LE(buttons[1].right, column.right);
        // The list opens 300 wide under the field.
        d->ShowList(true);
        Rect screen;
        Ui()->GetWindowRect(d->Popup().GetDialogWindow(), &screen);
        const Rect list = ClientUnits(w, screen);
        EXPECT_EQ(list.Width(), 300);
        EXPECT_EQ(list.top, field.bottom);
        EXPECT_EQ(list.left, field.left);
        d->ShowList(false);
    });
}

INSTANTIATE_TEST_SUITE_P(Dpi, PresetRowLayoutTest, ::testing::Values(96, 144));

// Records the lines the list draws, measured in the window's own font.
struct ListTextDraw : RecordingDraw {
    struct Line {
        std::u16string text;
        int font;
        Rect r;
    };
    std::vector<Line> lines;
    void DrawText(const std::u16string& text, int font, const Rect& r, COLORREF, int,
                  bool) override {
        lines.push_back({text, font, r});
    }
    void MeasureText(const std::u16string& text, int font, int* w, int* h, bool wrap) override {
        int width = w != nullptr ? *w : 0, height = 0;
        CGenericControl::MeasureText(text, font, &width, &height, wrap);
        if (w != nullptr) *w = width;
        if (h != nullptr) *h = height;
    }
    const Line* Find(const std::u16string& start) const {
        for (const Line& line : lines)
            if (line.text.rfind(start, 0) == 0) return &line;
        return nullptr;
    }
};

class PresetListTextTest : public PresetWindowTest, public ::testing::WithParamInterface<int> {};

// A preset name and a group heading longer than the open list's row end in an ellipsis within
// the row, in their own faces; a name that fits is drawn whole.
TEST_P(PresetListTextTest, LongNamesAndHeadingsEndInAnEllipsisWithinTheRow) {
    const std::u16string name = u"Evening glow for the bride and her mother in the garden lights";
    const std::u16string group = u"Weddings and christenings in the old chapel down by the river";
    AddUserPreset(name, group, 40);
    AddUserPreset(u"Quick", group, 10);
    headless_->SetScreenDpi(GetParam());
    TestFilterWindow w(host_);
    RunWindow(w, [&] {
        CFilterPresetDropDown* d = w.GetPresetDropDown();
        d->ShowList(true);
        CTreeControl* tree = d->GetTree();
        tree->SetScrollPosition(0, tree->GetContentHeight());  // the user group at the end
        ListTextDraw draw;
        tree->Paint(draw);
        const struct {
            std::u16string text;
            int font;
        } cases[] = {{name, 3}, {group, 9}};
        for (const auto& c : cases) {
            SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
            const ListTextDraw::Line* line = draw.Find(c.text.substr(0, 6));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->font, c.font);
            ASSERT_GT(line->text.size(), 6u);
            EXPECT_EQ(line->text.back(), u'\u2026');
            EXPECT_EQ(line->text.substr(0, line->text.size() - 1),
                      c.text.substr(0, line->text.size() - 1));
            int width = 0, height = 0;
            CGenericControl::MeasureText(line->text, c.font, &width, &height, false);
            EXPECT_LE(width, line->r.Width());
            EXPECT_LE(line->r.right, tree->GetClientRect().Width());
            // Not cut shorter than it must be: one character more would not fit.
            CGenericControl::MeasureText(c.text.substr(0, line->text.size()) + u"\u2026", c.font,
                                         &width, &height, false);
            EXPECT_GT(width, line->r.Width());
        }
        const ListTextDraw::Line* quick = draw.Find(u"Quick");
        ASSERT_NE(quick, nullptr);
        EXPECT_EQ(quick->text, u"Quick");
        d->ShowList(false);
    });
}

INSTANTIATE_TEST_SUITE_P(Dpi, PresetListTextTest, ::testing::Values(96, 192));

}  // namespace
