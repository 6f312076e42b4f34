// Virtual keys from X key events. Letters, digits and the punctuation keys take their virtual
// key from the physical key (its XKB name, as on a US keyboard), so that shortcuts such as
// Ctrl+Z work under any layout; the numeric keypad follows Num Lock; every other key comes
// from its keysym.
#include "platform/ui/x11_internal.h"  // first: it tames Xlib's macros

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace platform {

namespace {

// Latin keysyms have the values of their ASCII characters, so letters come out as upper-case ASCII
// and digits pass unchanged: XK_c (0x63) gives 0x63 - 0x61 + 'A' = 'C'. The keypad digits and F1
// to F12 map by offset: XK_KP_7 gives VK_NUMPAD0 + 7. Any keysym not listed gives 0, and for that
// Translate sends no KeyDown or KeyUp.
std::uint32_t KeysymToVk(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint32_t>(sym - XK_a + 'A');
    if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint32_t>(sym);
    if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint32_t>(sym);
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return static_cast<std::uint32_t>(VK_NUMPAD0 + (sym - XK_KP_0));
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<std::uint32_t>(VK_F1 + (sym - XK_F1));
    switch (sym) {
        case XK_BackSpace:
            return VK_BACK;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return VK_TAB;
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Shift_L:
        case XK_Shift_R:
            return VK_SHIFT;
        case XK_Control_L:
        case XK_Control_R:
            return VK_CONTROL;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return VK_MENU;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_space:
            return VK_SPACE;
        case XK_Prior:
            return VK_PRIOR;
        case XK_Next:
            return VK_NEXT;
        case XK_End:
            return VK_END;
        case XK_Home:
            return VK_HOME;
        case XK_Left:
            return VK_LEFT;
        case XK_Up:
            return VK_UP;
        case XK_Right:
            return VK_RIGHT;
        case XK_Down:
            return VK_DOWN;
        case XK_Insert:
            return VK_INSERT;
        case XK_Delete:
            return VK_DELETE;
        case XK_KP_Add:
            return VK_ADD;
        case XK_KP_Subtract:
            return VK_SUBTRACT;
        case XK_KP_Multiply:
            return VK_MULTIPLY;
        case XK_KP_Divide:
            return VK_DIVIDE;
        case XK_KP_Decimal:
        case XK_KP_Separator:
            return VK_DECIMAL;
        // Keypad keysyms without Num Lock share the virtual keys of the main block, so keypad 7
        // then acts as Home.
        case XK_KP_Home:
            return VK_HOME;
        case XK_KP_End:
            return VK_END;
        case XK_KP_Left:
            return VK_LEFT;
        case XK_KP_Right:
            return VK_RIGHT;
        case XK_KP_Up:
            return VK_UP;
        case XK_KP_Down:
            return VK_DOWN;
        case XK_KP_Prior:
            return VK_PRIOR;
        case XK_KP_Next:
            return VK_NEXT;
        case XK_KP_Insert:
            return VK_INSERT;
        case XK_KP_Delete:
            return VK_DELETE;
        case XK_KP_Begin:
            return VK_CLEAR;
        // Both map to VK_OEM_PLUS, the same virtual key that the AE12 entry of the name table
        // gives.
        case XK_plus:
        case XK_equal:
            return VK_OEM_PLUS;
        case XK_minus:
            return VK_OEM_MINUS;
        case XK_Pause:
            return VK_PAUSE;
        case XK_Caps_Lock:
            return VK_CAPITAL;
        case XK_Num_Lock:
            return VK_NUMLOCK;
        case XK_Scroll_Lock:
            return VK_SCROLL;
        case XK_Print:
            return VK_SNAPSHOT;
        case XK_Super_L:
            return VK_LWIN;
        case XK_Super_R:
            return VK_RWIN;
        case XK_Menu:
            return VK_APPS;
        default:
            return 0;
    }
}

// The virtual key of a physical key by its XKB name ("AC01" is the key of A on a US
// keyboard), or 0 for keys whose meaning comes from the keysym.
std::uint32_t VkOfKeyName(const char* name) {
    // Rows of the main key block from the digit row down; a nullptr ends each row. kVks is laid
    // out the same way, so the entry at the same row and column is the key's virtual key. For
    // example, "AD01" (row 1, column 0) gives 'Q' whatever the layout prints on that key.
    static constexpr const char* kRows[][13] = {
        {"AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10", "AE11",
         "AE12", nullptr},
        {"AD01", "AD02", "AD03", "AD04", "AD05", "AD06", "AD07", "AD08", "AD09", "AD10", "AD11",
         "AD12", nullptr},
        {"AC01", "AC02", "AC03", "AC04", "AC05", "AC06", "AC07", "AC08", "AC09", "AC10", "AC11",
         nullptr, nullptr},
        {"AB01", "AB02", "AB03", "AB04", "AB05", "AB06", "AB07", "AB08", "AB09", "AB10", nullptr,
         nullptr, nullptr},
    };
    static constexpr std::uint32_t kVks[][13] = {
        {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', VK_OEM_MINUS, VK_OEM_PLUS, 0},
        {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', VK_OEM_4, VK_OEM_6, 0},
        {'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1, VK_OEM_7, 0, 0},
        {'Z', 'X', 'C', 'V', 'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2, 0, 0, 0},
    };
    // XKB key names are four characters and not null-terminated, so they are compared over
    // XkbKeyNameLength only.
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 13 && kRows[r][k] != nullptr; ++k)
            if (std::strncmp(name, kRows[r][k], XkbKeyNameLength) == 0) return kVks[r][k];
    // These three keys lie outside the grid above and are matched one by one.
    if (std::strncmp(name, "TLDE", XkbKeyNameLength) == 0) return VK_OEM_3;
    if (std::strncmp(name, "BKSL", XkbKeyNameLength) == 0) return VK_OEM_5;
    if (std::strncmp(name, "LSGT", XkbKeyNameLength) == 0) return VK_OEM_102;
    return 0;
}

}  // namespace

// Rebuilds the table of virtual keys by key code and alt_mask; HandleScreenEvent calls it again on
// MappingNotify. A zero entry sends VirtualKey to the keysym.
void X11Backend::Impl::LoadKeyboard() {
    vk_by_keycode.assign(256, 0);
    XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
    // When the map cannot be read, the table stays all zero and alt_mask keeps its earlier value,
    // because the return comes before alt_mask is reset.
    if (desc == nullptr) return;
    if (XkbGetNames(dpy, XkbKeyNamesMask, desc) == Success && desc->names != nullptr &&
        desc->names->keys != nullptr) {
        // Key codes fit in a byte, so the 256-entry table bounds the loop even if the server
        // reports more.
        for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code)
            vk_by_keycode[static_cast<std::size_t>(code)] =
                VkOfKeyName(desc->names->keys[code].name);
    }
    // With True the names fetched above are freed as well.
    XkbFreeKeyboard(desc, 0, True);

    // The modifier that the Alt keys set.
    alt_mask = 0;
    // The first of Mod1 to Mod5 holding a key whose unshifted keysym is Alt or Meta gives the
    // mask. For example, Alt_L on Mod1 (index 3) gives 1 << 3, which is Mod1Mask. If no modifier
    // holds one, alt_mask stays 0 and SetModifiers reports Alt as unknown.
    if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex && alt_mask == 0; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map is a flat array of max_keypermod slots for each of the eight modifiers;
                // unused slots hold key code 0.
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (code == 0) continue;
                const KeySym sym = XkbKeycodeToKeysym(dpy, code, 0, 0);
                if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                    alt_mask = 1u << mod;
            }
        XFreeModifiermap(map);
    }
}

// modifiers_known tells the receiver which bits of modifiers_held mean something; Alt counts only
// when some modifier carries it.
void X11Backend::Impl::SetModifiers(unsigned state, NativeEvent* e) const {
    e->modifiers_known = kModShift | kModControl | (alt_mask != 0 ? kModAlt : 0u);
    e->modifiers_held = ((state & ShiftMask) != 0 ? kModShift : 0u) |
                        ((state & ControlMask) != 0 ? kModControl : 0u) |
                        (alt_mask != 0 && (state & alt_mask) != 0 ? kModAlt : 0u);
}

// Reads the keys held now rather than an event's state, because a FocusIn carries none. Here Alt
// is always known, since it is matched by keysym and not through alt_mask.
void X11Backend::Impl::ReadModifiers(NativeEvent* e) const {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    e->modifiers_known = kModShift | kModControl | kModAlt;
    e->modifiers_held = 0;
    // The keymap is a 256-bit vector: key code 50 is bit 2 of byte 6. Codes below 8 are never used
    // by X.
    for (int code = 8; code < 256; ++code) {
        if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
        switch (XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0)) {
            case XK_Shift_L:
            case XK_Shift_R:
                e->modifiers_held |= kModShift;
                break;
            case XK_Control_L:
            case XK_Control_R:
                e->modifiers_held |= kModControl;
                break;
            case XK_Alt_L:
            case XK_Alt_R:
            case XK_Meta_L:
            case XK_Meta_R:
                e->modifiers_held |= kModAlt;
                break;
            default:
                break;
        }
    }
}

// Before LoadKeyboard runs, the table is empty and every key goes through the keysym path.
std::uint32_t X11Backend::Impl::VirtualKey(XKeyEvent& key) const {
    if (key.keycode < vk_by_keycode.size())
        if (std::uint32_t vk = vk_by_keycode[key.keycode]) return vk;
    // The keypad: digits with Num Lock, movement keys without (the keysym of the state).
    KeySym sym = XLookupKeysym(&key, 0);
    // The unshifted keysym is looked up again with the event's state, so Num Lock decides the
    // result. A key whose level 0 is KP_Home gives KP_7, and so VK_NUMPAD7, with Num Lock on, and
    // VK_HOME without it.
    if (sym >= XK_KP_Space && sym <= XK_KP_9) {
        KeySym shown = 0;
        XLookupString(&key, nullptr, 0, &shown, nullptr);
        if (shown != 0) sym = shown;
    }
    if (sym == XK_Tab && (key.state & ShiftMask)) sym = XK_ISO_Left_Tab;
    return KeysymToVk(sym);
}

}  // namespace platform
