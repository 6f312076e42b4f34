// Enter and Escape as the modal loop routes them, by the control that has the focus and how it
// got it: a slider after its knob was dragged or double-clicked, its number box clicked into or
// typed into or reached by Tab, a text box of a plain dialog, and the Save Settings fields.
#include <functional>
#include <optional>

#include "dialogs/save_dialog.h"
#include "tests/dialogs/window_fixture.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/edit_dropdown.h"
#include "toolkit/param_group.h"
#include "toolkit/value_controls.h"

namespace {

using platform::NativeEvent;
using namespace sk;

// A plain modal dialog: a slider over 0..100 at 40 and a multi-line text box.
class FieldsDialog : public CGenericDialog {
  public:
    FieldsDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        CFilterParamGroup* root = GetRootGroup();
        slider = static_cast<CFilterSlider*>(
            root->AddChildOrDelete(new CFilterSlider(root, u"Fine", &entry, -1)));
        text = static_cast<CTextBox*>(root->AddChildOrDelete(new CTextBox(root, u"")));
        slider->SetHAlign(99);
        slider->SetVAlign(99);
        slider->SetRect({10, 10, 290, 36});
        text->SetHAlign(99);
        text->SetVAlign(99);
        text->SetRect({10, 50, 290, 110});
        AddOKButton();
        AddCancelButton();
        SetClientSize(400, 300, true);
        LayoutDialog(2, 0, nullptr, false);
    }

    CSDKValue entry{1, u"fine", u"Fine", u"", 0, 100, 40, 1, 1, 0, 2, -1, -1, u"", 0};
    CFilterSlider* slider = nullptr;
    CTextBox* text = nullptr;
};

enum class Focus {
    KnobDragged,        // the knob pressed, moved 30 pixels right and released
    KnobDoubleClicked,  // the knob double-clicked (its value reset to 0)
    BoxClicked,         // a click into the slider's number box
    BoxTyped,           // a click into the number box, all of it selected, "25" typed
    Tab,                // Tab from the OK button, which has the focus at the start
    TextClicked,        // a click into the text box, then "one" typed
    NameAtOpening,      // Save Settings: the name field has the focus; "Mine" typed
    GroupClicked,       // Save Settings: a click into the group field; "Weddings" typed
    NotesClicked,       // Save Settings: a click into the notes; "one" typed
};

enum class Outcome { OK, Cancel, Stays };

struct Case {
    const char* name;
    Focus focus;
    std::vector<std::uint32_t> keys;
    Outcome outcome;
    std::optional<int> value;  // the slider's value afterwards
    std::u16string text;       // the multi-line box's text afterwards (Stays only)
};

