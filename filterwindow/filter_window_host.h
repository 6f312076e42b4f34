#pragma once
// What the filter window needs of the application: the session (current values and history),
// the preferences, the working image for the preview, usage events and the About and help
// commands. The application implements it when it creates the window.
#include <map>
#include <string>

#include "app/settings/presets.h"
#include "app/settings/session.h"

class xImage;

namespace sk {
class DialogHost;
}

class CFilterWindowHost {
  public:
    virtual ~CFilterWindowHost() = default;

    // The application object the toolkit's sources answer for (theme, texts), or null.
    virtual void* GetApplicationObject() { return nullptr; }
    virtual CSession& GetSession() = 0;
    virtual CPreferences& GetPreferences() = 0;
    // The current image as the preview shows it, or null.
    virtual const xImage* GetWorkingImage() { return nullptr; }
    virtual int UsageLevel() { return 0; }
    virtual void ReportUsageEvent(std::u16string_view name,
                                  const std::map<std::u16string, std::u16string>&) {
        (void)name;
    }
    // The preset with the identifier, or null.
    virtual const CPreset* FindPresetById(int64_t id) {
        (void)id;
        return nullptr;
    }
    // The automatically detected mask's value of a setting (whole picture, first mask); false
    // when no filter function is there to ask.
    virtual bool GetDetectedMaskValue(uint64_t key, int32_t* value) {
        (void)key;
        (void)value;
        return false;
    }
    virtual void ShowAbout() {}
    // The application as the preset dialogs see it (presets, preferences); null without presets.
    virtual sk::DialogHost* GetDialogHost() { return nullptr; }
    virtual void ShowHelp() {}
};
