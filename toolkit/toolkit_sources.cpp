/*
 * Holds the hooks through which the application feeds the toolkit its theme preferences,
 * user-interface texts, current value list and preference list, each kept in a std::function
 * behind one shared mutex. Each setter replaces its hook under the lock. Each reader copies the
 * hook under the lock and calls the copy only after releasing it, so a hook can run without
 * holding the lock, and a hook replaced meanwhile is not destroyed under the running call. A
 * reader with no hook installed returns a default: default ThemePreferences, a built-in text or an
 * empty string, or null.
 */
#include "toolkit/toolkit_sources.h"

#include <mutex>

namespace sk {

namespace {
// One mutex guards all four hooks, including the two declared further down the file.
std::mutex g_mutex;
std::function<ThemePreferences()> g_theme_source;
std::function<std::u16string(int)> g_text_source;
}  // namespace

void SetThemePreferenceSource(std::function<ThemePreferences()> source) {
    std::lock_guard lock(g_mutex);
    g_theme_source = std::move(source);
}

ThemePreferences ReadThemePreferenceSource() {
    std::function<ThemePreferences()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_theme_source;
    }
    // An empty hook yields the struct's defaults: theme 0, brightness 80, preview level 50,
    // thumbnail level 20.
    return source ? source() : ThemePreferences{};
}

void SetUiTextSource(std::function<std::u16string(int)> source) {
    std::lock_guard lock(g_mutex);
    g_text_source = std::move(source);
}

std::u16string UiText(int id) {
    std::function<std::u16string(int)> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_text_source;
    }
    // An installed source takes precedence, but an empty string from it falls through to the
    // built-in table, so a source may supply only some ids; a source returning u"" for kTextOk
    // (144) still gives "OK".
    if (source) {
        std::u16string text = source(id);
        if (!text.empty()) return text;
    }
    // Only the ids listed here have a fallback; any other id without source text yields an empty
    // string.
    switch (id) {
        case kTextOk:
            return u"OK";
        case kTextCancel:
            return u"Cancel";
        case 6:
            return u"Error: ";
        case 7:
            return u"Warning: ";
        case 8:
            return u"Info: ";
        case 9:
            return u"Error";
        case 10:
            return u"Warning";
        case 11:
            return u"Info";
        case 12:
            return u"Close";
        case 13:
            return u"Yes";
        case 14:
            return u"No";
        case 15:
            return u"Copy to Clipboard";
        case 42:
            return u"Up";
        case 43:
            return u"Down";
        case 44:
            return u"Left";
        case 45:
            return u"Right";
        case 46:
            return u"Enter";
        case 47:
            return u"Delete";
        case 48:
            return u"Plus";
        case 49:
            return u"Minus";
        case kTextRestartFormat:
            return u"%s\r\nPlease re-start the Calmgrain fiter.";
        default:
            return {};
    }
}

namespace {
std::function<CSDKValueList*(void*)> g_value_list_source;
}  // namespace

void SetValueListSource(std::function<CSDKValueList*(void* application)> source) {
    std::lock_guard lock(g_mutex);
    g_value_list_source = std::move(source);
}

CSDKValueList* CurrentValueList(void* application) {
    std::function<CSDKValueList*(void*)> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_value_list_source;
    }
    // Null when no source is installed; the application pointer is handed to the source unchanged.
    return source ? source(application) : nullptr;
}

namespace {
std::function<CSDKValueList*(void*)> g_preference_source;
}  // namespace

void SetPreferenceListSource(std::function<CSDKValueList*(void* application)> source) {
    std::lock_guard lock(g_mutex);
    g_preference_source = std::move(source);
}

CSDKValueList* PreferenceList(void* application) {
    std::function<CSDKValueList*(void*)> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_preference_source;
    }
    return source ? source(application) : nullptr;
}

}  // namespace sk
