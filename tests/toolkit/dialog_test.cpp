#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/ui/message_box.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/buttons.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/toolkit_sources.h"
#include "toolkit/value_controls.h"

namespace {

using platform::NativeEvent;

struct TabStop : CGenericButton {
    using CGenericButton::CGenericButton;
    bool IsTabStop() const override { return true; }
};

class TestDialog : public CGenericDialog {
  public:
    TestDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        if (with_tab_stops || touching) {
            // Apart in a row; or touching: two side by side and the third under the first.
            const Rect apart[] = {{10, 10, 40, 30}, {50, 10, 80, 30}, {90, 10, 120, 30}};
            const Rect touch[] = {{10, 10, 40, 30}, {40, 10, 70, 30}, {10, 30, 40, 50}};
            for (int i = 0; i < 3; ++i) {
                auto* b = static_cast<TabStop*>(
                    GetRootGroup()->AddChildOrDelete(new TabStop(GetRootGroup(), u"x")));
                b->SetHAlign(99);
                b->SetVAlign(99);
                b->SetRect(touching ? touch[i] : apart[i]);
                stops.push_back(b);
            }
        }
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    bool ReversesButtonOrder() const override { return reverse; }
    bool IsTopLevel() const override { return top_level; }
    bool OnOK() override {
        ++ok_calls;
        return refuse_ok ? false : CGenericDialog::OnOK();
    }
    bool OnCancel(bool from_close) override {
        cancel_from_close.push_back(from_close);
        return CGenericDialog::OnCancel(from_close);
    }
    void OnUserCode(unsigned code) override { codes.push_back(code); }

    bool reverse = false;
    bool top_level = false;
    bool refuse_ok = false;
    bool with_tab_stops = false;
    bool touching = false;
    int ok_calls = 0;
    std::vector<bool> cancel_from_close;
    std::vector<unsigned> codes;
    std::vector<TabStop*> stops;
};

class DialogTest : public platform::HeadlessWindowTest {
  protected:
    // Presses and releases the left button over a control (a script step, run when idle).
    void ClickOn(std::function<CGenericControl*()> control) {
        headless_->Call([this, control] {
            const Point middle = Middle(control()->GetWindowRect());
            for (auto kind : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown})
                SendMouse(kind, middle);
        });
        headless_->Call([this] { SendMouse(NativeEvent::Kind::ButtonUp, ws_->GetCursorPos()); });
    }
};

TEST_F(DialogTest, AWindowThatCannotBeMadeIsReported) {
    std::vector<std::u16string> reports;
    SetDialogCreationFailureReporter([&](const std::u16string& text) { reports.push_back(text); });
    headless_->SetFailWindowCreation(true);
    TestDialog d;
    EXPECT_FALSE(d.RunModal(nullptr, u"t", false));
    headless_->SetFailWindowCreation(false);
    SetDialogCreationFailureReporter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              u"The display could not make the window.\r\nPlease re-start the Calmgrain fiter.");
    // Without a known reason nothing is shown.
    SetDialogCreationFailureReporter([&](const std::u16string& text) { reports.push_back(text); });
    ReportDialogCreationFailure(u"");
    SetDialogCreationFailureReporter(nullptr);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(DialogTest, OkAndCancelSitAtTheRightOfTheButtonBand) {
    TestDialog d;
    headless_->Call([&] {
        EXPECT_EQ(d.GetCancelButton()->GetRect(), (Rect{290, 258, 380, 299}));
        EXPECT_EQ(d.GetOKButton()->GetRect(), (Rect{195, 258, 285, 299}));
        EXPECT_TRUE(d.GetOKButton()->IsDefaultPushButton());
        EXPECT_EQ(d.GetOKButton()->GetText(), u"OK");
        EXPECT_EQ(d.GetCancelButton()->GetText(), u"Cancel");
        d.CancelAndClose();
    });
    EXPECT_FALSE(d.RunModal(nullptr, u"Test", false));
}

