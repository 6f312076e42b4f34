// The undo/redo control's list of history states: the entry texts, and the list in the running
// window after changes, undo, redo and a jump chosen from the list.
#include <gtest/gtest.h>

#include "settings/presets.h"
#include "filterwindow/history_list.h"
#include "tests/filterwindow/filter_window_fixture.h"

namespace {

CSDKValue Setting(const char (&id)[5], const char16_t* name, int lo, int hi, int kind,
                  int64_t group) {
    return CSDKValue(ParamIdOf(id), name, name, u"", lo, hi, 0, 1, 1, kind, 2, group, -1, u"", 0);
}

// A schema of one setting of each kind that reads differently.
CSDKValueList Schema() {
    CSDKValueList list;
    list.Add(Setting("chkA", u"Enabled", 0, 1, kKindNumber, -1));
    CSDKValue size = Setting("lstA", u"Size", 0, 2, kKindList, -1);
    for (auto n : {u"Small", u"Medium (8x10 - 11x16)", u"Large"}) size.AddItemName(n);
    list.Add(size);
    list.Add(Setting("sgnA", u"Fine", -20, 20, kKindSigned, -1));
    list.Add(Setting("pctA", u"Amount", 0, 100, kKindPercent, -1));
    list.Add(Setting("spcA", u"Warmth", -50, 50, kKindSignedPercent, -1));
    return list;
}

TEST(HistoryValueText, ReadsEachKindOfSetting) {
    const CSDKValueList schema = Schema();
    struct Case {
        const char* id;
        int32_t value;
        std::u16string want;
    };
    const Case cases[] = {
        {"chkA", 1, u"On"},          {"chkA", 0, u"Off"},
        {"lstA", 1, u"'Medium (8x10 - 11x16)'"},
        {"lstA", 3, u"3"},  // past the item names: the number
        {"lstA", -1, u"-1"},
        {"sgnA", 5, u"+5"},          {"sgnA", 0, u"0"},          {"sgnA", -7, u"-7"},
        {"pctA", 40, u"40%"},        {"spcA", 12, u"+12%"},      {"spcA", -3, u"-3%"},
        {"none", 42, u"42"},  // not in the list
    };
    for (const Case& c : cases) {
        const char letters[5] = {c.id[0], c.id[1], c.id[2], c.id[3], 0};
        EXPECT_EQ(HistoryValueText(schema, ParamIdOf(letters), c.value), c.want) << c.id;
    }
}

HistoryChange Change(const char (&id)[5], const char16_t* name, const char16_t* group,
                     int32_t from, int32_t to) {
    HistoryChange c;
    c.newValue.key = ParamIdOf(id);
    c.newValue.SetValue(to);
    c.previousValue = static_cast<uint64_t>(static_cast<uint32_t>(from));
    c.name = name;
    c.groupName = group;
    return c;
}

TEST(DescribeHistory, NamesEachStateByPresetGroupOrSeveralGroups) {
    CSDKValueList schema = Schema();
    schema.Add(Setting("stvS", u"Preset", 0, 40, kKindNumber, -1));
    CHistory history;
    auto push = [&](std::vector<HistoryChange> changes) {
        CHistoryEntry e;
        e.changes = std::move(changes);
        history.Add(e);
    };
    // 1: one group, two changes.
    push({Change("sgnA", u"Fine", u"Smoothing", 0, 5), Change("chkA", u"Enabled", u"Smoothing", 0, 1)});
    // 2: two groups, given in descending order; the ungrouped change goes under its own name.
    push({Change("pctA", u"Amount", u"Tones", 10, 20), Change("spcA", u"Warmth", u"", 0, -3),
          Change("sgnA", u"Fine", u"Smoothing", 5, 4)});
    // 3: a preset that exists, beside another change.
    push({Change("pctA", u"Amount", u"Tones", 20, 30), Change("stvS", u"Preset", u"", 0, 7)});
    // 4: a preset nobody has: the other changes decide.
    push({Change("stvS", u"Preset", u"", 7, 99), Change("lstA", u"Size", u"Portrait", 0, 1)});
    // 5: only an unknown preset: no group at all.
    push({Change("stvS", u"Preset", u"", 99, 98)});

    CPreset studio(nullptr, u"Studio Light", u"My Presets", u"");
    const auto find = [&](int64_t id) -> const CPreset* { return id == 7 ? &studio : nullptr; };
    const std::vector<HistoryListEntry> e = DescribeHistory(history, schema, find);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].name, u"<initial settings>");
    EXPECT_EQ(e[0].value, 0);

    EXPECT_EQ(e[1].value, 1);
    EXPECT_EQ(e[1].name, u"Smoothing");
    EXPECT_FALSE(e[1].multipleGroups);
    EXPECT_EQ(e[1].description, u"Fine from 0 to +5\nEnabled from Off to On");

    EXPECT_TRUE(e[2].multipleGroups);
    EXPECT_EQ(e[2].name, u"Multiple Group Changes");
    std::vector<std::pair<std::u16string, bool>> lines;
    for (const HistoryLine& l : e[2].lines) lines.emplace_back(l.text, l.header);
    const std::vector<std::pair<std::u16string, bool>> want = {
        {u"Smoothing", true}, {u"Fine from +5 to +4", false},
        {u"Tones", true},     {u"Amount from 10% to 20%", false},
        {u"Warmth", true},    {u"Warmth from 0% to -3%", false}};
    EXPECT_EQ(lines, want);

    EXPECT_EQ(e[3].name, u"Preset");
    EXPECT_EQ(e[3].description, u"Studio Light");

    EXPECT_EQ(e[4].name, u"Portrait");
    EXPECT_EQ(e[4].description, u"Size from 'Small' to 'Medium (8x10 - 11x16)'");

    EXPECT_TRUE(e[5].multipleGroups);
    EXPECT_TRUE(e[5].lines.empty());
}

