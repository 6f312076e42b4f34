/*
 * Keeps a process-wide registry of pop-up menus keyed by handle, and tracks one modally by showing
 * each open level as its own top-most, non-activating popup window. TrackPopupMenuEx opens the
 * first level, takes the mouse capture and runs its own message loop: mouse messages go to
 * OnMouse, key-downs to OnKey, other non-key messages are dispatched. Those handlers change one
 * shared Tracking record (the stack of open levels, their highlights, `done` and `chosen`).
 * OpenLevel measures and places a level, and OpenSubmenu and CloseLevelsFrom grow and shrink the
 * stack. g_tracking points at the live record, which stops nested tracking and lets
 * TrackedMenuItemRect read item positions.
 */
#include "platform/ui/popup_menu.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/control_text.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/window_system.h"

namespace platform {

namespace {

// One menu entry; AppendMenu sets either `submenu` (MF_POPUP) or `id`, and `flags` keeps the MF_
// bits exactly as they were passed.
struct Item {
    unsigned flags = 0;
    unsigned id = 0;
    HMenu submenu = 0;
    std::u16string text;
    bool Separator() const { return (flags & MF_SEPARATOR) != 0; }
    bool Disabled() const { return (flags & (MF_GRAYED | MF_DISABLED)) != 0; }
};

struct Menu {
    std::vector<Item> items;
};

// Menus of the process, by handle; used on the user-interface thread only.
std::map<HMenu, Menu>& Menus() {
    // A function-local static, so the map is built on first use.
    static std::map<HMenu, Menu> menus;
    return menus;
}
// Handles count up from 1 and are never reused, so 0 is never a valid menu.
HMenu g_next_menu = 1;

// The pointer points into the map node and stays valid until that menu is erased; adding other
// menus does not move it.
Menu* FindMenu(HMenu menu) {
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : &it->second;
}

// The item by command id (searching submenus depth first) or by position.
Item* FindItem(HMenu menu, unsigned item, unsigned flags, int depth = 0) {
    Menu* m = FindMenu(menu);
    // The depth cap ends the recursion if submenus lead back round in a loop (AppendMenu only
    // refuses a menu appended to itself); items more than 16 levels down are not found.
    if (m == nullptr || depth > 16) return nullptr;
    // By position, only the menu's own items are looked at, and a separator can be returned
    // (SetMenuItemText then refuses it).
    if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
    for (Item& i : m->items) {
        // An item holding a submenu is never matched by command itself, only its descendants are;
        // the first match in item order wins, so a duplicate id resolves to the earliest.
        if (i.submenu != 0) {
            if (Item* found = FindItem(i.submenu, item, flags, depth + 1)) return found;
        } else if (!i.Separator() && i.id == item) {
            return &i;
        }
    }
    return nullptr;
}

// ---- Layout (96 dpi units, scaled by the screen's DPI) ----

constexpr int kItemHeight = 22;
constexpr int kSeparatorHeight = 7;
// Every label starts after the check column, which also holds the check mark; the arrow column at
// the right holds the submenu triangle.
constexpr int kCheckColumn = 24;
constexpr int kArrowColumn = 20;
constexpr int kShortcutGap = 28;
constexpr int kBorder = 2;
constexpr int kFontPixels = 12;

// Text up to the first tab; with no tab, find gives npos and substr keeps the whole string. For
// u"Open\tCtrl+O" this gives "Open" and Shortcut gives "Ctrl+O".
std::u16string Label(const std::u16string& text) {
    return text.substr(0, text.find(u'\t'));
}
std::u16string Shortcut(const std::u16string& text) {
    std::size_t tab = text.find(u'\t');
    return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

// One shown level of a tracked menu.
struct Level {
    HMenu menu = 0;
    Hwnd window = 0;
    Rect rect;                // screen
    // One rectangle per menu item, at the same index as Menu::items.
    std::vector<Rect> items;  // client pixels
    // Widest label of the level; it lines up the start of the shortcut column.
    int label_width = 0;
    // -1 when no item is highlighted.
    int highlight = -1;
};

// State shared by every handler during one TrackPopupMenuEx call; levels[0] is the root level and
// its window holds the capture. `chosen` stays 0 when nothing was chosen.
struct Tracking {
    WindowSystem* ws = nullptr;
    double scale = 1.0;
    ControlFont font;
    std::vector<Level> levels;
    bool done = false;
    unsigned chosen = 0;

    // Converts 96-dpi units with the screen scale; at 144 dpi (scale 1.5), kItemHeight 22 becomes
    // 33 pixels.
    int Px(int units) const { return platform::Px(units, scale); }
};

Tracking* g_tracking = nullptr;

void PaintLevel(Tracking& t, const Level& level) {
    WindowSystem& ws = *t.ws;
    PaintStruct ps;
    cairo_t* cr = ws.BeginPaint(level.window, &ps);
    if (cr == nullptr) return;
    // The menu is looked up on every paint, so flag or text changes made while tracking show up.
    // The loop is bounded by both sizes because items appended after layout have no rectangle.
    const Menu* m = FindMenu(level.menu);
    const PopupPalette palette = GetPopupPalette();
    SetRgb(cr, palette.background);
    cairo_paint(cr);
    SetRgb(cr, palette.border);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the 1-pixel border on whole pixels.
    cairo_rectangle(cr, 0.5, 0.5, ps.paint.Width() - 1, ps.paint.Height() - 1);
    cairo_stroke(cr);
    for (std::size_t i = 0; m != nullptr && i < m->items.size() && i < level.items.size(); ++i) {
        const Item& item = m->items[i];
        const Rect& r = level.items[i];
        if (item.Separator()) {
            SetRgb(cr, palette.separator);
            double y = (r.top + r.bottom) / 2 + 0.5;
            cairo_move_to(cr, r.left + t.Px(kCheckColumn), y);
            cairo_line_to(cr, r.right - t.Px(4), y);
            cairo_stroke(cr);
            continue;
        }
        bool hot = static_cast<int>(i) == level.highlight;
        if (hot) {
            SetRgb(cr, palette.highlight);
            cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
            cairo_fill(cr);
        }
        // The disabled colour wins over the highlight colour, so a hot disabled item keeps grey
        // text on the highlight.
        SetRgb(cr, item.Disabled() ? palette.disabled_text
                   : hot           ? palette.highlight_text
                                   : palette.text);
        if (item.flags & MF_CHECKED) {
            // The tick is centred in the check column and sized by the scale, so it grows with the
            // DPI.
            double cx = r.left + t.Px(kCheckColumn) / 2.0, cy = (r.top + r.bottom) / 2.0;
            double u = t.scale;
            cairo_set_line_width(cr, 1.6 * u);
            cairo_move_to(cr, cx - 4 * u, cy);
            cairo_line_to(cr, cx - 1 * u, cy + 3 * u);
            cairo_line_to(cr, cx + 4 * u, cy - 4 * u);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 1);
        }
        // Each string is laid out, centred vertically in the item row, drawn, and its layout
        // released.
        auto show = [&](const std::u16string& text, int x) {
            PangoLayout* layout = MakeLayout(cr, text, t.font);
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_move_to(cr, x, r.top + (r.Height() - h) / 2);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        };
        show(Label(item.text), r.left + t.Px(kCheckColumn));
        if (std::u16string keys = Shortcut(item.text); !keys.empty())
            show(keys, r.left + t.Px(kCheckColumn) + level.label_width + t.Px(kShortcutGap));
        if (item.submenu != 0) {
            // A filled triangle pointing right, centred in the arrow column.
            double ax = r.right - t.Px(kArrowColumn) / 2.0, ay = (r.top + r.bottom) / 2.0;
            double u = 3.5 * t.scale;
            cairo_move_to(cr, ax - u / 2, ay - u);
            cairo_line_to(cr, ax + u / 2, ay);
            cairo_line_to(cr, ax - u / 2, ay + u);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
    ws.EndPaint(level.window, &ps);
}

// Opens a level for `menu` with its corner at `at` (screen); `beside` is the parent item's
// screen rectangle for a submenu (the level flips to its left when there is no room right).
bool OpenLevel(Tracking& t, HMenu menu, Point at, const Rect* beside) {
    const Menu* m = FindMenu(menu);
    // A missing or empty menu opens no level; for the root level TrackPopupMenuEx then returns 0.
    if (m == nullptr || m->items.empty()) return false;
    WindowSystem& ws = *t.ws;
    Level level;
    level.menu = menu;
    int shortcut_width = 0, y = t.Px(kBorder);
    for (const Item& item : m->items) {
        int w = 0, h = 0;
        if (!item.Separator()) {
            MeasureLayout(Label(item.text), t.font, 0, &w, &h);
            level.label_width = std::max(level.label_width, w);
            if (std::u16string keys = Shortcut(item.text); !keys.empty()) {
                MeasureLayout(keys, t.font, 0, &w, &h);
                shortcut_width = std::max(shortcut_width, w);
            }
        }
        // Separators get shorter rows; left and right are filled in below, once the width is
        // known.
        int height = t.Px(item.Separator() ? kSeparatorHeight : kItemHeight);
        level.items.push_back({0, y, 0, y + height});
        y += height;
    }
    // For example, at scale 1 with an 80-pixel widest label and no shortcuts: 24 + 80 + 20 + 4 =
    // 128, above the 120 minimum.
    int width = t.Px(kCheckColumn) + level.label_width +
                (shortcut_width > 0 ? t.Px(kShortcutGap) + shortcut_width : 0) +
                t.Px(kArrowColumn) + 2 * t.Px(kBorder);
    width = std::max(width, t.Px(120));
    int height = y + t.Px(kBorder);
    for (Rect& r : level.items) {
        r.left = t.Px(kBorder);
        r.right = width - t.Px(kBorder);
    }
    // Kept on the monitor's work area.
    MonitorInfo info;
    // If the monitor information cannot be read, the area is the level's own rectangle, so the
    // level is not moved.
    Rect area{at.x, at.y, at.x + width, at.y + height};
    if (ws.GetMonitorInfo(ws.MonitorFromPoint(at, WindowSystem::MONITOR_DEFAULTTONEAREST), &info))
        area = info.work;
    int x = at.x, top = at.y;
    // When it runs off the right, a submenu flips to the left of its parent level and the root
    // level slides back to the right edge.
    if (x + width > area.right) x = beside ? beside->left - width : area.right - width;
    // When it runs off the bottom, a submenu slides up to the bottom edge and the root level opens
    // upward from the point.
    if (top + height > area.bottom) top = beside ? area.bottom - height : at.y - height;
    // The clamp to the left and top edges comes last, so a level larger than the area still runs
    // off the right or bottom.
    x = std::max(x, area.left);
    top = std::max(top, area.top);
    level.rect = {x, top, x + width, top + height};

    CreateParams p;
    p.style = WS_POPUP;
    p.ex_style = WS_EX_TOPMOST | WS_EX_NOACTIVATE;
    p.class_name = u"#32768";
    p.rect = level.rect;
    // The procedure finds its level by index rather than by pointer, because t.levels can
    // reallocate. A paint that arrives before the push or after the pop fails the index check and
    // goes to DefWindowProc. `tp` points at the Tracking on TrackPopupMenuEx's stack, whose
    // windows are all destroyed before it returns.
    std::size_t index = t.levels.size();
    Tracking* tp = &t;
    p.proc = [tp, index](Hwnd h, std::uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg == WM_PAINT && index < tp->levels.size()) {
            PaintLevel(*tp, tp->levels[index]);
            return 0;
        }
        return tp->ws->DefWindowProc(h, msg, wp, lp);
    };
    level.window = ws.CreateWindowEx(p);
    // On failure nothing has been pushed yet, so the stack is unchanged.
    if (level.window == 0) return false;
    t.levels.push_back(level);
    ws.ShowWindow(level.window, WindowSystem::SW_SHOW);
    return true;
}

// Closes the deepest levels first. Each level is popped before its window is destroyed, so the
// window procedure no longer finds its level.
void CloseLevelsFrom(Tracking& t, std::size_t from) {
    while (t.levels.size() > from) {
        Hwnd w = t.levels.back().window;
        t.levels.pop_back();
        t.ws->DestroyWindow(w);
    }
}

// Only a change repaints, so repeated mouse moves over the same item cost nothing.
void SetHighlight(Tracking& t, std::size_t level, int item) {
    if (level >= t.levels.size() || t.levels[level].highlight == item) return;
    t.levels[level].highlight = item;
    t.ws->InvalidateRect(t.levels[level].window, nullptr, false);
}

// Opens the submenu of the level's highlighted item (closing deeper levels first); with
// `select_first` its first selectable item is highlighted.
void OpenSubmenu(Tracking& t, std::size_t level, bool select_first) {
    Level& l = t.levels[level];
    const Menu* m = FindMenu(l.menu);
    if (m == nullptr || l.highlight < 0) return;
    const Item& item = m->items[static_cast<std::size_t>(l.highlight)];
    if (item.submenu == 0 || item.Disabled()) return;
    // The submenu is already open: it is kept, and with `select_first` position 0 is highlighted
    // if nothing is.
    if (t.levels.size() > level + 1 && t.levels[level + 1].menu == item.submenu) {
        if (select_first && t.levels[level + 1].highlight < 0) SetHighlight(t, level + 1, 0);
        return;
    }
    CloseLevelsFrom(t, level + 1);
    // The parent item's rectangle in screen coordinates; `beside` is that row stretched to the
    // parent level's full width.
    Rect r = l.items[static_cast<std::size_t>(l.highlight)].Offset(l.rect.left, l.rect.top);
    Rect beside{l.rect.left, r.top, l.rect.right, r.bottom};
    HMenu sub = item.submenu;
    // The new level overlaps the parent's right border, and its first item lines up with the
    // parent item.
    if (OpenLevel(t, sub, {l.rect.right - t.Px(kBorder), r.top - t.Px(kBorder)}, &beside) &&
        select_first) {
        const Menu* sm = FindMenu(sub);
        for (std::size_t i = 0; sm && i < sm->items.size(); ++i)
            if (!sm->items[i].Separator()) {
                SetHighlight(t, level + 1, static_cast<int>(i));
                break;
            }
    }
}

// The level and item under a screen point; false when the point is on no open level.
bool HitTest(const Tracking& t, Point screen, std::size_t* level, int* item) {
    // Searches from the deepest level down, so a submenu lying over its parent wins.
    for (std::size_t i = t.levels.size(); i-- > 0;) {
        const Level& l = t.levels[i];
        if (!l.rect.Contains(screen)) continue;
        *level = i;
        *item = -1;
        Point c{screen.x - l.rect.left, screen.y - l.rect.top};
        for (std::size_t k = 0; k < l.items.size(); ++k)
            if (l.items[k].Contains(c)) *item = static_cast<int>(k);
        return true;
    }
    return false;
}

// A submenu item is not chosen; it opens with its first selectable item highlighted. A command id
// of 0 leaves `chosen` at 0, so TrackPopupMenuEx reports a dismissal.
void Choose(Tracking& t, std::size_t level, int index) {
    const Menu* m = FindMenu(t.levels[level].menu);
    if (m == nullptr || index < 0) return;
    const Item& item = m->items[static_cast<std::size_t>(index)];
    if (item.Separator() || item.Disabled()) return;
    if (item.submenu != 0) {
        SetHighlight(t, level, index);
        OpenSubmenu(t, level, true);
        return;
    }
    t.chosen = item.id;
    t.done = true;
}

// Moves the deepest level's highlight with wrap-around, skipping separators (disabled items stay
// selectable). With n = 4, i = 3 and step 1: (3 + 1 + 4) % 4 = 0. From -1, down starts at 0 and up
// at n - 1. After n tries, a menu of only separators is left unchanged.
void MoveHighlight(Tracking& t, int step) {
    std::size_t level = t.levels.size() - 1;
    const Menu* m = FindMenu(t.levels[level].menu);
    if (m == nullptr) return;
    int n = static_cast<int>(m->items.size());
    int i = t.levels[level].highlight;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (!m->items[static_cast<std::size_t>(i)].Separator()) {
            SetHighlight(t, level, i);
            return;
        }
    }
}

// Keys act on the deepest open level. Left and Esc close that level only when it is a submenu, and
// Esc on the root ends tracking with nothing chosen. Alt dismisses at any depth. Return and Space
// choose the highlight, which Choose ignores when it is -1.
void OnKey(Tracking& t, WParam vk) {
    std::size_t level = t.levels.size() - 1;
    switch (vk) {
        case VK_UP:
            MoveHighlight(t, -1);
            break;
        case VK_DOWN:
            MoveHighlight(t, 1);
            break;
        case VK_RIGHT:
            OpenSubmenu(t, level, true);
            break;
        case VK_LEFT:
            if (level > 0) CloseLevelsFrom(t, level);
            break;
        case VK_ESCAPE:
            if (level > 0) {
                CloseLevelsFrom(t, level);
            } else {
                t.done = true;
            }
            break;
        case VK_MENU:
            t.done = true;
            break;
        case VK_RETURN:
        case VK_SPACE:
            Choose(t, level, t.levels[level].highlight);
            break;
        default:
            break;
    }
}

void OnMouse(Tracking& t, const Msg& msg) {
    std::size_t level = 0;
    int item = -1;
    bool inside = HitTest(t, msg.pt, &level, &item);
    switch (msg.message) {
        // Moving outside every level leaves the highlights as they are. On a border the highlight
        // clears to -1, and deeper levels stay open.
        case WM_MOUSEMOVE:
            if (!inside) break;
            SetHighlight(t, level, item);
            // Hovering a submenu item opens it without highlighting inside it; hovering any other
            // item closes the deeper levels.
            if (item >= 0) {
                const Menu* m = FindMenu(t.levels[level].menu);
                if (m && m->items[static_cast<std::size_t>(item)].submenu != 0) {
                    OpenSubmenu(t, level, false);
                } else {
                    CloseLevelsFrom(t, level + 1);
                }
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
            // A press only highlights (and opens a submenu); choosing waits for the left button's
            // release.
            if (!inside) {
                t.done = true;  // a click elsewhere dismisses
            } else if (item >= 0) {
                SetHighlight(t, level, item);
                OpenSubmenu(t, level, false);
            }
            break;
        case WM_LBUTTONUP:
            // Only the left release chooses; a release outside every level does nothing.
            if (inside) Choose(t, level, item);
            break;
        default:
            break;
    }
}

// Both checks rely on each group of messages being numbered as one contiguous range.
bool IsMouseMessage(std::uint32_t m) {
    return m >= WM_MOUSEMOVE && m <= WM_MOUSEHWHEEL;
}
bool IsKeyMessage(std::uint32_t m) {
    return m >= WM_KEYDOWN && m <= WM_SYSCHAR;
}

}  // namespace

HMenu CreatePopupMenu() {
    HMenu h = g_next_menu++;
    Menus()[h] = Menu{};
    return h;
}

// Items are moved out and the entry erased before the recursion, so a submenu chain that leads
// back here ends at a handle that is already gone.
bool DestroyMenu(HMenu menu) {
    auto it = Menus().find(menu);
    if (it == Menus().end()) return false;
    std::vector<Item> items = std::move(it->second.items);
    Menus().erase(it);
    for (const Item& i : items)
        if (i.submenu != 0) DestroyMenu(i.submenu);
    return true;
}

bool IsMenu(HMenu menu) {
    return FindMenu(menu) != nullptr;
}

bool AppendMenu(HMenu menu, unsigned flags, std::uintptr_t id, const std::u16string& text) {
    Menu* m = FindMenu(menu);
    if (m == nullptr) return false;
    Item item;
    item.flags = flags;
    item.text = text;
    if (flags & MF_POPUP) {
        auto sub = static_cast<HMenu>(id);
        // Refuses the menu itself and unknown handles, including 0.
        if (sub == menu || !IsMenu(sub)) return false;
        item.submenu = sub;
    } else {
        // The id is cut to unsigned, so only its low bits are kept as the command id.
        item.id = static_cast<unsigned>(id);
    }
    m->items.push_back(std::move(item));
    return true;
}

int GetMenuItemCount(HMenu menu) {
    const Menu* m = FindMenu(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

int GetMenuItemID(HMenu menu, int position) {
    const Menu* m = FindMenu(menu);
    if (m == nullptr || position < 0 || position >= static_cast<int>(m->items.size())) return -1;
    const Item& i = m->items[static_cast<std::size_t>(position)];
    // A separator returns its `id`, which AppendMenu leaves at 0.
    return i.submenu != 0 ? -1 : static_cast<int>(i.id);
}

int CheckMenuItem(HMenu menu, unsigned item, unsigned flags) {
    Item* i = FindItem(menu, item, flags);
    if (i == nullptr) return -1;
    // Returns MF_CHECKED (8) or 0. Only the MF_CHECKED bit of `flags` is applied; MF_BYPOSITION
    // only picks how the item is found.
    int old = static_cast<int>(i->flags & MF_CHECKED);
    i->flags = (i->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

int EnableMenuItem(HMenu menu, unsigned item, unsigned flags) {
    Item* i = FindItem(menu, item, flags);
    if (i == nullptr) return -1;
    // Returns the old MF_GRAYED | MF_DISABLED bits; no other bits of `flags` change the item.
    int old = static_cast<int>(i->flags & (MF_GRAYED | MF_DISABLED));
    i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

bool SetMenuItemText(HMenu menu, unsigned item, unsigned flags, const std::u16string& text) {
    Item* i = FindItem(menu, item, flags);
    if (i == nullptr || i->Separator()) return false;
    i->text = text;
    return true;
}

int TrackPopupMenuEx(HMenu menu, unsigned flags, int x, int y, Hwnd owner, const Rect*) {
    WindowSystem* ws = WindowSystem::Current();
    // Only one menu is tracked at a time; a nested call returns 0 at once.
    if (ws == nullptr || !IsMenu(menu) || g_tracking != nullptr) return 0;
    Tracking t;
    t.ws = ws;
    t.scale = ws->ScreenDpi() / 96.0;
    t.font.pixels = t.Px(kFontPixels);
    if (!OpenLevel(t, menu, {x, y}, nullptr)) return 0;
    g_tracking = &t;
    // The active window and capture are recorded so that a change to either dismisses the menu.
    Hwnd active = ws->GetActiveWindow();
    Hwnd old_capture = ws->GetCapture();
    ws->SetCapture(t.levels[0].window);  // clicks anywhere come here, also outside the program
    while (!t.done) {
        Msg msg;
        if (!ws->GetMessage(&msg)) {
            ws->PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
            break;
        }
        if (IsMouseMessage(msg.message)) {
            OnMouse(t, msg);
        } else if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            OnKey(t, msg.wParam);
        } else if (!IsKeyMessage(msg.message)) {
            ws->DispatchMessage(msg);
        }
        // Another window (of this program or another) took the activation, or the capture
        // was taken away: the menu goes.
        if (ws->GetActiveWindow() != active || ws->GetCapture() != t.levels[0].window ||
            (owner != 0 && !ws->IsWindow(owner)))
            t.done = true;
    }
    // Released only if the capture is still ours, then handed back to its earlier holder if that
    // window still exists.
    if (ws->GetCapture() == t.levels[0].window) ws->ReleaseCapture();
    if (old_capture != 0 && ws->IsWindow(old_capture)) ws->SetCapture(old_capture);
    // The levels close before g_tracking is cleared, so TrackedMenuItemRect never sees destroyed
    // windows.
    CloseLevelsFrom(t, 0);
    g_tracking = nullptr;
    // With TPM_RETURNCMD no WM_COMMAND is posted, even when an item was chosen.
    if (flags & TPM_RETURNCMD) return static_cast<int>(t.chosen);
    if (t.chosen != 0 && owner != 0 && !(flags & TPM_NONOTIFY))
        ws->PostMessage(owner, WM_COMMAND, t.chosen, 0);
    return t.chosen != 0 ? 1 : 0;
}

Rect TrackedMenuItemRect(int level, int position) {
    if (g_tracking == nullptr || level < 0 || level >= static_cast<int>(g_tracking->levels.size()))
        return {};
    const Level& l = g_tracking->levels[static_cast<std::size_t>(level)];
    if (position < 0 || position >= static_cast<int>(l.items.size())) return {};
    // Item rectangles are in client pixels, so they are shifted by the level's screen corner.
    return l.items[static_cast<std::size_t>(position)].Offset(l.rect.left, l.rect.top);
}

}  // namespace platform
