/*
 * Tests the combo, editable and spin drop-downs in a headless window system. Each dialog test
 * passes lambdas to headless_->Call and then calls RunModal. The lambdas run while the modal loop
 * is active, store what they see in locals, and end with CancelAndClose, so the expectations are
 * checked only after RunModal returns. Combo and Spin subclass the controls to fill the list and
 * to log selections or count steps. Each dialog places a single control at a fixed rect after
 * layout.
 */
#include <gtest/gtest.h>

#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/dropdowns.h"
#include "toolkit/param_group.h"

namespace {

using platform::NativeEvent;

// Fills the tree with count_ rows named "Item 0", "Item 1", and so on, whose user_value is the row
// index. It logs every selection as (user_value, or -1 when there is no item, closing) after the
// base class has handled it.
struct Combo : CComboDropDown {
    Combo(CGenericContainer* parent, int count)
        : CComboDropDown(parent, u"Preset", nullptr), count_(count) {}
    void FillList() override {
        // The root is cleared first, so filling the list again does not add a second set of rows.
        GetTree()->GetRoot()->RemoveAllChildren();
        for (int i = 0; i < count_; ++i)
            GetTree()->GetRoot()->AddChild(u"Item " + DecimalText(i), i);
    }
    void OnItemSelected(TreeItem* item, bool closing) override {
        CComboDropDown::OnItemSelected(item, closing);
        selections.push_back({item ? static_cast<int>(item->user_value) : -1, closing});
    }
    int count_;
    std::vector<std::pair<int, bool>> selections;
};

// Holds one Combo at x 20 and y top_, 200 wide and 23 high. SetRect runs after LayoutDialog, so
// the rect the tests measure against is this one and not the layout's.
class ComboDialog : public CGenericDialog {
  public:
    explicit ComboDialog(int count, int top = 20)
        : CGenericDialog(nullptr), count_(count), top_(top) {}
    void CreateContent() override {
        CreateRootGroup();
        combo = new Combo(GetRootGroup(), count_);
        GetRootGroup()->AddChildOrDelete(combo);
        for (CGenericControl* c = GetRootGroup()->GetFirstChild(); c; c = c->GetNextSibling()) {
            c->SetHAlign(99);
            c->SetVAlign(99);
        }
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
        combo->SetRect({20, top_, 220, top_ + 23});
    }
    Combo* combo = nullptr;
    int count_, top_;
};

// Builds one 1000 x 800 monitor whose work area ends at y 760, at the given DPI. The placement
// test depends on that 760 bottom edge.
platform::HeadlessConfig Screen(int dpi) {
    platform::HeadlessConfig config;
    platform::MonitorInfo m{{0, 0, 1000, 800}, {0, 0, 1000, 760}, dpi, true, {}};
    config.monitors = {m};
    config.screen_dpi = dpi;
    return config;
}

class DropDownTest : public platform::HeadlessWindowTest,
                     public ::testing::WithParamInterface<int> {
  protected:
    // The test parameter picks the DPI, and g_LastClosedWorkArea.valid is cleared so every test
    // starts without that stored state.
    DropDownTest() : HeadlessWindowTest(Screen(GetParam())) { g_LastClosedWorkArea.valid = false; }
    // The pointer moves to the point before the button goes down, so hover is set where the press
    // lands.
    void ClickAt(Point screen) {
        SendMouse(NativeEvent::Kind::MouseMove, screen);
        SendMouse(NativeEvent::Kind::ButtonDown, screen);
        SendMouse(NativeEvent::Kind::ButtonUp, screen);
    }
    // Reads the popup dialog window's rect from the window system.
    Rect PopupRect(ComboDialog& d) {
        Rect r;
        ws_->GetWindowRect(d.combo->Popup().GetDialogWindow(), &r);
        return r;
    }
};

TEST_P(DropDownTest, ListOpensBelowTheFieldAndAClickOnAnItemChoosesAndCloses) {
    ComboDialog d(4);
    bool open_after_click = false, closed_after_choice = false;
    Rect field, list;
    headless_->Call([&] { ClickAt(Middle(d.combo->GetArrowButton()->GetWindowRect())); });
    headless_->Call([&] {
        open_after_click = d.combo->IsListOpen();
        field = d.combo->GetScreenRect();
        list = PopupRect(d);
        CTreeControl* tree = d.combo->GetTree();
        // The third row's middle, on the screen.
        Rect t = tree->GetWindowRect();
        // Rows are 20 units high, so row index 2 has its middle at 2 * 20 + 10 = 50 units,
        // converted to pixels for the current DPI.
        const int row_mid = ToPixelsY(2 * 20 + 10);
        ClickAt({t.left + t.Width() / 2, t.top + row_mid});
    });
    headless_->Call([&] {
        closed_after_choice = !d.combo->IsListOpen();
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_TRUE(open_after_click);
    // The list opens flush under the field, starts at its left edge and has the same width.
    EXPECT_EQ(list.top, field.bottom);
    EXPECT_EQ(list.left, field.left);
    EXPECT_EQ(list.Width(), field.Width());
    // Four rows of 20 units plus the frame of 2 units.
    EXPECT_EQ(list.Height(), ToPixelsY(2) + ToPixelsY(80));
    EXPECT_TRUE(closed_after_choice);
    ASSERT_FALSE(d.combo->selections.empty());
    // The last logged selection is item 2 with closing true, because a single click both chose the
    // item and closed the list.
    EXPECT_EQ(d.combo->selections.back(), (std::pair<int, bool>{2, true}));
    // The selection button shows the chosen item's text after two leading spaces.
    EXPECT_EQ(d.combo->GetSelectionButton()->GetText(), u"  Item 2");
}

TEST_P(DropDownTest, PlacementAboveCutAndKeptInsideTheWorkArea) {
    // Sixty 20-unit rows with the field at y 270 cannot fit in either direction, so the list must
    // be cut.
    ComboDialog d(60, 270);
    Rect above, wide;
    Rect field, work{0, 0, 1000, 760};
    headless_->Call([&] {
        // The dialog near the bottom of the screen: more room above the field than below.
        Rect w;
        ws_->GetWindowRect(d.GetDialogWindow(), &w);
        // The dialog's top becomes 760 - height + 10, so its bottom lies 10 pixels below the work
        // area and the field has more room above it than below.
        ws_->SetWindowPos(
            d.GetDialogWindow(), 0, 700, 760 - w.Height() + 10, 0, 0,
            platform::WindowSystem::SWP_NOSIZE | platform::WindowSystem::SWP_NOZORDER);
        d.combo->ShowList(true);
        field = d.combo->GetScreenRect();
        above = PopupRect(d);
        d.combo->ShowList(false);
        // A width of 5000 is far wider than the 1000-pixel work area. With the dialog at x 700,
        // the list is expected to shrink to the work area's width and end at its right edge, 1000.
        d.combo->SetListWidth(5000);
        d.combo->ShowList(true);
        wide = PopupRect(d);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    // The list placed above ends exactly at the field's top edge.
    EXPECT_EQ(above.bottom, field.top);
    EXPECT_LE(above.Height(), field.top - work.top);  // cut to the space available
    EXPECT_EQ(wide.Width(), work.Width());
    EXPECT_EQ(wide.right, work.right);
}

TEST_P(DropDownTest, ArrowClickOnAnOpenListClosesItAndKeysMoveTheSelectionWhileClosed) {
    ComboDialog d(4);
    bool closed = false, reopened = false;
    headless_->Call([&] {
        // Down and End act while the list is closed, so they produce the two logged selections,
        // item 0 and then item 3, each with closing false.
        d.combo->OnKeyDown(platform::VK_DOWN);  // closed: still moves
        d.combo->OnKeyDown(platform::VK_END);
        d.combo->ShowList(true);
        // The pop-up loses the activation while the pointer is over the arrow.
        d.combo->GetArrowButton()->SetHovered(true);
        d.combo->Popup().OnActivate(false);
        d.combo->OnClick({});  // the click that caused it does not reopen
        closed = !d.combo->IsListOpen();
        d.combo->OnClick({});
        reopened = d.combo->IsListOpen();
        d.combo->ShowList(false);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    // Only the two key presses are logged. Opening, closing and the arrow clicks add no selection.
    ASSERT_EQ(d.combo->selections.size(), 2u);
    EXPECT_EQ(d.combo->selections[0], (std::pair<int, bool>{0, false}));
    EXPECT_EQ(d.combo->selections[1], (std::pair<int, bool>{3, false}));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(reopened);
}

// Runs every DropDownTest at 96 and 144 DPI, so the ToPixelsY conversions are checked at scale 1
// and at scale 1.5.
INSTANTIATE_TEST_SUITE_P(Dpi, DropDownTest, ::testing::Values(96, 144));

}  // namespace

// ---- Editable and spin drop-downs ----

#include "toolkit/edit_dropdown.h"
#include "toolkit/spin_dropdown.h"

namespace {

// Same layout as ComboDialog, but with one empty CEditDropDown 200 x 23 at (20, 20).
class EditDialog : public CGenericDialog {
  public:
    EditDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        edit = new CEditDropDown(GetRootGroup(), u"", nullptr);
        GetRootGroup()->AddChildOrDelete(edit);
        for (CGenericControl* c = GetRootGroup()->GetFirstChild(); c; c = c->GetNextSibling()) {
            c->SetHAlign(99);
            c->SetVAlign(99);
        }
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
        edit->SetRect({20, 20, 220, 43});
    }
    CEditDropDown* edit = nullptr;
};

class EditDropDownTest : public platform::HeadlessWindowTest {
  protected:
    // Uses the default headless configuration. Only the stored work-area state is cleared.
    EditDropDownTest() { g_LastClosedWorkArea.valid = false; }
    // A key typed into the focused field: down, its character, up.
    void TypeKey(std::uint32_t vk, const std::u16string& text) {
        headless_->KeyDown(vk);
        // Type is skipped for an empty text, so keys such as Backspace send only the key down and
        // the key up.
        if (!text.empty()) headless_->Type(text);
        headless_->KeyUp(vk);
    }
    // Lists the texts of the items the control currently holds, in order, which while filtering
    // are only the matching ones.
    std::vector<std::u16string> Names(CEditDropDown* e) {
        std::vector<std::u16string> out;
        for (int i = 0; i < e->GetItemCount(); ++i) out.push_back(e->GetItemText(i));
        return out;
    }
};

TEST_F(EditDropDownTest, TypingFiltersByPrefixIgnoringAsciiCaseAndRestoresWithoutMatch) {
    EditDialog d;
    std::vector<std::u16string> after_al, after_alx, after_clear;
    bool open_al = false, open_alx = true;
    headless_->Call([&] {
        for (auto n : {u"beta", u"Alpha", u"alpine", u"Beta2", u"gamma"}) d.edit->AddItem(n);
        d.edit->SetFocus();
    });
    TypeKey('A', u"a");
    TypeKey('L', u"l");
    headless_->Call([&] {
        after_al = Names(d.edit);
        open_al = d.edit->IsListOpen();
    });
    TypeKey('X', u"x");
    headless_->Call([&] {
        after_alx = Names(d.edit);
        open_alx = d.edit->IsListOpen();
    });
    // Three Backspaces remove "x", "l" and "a", leaving an empty field that every item matches.
    for (int i = 0; i < 3; ++i) TypeKey(platform::VK_BACK, u"");
    headless_->Call([&] {
        after_clear = Names(d.edit);
        d.edit->ShowList(false);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    // "al" keeps "Alpha" and "alpine" whatever their case. "alx" matches nothing, so all five
    // items come back and the list closes.
    EXPECT_EQ(after_al, (std::vector<std::u16string>{u"Alpha", u"alpine"}));
    EXPECT_TRUE(open_al);
    EXPECT_EQ(after_alx.size(), 5u);
    EXPECT_FALSE(open_alx);
    EXPECT_EQ(after_clear.size(), 5u);
}

TEST_F(EditDropDownTest, ArrowsMoveWithoutTypingAndEnterTakesTheName) {
    EditDialog d;
    std::u16string while_moving, taken;
    bool enter_closed_handled = true;
    headless_->Call([&] {
        for (auto n : {u"one", u"two", u"three"}) d.edit->AddItem(n);
        d.edit->SetFocus();
        // Enter on a closed list is reported as not handled.
        enter_closed_handled = d.edit->GetEditField()->OnKeyDown(platform::VK_RETURN);
        // The first Down only opens the list. The next two select "one" and then "two", yet the
        // field text stays empty until Enter takes the selected name.
        d.edit->GetEditField()->OnKeyDown(platform::VK_DOWN);  // opens
        d.edit->GetEditField()->OnKeyDown(platform::VK_DOWN);
        d.edit->GetEditField()->OnKeyDown(platform::VK_DOWN);
        while_moving = d.edit->GetText();
        d.edit->GetEditField()->OnKeyDown(platform::VK_RETURN);
        taken = d.edit->GetText();
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_FALSE(enter_closed_handled);
    EXPECT_EQ(while_moving, u"");
    EXPECT_EQ(taken, u"two");
    EXPECT_FALSE(d.edit->IsListOpen());
}

// A click on an entry of the list that typing opened puts the entry in the field and closes
// the list, as Down and Enter do; the field has the keyboard again afterwards.
TEST_F(EditDropDownTest, AClickOnAnEntryOfTheListTypingOpenedTakesTheName) {
    EditDialog d;
    bool open = false;
    std::u16string taken;
    bool fieldHasKeyboard = false;
    headless_->Call([&] {
        for (auto n : {u"Portraits", u"Weddings", u"Walks"}) d.edit->AddItem(n);
        d.edit->SetFocus();
    });
    TypeKey('W', u"w");
    headless_->Call([&] {
        open = d.edit->IsListOpen();
        // Pressed and released on the middle of the first row: "Weddings".
        const HWND list = d.edit->Popup().GetDialogWindow();
        const Rect tree = d.edit->GetTree()->GetScreenRect();
        platform::ClickInWindow(*ws_, list, {(tree.left + tree.right) / 2, tree.top + 10});
    });
    headless_->Call([&] {
        taken = d.edit->GetText();
        open = open && !d.edit->IsListOpen();
        // The keyboard is expected back in the edit field's own window after the click on the
        // popup list.
        fieldHasKeyboard = ws_->GetFocus() == d.edit->GetEditField()->GetWindowHandle();
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_TRUE(open) << "typing should open the list and the click close it";
    EXPECT_EQ(taken, u"Weddings");
    EXPECT_TRUE(fieldHasKeyboard);
}

TEST_F(EditDropDownTest, SortKeepsNamesByCodeUnitsAndTheBufferGetsCapacityLessTwo) {
    EditDialog d;
    std::vector<std::u16string> sorted;
    char16_t buffer[5] = {u'?', u'?', u'?', u'?', u'?'};
    headless_->Call([&] {
        for (auto n : {u"beta", u"Alpha", u"alpine", u"Beta2"}) d.edit->AddItem(n);
        d.edit->GetTree()->GetRoot()->ChildAt(0)->description = u"note";
        // Sorting compares code units, so names starting with an uppercase 'A' or 'B' come before
        // any lowercase name: "Alpha", "Beta2", "alpine", "beta".
        d.edit->SortItems();
        sorted = Names(d.edit);
        d.edit->SetText(u"abcdef");
        // With a capacity of 4, only 4 - 2 = 2 characters are copied, "ab", followed by a
        // terminator at which std::u16string(buffer) stops.
        d.edit->SetTextBuffer(buffer, 4);
        d.edit->CopyTextToBuffer();
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(sorted, (std::vector<std::u16string>{u"Alpha", u"Beta2", u"alpine", u"beta"}));
    EXPECT_EQ(std::u16string(buffer), u"ab");
}

// Counts the steps taken in each direction and lets the test decide whether each direction can
// step.
struct Spin : CSpinDropDown {
    Spin(CGenericContainer* p) : CSpinDropDown(p, u"", nullptr) {}
    void StepForward() override { ++forward; }
    void StepBack() override { ++back; }
    bool CanStepForward() override { return can_forward; }
    bool CanStepBack() override { return can_back; }
    int forward = 0, back = 0;
    bool can_forward = true, can_back = true;
};

TEST(SpinDropDowns, ButtonStatesFollowTheStepsAndTheDropDown) {
    CGenericContainer parent(nullptr, nullptr);
    auto* spin = new Spin(&parent);
    parent.AddChild(spin);
    spin->can_forward = spin->can_back = false;
    // With neither direction able to step, the two step buttons and the arrow all end up disabled.
    spin->UpdateButtonStates();
    EXPECT_FALSE(spin->GetForwardButton()->IsEnabled());
    EXPECT_FALSE(spin->GetBackButton()->IsEnabled());
    EXPECT_FALSE(spin->GetArrowButton()->IsEnabled());
    spin->can_back = true;
    // Enable(true) evaluates the step checks again: back can step, so back and the arrow turn on,
    // while forward stays off.
    spin->Enable(true);
    EXPECT_TRUE(spin->GetBackButton()->IsEnabled());
    EXPECT_TRUE(spin->GetArrowButton()->IsEnabled());
    spin->can_forward = true;
    // Enable(false) disables all three buttons, even though both directions can now step.
    spin->Enable(false);
    EXPECT_FALSE(spin->GetForwardButton()->IsEnabled());
    EXPECT_FALSE(spin->GetBackButton()->IsEnabled());
    EXPECT_FALSE(spin->GetArrowButton()->IsEnabled());
    spin->SetRect({0, 0, 120, 23});
    // Field 0..97 split at (0 + 97) / 2 = 48.
    EXPECT_EQ(spin->GetBackButton()->GetRect(), (Rect{0, 0, 48, 23}));
    // The forward button starts one past the split at 49 and ends at 96.
    EXPECT_EQ(spin->GetForwardButton()->GetRect(), (Rect{49, 0, 96, 23}));
}

TEST(SpinDropDowns, AutoRepeatingButtonStepsOnPressThenAfter500AndEvery100) {
    // A virtual clock lets AdvanceBy move time by exact amounts without waiting.
    platform::EventLoop loop(platform::ClockKind::Virtual);
    CGenericContainer parent(nullptr, nullptr);
    auto* spin = new Spin(&parent);
    parent.AddChild(spin);
    CSpinDropDownButton* back = spin->GetBackButton();
    back->SetFaceOption(true);
    Point p{1, 1};
    // With the face option set, the press itself takes the first step at once and then starts the
    // repeat timer.
    back->OnLeftButtonDown(&p);
    EXPECT_EQ(spin->back, 1);
    loop.AdvanceBy(500);
    EXPECT_EQ(spin->back, 2);
    loop.AdvanceBy(300);
    // The first repeat comes at 500 ms. The next 300 ms bring three repeats at 100 ms each, so 2 +
    // 3 = 5.
    EXPECT_EQ(spin->back, 5);
    spin->can_back = false;  // each repeat checks the step again
    loop.AdvanceBy(100);
    EXPECT_EQ(spin->back, 5);
    // The repeat timer is stopped so that it has no pending tick when the test ends.
    back->RepeatTimer().Stop();
    CSpinDropDownButton* forward = spin->GetForwardButton();
    forward->OnClick(p);  // a plain button steps on the click
    EXPECT_EQ(spin->forward, 1);
}

}  // namespace
