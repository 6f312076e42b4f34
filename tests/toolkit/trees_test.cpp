#include <gtest/gtest.h>

#include "platform/ui/event_loop.h"
#include "toolkit/checkbox_tree.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/trees.h"

namespace {

struct Tree : CTreeControl {
    Tree() : CTreeControl(nullptr, u" ", true, false) {}
    void OnSelectionChanged(bool closing) override { notes.push_back(closing); }
    bool AcceptRename(int) override { return accept; }
    std::vector<bool> notes;
    bool accept = true;
};

// Five top-level items, the second with two children.
struct TreeFixture {
    TreeFixture() {
        tree.SetRect({0, 0, 200, 60});
        for (int i = 0; i < 5; ++i) items.push_back(tree.GetRoot()->AddChild(u"item", i));
        kids.push_back(items[1]->AddChild(u"kid a", 10));
        kids.push_back(items[1]->AddChild(u"kid b", 11));
    }
    Tree tree;
    std::vector<TreeItem*> items, kids;
};

TEST(Trees, ClicksSelectClearAndOpenWithoutSelecting) {
    TreeFixture f;
    f.tree.EnsureLayout();
    ASSERT_EQ(f.tree.Rows().size(), 5u);
    f.tree.OnContentLeftButtonUp({}, {60, 45});  // row 2
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[2]);
    EXPECT_EQ(f.tree.notes.back(), true);
    f.tree.OnContentLeftButtonUp({}, {5, 25});  // the arrow box of item 1: opens it only
    EXPECT_TRUE(f.items[1]->IsExpanded());
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[2]);
    f.tree.EnsureLayout();
    EXPECT_EQ(f.tree.Rows().size(), 7u);
    f.tree.OnContentLeftButtonUp({}, {60, 500});  // below the last row
    EXPECT_EQ(f.tree.GetSelectedItem(), nullptr);
    EXPECT_EQ(f.tree.notes.back(), false);
}

TEST(Trees, KeysSkipUnselectableItemsAndStopAtTheEnds) {
    TreeFixture f;
    f.items[3]->selectable = false;
    f.items[4]->selectable = false;
    f.tree.OnKeyDown(platform::VK_HOME);
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[0]);
    f.tree.OnKeyDown(platform::VK_DOWN);
    f.tree.OnKeyDown(platform::VK_DOWN);
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[2]);
    f.tree.OnKeyDown(platform::VK_DOWN);  // nothing selectable below: keeps the selection
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[2]);
    f.tree.OnKeyDown(platform::VK_END);  // backwards from the last row
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[2]);
    f.tree.OnKeyDown(platform::VK_UP);
    f.tree.OnKeyDown(platform::VK_RIGHT);  // expands the selected item
    EXPECT_TRUE(f.items[1]->IsExpanded());
    EXPECT_FALSE(f.tree.OnKeyDown('A'));
    Tree empty;
    empty.MoveSelection(1, true, false);
    EXPECT_EQ(empty.GetSelectedItem(), nullptr);
}

TEST(Trees, ScrollPositionStaysInRangeAndFollowsTheSelection) {
    TreeFixture f;  // 100 pixels of rows in a 60-pixel view
    f.tree.EnsureLayout();
    EXPECT_EQ(f.tree.GetVerticalMaximum(), 40);
    f.tree.OnMouseWheel({}, -3);
    int x = 0, y = 0;
    f.tree.GetScrollOffset(&x, &y);
    EXPECT_EQ(y, 16);  // 16 pixels per message whatever the delta
    for (int i = 0; i < 5; ++i) f.tree.OnMouseWheel({}, -1);
    f.tree.GetScrollOffset(&x, &y);
    EXPECT_EQ(y, 40);
    f.tree.SetScrollPosition(0, -5);
    f.tree.GetScrollOffset(&x, &y);
    EXPECT_EQ(y, 0);
    f.tree.SetSelectedItem(f.items[4], false, false);
    f.tree.EnsureVisible(nullptr);
    f.tree.GetScrollOffset(&x, &y);
    EXPECT_EQ(y, 40);
    f.tree.GetRoot()->RemoveAllChildren();  // content shrinks: the position comes back
    f.tree.EnsureLayout();
    f.tree.GetScrollOffset(&x, &y);
    EXPECT_EQ(y, 0);
    // The selection lay among the removed items: it is cleared with them.
    EXPECT_EQ(f.tree.GetSelectedItem(), nullptr);
}

TEST(Trees, FitToWidthLaysOutForLessWidthWhenTheContentOutgrowsTheView) {
    TreeFixture f;
    f.tree.EnsureLayout();
    EXPECT_EQ(f.tree.GetContentWidth(), 200 - 17);
    f.tree.SetRect({0, 0, 200, 400});
    EXPECT_EQ(f.tree.GetContentWidth(), 200);
}

