#pragma once
// A scratch folder for runs of the built program: settings that already hold the accepted
// agreement (without usage consent) in <folder>/cfg, and a private runtime folder <folder>/run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "platform/text/utf.h"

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

}  // namespace sk::test
