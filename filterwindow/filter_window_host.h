#pragma once
// What the filter window needs of the application: the session (current values and history),
// the preferences, the working image for the preview, usage events and the About and help
// commands. The application implements it when it creates the window.
#include <map>
#include <string>
#include <vector>

#include "settings/presets.h"
#include "settings/session.h"
#include "usage/events.h"

class CGenericDialog;
class xImage;
class CImageLoad;
class CImageStripSource;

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

    // The window's actions that reach the application: the bracketing dialog over the window
    // (true when it ended with OK), the window as the application's main window.
    virtual bool ShowBracketingDialog(CGenericDialog* owner) {
        (void)owner;
        return false;
    }
    virtual void SetMainWindow(CGenericDialog* window) { (void)window; }
    // Facts the usage events at the window's end carry: the current picture (false without
    // one), the detected faces (entries of the face map, the whole-image entry included) and
    // the identifier of the root parameter.
    virtual bool GetImageFacts(UsageImageFacts* facts) {
        (void)facts;
        return false;
    }
    virtual std::vector<UsageFace> GetFaces(size_t* entries) {
        *entries = 0;
        return {};
    }
    virtual uint32_t RootParameterId() { return ParamIdOf("stvS"); }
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
    // Names, over the window, those of the images taken up last that cannot be worked on.
    virtual void NameRefusedHandedOverImages() {}
};
