// The right-click menus of the filter window's sliders and preview: their items, shortcuts,
// enabled and checked states, the shared providers, and items chosen with scripted input.
#include <gtest/gtest.h>

#include "filterwindow/context_menus.h"
#include "platform/ui/popup_menu.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "viewer/sk_view.h"

namespace {

using platform::HMenu;

// Records what a provider builds: per item its id (0 for a separator) and shown text.
class RecordingMenu : public CContextMenu {
  public:
    // The expected lists in this file show the recorded text as the label, a tab, then the
    // shortcut, for example "Undo\tCtrl+Z", so the comparison also covers how ContextMenuItemText
    // joins text, modifiers, key and extra.
    void AddItem(const std::u16string& text, int id, int modifiers, std::uint32_t key,
                 const std::u16string* extra) override {
        items.push_back({id, ContextMenuItemText(text, modifiers, key, extra)});
    }
    // Separators are recorded as id 0 with empty text, so the expected lists write them as {0,
    // u""}.
    void AddSeparator() override { items.push_back({0, u""}); }
    std::vector<std::pair<int, std::u16string>> items;
};

// Reads an item's state without changing it: bit 0 enabled, bit 1 checked.
int State(CContextMenu* menu, int id) {
    // Each flag is read by setting a known state and taking the returned previous flags, then
    // writing the old state back, so reading leaves the menu as it was.
    const HMenu h = menu->GetHandle();
    // Unchecking returns the item's earlier check flags.
    const int checked = platform::CheckMenuItem(h, id, platform::MF_UNCHECKED);
    // Puts the check back only if it was there.
    platform::CheckMenuItem(h, id, checked & platform::MF_CHECKED ? platform::MF_CHECKED : 0u);
    // The same round trip for the grayed flag: enabling returns the earlier grayed state, and the
    // next line restores it.
    const int grayed = platform::EnableMenuItem(h, id, platform::MF_ENABLED);
    platform::EnableMenuItem(h, id, grayed & platform::MF_GRAYED ? platform::MF_GRAYED : 0u);
    // For example, a grayed, unchecked item gives 0, and an enabled, checked one gives 1 | 2 = 3,
    // which the tests write as kEnabled | kChecked.
    return ((grayed & platform::MF_GRAYED) ? 0 : 1) | ((checked & platform::MF_CHECKED) ? 2 : 0);
}
// The bits State returns, combined in expectations as kEnabled | kChecked.
constexpr int kEnabled = 1, kChecked = 2;

// Builds each named provider's menu into a RecordingMenu and compares every id and text, then
// checks the real menu against the same ids.
TEST(ContextMenuProviders, EachMenuHoldsItsItemsInOrder) {
    using Items = std::vector<std::pair<int, std::u16string>>;
    // Every slider menu starts with Undo, Redo and a separator.
    const Items undoRedo = {{104, u"Undo\tCtrl+Z"}, {105, u"Redo\tCtrl+Y"}, {0, u""}};
    const std::pair<int, std::u16string> zero = {40080, u"Set to zero (0)\tDouble Click"};
    // withZero adds "Set to zero", and unit is put after the 10 in both step labels. For example,
    // slider(true, u"%") gives "Increase by 10 (+10%)\tShift+Up" and 7 entries, while
    // slider(false, ...) gives 6.
    auto slider = [&](bool withZero, const char16_t* unit) {
        Items items = undoRedo;
        if (withZero) items.push_back(zero);
        items.push_back({40081, u"Increase by 10 (+10" + std::u16string(unit) + u")\tShift+Up"});
        items.push_back({40082, u"Decrease by 10 (-10" + std::u16string(unit) + u")\tShift+Down"});
        items.push_back({0, u""});
        return items;
    };
    // 21 entries, counting separators; menu positions in the later tests count separators too: 1
    // Zoom Out, 4 "10%", 5 "25%", 7 "100%", 9 "400%", 13 Split Vertically, 15 Mask: None, 17 Mask:
    // Black Matte.
    const Items preview = {
        {40038, u"Zoom In\tCtrl+Plus"}, {40039, u"Zoom Out\tCtrl+Minus"}, {0, u""},
        {40090, u"Best Fit\tCtrl+0"}, {40091, u"10%"}, {40032, u"25%"}, {40033, u"50%"},
        {40034, u"100%\tCtrl+Alt+0"}, {40035, u"200%"}, {40036, u"400%"}, {0, u""},
        {111, u"Full Window\tCtrl+Alt+F"}, {112, u"Split Horizontally\tCtrl+Alt+H"},
        {113, u"Split Vertically\tCtrl+Alt+V"}, {0, u""},
        {131, u"Mask: None\tCtrl+Shift+N"}, {132, u"Mask: White Matte\tCtrl+Shift+W"},
        {133, u"Mask: Black Matte\tCtrl+Shift+B"}, {0, u""},
        {102, u"Pick Mask Color"}, {103, u"Expand Mask Color"}};
    // 1237 puts "%" in its step labels, 1239 has no unit, and 1240 lacks the zero item.
    const std::pair<const char16_t*, Items> cases[] = {
        {u"C1237ContextMenuProvider", slider(true, u"%")},
        {u"C1239ContextMenuProvider", slider(true, u"")},
        {u"C1240ContextMenuProvider", slider(false, u"")},
        {u"C1259ContextMenuProvider", preview},
    };
    for (const auto& [name, want] : cases) {
        CContextMenuProvider* p = AcquireContextMenuProvider(name);
        ASSERT_NE(p, nullptr);
        RecordingMenu menu;
        p->BuildMenu(&menu);
        // On failure, prints the first five characters of the name, for example "C1237", narrowing
        // each char16_t.
        EXPECT_EQ(menu.items, want) << std::string(name, name + 5);
        // The real menu holds the same items, built once.
        CContextMenu* built = p->GetMenu();
        // A second GetMenu returns the same pointer, so the native menu is built once and then
        // kept.
        EXPECT_EQ(built, p->GetMenu());
        ASSERT_EQ(built->GetItemCount(), static_cast<int>(want.size()));
        // The native menu is compared by id at each position only, not by text.
        for (int i = 0; i < built->GetItemCount(); ++i) EXPECT_EQ(built->GetItemId(i), want[i].first);
        p->Release();
        EXPECT_FALSE(g_ContextMenuProviders.Contains(name));
    }
    // An unknown name yields null rather than an empty provider.
    EXPECT_EQ(AcquireContextMenuProvider(u"CUnknownProvider"), nullptr);
}

TEST(ContextMenuProviders, SlidersGetTheirProviderBySetting) {
    struct Case {
        // A reference to char[5] only binds to a four-letter literal plus its terminator, the form
        // ParamIdOf takes.
        const char (&id)[5];
        const char16_t* name;
    };
    const Case cases[] = {{"stvB", u"C1240ContextMenuProvider"}, {"stnS", u"C1240ContextMenuProvider"},
                          {"stnP", u"C1240ContextMenuProvider"}, {"skSb", u"C1237ContextMenuProvider"},
                          {"skSo", u"C1237ContextMenuProvider"}, {"skHw", u"C1237ContextMenuProvider"},
                          {"skLw", u"C1237ContextMenuProvider"}, {"stvN", u"C1239ContextMenuProvider"},
                          {"skSh", u"C1239ContextMenuProvider"}, {"st4W", u"C1239ContextMenuProvider"}};
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(SliderMenuProviderName(ParamIdOf(c.id))), c.name) << c.id;
}

