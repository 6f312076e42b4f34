#include "toolkit/context_menu.h"

#include <set>

#include "toolkit/generic_dialog.h"
#include "toolkit/toolkit_sources.h"

namespace {

std::set<const PopupMenuData*>& LiveMenus() {
    static std::set<const PopupMenuData*> menus;
    return menus;
}

HMENU CreatePopupMenu() {
    auto* menu = new PopupMenuData;
    LiveMenus().insert(menu);
    return menu;
}

}  // namespace

PopupMenuData::~PopupMenuData() {
    for (Item& item : items) CContextMenu::DestroyMenu(item.submenu);
}

bool IsMenu(HMENU menu) { return menu != nullptr && LiveMenus().count(menu) != 0; }

void CContextMenu::DestroyMenu(HMENU menu) {
    if (!IsMenu(menu)) return;
    LiveMenus().erase(menu);
    delete menu;
}

std::u16string ShortcutKeyName(std::uint32_t key) {
    switch (key) {
        case 8:
            return u"Backspace";
        case 9:
            return u"Tab";
        case 13:
            return sk::UiText(46);
        case 27:
            return u"Esc";
        case 35:
            return u"End";
        case 36:
            return u"Home";
        case 37:
            return sk::UiText(44);
        case 38:
            return sk::UiText(42);
        case 39:
            return sk::UiText(45);
        case 40:
            return sk::UiText(43);
        case 46:
            return sk::UiText(47);
        case 107:
            return u"Num +";
        case 109:
            return u"Num -";
        case 187:
            return sk::UiText(48);
        case 189:
            return sk::UiText(49);
        default:
            break;
    }
    if (key >= 96 && key <= 105) return u"Num " + std::u16string(1, static_cast<char16_t>(u'0' + key - 96));
    return std::u16string(1, static_cast<char16_t>(key));
}

std::u16string ContextMenuItemText(const std::u16string& text, int modifiers, std::uint32_t key,
                                   const std::u16string* extra) {
    std::u16string out = text;
    if (key != 0 || extra != nullptr) out += u'\t';
    if (key != 0) {
        if (modifiers & 2) out += u"Ctrl+";
        if (modifiers & 4) out += u"Shift+";
        if (modifiers & 1) out += u"Alt+";
        out += ShortcutKeyName(key);
    }
    if (extra != nullptr) {
        if (key != 0) out += u", ";
        out += *extra;
    }
    return out;
}

// ---- Menu ----

std::function<int(HMENU, platform::Hwnd, Point)> CContextMenu::g_TrackPopupMenu;

CContextMenu::CContextMenu() : menu_(CreatePopupMenu()) {}

CContextMenu::~CContextMenu() {
    DestroyMenu(menu_);
    menu_ = nullptr;
}

void CContextMenu::AddItem(const std::u16string& text, int id, int modifiers, std::uint32_t key,
                           const std::u16string* extra) {
    if (!IsMenu(menu_)) return;
    PopupMenuData::Item item;
    item.text = ContextMenuItemText(text, modifiers, key, extra);
    item.id = id;
    menu_->items.push_back(std::move(item));
}

void CContextMenu::AddSeparator() {
    if (!IsMenu(menu_)) return;
    PopupMenuData::Item item;
    item.separator = true;
    menu_->items.push_back(std::move(item));
}

void CContextMenu::AddSubmenu(const std::u16string& text, CContextMenu* submenu) {
    if (menu_ == nullptr || submenu == nullptr || submenu->menu_ == nullptr) return;
    if (!IsMenu(menu_)) return;
    PopupMenuData::Item item;
    item.text = text;
    item.submenu = submenu->menu_;
    menu_->items.push_back(std::move(item));
    submenu->menu_ = nullptr;
}

HMENU CContextMenu::Reset() {
    DestroyMenu(menu_);
    menu_ = CreatePopupMenu();
    return menu_;
}