TEST_F(DialogTest, ReversedOrderSwapsTheButtons) {
    TestDialog d;
    d.reverse = true;
    headless_->Call([&] {
        EXPECT_EQ(d.GetOKButton()->GetRect().left, 290);
        EXPECT_EQ(d.GetCancelButton()->GetRect().left, 195);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
}

TEST_F(DialogTest, EnterEndsWithOkAndEscWithCancel) {
    {
        TestDialog d;
        headless_->Key(platform::VK_RETURN);
        EXPECT_TRUE(d.RunModal(nullptr, u"Test", false));
        EXPECT_EQ(d.GetResult(), 1);
        EXPECT_FALSE(d.IsReady());
    }
    {
        TestDialog d;
        headless_->Key(platform::VK_ESCAPE);
        EXPECT_FALSE(d.RunModal(nullptr, u"Test", false));
        EXPECT_EQ(d.GetResult(), 2);
        EXPECT_EQ(d.cancel_from_close, std::vector<bool>{false});
    }
}

TEST_F(DialogTest, CloseBoxCancelsWithResultZero) {
    TestDialog d;
    headless_->CloseBox();
    EXPECT_FALSE(d.RunModal(nullptr, u"Test", false));
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_EQ(d.cancel_from_close, std::vector<bool>{true});
}

TEST_F(DialogTest, ClickingTheButtonsEndsTheRun) {
    {
        TestDialog d;
        ClickOn([&] { return d.GetOKButton(); });
        EXPECT_TRUE(d.RunModal(nullptr, u"Test", false));
    }
    {
        TestDialog d;
        ClickOn([&] { return d.GetCancelButton(); });
        EXPECT_FALSE(d.RunModal(nullptr, u"Test", false));
        EXPECT_EQ(d.GetResult(), 2);
    }
}

TEST_F(DialogTest, RefusedOkKeepsTheDialogOpenAndReady) {
    TestDialog d;
    d.refuse_ok = true;
    ClickOn([&] { return d.GetOKButton(); });
    headless_->Call([&] {
        EXPECT_EQ(d.ok_calls, 1);
        EXPECT_TRUE(d.IsReady());
        EXPECT_TRUE(ws_->IsWindow(d.GetDialogWindow()));
        d.CancelAndClose();
    });
    EXPECT_FALSE(d.RunModal(nullptr, u"Test", false));
}

TEST_F(DialogTest, UserCodesBeforeInitArriveOnceInAscendingOrder) {
    TestDialog d;
    EXPECT_TRUE(d.PostUserCode(5));
    EXPECT_TRUE(d.PostUserCode(2));
    EXPECT_TRUE(d.PostUserCode(5));
    headless_->Call([&] {
        std::thread other([&] { EXPECT_TRUE(d.PostUserCode(9)); });
        other.join();
    });
    headless_->Call([&] { d.CancelAndClose(); });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(d.codes, (std::vector<unsigned>{2, 5, 9}));
    EXPECT_FALSE(d.PostUserCode(1));  // closed: refused, so the sender keeps it
}

// A message box runs its own loop, which hands the dialog's user codes to its procedure: they
// are taken up once the message closes, not lost.
TEST_F(DialogTest, UserCodesPostedUnderAMessageArriveWhenItCloses) {
    TestDialog d;
    std::vector<unsigned> underTheMessage;
    headless_->Call([&] {
        platform::MessageBox(*ws_, d.GetDialogWindow(), u"Wait", u"Test", platform::MB_OK);
    });
    headless_->Call([&] { EXPECT_TRUE(d.PostUserCode(7)); });
    headless_->Call([&] { underTheMessage = d.codes; });
    headless_->Key(platform::VK_RETURN);
    headless_->Call([&] {
        EXPECT_EQ(d.codes, (std::vector<unsigned>{7}));
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_TRUE(underTheMessage.empty());
    EXPECT_EQ(d.codes, (std::vector<unsigned>{7}));
}

TEST_F(DialogTest, TabWalksTheTabStopsAndWraps) {
    TestDialog d;
    d.with_tab_stops = true;
    std::vector<int> focus;
    auto record = [&] {
        for (int i = 0; i < 3; ++i)
            if (d.stops[static_cast<std::size_t>(i)]->HasFocus()) focus.push_back(i);
    };
    headless_->Key(platform::VK_TAB).Call(record);
    headless_->Key(platform::VK_TAB).Call(record);
    headless_->Key(platform::VK_TAB).Call(record);
    headless_->Key(platform::VK_TAB).Call(record);
    headless_->KeyDown(platform::VK_SHIFT).Key(platform::VK_TAB).KeyUp(platform::VK_SHIFT);
    headless_->Call(record);
    headless_->Call([&] {
        d.stops[1]->Enable(false);
        d.stops[1]->Show(false);
    });
    headless_->Key(platform::VK_TAB).Call(record);
    headless_->Call([&] { d.CancelAndClose(); });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(focus, (std::vector<int>{0, 1, 2, 0, 2, 0}));
}

// Push buttons that Tab reaches, noting whether each paint showed the focus and counting their
// presses.
struct NotedPushButton : CPushButton {
    explicit NotedPushButton(CGenericContainer* p) : CPushButton(p, u"x") {
        SetTabStop(true);
        SetStyle(4);
    }
    void Paint(ControlDraw& draw) override {
        painted_focus = HasFocus();
        CPushButton::Paint(draw);
    }
    void OnClick(Point) override { ++presses; }
    bool painted_focus = false;
    int presses = 0;
};

class PushButtonDialog : public CGenericDialog {
  public:
    PushButtonDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        for (int i = 0; i < 3; ++i) {
            auto* b = static_cast<NotedPushButton*>(
                GetRootGroup()->AddChildOrDelete(new NotedPushButton(GetRootGroup())));
            b->SetHAlign(99);
            b->SetVAlign(99);
            b->SetRect({10 + 70 * i, 10, 70 + 70 * i, 40});
            buttons.push_back(b);
        }
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    // Which buttons showed the focus when they were last painted.
    std::vector<bool> FocusPainted() const {
        std::vector<bool> painted;
        for (const NotedPushButton* b : buttons) painted.push_back(b->painted_focus);
        return painted;
    }
    bool OnOK() override {
        ++ok_calls;
        return false;
    }
    std::vector<NotedPushButton*> buttons;
    int ok_calls = 0;
};

// Tab and Shift+Tab move the focus over push buttons that are tab stops (OK and Cancel are
// not), and the one that lost it is painted again without it: one button at a time shows the
// focus. The focused one is pressed by Space (on its release) and by Enter, which then does not
// reach the dialog's OK.
TEST_F(DialogTest, PushButtonsThatAreTabStopsShowTheFocusOneAtATimeAndTakeSpaceAndEnter) {
    PushButtonDialog d;
    std::vector<std::vector<bool>> shown;
    auto record = [&] { shown.push_back(d.FocusPainted()); };
    for (int i = 0; i < 4; ++i) headless_->Key(platform::VK_TAB).Call(record);
    headless_->KeyDown(platform::VK_SHIFT).Key(platform::VK_TAB).KeyUp(platform::VK_SHIFT);
    headless_->Call(record);
    headless_->KeyDown(platform::VK_SPACE);
    headless_->Call([&] { EXPECT_EQ(d.buttons[2]->presses, 0) << "pressed before the release"; });
    headless_->KeyUp(platform::VK_SPACE).Key(platform::VK_TAB).Key(platform::VK_RETURN);
    headless_->Call([&] { d.CancelAndClose(); });
    d.RunModal(nullptr, u"Test", false);
    const std::vector<std::vector<bool>> expected = {{true, false, false},
                                                     {false, true, false},
                                                     {false, false, true},
                                                     {true, false, false},
                                                     {false, false, true}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(d.buttons[2]->presses, 1);
    EXPECT_EQ(d.buttons[0]->presses, 1);
    EXPECT_EQ(d.ok_calls, 0);
}

// A Tab shows the stop that gives up the focus and the one that takes it in one present: however
// long the machine pauses between the two, the window never shows the focus on neither or both.
TEST_F(DialogTest, ATabShowsTheStopLeftAndTheStopReachedInOnePresent) {
    PushButtonDialog d;
    std::vector<int> presents;
    int before = 0;
    for (int i = 0; i < 3; ++i) {
        headless_->Call([&] { before = headless_->PresentCount(d.GetDialogWindow()); });
        headless_->Key(platform::VK_TAB).Call([&] {
            presents.push_back(headless_->PresentCount(d.GetDialogWindow()) - before);
        });
    }
    headless_->Call([&] { d.CancelAndClose(); });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(presents, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(d.FocusPainted(), (std::vector<bool>{false, false, true}));
}

// A focused button that is disabled hands the focus on to the next stop that can take it (after
// the last, the first), which shows it and takes Enter; Enter never falls through to the
// dialog's OK. Disabling a button without the focus leaves the focus where it is.
TEST_F(DialogTest, AFocusedButtonDisabledHandsTheFocusToTheNextStop) {
    PushButtonDialog d;
    std::vector<std::vector<bool>> shown;
    auto record = [&] { shown.push_back(d.FocusPainted()); };
    headless_->Key(platform::VK_TAB).Key(platform::VK_TAB);  // the second button
    headless_->Call([&] { d.buttons[1]->Enable(false); }).Call(record);
    headless_->Key(platform::VK_RETURN);
    headless_->Call([&] { d.buttons[0]->Enable(false); }).Call(record);  // not focused
    headless_->Call([&] {
        d.buttons[0]->Enable(true);
        d.buttons[2]->Enable(false);  // the last stop: the focus goes round to the first
    });
    headless_->Call(record).Key(platform::VK_RETURN);
    headless_->Call([&] { d.CancelAndClose(); });
    d.RunModal(nullptr, u"Test", false);
    const std::vector<std::vector<bool>> expected = {
        {false, false, true}, {false, false, true}, {true, false, false}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(d.buttons[2]->presses, 1);
    EXPECT_EQ(d.buttons[0]->presses, 1);
    EXPECT_EQ(d.buttons[1]->presses, 0);
    EXPECT_EQ(d.ok_calls, 0);
}

TEST_F(DialogTest, HiddenOrDisabledControlsAreNotHit) {
    TestDialog d;
    headless_->Call([&] {
        Point mid = Middle(d.GetOKButton()->GetWindowRect());
        EXPECT_EQ(d.ControlAtPoint(mid), d.GetOKButton());
        d.GetOKButton()->Enable(false);
        // The point now reaches the group under the button (groups take clicks for collapsing).
        EXPECT_NE(d.ControlAtPoint(mid), d.GetOKButton());
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
}

// Check boxes that note the state each paint showed: a check box and two radio circles of one
// value, laid out in a row.
struct NotedCheckbox : CFilterCheckbox {
    using CFilterCheckbox::CFilterCheckbox;
    void Paint(ControlDraw& draw) override {
        painted = IsChecked();
        CFilterCheckbox::Paint(draw);
    }
    bool painted = false;
};

class CheckDialog : public CGenericDialog {
  public:
    CheckDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        auto add = [&](std::int32_t* variable, int radio_value, int left) {
            auto* box = new NotedCheckbox(GetRootGroup(), u"x", variable);
            if (radio_value != 0) {
                box->SetRadioMode(true);
                box->SetRadioValue(radio_value);
            }
            box = static_cast<NotedCheckbox*>(GetRootGroup()->AddChildOrDelete(box));
            box->SetHAlign(99);
            box->SetVAlign(99);
            box->SetRect({left, 10, left + 60, 30});
            return box;
        };
        check = add(&checked, 0, 10);
        first = add(&mode, 1, 80);
        second = add(&mode, 2, 150);
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
    }
    std::int32_t checked = 0, mode = 1;
    NotedCheckbox *check = nullptr, *first = nullptr, *second = nullptr;
};

// A click on a check box or a radio circle shows the new state at once, with the pointer still
// on it (the click's own repaint comes before the value changes); the circle that was on shows
// that it is off.
TEST_F(DialogTest, CheckBoxesAndRadioCirclesShowTheirNewStateWhileThePointerRests) {
    CheckDialog d;
    auto click = [&](NotedCheckbox* CheckDialog::*box) {
        ClickOn([&d, box] { return d.*box; });
        headless_->Call([] {});  // the paints the click asked for run while the loop idles
    };
    click(&CheckDialog::check);
    headless_->Call([&] {
        EXPECT_EQ(d.checked, 1);
        EXPECT_TRUE(d.check->painted);
    });
    click(&CheckDialog::check);
    headless_->Call([&] {
        EXPECT_EQ(d.checked, 0);
        EXPECT_FALSE(d.check->painted);
    });
    click(&CheckDialog::second);
    headless_->Call([&] {
        EXPECT_EQ(d.mode, 2);
        EXPECT_TRUE(d.second->painted);
        EXPECT_FALSE(d.first->painted);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
}

// A control with a window of its own takes a click on every pixel of its rectangle, the
// right and bottom edge included, though its window ends before them.
TEST_F(DialogTest, AControlsWindowTakesClicksOnAllFourEdgesOfItsRectangle) {
    TestDialog d;
    d.refuse_ok = true;
    std::vector<Point> corners;
    headless_->Call([&] {
        const Rect r = d.GetOKButton()->GetWindowRect();
        corners = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
        for (const Point& p : corners) EXPECT_EQ(d.ControlAtPoint(p), d.GetOKButton());
        // One pixel further out is the group's.
        EXPECT_NE(d.ControlAtPoint({r.right + 1, r.bottom + 1}), d.GetOKButton());
    });
    for (std::size_t i = 0; i < 4; ++i) {
        headless_->Call([&, i] {
            for (auto kind : {NativeEvent::Kind::MouseMove, NativeEvent::Kind::ButtonDown})
                SendMouse(kind, corners[i]);
        });
        headless_->Call([&, i] { SendMouse(NativeEvent::Kind::ButtonUp, corners[i]); });
    }
    headless_->Call([&] {
        EXPECT_EQ(d.ok_calls, 4);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
}

// Where two controls' rectangles touch, the shared pixel goes to the control whose window is
// there on screen: the right or lower one. A lone edge stays its control's.
TEST_F(DialogTest, APixelWhereTwoControlsTouchGoesToTheOneShownThere) {
    TestDialog d;
    d.touching = true;
    headless_->Call([&] {
        const Rect a = d.stops[0]->GetWindowRect();  // b to its right, c under it
        struct Case {
            Point at;
            int stop;  // -1: none of the three
        } cases[] = {
            {{a.right - 1, a.top + 5}, 0},    // last column of a's window
            {{a.right, a.top + 5}, 1},        // a's right edge, b's left column
            {{a.right + 30, a.top + 5}, 1},   // b's lone right edge
            {{a.right + 31, a.top + 5}, -1},  // beyond it
            {{a.right + 5, a.bottom}, 1},     // b's lone bottom edge
            {{a.left + 5, a.bottom - 1}, 0},  // last row of a's window
            {{a.left + 5, a.bottom}, 2},      // a's bottom edge, c's top row
            {{a.left, a.bottom + 20}, 2},     // c's lone bottom-left corner
            {{a.right, a.bottom + 20}, 2},    // c's lone bottom-right corner
        };
        for (const Case& k : cases) {
            CGenericControl* hit = d.ControlAtPoint(k.at);
            SCOPED_TRACE(testing::Message() << k.at.x - a.left << "," << k.at.y - a.top);
            if (k.stop < 0) {
                for (TabStop* s : d.stops) EXPECT_NE(hit, s);
            } else {
                EXPECT_EQ(hit, d.stops[static_cast<std::size_t>(k.stop)]);
            }
        }
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
}

TEST_F(DialogTest, AtOneHundredFiftyPercentWindowsAreScaled) {
    headless_->SetScreenDpi(144);
    TestDialog d;
    headless_->Call([&] {
        EXPECT_FLOAT_EQ(g_DpiScaleX, 1.5f);
        Rect cancel = d.GetCancelButton()->GetRect();
        Rect w;
        ws_->GetWindowRect(d.GetCancelButton()->GetWindowHandle(), &w);
        Point origin = ws_->ClientToScreen(d.GetDialogWindow(), {0, 0});
        EXPECT_EQ(w.left - origin.x, ToPixelsX(cancel.left));
        EXPECT_EQ(w.Width(), ToPixelsX(cancel.Width()));
        Rect client;
        ws_->GetClientRect(d.GetDialogWindow(), &client);
        EXPECT_EQ(client.Width(), 600);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    g_DpiScaleX = g_DpiScaleY = 1.0f;
}

TEST_F(DialogTest, FittedDialogIsCentredOnTheLastClosedWorkArea) {
    platform::MonitorInfo left{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 96, true, {}};
    platform::MonitorInfo right{{1000, 0, 2000, 800}, {1000, 0, 2000, 800}, 96, false, {}};
    headless_->SetMonitors({left, right});
    g_LastClosedWorkArea.valid = false;
    {
        TestDialog first;
        headless_->Call([&] {
            first.MoveBy(1200, 100);  // onto the right monitor
            first.CancelAndClose();
        });
        first.RunModal(nullptr, u"First", false);
    }
    ASSERT_TRUE(g_LastClosedWorkArea.valid);
    EXPECT_EQ(g_LastClosedWorkArea.area, (Rect{1000, 0, 2000, 800}));
    TestDialog second;
    headless_->Call([&] {
        Rect w;
        ws_->GetWindowRect(second.GetDialogWindow(), &w);
        EXPECT_EQ((w.left + w.right) / 2, 1500);
        EXPECT_NEAR((w.top + w.bottom) / 2, 400, 1);
        second.CancelAndClose();
    });
    second.RunModal(nullptr, u"Second", false);
    g_LastClosedWorkArea.valid = false;
}

// A dialog over the application's main window opens centred on the main window's monitor, even
// when the last dialog closed on another one; a top-level dialog, or any dialog while there is
// no main window, opens where the last dialog closed.
TEST_F(DialogTest, FittedDialogIsCentredOnTheMainWindowsMonitor) {
    platform::MonitorInfo left{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 96, true, {}};
    platform::MonitorInfo right{{1000, 0, 2000, 800}, {1000, 40, 2000, 800}, 96, false, {}};
    headless_->SetMonitors({left, right});
    struct Case {
        const char* name;
        bool main_window;
        bool top_level;
        Point centre;
    };
    const Case cases[] = {
        {"over the main window", true, false, {1500, 420}},
        {"top-level", true, true, {500, 380}},
        {"without a main window", false, false, {500, 380}},
    };
    for (const Case& c : cases) {
        g_LastClosedWorkArea = {left.work, true};  // the last dialog closed on the left monitor
        TestDialog main;
        ASSERT_TRUE(main.CreateModeless(nullptr, u"Main", false));
        main.MoveBy(1300, 200);  // the main window on the right monitor
        SetApplicationMainWindow(c.main_window ? &main : nullptr);
        TestDialog dialog;
        dialog.top_level = c.top_level;
        Rect w;
        headless_->Call([&] {
            ws_->GetWindowRect(dialog.GetDialogWindow(), &w);
            dialog.CancelAndClose();
        });
        dialog.RunModal(nullptr, u"Fitted", false);
        SetApplicationMainWindow(nullptr);
        EXPECT_EQ((w.left + w.right) / 2, c.centre.x) << c.name;
        EXPECT_NEAR((w.top + w.bottom) / 2, c.centre.y, 1) << c.name;
        main.DestroyControlWindow();
    }
    g_LastClosedWorkArea.valid = false;
}

// A screen smaller than the window's lower limits (a high resolution scale on a small monitor):
// the whole window stays on the work area.
TEST_F(DialogTest, AWindowLargerThanTheWorkAreaIsFittedIntoIt) {
    platform::MonitorInfo small{{0, 0, 640, 360}, {0, 20, 640, 360}, 96, true, {}};
    headless_->SetMonitors({small});
    g_LastClosedWorkArea.valid = false;
    TestDialog dialog;
    dialog.SetSizeLimits(500, 400, 2000, 2000);
    headless_->Call([&] {
        Rect w;
        dialog.SetClientSize(600, 500, true);
        ws_->GetWindowRect(dialog.GetDialogWindow(), &w);
        EXPECT_GE(w.top, 20);
        EXPECT_LE(w.bottom, 360);
        EXPECT_GE(w.left, 0);
        EXPECT_LE(w.right, 640);
        dialog.CancelAndClose();
    });
    dialog.RunModal(nullptr, u"Small", false);
}

// A point on a monitor (edges included) becomes the window's top-left corner as it is, however
// much of the window then lies off the monitor; a point on no monitor leaves the window alone.
TEST_F(DialogTest, MoveToPointUsesAPointOnAMonitorAsItIs) {
    headless_->SetMonitors(
        {platform::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, {}},
         platform::MonitorInfo{{-1280, 100, 0, 1124}, {-1280, 100, 0, 1124}, 96, false, {}}});
    g_LastClosedWorkArea.valid = false;
    struct Case {
        Point to;
        bool moves;
    };
    const Case cases[] = {
        {{1700, 500}, true},    // the right half of the window off the monitor
        {{1500, 1000}, true},   // below the work area, on the monitor
        {{1920, 1080}, true},   // the monitor's bottom-right edge
        {{0, 0}, true},         // top-left corner
        {{-1200, 1050}, true},  // on the second monitor, mostly off it
        {{-1280, 100}, true},   // the second monitor's corner
        {{-500, 50}, false},    // left of the first monitor, above the second
        {{2000, 300}, false},   // right of every monitor
        {{100, -10}, false},    // above the first monitor
    };
    TestDialog dialog;
    headless_->Call([&] {
        for (const Case& c : cases) {
            Rect before, after;
            dialog.MoveToPoint(300, 200);
            ws_->GetWindowRect(dialog.GetDialogWindow(), &before);
            dialog.MoveToPoint(c.to.x, c.to.y);
            ws_->GetWindowRect(dialog.GetDialogWindow(), &after);
            const Point expected = c.moves ? c.to : Point{before.left, before.top};
            EXPECT_EQ(after.left, expected.x) << c.to.x << "," << c.to.y;
            EXPECT_EQ(after.top, expected.y) << c.to.x << "," << c.to.y;
            EXPECT_EQ(after.Width(), before.Width());
            EXPECT_EQ(after.Height(), before.Height());
        }
        dialog.CancelAndClose();
    });
    dialog.RunModal(nullptr, u"Place", false);
}

TEST_F(DialogTest, OpeningAFileUsesAnArgumentVector) {
    std::vector<std::string> seen;
    auto saved = CGenericDialog::g_Spawn;
    CGenericDialog::g_Spawn = [&](const std::vector<std::string>& argv) {
        seen = argv;
        return true;
    };
    TestDialog d;
    EXPECT_TRUE(d.OpenFileA("https://example.com/a b;$(rm -rf x)"));
    EXPECT_EQ(seen, (std::vector<std::string>{"xdg-open", "https://example.com/a b;$(rm -rf x)"}));
    EXPECT_FALSE(d.OpenFileA(""));
    EXPECT_FALSE(d.OpenUrl(u"../secret"));
    CGenericDialog::g_Spawn = saved;
}

}  // namespace

namespace {

class LookupDialog : public CGenericDialog {
  public:
    explicit LookupDialog(void* application) : CGenericDialog(application) {}
    void CreateContent() override {}
};

TEST(DialogParameterEntries, ComeFromTheApplicationsCurrentValueList) {
    CSDKValueList list;
    list.Add(CSDKValue::ConstructKeyOnly(0x736B5368, 93));  // "skSh"
    int application = 0;
    sk::SetValueListSource([&](void* app) { return app == &application ? &list : nullptr; });

    LookupDialog dialog(&application);
    ASSERT_NE(dialog.FindParameterEntry(0x736B5368), nullptr);
    EXPECT_EQ(dialog.FindParameterEntry(0x736B5368), list.Find(0x736B5368));
    EXPECT_EQ(dialog.CopyParameterEntry(0x736B5368).GetValue(), 93);
    EXPECT_EQ(dialog.FindParameterEntry(0x736B5369), nullptr);

    LookupDialog orphan(nullptr);  // no application: no list, no entry
    EXPECT_EQ(orphan.FindParameterEntry(0x736B5368), nullptr);
    EXPECT_EQ(orphan.CopyParameterEntry(0x736B5368).GetValue(), CSDKValue().GetValue());
    sk::SetValueListSource(nullptr);
}

}  // namespace
