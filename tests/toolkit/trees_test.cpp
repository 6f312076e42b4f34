#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/ui/event_loop.h"
#include "toolkit/checkbox_tree.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/dropdowns.h"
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

// The notes field lies in its own row, opened below the name for it, never over the next row;
// the row closes again with the edit. A selection that moves while a field is open commits it
// first, so the typed text stays with its item; while the commit is refused nothing moves.
TEST(Trees, NotesRowMakesRoomForItsFieldAndAMovingSelectionCommitsFirst) {
    TreeFixture f;
    f.tree.SetRect({0, 0, 200, 400});
    f.tree.SetSelectedItem(f.items[0], false, false);
    ASSERT_TRUE(f.tree.BeginRename(1));
    ASSERT_EQ(f.tree.Rows().size(), 5u);
    EXPECT_EQ(f.tree.Rows()[1].top, 80);  // 20 for the name, 60 for the field
    const Rect field = f.tree.GetRenameField()->GetRect();
    EXPECT_EQ(field, (Rect{24, 20, 200, 80}));
    f.tree.GetRenameField()->SetText(u"for weddings");
    f.tree.accept = false;
    f.tree.MoveSelection(1, true, false);
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[0]);
    EXPECT_EQ(f.tree.GetRenameMode(), 1);
    EXPECT_EQ(f.items[0]->description, u"");
    f.tree.accept = true;
    f.tree.MoveSelection(1, true, false);
    EXPECT_EQ(f.tree.GetSelectedItem(), f.items[1]);
    EXPECT_EQ(f.tree.GetRenameMode(), -1);
    EXPECT_EQ(f.items[0]->description, u"for weddings");
    f.tree.EnsureLayout();
    EXPECT_LT(f.tree.Rows()[1].top, 80);  // the row closed round its notes
    // Cancelled, the row closes as well.
    ASSERT_TRUE(f.tree.BeginRename(1));
    f.tree.EndRename(true);
    f.tree.EnsureLayout();
    EXPECT_EQ(f.tree.Rows()[2].top - f.tree.Rows()[1].top, CTreeControl::kRowHeight);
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

// A line wider than its room is cut after whole characters with an ellipsis after them (the
// recording drawer measures 6 pixels a UTF-16 unit).
TEST(Trees, TextIsFittedWithAnEllipsis) {
    const struct Case {
        std::u16string text;
        int width;
        std::u16string fitted;
    } cases[] = {
        {u"Soft", 24, u"Soft"},                          // fits exactly
        {u"", -4, u""},                                  // nothing to cut
        {u"Soft glow", 30, u"Soft\u2026"},               // four and the ellipsis
        {u"Soft glow", 29, u"Sof\u2026"},                // a pixel less: three
        {u"Soft glow", 5, u"\u2026"},                    // not one character fits
        {u"ab\U0001F600cd", 24, u"ab\u2026"},            // never half a surrogate pair
        {u"ab\U0001F600cd", 30, u"ab\U0001F600\u2026"},  // the pair whole
    };
    RecordingDraw draw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(draw.FitText(c.text, 3, c.width), c.fitted);
    }
}

// The colour of a recorded call: the number after its rectangle.
unsigned ColourIn(const std::string& call) {
    return static_cast<unsigned>(std::stoul(call.substr(call.find(')') + 2)));
}
// The colour of the first call that begins with the prefix.
unsigned ColourOf(const std::vector<std::string>& calls, const std::string& prefix) {
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) return ColourIn(c);
    ADD_FAILURE() << "no call " << prefix;
    return 0;
}

