#pragma once
// What the filter window needs of the application: the session (current values and history),
// the preferences, the working image for the preview, usage events and the About and help
// commands. The application implements it when it creates the window.
#include <map>
#include <string>

#include "app/settings/presets.h"
#include "app/settings/session.h"

class xImage;
class CImageLoad;
class CImageStripSource;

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
    virtual void ShowAbout() {}
    virtual void ShowHelp() {}

    // The open image files, for the image strip: its source and background loader (null when
    // the application works on no image files), how many there are and which is current.
    virtual CImageStripSource* GetImageStripSource() { return nullptr; }
    virtual CImageLoad* GetImageLoad() { return nullptr; }
    virtual int ImageCount() { return 1; }
    virtual int CurrentImageIndex() { return 0; }
    // Makes another open image current; false when the image cannot be switched to.
    virtual bool SelectImage(int index) {
        (void)index;
        return false;
    }
    // Sets the mask settings that the current image's automatic mask asks for.
    virtual void ApplyAutoMaskSettings() {}
    // Opens the paths that later launches handed over; the number of images added.
    virtual int TakeHandedOverImages() { return 0; }
};
