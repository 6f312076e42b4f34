#pragma once
// The right-click menus of the filter window: the sliders' menus (undo, redo, set to zero and
// steps of 10, in three variants) and the preview's menu (zoom, view modes, mask preview, colour
// picking). Each menu belongs to one shared provider, registered by its class name and kept
// while a control uses it; the chosen item's id goes to the control as its action code.
#include <cstdint>
#include <string>

#include "toolkit/context_menu.h"

class CSilkenshadeFilterMob;

// Percent wording (the mask's percent sliders).
class C1237ContextMenuProvider : public CContextMenuProvider {
  public:
    void BuildMenu(CContextMenu* menu) override;
};

// Plain wording.
class C1239ContextMenuProvider : public CContextMenuProvider {
  public:
    void BuildMenu(CContextMenu* menu) override;
};

// Plain wording without "Set to zero (0)".
class C1240ContextMenuProvider : public CContextMenuProvider {
  public:
    void BuildMenu(CContextMenu* menu) override;
};

// The preview's menu.
class C1259ContextMenuProvider : public CContextMenuProvider {
  public:
    void BuildMenu(CContextMenu* menu) override;
};

// The registered provider of the name with one more use, made on first use; null for a name
// that stands for none of the four classes.
CContextMenuProvider* AcquireContextMenuProvider(const std::u16string& name);

// The name of the provider whose menu a slider of the setting shows.
const char16_t* SliderMenuProviderName(uint64_t key);

// Gives every slider of the window its menu and the preview the preview's menu.
void AttachContextMenus(CSilkenshadeFilterMob& window);
