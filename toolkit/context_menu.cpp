/*
 * Builds and shows popup menus over the platform menu calls, and shares them through named,
 * counted providers. A CContextMenu owns one popup handle, and each item carries a command id and
 * a label whose shortcut part is formatted by ContextMenuItemText. A provider builds its menu on
 * first use. ShowProviderMenu refreshes the enabled, checked and text state of each first-level
 * item from the control, tracks the menu and passes a chosen id back to the control as an action.
 * The registry maps names to providers and counts each GetOrCreate; Release takes back one count
 * and deletes the provider after the last.
 */
#include "toolkit/context_menu.h"

#include <set>

#include "toolkit/generic_dialog.h"
#include "toolkit/popup_theme.h"
#include "toolkit/toolkit_sources.h"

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
    if (key >= 96 && key <= 105)
        return u"Num " + std::u16string(1, static_cast<char16_t>(u'0' + key - 96));
    return std::u16string(1, static_cast<char16_t>(key));
}

std::u16string ContextMenuItemText(const std::u16string& text, int modifiers, std::uint32_t key,
                                   const std::u16string* extra) {
    std::u16string out = text;
    // A tab separates the label from the shortcut column: the text "Copy" with modifiers 6 and key
    // 67 gives "Copy\tCtrl+Shift+C".
    if (key != 0 || extra != nullptr) out += u'\t';
    if (key != 0) {
        // Modifier names always come in the order Ctrl, Shift, Alt, whatever the bit order of 1
        // for Alt, 2 for Ctrl and 4 for Shift.
        if (modifiers & 2) out += u"Ctrl+";
        if (modifiers & 4) out += u"Shift+";
        if (modifiers & 1) out += u"Alt+";
        out += ShortcutKeyName(key);
    }
    if (extra != nullptr) {
        // When both a shortcut and extra text are given, a comma joins them.
        if (key != 0) out += u", ";
        out += *extra;
    }
    return out;
}

// ---- Menu ----

CContextMenu::CContextMenu() : menu_(platform::CreatePopupMenu()) {}

CContextMenu::~CContextMenu() {
    // AddSubmenu leaves a handed-over submenu with handle 0, and that handle must not be destroyed
    // here.
    if (platform::IsMenu(menu_)) platform::DestroyMenu(menu_);
    menu_ = 0;
}

void CContextMenu::AddItem(const std::u16string& text, int id, int modifiers, std::uint32_t key,
                           const std::u16string* extra) {
    if (!platform::IsMenu(menu_)) return;
    platform::AppendMenu(menu_, platform::MF_STRING, static_cast<std::uintptr_t>(id),
                         ContextMenuItemText(text, modifiers, key, extra));
}

void CContextMenu::AddSeparator() {
    if (platform::IsMenu(menu_)) platform::AppendMenu(menu_, platform::MF_SEPARATOR, 0, u"");
}

void CContextMenu::AddSubmenu(const std::u16string& text, CContextMenu* submenu) {
    if (menu_ == 0 || submenu == nullptr || submenu->menu_ == 0) return;
    // Once appended, the parent menu owns the submenu's handle, and zeroing it keeps the submenu's
    // destructor from destroying a handle still in use; on failure the submenu keeps its handle.
    if (platform::AppendMenu(menu_, platform::MF_POPUP, submenu->menu_, text)) submenu->menu_ = 0;
}

HMENU CContextMenu::Reset() {
    if (platform::IsMenu(menu_)) platform::DestroyMenu(menu_);
    // Replacing the handle drops every item; callers that kept the old handle must take the
    // returned one.
    menu_ = platform::CreatePopupMenu();
    return menu_;
}

int CContextMenu::GetItemCount() const {
    return platform::IsMenu(menu_) ? platform::GetMenuItemCount(menu_) : 0;
}

int CContextMenu::GetItemId(int position) const {
    return platform::IsMenu(menu_) ? platform::GetMenuItemID(menu_, position) : 0;
}

void CContextMenu::CheckItem(int id, bool on) {
    if (platform::IsMenu(menu_))
        platform::CheckMenuItem(
            menu_, static_cast<unsigned>(id),
            platform::MF_BYCOMMAND | (on ? platform::MF_CHECKED : platform::MF_UNCHECKED));
}

void CContextMenu::EnableItem(int id, bool on) {
    if (platform::IsMenu(menu_))
        platform::EnableMenuItem(
            menu_, static_cast<unsigned>(id),
            platform::MF_BYCOMMAND | (on ? platform::MF_ENABLED : platform::MF_GRAYED));
}

void CContextMenu::SetItemText(int id, const std::u16string& text) {
    if (platform::IsMenu(menu_))
        platform::SetMenuItemText(menu_, static_cast<unsigned>(id), platform::MF_BYCOMMAND, text);
}

