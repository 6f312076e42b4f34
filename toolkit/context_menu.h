// Right-click menus: a menu of items with a shortcut column, named providers that build a
// shared menu once, and the process-wide registry of providers. A menu is shown with the
// window layer's pop-up menu and answers the chosen command id (0 when dismissed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/popup_menu.h"
#include "platform/ui/types.h"

class CGenericControl;
using platform::Point;

using HMENU = platform::HMenu;

// The text of an item: the text, then a tab and the shortcut (Ctrl+, Shift+, Alt+ by the
// modifier values 2, 4, 1, then the key's name) and/or the extra text.
std::u16string ContextMenuItemText(const std::u16string& text, int modifiers, std::uint32_t key,
                                   const std::u16string* extra);
// The name of a key in the shortcut column.
std::u16string ShortcutKeyName(std::uint32_t key);

class CContextMenu {
  public:
    CContextMenu();
    virtual ~CContextMenu();
    CContextMenu(const CContextMenu&) = delete;
    CContextMenu& operator=(const CContextMenu&) = delete;

    virtual void AddItem(const std::u16string& text, int id, int modifiers, std::uint32_t key,
                         const std::u16string* extra);
    virtual void AddSeparator();
    virtual void AddSubmenu(const std::u16string& text, CContextMenu* submenu);
    virtual HMENU Reset();
    virtual int GetItemCount() const;
    virtual int GetItemId(int position) const;
    virtual void CheckItem(int id, bool on);
    virtual void EnableItem(int id, bool on);
    virtual void SetItemText(int id, const std::u16string& text);

    // Shows the menu at a point in the control's client units (modally, on the window layer's
    // pop-up menu); the chosen id, 0 when dismissed.
    int Track(CGenericControl* control, Point point);

    HMENU GetHandle() const { return menu_; }

  private:
    HMENU menu_ = 0;
};

class CContextMenuProvider {
  public:
    CContextMenuProvider() = default;
    virtual ~CContextMenuProvider();
    CContextMenuProvider(const CContextMenuProvider&) = delete;
    CContextMenuProvider& operator=(const CContextMenuProvider&) = delete;

    virtual void BuildMenu(CContextMenu* menu) = 0;
    // Builds the menu on the first call.
    CContextMenu* GetMenu();
    // Gives up one use; the last use of a provider made by the registry deletes it.
    void Release();
    int GetUseCount() const { return use_count_; }

  private:
    friend class ContextMenuProviderRegistry;
    CContextMenu* menu_ = nullptr;
    int use_count_ = 0;
};

class ContextMenuProviderRegistry {
  public:
    ~ContextMenuProviderRegistry();
    // The provider of the name with one more use, or a new one from the factory with one use.
    CContextMenuProvider* GetOrCreate(const std::u16string& name,
                                      const std::function<CContextMenuProvider*()>& make);
    void RemoveProvider(const CContextMenuProvider* provider);
    bool Contains(const std::u16string& name) const { return providers_.count(name) != 0; }

  private:
    std::map<std::u16string, CContextMenuProvider*> providers_;
};
extern ContextMenuProviderRegistry g_ContextMenuProviders;