// A list's colours in each theme, built the same way in both: theme colour 4 behind the rows, the
// selection four steps darker, the hovered row a blend of one step darker with it, black rows
// with the brightness grey on the selection, a note one step lighter than its row, the scroll
// bar's page area theme colour 4 one step darker, and the drop-down's pop-up in theme colour 4.
TEST(Trees, ListColoursInBothThemes) {
    enum Element { Background, Selected, Hover, Text, SelectedText, Note, ScrollPage, PopUp };
    const char* const names[] = {"background",    "selected", "hover",       "text",
                                 "selected text", "note",     "scroll page", "pop-up"};
    struct Case {
        int theme;  // 0 Black, 1 Silver
        Element element;
        int grey;
    };
    const Case cases[] = {
        {1, Background, 240},   {1, Selected, 93}, {1, Hover, 226},      {1, Text, 0},
        {1, SelectedText, 255}, {1, Note, 14},     {1, ScrollPage, 196}, {1, PopUp, 240},
        {0, Background, 224},   {0, Selected, 84}, {0, Hover, 211},      {0, Text, 0},
        {0, SelectedText, 243}, {0, Note, 14},     {0, ScrollPage, 182}, {0, PopUp, 224},
    };
    std::map<std::pair<int, Element>, unsigned> seen;
    for (int theme : {0, 1}) {
        Tree tree;
        tree.SetRect({0, 0, 200, 60});  // too short for the rows: the scroll bar shows
        TreeItem* plain = tree.GetRoot()->AddChild(u"plain", 0);
        plain->description = u"note";
        tree.SetSelectedItem(tree.GetRoot()->AddChild(u"chosen", 1), false, false);
        tree.GetRoot()->AddChild(u"hovered", 2);
        tree.GetRoot()->AddChild(u"last", 3);
        tree.EnsureLayout();
        tree.OnContentMouseMove({}, {5, tree.Rows()[2].top + 5});
        RecordingDraw draw;
        draw.SetTheme(theme);
        tree.Paint(draw);
        std::vector<unsigned> fills;
        for (const std::string& call : draw.calls) {
            if (call.rfind("FillRect ", 0) != 0) continue;
            // The scroll bar's column starts at 200 - 17; its page area is the fill in it that
            // is not the bar's black ground.
            if (call.rfind("FillRect (183,", 0) == 0) {
                if (ColourIn(call) != 0) seen[{theme, ScrollPage}] = ColourIn(call);
            } else {
                fills.push_back(ColourIn(call));
            }
        }
        ASSERT_GE(fills.size(), 3u);
        seen[{theme, Background}] = fills[0];
        seen[{theme, Selected}] = fills[1];
        seen[{theme, Hover}] = fills[2];
        seen[{theme, Text}] = ColourOf(draw.calls, "Text 'plain'");
        seen[{theme, Note}] = ColourOf(draw.calls, "Text 'note'");
        seen[{theme, SelectedText}] = ColourOf(draw.calls, "Text 'chosen'");
        CGenericDropDownDlg popup(nullptr);
        seen[{theme, PopUp}] = popup.GetBackgroundColor(draw);
    }
    for (const Case& c : cases) {
        const unsigned colour = seen[std::make_pair(c.theme, c.element)];
        EXPECT_EQ(colour, static_cast<unsigned>(c.grey) * 0x010101u)
            << (c.theme == 1 ? "Silver " : "Black ") << names[c.element];
    }
}

// ---- Grid layout ----

// Cells of 50 x 40 for every item; records what it draws and where.
struct CellDrawer : CTreeItemDrawer {
    void Measure(CTreeControl*, TreeItem*, int, int* w, int* h) override {
        *w = 50;
        *h = 40;
    }
    void Draw(CTreeControl*, TreeItem* item, ControlDraw&, const Rect& r, COLORREF, COLORREF,
              COLORREF) override {
        drawn.push_back({item, r});
    }
    void BeginPaint() override { ++begins; }
    void EndPaint() override { ++ends; }
    std::vector<std::pair<TreeItem*, Rect>> drawn;
    int begins = 0, ends = 0;
};

struct GridTree : CTreeControl {
    GridTree() : CTreeControl(nullptr, u" ", false, true) { SetRect({0, 0, 120, 100}); }
};

TEST(Trees, PlainGridLaysOutHitTestsPaintsAndStepsThroughItsCells) {
    GridTree tree;
    CellDrawer drawer;
    std::vector<TreeItem*> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(tree.GetRoot()->AddChild(u"cell", i));
        items.back()->drawer = &drawer;
    }
    tree.EnsureLayout();
    EXPECT_EQ(tree.GetContentWidth(), 150);
    EXPECT_EQ(tree.GetContentHeight(), 40);
    struct Hit {
        Point p;
        int index;  // -1: nothing
    };
    for (Hit h : {Hit{{10, 10}, 0}, Hit{{60, 39}, 1}, Hit{{149, 0}, 2}, Hit{{150, 10}, -1},
                  Hit{{10, 40}, -1}, Hit{{-1, 10}, -1}}) {
        int cell = -2;
        TreeItem* got = tree.ItemAtPoint(h.p, &cell, nullptr);
        EXPECT_EQ(got, h.index < 0 ? nullptr : items[static_cast<size_t>(h.index)])
            << h.p.x << "," << h.p.y;
        EXPECT_EQ(cell, h.index);
    }
    tree.OnContentLeftButtonUp({}, {110, 5});
    EXPECT_EQ(tree.GetSelectedItem(), items[2]);
    tree.OnKeyDown(platform::VK_LEFT);
    EXPECT_EQ(tree.GetSelectedItem(), items[1]);
    tree.OnKeyDown(platform::VK_RIGHT);
    EXPECT_EQ(tree.GetSelectedItem(), items[2]);
    tree.SetScrollPosition(0, 0);
    RecordingDraw draw;
    tree.Paint(draw);
    ASSERT_EQ(drawer.drawn.size(), 3u);  // all three reach into the view
    EXPECT_EQ(drawer.drawn[1].second, (Rect{50, 0, 100, 40}));
    EXPECT_EQ(drawer.begins, 1);
    EXPECT_EQ(drawer.ends, 1);
}