int CContextMenu::Track(CGenericControl* control, Point point) {
    if (!platform::IsMenu(menu_) || control == nullptr) return 0;
    platform::WindowSystem* ui = Ui();
    Point screen = point;
    platform::Hwnd owner = 0;
    CGenericDialog* dialog = control->GetDialog();
    if (ui != nullptr) {
        platform::Hwnd window =
            control->GetWindowHandle() ? control->GetWindowHandle() : control->GetDialogWindow();
        // The point is converted to pixels first, then into screen coordinates from the control's
        // own window, or from the dialog's window when the control has none.
        screen = {ToPixelsX(point.x), ToPixelsY(point.y)};
        if (window != 0) screen = ui->ClientToScreen(window, screen);
        owner = dialog ? dialog->GetDialogWindow() : 0;
    }
    if (ui != nullptr) ApplyThemeToPopups(control);
    // TPM_RETURNCMD makes the call return the chosen command id, or 0 when the menu is dismissed,
    // instead of sending a command message; without a window system nothing is shown and 0 is
    // returned.
    const int chosen = ui == nullptr ? 0
                                     : platform::TrackPopupMenuEx(
                                           menu_, platform::TPM_RETURNCMD | platform::TPM_NONOTIFY,
                                           screen.x, screen.y, owner, nullptr);
    // The dialog may still hold mouse capture from the press that opened the menu; releasing it
    // and clearing the captured control keeps later mouse events from going to this control.
    if (ui != nullptr && dialog != nullptr && ui->GetCapture() == dialog->GetDialogWindow() &&
        ui->GetCapture() != 0)
        ui->ReleaseCapture();
    if (dialog != nullptr) dialog->SetCapturedControl(nullptr);
    return chosen;
}

// ---- Providers ----

ContextMenuProviderRegistry g_ContextMenuProviders;

CContextMenuProvider::~CContextMenuProvider() {
    delete menu_;
}

CContextMenu* CContextMenuProvider::GetMenu() {
    // The menu is built once, on the first request, and kept until the provider is deleted, so
    // BuildMenu runs only once; the state of each showing is set by ShowProviderMenu.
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
        // Unregistered before deletion, so the registry never keeps a pointer to the deleted
        // provider or deletes it a second time.
        g_ContextMenuProviders.RemoveProvider(this);
        delete this;
    }
}

ContextMenuProviderRegistry::~ContextMenuProviderRegistry() {
    // Deletes every provider still registered, whatever its count.
    for (auto& [name, provider] : providers_) delete provider;
}

CContextMenuProvider* ContextMenuProviderRegistry::GetOrCreate(
    const std::u16string& name, const std::function<CContextMenuProvider*()>& make) {
    auto it = providers_.find(name);
    if (it != providers_.end()) {
        // An existing provider is shared: make is not called and the count rises by one, so each
        // call needs its own Release.
        ++it->second->use_count_;
        return it->second;
    }
    CContextMenuProvider* provider = make ? make() : nullptr;
    // No factory, or a factory that returns null, registers nothing.
    if (provider == nullptr) return nullptr;
    provider->use_count_ = 1;
    providers_[name] = provider;
    return provider;
}

// Found by pointer, so a provider that is not in the registry leaves it unchanged.
void ContextMenuProviderRegistry::RemoveProvider(const CContextMenuProvider* provider) {
    for (auto it = providers_.begin(); it != providers_.end(); ++it) {
        if (it->second == provider) {
            providers_.erase(it);
            return;
        }
    }
}

int ShowProviderMenu(CGenericControl* control, CContextMenuProvider* provider, Point point) {
    if (control == nullptr || provider == nullptr) return 0;
    CContextMenu* menu = provider->GetMenu();
    // Refresh every command item of the menu's first level.
    const int count = menu->GetItemCount();
    for (int i = 0; i < count; ++i) {
        const int id = menu->GetItemId(i);
        // Ids of 0 and below, such as separators added with id 0, are left alone.
        if (id <= 0) continue;
        menu->EnableItem(id, control->IsMenuItemEnabled(id));
        menu->CheckItem(id, control->IsMenuItemChecked(id));
        std::u16string text;
        if (control->GetMenuItemText(id, &text)) menu->SetItemText(id, text);
    }
    // A tooltip would cover the menu's items.
    if (CGenericDialog* d = control->GetDialog()) d->HideTooltip();
    const int chosen = menu->Track(control, point);
    // 0 means nothing was chosen; any other id is passed on as the action code, with the point as
    // it was given.
    if (chosen != 0)
        control->OnControlAction(control, &point, static_cast<ControlActionCode>(chosen));
    // Repaint and focus follow whether or not an item was chosen.
    control->Invalidate(false, false);
    control->SetFocus();
    return chosen;
}
