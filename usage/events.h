#pragma once
// The usage events: which event goes at which reporting level, the parameter maps the senders
// build, and the system facts the hardware and operating-system events carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usage/records.h"

class CSDKValueList;

// ---- system facts ----

// Total physical memory in units of 2^30 bytes, rounded through a 32-bit float:
// 17,054,834,688 bytes give 16.
int64_t TotalMemoryGB(uint64_t bytes);
int64_t TotalMemoryGB();
// Logical processors online.
uint32_t ProcessorCount();
// The version name of the Windows naming scheme for a system library's file version.
std::u16string WindowsVersionName(uint32_t major, uint32_t minor);
// The operating system's name: PRETTY_NAME of os-release (the first of the files that has one),
// else the kernel's name and release; empty when none is known.
std::u16string GetOSVersionName(const std::vector<std::string>& osReleaseFiles = {
                                    "/etc/os-release", "/usr/lib/os-release"});

// ---- levels ----

// Events sent by the window and its dialogs outside the end sequence.
enum class UsageEvent {
    UndoRedo,       // "sk_un_re"
    HistoryState,   // "sk_hst"
    AboutButton,    // "sk_abt" "info", from the filter window
    AboutDialog,    // "sk_abt" "agrmt", "pref", "upd", from the About dialog
    SaveSettings,   // "sk_pr_sv"
    PresetManager,  // "sk_pr_mn"
};
// Whether the event goes at the level.
bool UsageEventAllowed(UsageEvent event, int32_t level);

// The events of the filter window's end, in the order they are sent.
enum class UsageEndEvent {
    HardwareInfo,
    ImageInfo,
    OsInfo,
    ImageFeatures,
    FilterSettings,
    UiState,
    App
};
// `accepted`: the window ends with OK (else it was cancelled or closed).
std::vector<UsageEndEvent> UsageEndSequence(int32_t level, bool accepted);

// ---- parameter maps ----

// "sk_hw_inf": "cpu", "ram" and the host tag "host".
UsageParams HardwareInfoParams(uint32_t processors, int64_t memoryGB);
// "sk_hw_inf": "os"; empty when the name is empty (then nothing is sent).
UsageParams OsInfoParams(const std::u16string& osName);
// "sk_fltrs": every entry of category 2 or with the root key, except pdOt, pdOu and skSa; the
// key's four characters and the current value. A later entry with the same characters wins.
UsageParams FilterSettingsParams(const CSDKValueList& values, uint32_t rootKey);
// "sk_ui": pdOu, pdOt, skSa from the value list (when given), "clps", "zm", "splt".
UsageParams UiStateParams(const CSDKValueList* values, std::optional<int32_t> collapsedPanels,
                          int32_t zoomPercent, int32_t viewMode);
// "sk_img_inf". `openImages` and `bytesPerChannel` come with an image data provider.
struct UsageImageFacts {
    int64_t width = 0, height = 0;
    int32_t channels = 3;
    std::optional<int32_t> openImages;
    std::optional<int32_t> bytesPerChannel;
};
UsageParams ImageInfoParams(const UsageImageFacts& image);
// "sk_img_feat": "fc" and one "fid,<id>" per face (the whole-image entry -1 excluded).
struct UsageFace {
    int64_t id = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float measure = 0;  // sent as measure x 100, truncated
};
UsageParams ImageFeaturesParams(size_t faceMapEntries, const std::vector<UsageFace>& faces);

// The four characters of a key's low 32 bits, most significant byte first.
std::u16string UsageKeyText(uint64_t key);