int CContextMenu::GetItemCount() const {
    return IsMenu(menu_) ? static_cast<int>(menu_->items.size()) : 0;
}

int CContextMenu::GetItemId(int position) const {
    if (!IsMenu(menu_) || position < 0 || position >= GetItemCount()) return 0;
    const auto& item = menu_->items[static_cast<std::size_t>(position)];
    return item.submenu ? -1 : item.id;
}

PopupMenuData::Item* CContextMenu::FindById(int id) {
    if (!IsMenu(menu_)) return nullptr;
    // By command: this menu first, then its submenus.
    std::vector<PopupMenuData*> pending{menu_};
    while (!pending.empty()) {
        PopupMenuData* m = pending.back();
        pending.pop_back();
        for (auto& item : m->items) {
            if (item.submenu) {
                pending.push_back(item.submenu);
            } else if (!item.separator && item.id == id) {
                return &item;
            }
        }
    }
    return nullptr;
}

void CContextMenu::CheckItem(int id, bool on) {
    if (auto* item = FindById(id)) item->checked = on;
}

void CContextMenu::EnableItem(int id, bool on) {
    if (auto* item = FindById(id)) item->enabled = on;
}

void CContextMenu::SetItemText(int id, const std::u16string& text) {
    if (auto* item = FindById(id)) item->text = text;
}

int CContextMenu::Track(CGenericControl* control, Point point) {
    if (!IsMenu(menu_) || control == nullptr) return 0;
    platform::WindowSystem* ui = Ui();
    Point screen = point;
    platform::Hwnd owner = 0;
    CGenericDialog* dialog = control->GetDialog();
    if (ui != nullptr) {
        platform::Hwnd window =
            control->GetWindowHandle() ? control->GetWindowHandle() : control->GetDialogWindow();
        screen = ui->ClientToScreen(window, {ToPixelsX(point.x), ToPixelsY(point.y)});
        owner = dialog ? dialog->GetDialogWindow() : 0;
    }
    const int chosen = g_TrackPopupMenu ? g_TrackPopupMenu(menu_, owner, screen) : 0;
    if (ui != nullptr && dialog != nullptr && ui->GetCapture() == dialog->GetDialogWindow() &&
        ui->GetCapture() != 0)
        ui->ReleaseCapture();
    if (dialog != nullptr) dialog->SetCapturedControl(nullptr);
    return chosen;
}

// ---- Providers ----

ContextMenuProviderRegistry g_ContextMenuProviders;

CContextMenuProvider::~CContextMenuProvider() { delete menu_; }

CContextMenu* CContextMenuProvider::GetMenu() {
    if (menu_ == nullptr) {
        menu_ = new CContextMenu;
        BuildMenu(menu_);
    }
    return menu_;
}

void CContextMenuProvider::Release() {
    // Only providers counted by the registry are released; the count never goes below 0.
    if (use_count_ <= 0) return;
    if (--use_count_ == 0) {
        g_ContextMenuProviders.RemoveProvider(this);
        delete this;
    }
}

ContextMenuProviderRegistry::~ContextMenuProviderRegistry() {
    for (auto& [name, provider] : providers_) delete provider;
}

CContextMenuProvider* ContextMenuProviderRegistry::GetOrCreate(
    const std::u16string& name, const std::function<CContextMenuProvider*()>& make) {
    auto it = providers_.find(name);
    if (it != providers_.end()) {
        ++it->second->use_count_;
        return it->second;
    }
    CContextMenuProvider* provider = make ? make() : nullptr;
    if (provider == nullptr) return nullptr;
    provider->use_count_ = 1;
    providers_[name] = provider;
    return provider;
}

void ContextMenuProviderRegistry::RemoveProvider(const CContextMenuProvider* provider) {
    for (auto it = providers_.begin(); it != providers_.end(); ++it) {
        if (it->second == provider) {
            providers_.erase(it);
            return;
        }
    }
}
