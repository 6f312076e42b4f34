// The settings files (preferences, last-used settings, a preset file) read through the loaders
// the application uses, from a settings folder in a scratch directory.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Setup {
    CSDKValueList schema;
    std::string settings;
    Setup() {
        CSKApplicationMeta().RegisterParameters(schema);
        SetApplicationDataFolder(platform::Utf8ToUtf16(fuzz::ScratchFolder()));
        settings = platform::Utf16ToUtf8(CPreferencesFile::SettingsFolder());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (setup.settings.empty()) return 0;
    for (const char* name : {"/Preferences.xml", "/LastUsed.xml", "/Group_Name.xml"}) {
        const std::string path = setup.settings + name;
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    // Files that cannot be read are moved aside; the copies go again, so that the folder does
    // not fill up over a long run.
    const auto removeKept = [](const SettingsFileProblem& problem) {
        if (!problem.keptAs.empty()) CGenericFile().Delete(problem.keptAs);
    };
    CPreferences preferences;
    CSKApplicationMeta().RegisterPreferences(preferences);
    SettingsFileProblem problem;
    CPreferencesFile().Load(preferences, &problem);
    removeKept(problem);
    std::u16string text;
    preferences.Write(text);

    CPreset lastUsed;
    problem = {};
    CPresetFile().Load(lastUsed, true, setup.schema, &problem);
    removeKept(problem);
    CPreset preset;
    preset.SetFilePath(platform::Utf8ToUtf16(setup.settings + "/Group_Name.xml"));
    if (CPresetFile().Load(preset, false, setup.schema)) {
        text.clear();
        preset.Write(text, &setup.schema, kContextPresetFile);
    }
    std::vector<std::u16string> listed;
    CPresetFile::ListPresetFiles(platform::Utf8ToUtf16(setup.settings), listed);
    return 0;
}