TEST(Trees, GroupedGridHasHeaderBandsAndOpensGroupsByTheirArrow) {
    GridTree tree;
    CellDrawer drawer;
    TreeItem* first = tree.GetRoot()->AddChild(u"First", 0);
    TreeItem* second = tree.GetRoot()->AddChild(u"Second", 0);
    first->SetExpandedFlag(true);
    std::vector<TreeItem*> cells;
    for (int i = 0; i < 3; ++i) cells.push_back(first->AddChild(u"a", i));
    for (int i = 0; i < 2; ++i) cells.push_back(second->AddChild(u"b", i));
    for (TreeItem* c : cells) c->drawer = &drawer;
    tree.EnsureLayout();
    EXPECT_EQ(tree.Rows().size(), 5u);  // every cell, open group or not
    EXPECT_EQ(tree.GroupTops(), (std::vector<int>{0, 60}));
    EXPECT_EQ(tree.CellWidths(), (std::vector<int>{50, 0}));  // the closed group has no cells
    EXPECT_EQ(tree.GetContentHeight(), 80);
    EXPECT_EQ(tree.GetContentWidth(), 150);
    int cell = -2, group = -2;
    EXPECT_EQ(tree.ItemAtPoint({70, 5}, &cell, &group), first);  // its header band
    EXPECT_EQ(cell, -1);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(tree.ItemAtPoint({70, 25}, &cell, &group), cells[1]);
    EXPECT_EQ(cell, 1);
    EXPECT_EQ(tree.ItemAtPoint({160, 25}, nullptr, nullptr), nullptr);  // past the last cell
    EXPECT_EQ(tree.ItemAtPoint({70, 65}, nullptr, &group), second);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(tree.ItemAtPoint({70, 85}, nullptr, nullptr), nullptr);

    // A click on a header's arrow opens the group; the cells follow its header.
    tree.OnContentLeftButtonUp({}, {5, 65});
    EXPECT_TRUE(second->IsExpanded());
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    tree.EnsureLayout();
    EXPECT_EQ(tree.GroupTops(), (std::vector<int>{0, 60}));
    EXPECT_EQ(tree.GetContentHeight(), 120);
    EXPECT_EQ(tree.ItemAtPoint({60, 90}, nullptr, nullptr), cells[4]);

    tree.SetScrollPosition(0, 0);
    RecordingDraw draw;
    tree.Paint(draw);
    int headers = 0;
    for (const auto& c : draw.calls)
        headers += c.rfind("Text 'First'", 0) == 0 || c.rfind("Text 'Second'", 0) == 0;
    EXPECT_EQ(headers, 2);
    ASSERT_EQ(drawer.drawn.size(), 5u);  // the second group's cells reach into the view
    EXPECT_EQ(drawer.drawn[3].second, (Rect{0, 80, 50, 120}));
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
    EXPECT_EQ(grand->check_state, 1);   // a's direct child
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

// A name longer than its row is drawn cut with an ellipsis, within the row; its tip, when the
// pointer rests on the row, is the whole name. A short name is drawn whole.
TEST(Trees, ALongNameIsCutWithAnEllipsisAndItsTipIsWhole) {
    CheckTree tree;
    tree.SetRect({0, 0, 200, 60});
    const std::u16string long_name(60, u'x');
    tree.GetRoot()->AddChild(u"short", 1);
    tree.GetRoot()->AddChild(long_name, 2);
    tree.EnsureLayout();
    RecordingDraw draw;
    tree.Paint(draw);
    std::vector<std::string> texts;
    for (const auto& c : draw.calls)
        if (c.rfind("Text '", 0) == 0) texts.push_back(c);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Text 'short'", 0), 0u) << texts[0];
    // The recording narrows each unit to a byte: the ellipsis shows as '&'.
    const std::string drawn = texts[1].substr(6, texts[1].find('\'', 6) - 6);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), '&') << texts[1];
    EXPECT_EQ(drawn.substr(0, drawn.size() - 1), std::string(drawn.size() - 1, 'x'));
    // The left and right of the text's rectangle: the cut name and the ellipsis fit it, one
    // more character would not.
    int left = 0, right = 0;
    ASSERT_EQ(std::sscanf(texts[1].c_str() + texts[1].find('(') + 1, "%d,%*d,%d", &left, &right), 2)
        << texts[1];
    EXPECT_LE(6 * static_cast<int>(drawn.size()), right - left);
    EXPECT_GT(6 * static_cast<int>(drawn.size() + 1), right - left);
    tree.OnContentMouseMove({}, {60, 30});
    EXPECT_EQ(tree.GetTooltipText({}), long_name);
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
