/*
 * Builds the context menus of the filter window's sliders and preview. The three slider providers
 * differ only in their step texts and in whether they offer a set-to-zero item. The preview
 * provider lists zoom percentages and grouped Ctrl+Alt and Ctrl+Shift commands. Providers are
 * fetched by name from a shared registry, and AttachContextMenus picks one for each bound slider
 * from its entry's key.
 */
#include "filterwindow/context_menus.h"

#include "filterwindow/filter_mob.h"
#include "settings/ui_texts.h"
#include "viewer/sk_view.h"

namespace {

// The flags combine bitwise: Ctrl with Alt is 3.
enum Modifier { kAlt = 1, kCtrl = 2, kShift = 4 };
constexpr std::uint32_t kUp = 38, kDown = 40, kPlus = 187, kMinus = 189;

void Add(CContextMenu* menu, int text, int id, int modifiers, std::uint32_t key) {
    menu->AddItem(g_UiTexts(text), id, modifiers, key, nullptr);
}

// Undo and Redo, the value steps, each group closed by a separator.
void BuildSliderMenu(CContextMenu* menu, bool setToZero, int increaseText, int decreaseText) {
    // Commands 104 and 105 carry Ctrl+Z and Ctrl+Y.
    Add(menu, 50, 104, kCtrl, 'Z');
    Add(menu, 51, 105, kCtrl, 'Y');
    menu->AddSeparator();
    // The set-to-zero item has no shortcut and passes a second text as its last argument.
    if (setToZero) menu->AddItem(g_UiTexts(53), 40080, 0, 0, &g_UiTexts(54));
    Add(menu, increaseText, 40081, kShift, kUp);
    Add(menu, decreaseText, 40082, kShift, kDown);
    menu->AddSeparator();
}

}  // namespace

void C1237ContextMenuProvider::BuildMenu(CContextMenu* menu) {
    // Of the three slider menus, only C1240 omits the set-to-zero item. C1237 uses step texts 55
    // and 56; C1239 and C1240 use 71 and 72.
    BuildSliderMenu(menu, true, 55, 56);
}

void C1239ContextMenuProvider::BuildMenu(CContextMenu* menu) {
    BuildSliderMenu(menu, true, 71, 72);
}

void C1240ContextMenuProvider::BuildMenu(CContextMenu* menu) {
    BuildSliderMenu(menu, false, 71, 72);
}

void C1259ContextMenuProvider::BuildMenu(CContextMenu* menu) {
    Add(menu, 92, 40038, kCtrl, kPlus);
    Add(menu, 93, 40039, kCtrl, kMinus);
    menu->AddSeparator();
    Add(menu, 94, 40090, kCtrl, '0');
    // The zoom percentages keep their historical ids: 10 % sits apart from 25 % to 400 %.
    menu->AddItem(u"10%", 40091, 0, 0, nullptr);
    menu->AddItem(u"25%", 40032, 0, 0, nullptr);
    menu->AddItem(u"50%", 40033, 0, 0, nullptr);
    // 100 % has the only shortcut among the percentages, Ctrl+Alt+0. Ctrl alone with 0 belongs to
    // command 40090 above.
    menu->AddItem(u"100%", 40034, kCtrl | kAlt, '0', nullptr);
    menu->AddItem(u"200%", 40035, 0, 0, nullptr);
    menu->AddItem(u"400%", 40036, 0, 0, nullptr);
    menu->AddSeparator();
    Add(menu, 95, 111, kCtrl | kAlt, 'F');
    Add(menu, 96, 112, kCtrl | kAlt, 'H');
    Add(menu, 97, 113, kCtrl | kAlt, 'V');
    menu->AddSeparator();
    Add(menu, 98, 131, kCtrl | kShift, 'N');
    Add(menu, 99, 132, kCtrl | kShift, 'W');
    Add(menu, 100, 133, kCtrl | kShift, 'B');
    menu->AddSeparator();
    Add(menu, 101, 102, 0, 0);
    Add(menu, 102, 103, 0, 0);
}

CContextMenuProvider* AcquireContextMenuProvider(const std::u16string& name) {
    // An unknown name makes the factory return nullptr.
    auto make = [&name]() -> CContextMenuProvider* {
        if (name == u"C1237ContextMenuProvider") return new C1237ContextMenuProvider;
        if (name == u"C1239ContextMenuProvider") return new C1239ContextMenuProvider;
        if (name == u"C1240ContextMenuProvider") return new C1240ContextMenuProvider;
        if (name == u"C1259ContextMenuProvider") return new C1259ContextMenuProvider;
        return nullptr;
    };
    return g_ContextMenuProviders.GetOrCreate(name, make);
}

const char16_t* SliderMenuProviderName(uint64_t key) {
    // Any key not listed falls through to C1239.
    for (ParamId id : {ParamIdOf("stvB"), ParamIdOf("stnS"), ParamIdOf("stnP")})
        if (key == id) return u"C1240ContextMenuProvider";
    for (ParamId id : {ParamIdOf("skSb"), ParamIdOf("skSo"), ParamIdOf("skHw"), ParamIdOf("skLw")})
        if (key == id) return u"C1237ContextMenuProvider";
    return u"C1239ContextMenuProvider";
}

void AttachContextMenus(CSilkenshadeFilterMob& window) {
    for (CGenericControl* c : window.BoundControls()) {
        // Controls that are not sliders, or sliders without an entry, get no menu.
        auto* slider = dynamic_cast<CFilterSlider*>(c);
        if (slider == nullptr || slider->GetEntry() == nullptr) continue;
        slider->SetContextMenuProvider(
            AcquireContextMenuProvider(SliderMenuProviderName(slider->GetEntry()->key)));
    }
    // The preview gets its menu only when the window has one.
    if (CImageSKView* preview = window.GetPreview())
        preview->SetContextMenuProvider(AcquireContextMenuProvider(u"C1259ContextMenuProvider"));
}
