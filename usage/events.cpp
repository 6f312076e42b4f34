/*
 * Decides which usage events go at a reporting level and builds their parameter maps as text
 * pairs. System facts come from the platform layer, os-release files and uname. From 1 to 5, each
 * higher level allows the events of the lower ones and adds more. Levels outside 1 to 5 allow none
 * of them, except that a window not ended with OK still sends App. Numbers become text through
 * Decimal, and value-list keys become their four characters through UsageKeyText.
 */
#include "usage/events.h"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>

#include "engine/values/value_list.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"

namespace {

std::u16string Decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Packs four characters with the first as the most significant byte, the inverse of UsageKeyText:
// Key("skSa") is ('s'<<24)|('k'<<16)|('S'<<8)|'a'.
constexpr uint32_t Key(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The value of a KEY=value line of os-release, without its quotes.
std::string OsReleaseValue(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The prefix includes '=', so for name "NAME" the line "PRETTY_NAME=x" does not match. The
        // first matching line wins, and an unreadable file yields no lines and gives empty.
        if (line.compare(0, name.size() + 1, name + "=") != 0) continue;
        std::string value = line.substr(name.size() + 1);
        // Strips one pair of matching quotes only; a lone or mismatched quote stays part of the
        // value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

int64_t TotalMemoryGB(uint64_t bytes) {
    const float gib = static_cast<float>(bytes) * (1.0f / 1073741824.0f);
    // Adding 0.5 before truncation rounds half up: 1.5 GiB gives 2 and 1.4 GiB gives 1.
    return static_cast<int64_t>(static_cast<double>(gib) + 0.5);
}

int64_t TotalMemoryGB() {
    return TotalMemoryGB(platform::PhysicalMemory());
}

uint32_t ProcessorCount() {
    // A platform answer of 0 is reported as 1.
    return std::max(1u, platform::HardwareThreads());
}

std::u16string WindowsVersionName(uint32_t major, uint32_t minor) {
    // Versions above 10 show major and minor: (11, 0) gives "Windows 11.0". Major 10 ignores the
    // minor, and unlisted older pairs give plain "Windows".
    if (major > 10) return u"Windows " + Decimal(major) + u"." + Decimal(minor);
    if (major == 10) return u"Windows 10";
    if (major == 6 && minor == 3) return u"Windows 8.1";
    if (major == 6 && minor == 2) return u"Windows 8";
    if (major == 6 && minor == 1) return u"Windows 7";
    return u"Windows";
}

std::u16string GetOSVersionName(const std::vector<std::string>& osReleaseFiles) {
    for (const std::string& file : osReleaseFiles) {
        const std::string name = OsReleaseValue(file, "PRETTY_NAME");
        // An empty PRETTY_NAME counts as missing and moves on to the next file.
        if (!name.empty()) return platform::Utf8ToUtf16(name);
    }
    utsname u{};
    if (uname(&u) != 0) return {};
    // The fallback is the kernel's sysname, a space and its release; a failing uname gives empty.
    return platform::Utf8ToUtf16(std::string(u.sysname) + " " + u.release);
}

bool UsageEventAllowed(UsageEvent event, int32_t level) {
    switch (event) {
        case UsageEvent::HistoryState:
            return level == 5;
        case UsageEvent::UndoRedo:
        case UsageEvent::AboutButton:
            return level >= 3 && level <= 5;
        case UsageEvent::AboutDialog:
        case UsageEvent::SaveSettings:
        case UsageEvent::PresetManager:
            return level >= 2 && level <= 5;
    }
    // Reached only for a value outside the listed enumerators, which is never allowed.
    return false;
}

std::vector<UsageEndEvent> UsageEndSequence(int32_t level, bool accepted) {
    std::vector<UsageEndEvent> events;
    if (level == 4 || level == 5) events.push_back(UsageEndEvent::HardwareInfo);
    if (level >= 3 && level <= 5) {
        events.push_back(UsageEndEvent::ImageInfo);
        events.push_back(UsageEndEvent::OsInfo);
        events.push_back(UsageEndEvent::ImageFeatures);
    }
    if (level >= 2 && level <= 5) {
        events.push_back(UsageEndEvent::FilterSettings);
        events.push_back(UsageEndEvent::UiState);
    }
    // App goes at every level from 1 to 5, and also at any level when the window was not accepted.
    // Level 0 cancelled gives just App, while level 0 accepted gives an empty sequence.
    if (!accepted || (level >= 1 && level <= 5)) events.push_back(UsageEndEvent::App);
    return events;
}

std::u16string UsageKeyText(uint64_t key) {
    std::u16string text;
    // Only bits 31 to 0 are used. Each byte becomes one UTF-16 unit, so a byte above 0x7F becomes
    // the Latin-1 character of that code.
    for (int shift = 24; shift >= 0; shift -= 8) text += char16_t((key >> shift) & 0xFF);
    return text;
}

UsageParams HardwareInfoParams(uint32_t processors, int64_t memoryGB) {
    return {{u"cpu", Decimal(processors)}, {u"ram", Decimal(memoryGB)}, {u"host", u"LR"}};
}

UsageParams OsInfoParams(const std::u16string& osName) {
    if (osName.empty()) return {};
    return {{u"os", osName}};
}

UsageParams FilterSettingsParams(const CSDKValueList& values, uint32_t rootKey) {
    UsageParams params;
    for (const CSDKValue& entry : values) {
        // Keeps an entry that is of category 2 or has the root key. The three keys skipped next
        // are the ones UiStateParams reports instead.
        if (entry.category != 2 && entry.key != rootKey) continue;
        if (entry.key == Key("pdOt") || entry.key == Key("pdOu") || entry.key == Key("skSa"))
            continue;
        // The map keys on the four characters, so a later entry with the same characters
        // overwrites an earlier one.
        params[UsageKeyText(entry.key)] = Decimal(entry.GetValue());
    }
    return params;
}

UsageParams UiStateParams(const CSDKValueList* values, std::optional<int32_t> collapsedPanels,
                          int32_t zoomPercent, int32_t viewMode) {
    UsageParams params;
    if (values) {
        // A key missing from the list is left out of the map rather than sent as 0.
        for (uint32_t key : {Key("pdOu"), Key("pdOt"), Key("skSa")})
            if (const CSDKValue* entry = values->Find(key))
                params[UsageKeyText(key)] = Decimal(entry->GetValue());
    }
    // An unknown collapsed-panel count is sent as 0.
    params[u"clps"] = Decimal(collapsedPanels.value_or(0));
    params[u"zm"] = Decimal(zoomPercent);
    params[u"splt"] = Decimal(viewMode);
    return params;
}

UsageParams ImageInfoParams(const UsageImageFacts& image) {
    UsageParams params{{u"w", Decimal(image.width)},
                       {u"h", Decimal(image.height)},
                       {u"pln", image.channels == 4 ? u"4" : u"3"},
                       {u"ps_sl", u"no"}};
    if (image.openImages) params[u"img_count"] = Decimal(*image.openImages);
    // Bytes become bits: 2 bytes per channel gives "16".
    if (image.bytesPerChannel) params[u"bpc"] = Decimal(*image.bytesPerChannel * 8);
    return params;
}

UsageParams ImageFeaturesParams(size_t faceMapEntries, const std::vector<UsageFace>& faces) {
    // One entry is subtracted, and an empty map gives 0, not -1: 3 entries give "2".
    UsageParams params{{u"fc", Decimal(faceMapEntries > 0 ? int64_t(faceMapEntries) - 1 : 0)}};
    for (const UsageFace& face : faces) {
        if (face.id == -1) continue;
        // A measure of 0.876 becomes 87.6 and is sent as "87", since the cast truncates toward
        // zero.
        const float scaled = face.measure * 100.0f;
        // The value reads "x1,y1,x2,y2,measure". Two faces with the same id leave only the later
        // one.
        params[u"fid," + Decimal(face.id)] = Decimal(face.x1) + u"," + Decimal(face.y1) + u"," +
                                             Decimal(face.x2) + u"," + Decimal(face.y2) + u"," +
                                             Decimal(static_cast<int32_t>(scaled));
    }
    return params;
}