// ---- In the window ----

class HistoryListTest : public FilterWindowTest {
  protected:
    // Lets the current state age past the merge window, so that the next change is a new state.
    void Age() {
        CHistory& h = *host_.session.GetHistory();
        for (size_t i = 0; i < h.size(); ++i) h[i].time = 0;
    }
    // The list's entries: name and whether it is the selected one.
    static std::vector<std::pair<std::u16string, bool>> Items(CUndoRedoDropDown* d) {
        std::vector<std::pair<std::u16string, bool>> out;
        CTreeControl* tree = d->GetTree();
        for (TreeItem& item : tree->GetRoot()->Children())
            out.emplace_back(item.name, &item == tree->GetSelectedItem());
        return out;
    }
    static std::u16string Selected(CUndoRedoDropDown* d) {
        TreeItem* s = d->GetTree()->GetSelectedItem();
        return s ? s->name : u"(none)";
    }
};

TEST_F(HistoryListTest, TheListFollowsChangesUndoRedoAndAJump) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CUndoRedoDropDown* d = w.GetUndoRedo();
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->GetTree(), nullptr);
        // Nothing recorded yet: only the initial settings, selected; the list cannot open.
        d->FillList();
        EXPECT_EQ(Items(d), (std::vector<std::pair<std::u16string, bool>>{
                                {u"<initial settings>", true}}));
        EXPECT_FALSE(d->GetArrowButton()->IsEnabled());

        Move(w.SliderOf(ParamIdOf("stvN")), 5);
        Age();
        Move(w.SliderOf(ParamIdOf("stlI")), 30);
        Age();
        Move(w.SliderOf(ParamIdOf("skSx")), -10);
        ASSERT_EQ(history.size(), 3u);
        EXPECT_TRUE(d->GetArrowButton()->IsEnabled());

        d->ShowList(true);
        ASSERT_TRUE(d->IsListOpen());
        const std::u16string smoothing = host_.session.GetValueList()->Find(2)->name;
        auto items = Items(d);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[1].first, smoothing);
        EXPECT_EQ(d->GetTree()->GetRoot()->ChildAt(1)->description, u"Fine from 0 to +5");
        EXPECT_TRUE(items[3].second);  // the newest state is the current one

        // Undo and redo move the mark while the list is open.
        w.OnShortcutKey(true, false, false, 'Z');
        EXPECT_TRUE(Items(d)[2].second);
        w.OnShortcutKey(true, false, false, 'Y');
        EXPECT_TRUE(Items(d)[3].second);

        // Choosing the first state jumps there and closes the list.
        CTreeControl* tree = d->GetTree();
        tree->SetSelectedItem(tree->GetRoot()->ChildAt(1), true, true);
        EXPECT_FALSE(d->IsListOpen());
        EXPECT_EQ(history.GetCurrent(), 0);
        EXPECT_EQ(Value("stvN"), 5);
        EXPECT_EQ(Value("stlI"), 0);
        EXPECT_EQ(Selected(d), smoothing);

        // "<initial settings>": state -1, Undo disabled.
        d->ShowList(true);
        tree->SetSelectedItem(tree->GetRoot()->ChildAt(0), true, true);
        EXPECT_EQ(history.GetCurrent(), -1);
        EXPECT_EQ(Value("stvN"), 0);
        EXPECT_FALSE(d->GetBackButton()->IsEnabled());
        EXPECT_TRUE(d->GetForwardButton()->IsEnabled());

        // A change from there drops the later states.
        Age();
        Move(w.SliderOf(ParamIdOf("stvN")), 2);
        d->ShowList(true);
        items = Items(d);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_TRUE(items[1].second);
        d->ShowList(false);
    });
}

