#pragma once
// A scratch folder for runs of the built program: settings that already hold the accepted
// agreement (without usage consent) in <folder>/cfg, and a private runtime folder <folder>/run;
// user presets for it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"

namespace sk::test {

// The new folder under /tmp whose name starts with prefix, or empty when it cannot be made.
inline std::string MakeProgramScratch(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    const std::string dir = pattern;
    fs::create_directories(dir + "/cfg");
    fs::create_directories(dir + "/run");
    chmod((dir + "/run").c_str(), 0700);
    SetApplicationDataFolder(platform::Utf8ToUtf16(dir + "/cfg"));
    CPreferences prefs;
    CSKApplicationMeta().RegisterPreferences(prefs);
    prefs.SetValue(ParamIdOf("prLa"), 1);
    prefs.SetValue(ParamIdOf("prDc"), 0);
    const bool saved = CPreferencesFile().Save(prefs);
    SetApplicationDataFolder(u"");
    return saved ? dir : std::string();
}

// The user presets' folder of the settings in a scratch folder.
inline std::string ScratchPresetFolder(const std::string& scratch) {
    SetApplicationDataFolder(platform::Utf8ToUtf16(scratch + "/cfg"));
    const std::string folder = platform::Utf16ToUtf8(CPreferencesFile::SettingsFolder());
    SetApplicationDataFolder(u"");
    return folder;
}

// A user preset of the filter's settings as they start written into the folder, which is made
// when missing; true when it was written.
inline bool WritePreset(const std::u16string& name, const std::u16string& group,
                        const std::string& folder) {
    CSDKValueList values;
    CSKApplicationMeta().RegisterParameters(values);
    CSDKValueDataList data;
    data.AssignFromValueList(values);
    std::erase_if(data.Entries(), [](const CSDKValueData& d) { return d.key == kRootParameterId; });
    CPreset preset(nullptr, name, group, u"", &data);
    preset.SetId(NewValueListId());
    std::filesystem::create_directories(folder);
    return CPresetFile().Save(preset, false, true, values, platform::Utf8ToUtf16(folder));
}

}  // namespace sk::test