TEST(Trees, RenameRefusedKeepsTheOldTextAndTheFieldOpen) {
    TreeFixture f;
    EXPECT_FALSE(f.tree.BeginRename(0));  // nothing selected
    f.tree.SetSelectedItem(f.items[0], false, false);
    ASSERT_TRUE(f.tree.BeginRename(0));
    EXPECT_FALSE(f.tree.BeginRename(0));  // already open
    f.tree.GetRenameField()->SetText(u"renamed");
    f.tree.accept = false;
    f.tree.EndRename(false);
    EXPECT_EQ(f.items[0]->name, u"item");
    EXPECT_EQ(f.tree.GetRenameMode(), 0);
    EXPECT_TRUE(f.tree.GetRenameField()->IsVisible());
    f.tree.accept = true;
    f.tree.EndRename(false);
    EXPECT_EQ(f.items[0]->name, u"renamed");
    EXPECT_EQ(f.tree.GetRenameMode(), -1);
    EXPECT_FALSE(f.tree.GetRenameField()->IsVisible());
    f.tree.BeginRename(1);
    f.tree.GetRenameField()->OnKeyDown(platform::VK_ESCAPE);
    EXPECT_EQ(f.items[0]->description, u"");
}

TEST(Trees, ItemQueriesAndCheckedValues) {
    TreeFixture f;
    EXPECT_EQ(f.tree.GetRoot()->ChildAt(-1), nullptr);
    EXPECT_EQ(f.tree.GetRoot()->ChildAt(5), nullptr);
    EXPECT_EQ(f.tree.GetRoot()->ChildAt(1), f.items[1]);
    struct Finder : CTreeItemFinder {
        bool Accepts(TreeItem* i) override { return i->user_value == 11; }
    } finder;
    EXPECT_EQ(f.tree.GetRoot()->FindDescendant(&finder), f.kids[1]);
    f.items[1]->check_state = -1;
    f.kids[0]->check_state = 1;
    std::vector<std::int64_t> all, leaves;
    f.tree.GetRoot()->CollectCheckedValues(&all, false);
    f.tree.GetRoot()->CollectCheckedValues(&leaves, true);
    EXPECT_EQ(all, (std::vector<std::int64_t>{1, 10}));
    EXPECT_EQ(leaves, (std::vector<std::int64_t>{10}));
}

TEST(Trees, PaintSkipsRowsOutsideTheView) {
    TreeFixture f;
    f.tree.SetScrollPosition(0, 0);
    RecordingDraw draw;
    f.tree.Paint(draw);
    int texts = 0;
    for (const auto& c : draw.calls) texts += c.rfind("Text 'item'", 0) == 0;
    EXPECT_EQ(texts, 3);  // rows 0-2 reach into the 60-pixel view
}

// ---- Check-box tree ----

struct CheckTree : CCheckboxTreeControl {
    CheckTree() : CCheckboxTreeControl(nullptr, u" ") {}
    void OnCheckStateChanged() override { ++changes; }
    int changes = 0;
};

TEST(CheckboxTrees, CheckingPassesDownOneLevelAndMixesAncestors) {
    CheckTree tree;
    tree.SetRect({0, 0, 200, 300});
    TreeItem* group = tree.GetRoot()->AddChild(u"group", 1);
    TreeItem* a = group->AddChild(u"a", 2);
    TreeItem* b = group->AddChild(u"b", 3);
    TreeItem* grand = a->AddChild(u"grand", 4);
    group->SetGroup(true);
    a->SetGroup(true);
    tree.EnsureLayout();
    ASSERT_EQ(tree.Checkboxes().size(), 4u);  // group, a, grand, b
    // The box of row 1 (item a) sits at x = 2 * 20, in the row's middle.
    const Point on_box{2 * 20 + 4, 20 + 10};
    tree.OnContentLeftButtonUp({}, on_box);
    EXPECT_EQ(a->check_state, 1);
    EXPECT_EQ(grand->check_state, 1);  // a's direct child
    EXPECT_EQ(group->check_state, -1);  // a checked, b not
    EXPECT_EQ(tree.GetRoot()->check_state, 0);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);  // a click on a box does not select
    EXPECT_EQ(tree.changes, 1);
    // Checking the group sets a and b but leaves the grandchild alone.
    grand->check_state = 0;
    tree.OnContentLeftButtonUp({}, {20 + 4, 10});
    EXPECT_EQ(group->check_state, 1);
    EXPECT_EQ(b->check_state, 1);
    EXPECT_EQ(grand->check_state, 0);
    tree.OnContentLeftButtonUp({}, {150, 30});  // elsewhere in the row: selects it
    EXPECT_EQ(tree.GetSelectedItem(), a);
}

TEST(CheckboxTrees, BoxesPaintOnlyWhileTheyReachIntoTheView) {
    CheckTree tree;
    tree.SetRect({0, 0, 200, 50});
    for (int i = 0; i < 6; ++i) tree.GetRoot()->AddChild(u"row", i);
    tree.EnsureLayout();
    tree.SetScrollPosition(0, 35);
    RecordingDraw draw;
    tree.Paint(draw);
    int boxes = 0;
    for (const auto& c : draw.calls) boxes += c.rfind("RectOutline (21,", 0) == 0;
    EXPECT_EQ(boxes, 4);  // rows 1 to 4 (row 1 ends 3 pixels into the view)
}

}  // namespace