class KeyRoutingTest : public DialogWindowTest {
  protected:
    void Mouse(NativeEvent::Kind kind, Point screen) {
        platform::SendMouseToActiveWindow(*ws_, kind, screen);
    }
    // Mouse events one script step each, at a point worked out when the first one runs.
    void Gesture(std::function<Point()> where,
                 std::vector<std::pair<NativeEvent::Kind, int>> steps) {
        auto at = std::make_shared<Point>();
        Step([this, where, at] {
            *at = where();
            Mouse(NativeEvent::Kind::MouseMove, *at);
        });
        for (auto [kind, dx] : steps)
            Step([this, at, kind, dx] { Mouse(kind, {at->x + dx, at->y}); });
    }
    void Click(std::function<Point()> where) {
        Gesture(where, {{NativeEvent::Kind::ButtonDown, 0}, {NativeEvent::Kind::ButtonUp, 0}});
    }
    static Point Middle(CGenericControl* c) {
        const Rect r = c->GetWindowRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    static Point Knob(CFilterSlider* s) {
        const Rect r = s->GetWindowRect();
        return {r.left + s->GetBar()->ValueToPixel(s->GetValue()), (r.top + r.bottom) / 2};
    }
    static Point NumberBox(CFilterSlider* s) {
        const Rect r = s->GetWindowRect();
        return {r.left + s->GetValueBox()->GetRect().right - 3, (r.top + r.bottom) / 2};
    }

    // The script of one case: the focus, then the keys, then a last step that notes whether the
    // dialog is still open, reads `probe` and closes the dialog.
    void Script(CGenericDialog& d, const Case& c, bool* running, bool* stayed,
                std::function<void()> probe) {
        using K = NativeEvent::Kind;
        auto fields = [&d] { return static_cast<FieldsDialog*>(&d); };
        auto save = [&d] { return static_cast<CSaveParameterDialog*>(&d); };
        switch (c.focus) {
            case Focus::KnobDragged:
                Gesture([=] { return Knob(fields()->slider); }, {{K::ButtonDown, 0},
                                                                 {K::MouseMove, 15},
                                                                 {K::MouseMove, 30},
                                                                 {K::ButtonUp, 30}});
                break;
            case Focus::KnobDoubleClicked:
                Gesture(
                    [=] { return Knob(fields()->slider); },
                    {{K::ButtonDown, 0}, {K::ButtonUp, 0}, {K::ButtonDown, 0}, {K::ButtonUp, 0}});
                break;
            case Focus::BoxClicked:
            case Focus::BoxTyped:
                Click([=] { return NumberBox(fields()->slider); });
                if (c.focus == Focus::BoxTyped) {
                    headless_->Key(platform::VK_HOME).KeyDown(platform::VK_SHIFT);
                    headless_->Key(platform::VK_END).KeyUp(platform::VK_SHIFT);
                    headless_->Key('2').Key('5');
                }
                break;
            case Focus::Tab:
                headless_->Key(platform::VK_TAB);
                break;
            case Focus::TextClicked:
                Click([=] { return Middle(fields()->text); });
                headless_->Type(u"one");
                break;
            case Focus::NameAtOpening:
                headless_->Type(u"Mine");
                break;
            case Focus::GroupClicked:
                headless_->Type(u"Portrait");  // a preset needs a name
                Click([=] { return Middle(save()->GetGroupField()->GetEditField()); });
                headless_->Type(u"Weddings");
                break;
            case Focus::NotesClicked:
                Click([=] { return Middle(save()->GetNotesField()); });
                headless_->Type(u"one");
                break;
        }
        for (std::uint32_t key : c.keys) {
            headless_->Key(key);
            if (c.focus == Focus::NotesClicked || c.focus == Focus::TextClicked)
                headless_->Type(u"two");
        }
        Step([&d, running, stayed, probe] {
            if (!*running) return;  // the keys closed the dialog
            *stayed = true;
            probe();
            d.CancelAndClose();
        });
    }
    // Runs the steps left after a dialog closed early, so that none reaches the next dialog.
    void Drain() {
        platform::Msg m;
        while (!headless_->ScriptDone())
            if (ws_->PeekMessage(&m)) ws_->DispatchMessage(m);
    }
};

TEST_F(KeyRoutingTest, EnterAndEscapeByControlAndHowItGotTheFocus) {
    using platform::VK_ESCAPE;
    using platform::VK_RETURN;
    const Case cases[] = {
        {"knob dragged, Enter", Focus::KnobDragged, {VK_RETURN}, Outcome::OK, {}, {}},
        {"knob dragged, Escape", Focus::KnobDragged, {VK_ESCAPE}, Outcome::Cancel, {}, {}},
        {"knob double-clicked, Enter", Focus::KnobDoubleClicked, {VK_RETURN}, Outcome::OK, 0, {}},
        {"knob double-clicked, Escape",
         Focus::KnobDoubleClicked,
         {VK_ESCAPE},
         Outcome::Cancel,
         0,
         {}},
        {"number box clicked, Enter", Focus::BoxClicked, {VK_RETURN}, Outcome::Stays, 40, {}},
        {"number box typed, Enter", Focus::BoxTyped, {VK_RETURN}, Outcome::Stays, 25, {}},
        {"number box typed, Escape", Focus::BoxTyped, {VK_ESCAPE}, Outcome::Stays, 40, {}},
        {"number box typed, Enter twice",
         Focus::BoxTyped,
         {VK_RETURN, VK_RETURN},
         Outcome::OK,
         25,
         {}},
        {"number box typed, Escape twice",
         Focus::BoxTyped,
         {VK_ESCAPE, VK_ESCAPE},
         Outcome::Cancel,
         40,
         {}},
        {"number box by Tab, Enter", Focus::Tab, {VK_RETURN}, Outcome::OK, 40, {}},
        {"number box by Tab, Escape", Focus::Tab, {VK_ESCAPE}, Outcome::Cancel, 40, {}},
        {"text box, Enter", Focus::TextClicked, {VK_RETURN}, Outcome::Stays, 40, u"one\ntwo"},
        {"text box, Escape", Focus::TextClicked, {VK_ESCAPE}, Outcome::Cancel, 40, {}},
        {"Save Settings name, Enter", Focus::NameAtOpening, {VK_RETURN}, Outcome::OK, {}, {}},
        {"Save Settings name, Escape", Focus::NameAtOpening, {VK_ESCAPE}, Outcome::Cancel, {}, {}},
        {"Save Settings group, Enter", Focus::GroupClicked, {VK_RETURN}, Outcome::OK, {}, {}},
        {"Save Settings group, Escape", Focus::GroupClicked, {VK_ESCAPE}, Outcome::Cancel, {}, {}},
        {"Save Settings notes, Enter",
         Focus::NotesClicked,
         {VK_RETURN},
         Outcome::Stays,
         {},
         u"one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool saveSettings = c.focus == Focus::NameAtOpening ||
                                  c.focus == Focus::GroupClicked || c.focus == Focus::NotesClicked;
        bool running = true, stayed = false;
        std::u16string text;
        int value = -1;
        int result = 0;
        if (saveSettings) {
            CSaveParameterDialog d(*host_);
            Script(d, c, &running, &stayed, [&] { text = d.GetNotesField()->ReadAllText(); });
            d.Run(nullptr);
            result = d.GetResult();
        } else {
            FieldsDialog d;
            Script(d, c, &running, &stayed, [&] { text = d.text->ReadAllText(); });
            d.RunModal(nullptr, u"Fields", false);
            result = d.GetResult();
            value = d.entry.GetValue();
            if (c.focus == Focus::KnobDragged) {
                EXPECT_GT(value, 40) << "the drag moved nothing";
            }
        }
        running = false;
        Drain();
        switch (c.outcome) {
            case Outcome::OK:
                EXPECT_FALSE(stayed);
                EXPECT_EQ(result, 1);
                break;
            case Outcome::Cancel:
                EXPECT_FALSE(stayed);
                EXPECT_EQ(result, 2);
                break;
            case Outcome::Stays:
                EXPECT_TRUE(stayed);
                EXPECT_EQ(text, c.text);
                break;
        }
        if (c.value) {
            EXPECT_EQ(value, *c.value);
        }
    }
    // Enter saved from the name field and from the group field; Escape saved nothing.
    ASSERT_EQ(host_->presets.GetPresets().size(), 2u);
    EXPECT_NE(Named(u"Mine"), nullptr);
    EXPECT_EQ(host_->presets.GetPresets().back().GetName(), u"Portrait");
    EXPECT_EQ(host_->presets.GetPresets().back().GetGroup(), u"Weddings");
}

}  // namespace