// The first control under the root with the action code, or null.
CGenericControl* FindByAction(CGenericControl* root, ControlActionCode code) {
    // Depth-first in pre-order: a control is tested before its children, and its whole subtree
    // before its later siblings. The first match wins.
    for (CGenericControl* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (c->GetActionCode() == code) return c;
        if (CGenericControl* found = FindByAction(c, code)) return found;
    }
    return nullptr;
}

// Drives the window through native events passed to ws_, so menus open and items are chosen as
// they would be with real input.
class ContextMenuTest : public FilterWindowTest {
  protected:
    // A right-button press in the middle of the control, as the window system delivers it.
    void RightClick(CGenericControl* c, HWND dialog) {
        // The centre of the control's screen rectangle; it is kept in clicked_ so Choose can check
        // where the menu opened.
        const Rect s = c->GetScreenRect();
        clicked_ = {(s.left + s.right) / 2, (s.top + s.bottom) / 2};
        // Native events carry coordinates relative to the dialog's client area.
        const platform::Point at = ws_->ScreenToClient(dialog, clicked_);
        platform::NativeEvent e;
        e.kind = platform::NativeEvent::Kind::ButtonDown;
        e.window = dialog;
        e.x = at.x;
        e.y = at.y;
        // Button 3 here; Mouse uses button 1 to click menu items.
        e.button = 3;
        ws_->HandleNativeEvent(e);
        // Only the press is sent now. The release is kept and delivered by RunSteps after the menu
        // has been handled.
        e.kind = platform::NativeEvent::Kind::ButtonUp;
        released_ = e;
    }
    // Clicks the item at the position of the open menu (-1: dismisses it with Esc).
    void Choose(int position) {
        // Position -1 closes the menu with Escape, so a step can read item states without running
        // a command.
        if (position < 0) {
            KeyPress(platform::VK_ESCAPE);
        } else {
            // The screen rectangle of an item in the open tracked menu; it is empty when no menu
            // is open or the position is past the last item.
            const Rect r = platform::TrackedMenuItemRect(0, position);
            ASSERT_FALSE(r.Empty()) << "no menu open";
            // The menu opens at the clicked point: below it, or above it when it does not fit.
            const Rect first = platform::TrackedMenuItemRect(0, 0);
            EXPECT_NEAR(first.left, clicked_.x, 8);
            int last = 0;
            while (!platform::TrackedMenuItemRect(0, last + 1).Empty()) ++last;
            // Below means the first item starts at the click. Above means the menu starts higher
            // and its last item reaches to within 8 pixels above the click.
            const bool below = std::abs(first.top - clicked_.y) <= 8;
            const bool above = first.top < clicked_.y &&
                               platform::TrackedMenuItemRect(0, last).bottom >= clicked_.y - 8;
            EXPECT_TRUE(below || above) << first.top << " " << clicked_.y;
            // Move, press and release, all at the item's centre.
            Mouse(platform::NativeEvent::Kind::MouseMove, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            Mouse(platform::NativeEvent::Kind::ButtonDown, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            Mouse(platform::NativeEvent::Kind::ButtonUp, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        }
    }
    void Mouse(platform::NativeEvent::Kind kind, platform::Point screen) {
        platform::NativeEvent e;
        e.kind = kind;
        // The event goes to whichever window is active, converted to that window's client
        // coordinates.
        e.window = ws_->GetActiveWindow();
        const platform::Point c = ws_->ScreenToClient(e.window, screen);
        e.x = c.x;
        e.y = c.y;
        e.button = 1;
        ws_->HandleNativeEvent(e);
    }
    // A key press as a down event followed by an up event; no target window is set.
    void KeyPress(std::uint32_t vk) {
        platform::NativeEvent e;
        e.kind = platform::NativeEvent::Kind::KeyDown;
        e.vk = vk;
        ws_->HandleNativeEvent(e);
        e.kind = platform::NativeEvent::Kind::KeyUp;
        ws_->HandleNativeEvent(e);
    }
    // Runs the window; each step is (what to right-click, the menu position to choose, what to
    // check afterwards).
    struct Step {
        std::function<CGenericControl*()> target;
        int position;
        std::function<void()> after;
    };
    // Each step is queued as three separate calls so that the window handles its events between
    // the right-click, the choice, and the checks.
    void RunSteps(TestFilterWindow& w, std::vector<Step> steps) {
        for (Step& s : steps) {
            // The step's target, position and after are copied into the queued lambdas, so each
            // call keeps its own step's values.
            headless_->Call([&, target = s.target] { RightClick(target(), w.GetDialogWindow()); })
                .Call([&, p = s.position] { Choose(p); })
                .Call([&, after = s.after] {
                    // The right-button release held back by RightClick.
                    ws_->HandleNativeEvent(released_);
                    if (after) after();
                    // Each step's change becomes a state of its own (no merging).
                    CHistory& h = *host_.session.GetHistory();
                    // Every entry's time is cleared, not only the newest one.
                    for (size_t i = 0; i < h.size(); ++i) h[i].time = 0;
                });
        }
        // Queued last, after every step; this close makes RunModal return.
        headless_->Call([&] { w.CancelAndClose(); });
        // Runs the queued calls inside the modal loop and returns once CancelAndClose has run.
        w.RunModal(nullptr, u"Silkenshade 4", true);
    }
    // The button release kept by RightClick and sent at the end of each step.
    platform::NativeEvent released_;
    // The screen point of the last right-click.
    platform::Point clicked_;
};

TEST_F(ContextMenuTest, SliderMenuStepsResetsUndoesAndSharesItsProvider) {
    TestFilterWindow w(host_);
    CFilterSlider* light = nullptr;
    CFilterSlider* height = nullptr;
    CFilterSlider* feather = nullptr;
    CContextMenu* menu = nullptr;
    // Reads light when it is called, after the first queued call has filled it in.
    auto slider = [&] { return static_cast<CGenericControl*>(light); };
    headless_->Call([&] {
        light = w.SliderOf(ParamIdOf("stlI"));
        height = w.SliderOf(ParamIdOf("stlH"));
        feather = w.SliderOf(ParamIdOf("skSx"));
        // The window collapses a panel to fit the screen: show the two used here.
        w.GetPanel(0)->SetExpanded(false);
        w.GetPanel(3)->SetExpanded(false);
        w.GetPanel(1)->SetExpanded(true);
        w.GetPanel(2)->SetExpanded(true);
        ASSERT_TRUE(feather->IsVisible() && light->IsVisible());
        ASSERT_NE(light, nullptr);
        // Every 1239 slider shares one provider, one use each.
        CContextMenuProvider* p = light->GetContextMenuProvider();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, height->GetContextMenuProvider());
        EXPECT_EQ(p->GetMenu(), height->GetContextMenuProvider()->GetMenu());
        // Counts the bound controls that hold this provider; the use count must match that number.
        int users = 0;
        for (CGenericControl* c : w.BoundControls())
            if (c->GetContextMenuProvider() == p) ++users;
        EXPECT_EQ(p->GetUseCount(), users);
        EXPECT_GT(users, 10);
        // skSb is a 1237 slider; stvB is a 1240 slider.
        EXPECT_EQ(w.SliderOf(ParamIdOf("skSb"))->GetContextMenuProvider()->GetUseCount(), 4);
        EXPECT_EQ(w.SliderOf(ParamIdOf("stvB"))->GetContextMenuProvider()->GetUseCount(), 3);
        // Kept so the steps can read item states through State.
        menu = p->GetMenu();
    });
    // In this menu, positions are 0 Undo, 1 Redo, 3 Set to zero, 4 +10 and 5 -10. Starting from 0,
    // the value goes 10, 20, 10; Undo brings back 20 and Redo 10.
    RunSteps(w, {
        // Nothing to undo: Undo and Redo disabled, the rest enabled, nothing checked.
        {slider, -1,
         [&] {
             // A result of 0 means grayed and unchecked.
             EXPECT_EQ(State(menu, 104), 0);
             EXPECT_EQ(State(menu, 105), 0);
             for (int id : {40080, 40081, 40082}) EXPECT_EQ(State(menu, id), kEnabled) << id;
         }},
        {slider, 4, [&] { EXPECT_EQ(Value("stlI"), 10); }},  // +10
        {slider, 4, [&] { EXPECT_EQ(Value("stlI"), 20); }},
        {slider, 5, [&] { EXPECT_EQ(Value("stlI"), 10); }},  // -10
        // After changes Undo is enabled.
        {slider, -1, [&] { EXPECT_EQ(State(menu, 104), kEnabled); }},
        {slider, 0, [&] { EXPECT_EQ(Value("stlI"), 20); }},  // Undo
        {slider, 1, [&] { EXPECT_EQ(Value("stlI"), 10); }},  // Redo
        // "Set to zero (0)" writes 0, not the setting's default (100 for the feathering).
        {[&] { return static_cast<CGenericControl*>(feather); }, 3,
         [&] {
             // Position 3 is the zero item, so skSx has a zero item in its menu.
             EXPECT_EQ(Value("skSx"), 0);
             // The default is checked to show that 0 differs from it.
             EXPECT_EQ(host_.session.GetValueList()->Find(ParamIdOf("skSx"))->defaultValue, 100);
         }},
    });
}

TEST_F(ContextMenuTest, PreviewMenuStatesAndCommands) {
    TestFilterWindow w(host_);
    CImageSKView* preview = nullptr;
    CContextMenu* menu = nullptr;
    auto target = [&] { return static_cast<CGenericControl*>(preview); };
    headless_->Call([&] {
        preview = w.GetPreview();
        ASSERT_NE(preview->GetContextMenuProvider(), nullptr);
        // The preview's provider has a use count of 1: no other control uses it.
        EXPECT_EQ(preview->GetContextMenuProvider()->GetUseCount(), 1);
        menu = preview->GetContextMenuProvider()->GetMenu();
        // The test starts at 400 %, where the first step expects Zoom In to be disabled.
        preview->SetZoom(400, nullptr, false);
    });
    RunSteps(w, {
        // At 400 %: Zoom In disabled, Zoom Out enabled; the view mode and "Mask: None" checked.
        {target, -1,
         [&] {
             EXPECT_EQ(State(menu, 40038), 0);
             EXPECT_EQ(State(menu, 40039), kEnabled);
             EXPECT_EQ(State(menu, 111), kEnabled | kChecked);
             EXPECT_EQ(State(menu, 112), kEnabled);
             EXPECT_EQ(State(menu, 131), kEnabled | kChecked);
             EXPECT_EQ(State(menu, 133), kEnabled);
             EXPECT_EQ(State(menu, 102), kEnabled);
             for (int id : {40090, 40091, 40032, 40033, 40034, 40035, 40036})
                 EXPECT_EQ(State(menu, id), kEnabled) << id;
         }},
        // The irregular zoom ids: "10%" is 40091, "25%" to "400%" are 40032 to 40036.
        {target, 4, [&] { EXPECT_EQ(preview->GetZoomPercent(), 10); }},
        {target, -1,
         [&] {
             // At 10 % the states are reversed: Zoom Out is disabled.
             EXPECT_EQ(State(menu, 40038), kEnabled);
             EXPECT_EQ(State(menu, 40039), 0);
         }},
        {target, 5, [&] { EXPECT_EQ(preview->GetZoomPercent(), 25); }},
        {target, 7, [&] { EXPECT_EQ(preview->GetZoomPercent(), 100); }},
        {target, 9, [&] { EXPECT_EQ(preview->GetZoomPercent(), 400); }},
        {target, 1, [&] { EXPECT_EQ(preview->GetZoomPercent(), 200); }},  // Zoom Out
        // View modes.
        {target, 13,
         [&] {
             // Split Vertically sets the window's view mode and the preview's split mode, both to
             // 2.
             EXPECT_EQ(w.GetViewMode(), 2);
             EXPECT_EQ(preview->GetSplitMode(), 2);
         }},
        {target, -1,
         [&] {
             EXPECT_EQ(State(menu, 113), kEnabled | kChecked);
             EXPECT_EQ(State(menu, 111), kEnabled);
         }},
        // Mask preview on a black matte.
        {target, 17, [&] { EXPECT_EQ(w.MatteBlack(), 1); }},
        {target, -1,
         [&] {
             EXPECT_EQ(State(menu, 133), kEnabled | kChecked);
             EXPECT_EQ(State(menu, 131), kEnabled);
         }},
        {target, 15, [&] { EXPECT_EQ(w.MatteNone(), 1); }},
        // In pick mode (the pick button pressed) "Pick Mask Color" carries the check.
        {target, -1,
         [&] {
             EXPECT_EQ(State(menu, 102), kEnabled);
             // 2101 is the action code looked up to find the pick button, which is clicked
             // directly rather than through the menu.
             CGenericControl* pick = FindByAction(&w, 2101);
             ASSERT_NE(pick, nullptr);
             pick->OnClick({});
             ASSERT_TRUE(w.IsPickingColor());
         }},
        {target, -1,
         [&] {
             // In pick mode the item stays enabled and gains the check.
             EXPECT_EQ(State(menu, 102), kEnabled | kChecked);
             EXPECT_EQ(State(menu, 103), kEnabled);
         }},
    });
}

// Repeats a slider step and a preview step at 144 DPI, so Choose's placement checks run in scaled
// coordinates.
TEST_F(ContextMenuTest, MenusOpenAtTheClickAt144Dpi) {
    // Set before the window is made, so it is built at this DPI.
    headless_->SetScreenDpi(144);
    TestFilterWindow w(host_);
    CGenericControl* slider = nullptr;
    headless_->Call([&] { slider = w.SliderOf(ParamIdOf("stvN")); });
    // stvN uses 1239, where position 4 is +10; preview position 7 is "100%".
    RunSteps(w, {{[&] { return slider; }, 4, [&] { EXPECT_EQ(Value("stvN"), 10); }},
                 {[&] { return static_cast<CGenericControl*>(w.GetPreview()); }, 7,
                  [&] { EXPECT_EQ(w.GetPreview()->GetZoomPercent(), 100); }}});
}

TEST_F(ContextMenuTest, ProvidersGoWithTheWindow) {
    {
        TestFilterWindow w(host_);
        // Opens the window and closes it again with nothing in between.
        RunWindow(w, [] {});
        // The registry still holds the preview provider while w exists.
        EXPECT_TRUE(g_ContextMenuProviders.Contains(u"C1259ContextMenuProvider"));
    }
    // Once w is destroyed, none of the four providers is registered.
    for (auto name : {u"C1237ContextMenuProvider", u"C1239ContextMenuProvider",
                      u"C1240ContextMenuProvider", u"C1259ContextMenuProvider"})
        EXPECT_FALSE(g_ContextMenuProviders.Contains(name)) << std::string(name, name + 4);
}

}  // namespace
