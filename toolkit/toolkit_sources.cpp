#include "toolkit/toolkit_sources.h"

#include <mutex>

namespace sk {

namespace {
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
    if (source) {
        std::u16string text = source(id);
        if (!text.empty()) return text;
    }
    switch (id) {
        case kTextOk:
            return u"OK";
        case kTextCancel:
            return u"Cancel";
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
    return source ? source(application) : nullptr;
}

}  // namespace sk
