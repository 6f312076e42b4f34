// What the filter window's files share: its texts by number. Internal to filterwindow.
#pragma once

#include "settings/ui_texts.h"

namespace filter_mob_internal {

inline const char16_t* Text(int id) {
    return g_UiTexts(id).c_str();
}

}  // namespace filter_mob_internal
