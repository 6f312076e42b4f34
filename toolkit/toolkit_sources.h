// What the toolkit reads from the rest of the application, through small hooks that the
// application sets at start-up: the theme preferences and the user-interface texts.
#pragma once

#include <functional>
#include <string>

class CSDKValueList;

namespace sk {

struct ThemePreferences {
    int theme = 0;             // 0 Black, 1 Silver
    int brightness = 80;       // 0..100
    int preview_level = 50;    // percent of white
    int thumbnail_level = 20;  // percent of white
};

void SetThemePreferenceSource(std::function<ThemePreferences()> source);
ThemePreferences ReadThemePreferenceSource();

// The numbered user-interface texts; without a source the few the toolkit needs are built in.
void SetUiTextSource(std::function<std::u16string(int id)> source);
std::u16string UiText(int id);

// The current value list of the session of the application a dialog belongs to (null when there
// is none); the application installs it at start-up.
void SetValueListSource(std::function<CSDKValueList*(void* application)> source);
CSDKValueList* CurrentValueList(void* application);

// The preferences of the application a dialog belongs to (null when there is none); the
// application installs it at start-up.
void SetPreferenceListSource(std::function<CSDKValueList*(void* application)> source);
CSDKValueList* PreferenceList(void* application);

constexpr int kTextOk = 144;
constexpr int kTextCancel = 145;
constexpr int kTextRestartFormat = 113;

}  // namespace sk
