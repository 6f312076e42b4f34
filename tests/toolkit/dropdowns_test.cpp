#include <gtest/gtest.h>

#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/dropdowns.h"
#include "toolkit/param_group.h"

namespace {

using platform::NativeEvent;

struct Combo : CComboDropDown {
    Combo(CGenericContainer* parent, int count) : CComboDropDown(parent, u"Preset", nullptr), count_(count) {}
    void FillList() override {
        GetTree()->GetRoot()->RemoveAllChildren();
        for (int i = 0; i < count_; ++i) GetTree()->GetRoot()->AddChild(u"Item " + DecimalText(i), i);
    }
    void OnItemSelected(TreeItem* item, bool closing) override {
        CComboDropDown::OnItemSelected(item, closing);
        selections.push_back({item ? static_cast<int>(item->user_value) : -1, closing});
    }
    int count_;
    std::vector<std::pair<int, bool>> selections;
};

class ComboDialog : public CGenericDialog {
  public:
    explicit ComboDialog(int count, int top = 20) : CGenericDialog(nullptr), count_(count), top_(top) {}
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
    DropDownTest() : HeadlessWindowTest(Screen(GetParam())) { g_LastClosedWorkArea.valid = false; }
    void ClickAt(Point screen) {
        SendMouse(NativeEvent::Kind::MouseMove, screen);
        SendMouse(NativeEvent::Kind::ButtonDown, screen);
        SendMouse(NativeEvent::Kind::ButtonUp, screen);
    }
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
    headless_->Call([&] {
        ClickAt(Middle(d.combo->GetArrowButton()->GetWindowRect()));
    });
    headless_->Call([&] {
        open_after_click = d.combo->IsListOpen();
        field = d.combo->GetScreenRect();
        list = PopupRect(d);
        CTreeControl* tree = d.combo->GetTree();
        // The third row's middle, on the screen.
        Rect t = tree->GetWindowRect();
        const int row_mid = ToPixelsY(2 * 20 + 10);
        ClickAt({t.left + t.Width() / 2, t.top + row_mid});
    });
    headless_->Call([&] {
        closed_after_choice = !d.combo->IsListOpen();
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_TRUE(open_after_click);
    EXPECT_EQ(list.top, field.bottom);
    EXPECT_EQ(list.left, field.left);
    EXPECT_EQ(list.Width(), field.Width());
    // Four rows of 20 units plus the frame of 2 units.
    EXPECT_EQ(list.Height(), ToPixelsY(2) + ToPixelsY(80));
    EXPECT_TRUE(closed_after_choice);
    ASSERT_FALSE(d.combo->selections.empty());
    EXPECT_EQ(d.combo->selections.back(), (std::pair<int, bool>{2, true}));
    EXPECT_EQ(d.combo->GetSelectionButton()->GetText(), u"  Item 2");
}

TEST_P(DropDownTest, PlacementAboveCutAndKeptInsideTheWorkArea) {
    ComboDialog d(60, 270);
    Rect above, wide;
    Rect field, work{0, 0, 1000, 760};
    headless_->Call([&] {
        // The dialog near the bottom of the screen: more room above the field than below.
        Rect w;
        ws_->GetWindowRect(d.GetDialogWindow(), &w);
        ws_->SetWindowPos(d.GetDialogWindow(), 0, 700, 760 - w.Height() + 10, 0, 0,
                          platform::WindowSystem::SWP_NOSIZE | platform::WindowSystem::SWP_NOZORDER);
        d.combo->ShowList(true);
        field = d.combo->GetScreenRect();
        above = PopupRect(d);
        d.combo->ShowList(false);
        d.combo->SetListWidth(5000);
        d.combo->ShowList(true);
        wide = PopupRect(d);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(above.bottom, field.top);
    EXPECT_LE(above.Height(), field.top - work.top);  // cut to the space available
    EXPECT_EQ(wide.Width(), work.Width());
    EXPECT_EQ(wide.right, work.right);
}

TEST_P(DropDownTest, ArrowClickOnAnOpenListClosesItAndKeysMoveTheSelectionWhileClosed) {
    ComboDialog d(4);
    bool closed = false, reopened = false;
    headless_->Call([&] {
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
    ASSERT_EQ(d.combo->selections.size(), 2u);
    EXPECT_EQ(d.combo->selections[0], (std::pair<int, bool>{0, false}));
    EXPECT_EQ(d.combo->selections[1], (std::pair<int, bool>{3, false}));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(reopened);
}

INSTANTIATE_TEST_SUITE_P(Dpi, DropDownTest, ::testing::Values(96, 144));

}  // namespace
