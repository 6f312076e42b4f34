// What the filter window's files share: its texts by number and the width of OK and Cancel.
// Internal to filterwindow.
#pragma once

#include "settings/ui_texts.h"

namespace filter_mob_internal {

constexpr int kDialogButtonWidth = 88;

inline const char16_t* Text(int id) {
    return g_UiTexts(id).c_str();
}

}  // namespace filter_mob_internal