TEST_F(HistoryListTest, StepButtonsAndSeveralGroupsInOneState) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    RunWindow(w, [&] {
        CUndoRedoDropDown* d = w.GetUndoRedo();
        // Two groups within the merge window make one state of "Multiple Group Changes".
        Move(w.SliderOf(ParamIdOf("stvN")), 3);
        Move(w.SliderOf(ParamIdOf("stlI")), 20);
        ASSERT_EQ(history.size(), 1u);
        d->ShowList(true);
        TreeItem* item = d->GetTree()->GetRoot()->ChildAt(1);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name, u"Multiple Group Changes");
        const HistoryLines* lines = d->Drawer().LinesOf(item);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(lines->size(), 4u);
        EXPECT_TRUE((*lines)[0].header);
        EXPECT_FALSE((*lines)[1].header);
        // Measured: a header takes 20, a change its text height + 4; the row holds the block.
        EXPECT_EQ((*lines)[0].bottom, 20);
        EXPECT_GT((*lines)[1].bottom, 24);
        const auto& rows = d->GetTree()->Rows();
        EXPECT_EQ(rows[1].bottom - rows[1].top, lines->back().bottom);
        d->ShowList(false);

        // The step buttons undo and redo and keep their states.
        d->GetBackButton()->PerformStep();
        EXPECT_EQ(history.GetCurrent(), -1);
        EXPECT_FALSE(d->GetBackButton()->IsEnabled());
        d->GetForwardButton()->PerformStep();
        EXPECT_EQ(history.GetCurrent(), 0);
        EXPECT_FALSE(d->GetForwardButton()->IsEnabled());
        EXPECT_TRUE(d->GetBackButton()->IsEnabled());
    });
}

// As a person does it: a click on the arrow opens the list, a click on an entry jumps there.
TEST_F(HistoryListTest, ClicksOpenTheListAndJump) {
    TestFilterWindow w(host_);
    CHistory& history = *host_.session.GetHistory();
    CUndoRedoDropDown* d = nullptr;
    auto click = [&](HWND window, platform::Point screen) {
        for (auto kind : {platform::NativeEvent::Kind::MouseMove,
                          platform::NativeEvent::Kind::ButtonDown,
                          platform::NativeEvent::Kind::ButtonUp}) {
            platform::NativeEvent e;
            e.kind = kind;
            e.window = window;
            const platform::Point c = ws_->ScreenToClient(e.window, screen);
            e.x = c.x;
            e.y = c.y;
            e.button = 1;
            ws_->HandleNativeEvent(e);
        }
    };
    auto middle = [](const Rect& r) { return platform::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    headless_->Call([&] {
        d = w.GetUndoRedo();
        Move(w.SliderOf(ParamIdOf("stvN")), 5);
        Age();
        Move(w.SliderOf(ParamIdOf("stvP")), -4);
        click(w.GetDialogWindow(), middle(d->GetArrowButton()->GetScreenRect()));
    });
    headless_->Call([&] {
        ASSERT_TRUE(d->IsListOpen());
        CTreeControl* tree = d->GetTree();
        ASSERT_EQ(tree->Rows().size(), 3u);
        EXPECT_EQ(tree->GetSelectedItem(), tree->GetRoot()->ChildAt(2));
        // The first state's row, in screen pixels of the list.
        const CTreeControl::Row& row = tree->Rows()[1];
        const Rect r = tree->GetScreenRect();
        click(d->Popup().GetDialogWindow(),
              {r.left + 40, r.top + ToPixelsY(row.top + (row.bottom - row.top) / 2)});
    });
    headless_->Call([&] {
        EXPECT_FALSE(d->IsListOpen());
        EXPECT_EQ(history.GetCurrent(), 0);
        EXPECT_EQ(Value("stvN"), 5);
        EXPECT_EQ(Value("stvP"), 0);
        EXPECT_TRUE(d->GetForwardButton()->IsEnabled());
        click(w.GetDialogWindow(), middle(d->GetArrowButton()->GetScreenRect()));
    });
    // The arrow keys in the open list step through the states, jumping at each.
    headless_->Call([&] {
        ASSERT_TRUE(d->IsListOpen());
        for (auto kind : {platform::NativeEvent::Kind::KeyDown, platform::NativeEvent::Kind::KeyUp}) {
            platform::NativeEvent e;
            e.kind = kind;
            e.vk = platform::VK_DOWN;
            ws_->HandleNativeEvent(e);
        }
    });
    headless_->Call([&] {
        EXPECT_EQ(history.GetCurrent(), 1);
        EXPECT_EQ(Value("stvP"), -4);
        EXPECT_TRUE(d->IsListOpen());
        EXPECT_EQ(d->GetTree()->GetSelectedItem(), d->GetTree()->GetRoot()->ChildAt(2));
        w.CancelAndClose();
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
}

}  // namespace
