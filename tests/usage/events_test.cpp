/*
 * Tests the functions that turn system facts, usage levels and window values into usage
 * parameters. System facts are checked both with explicit inputs and through a swapped-in
 * SystemInfoProvider, which the test puts back at the end. The level tests list which end events,
 * and which other events, each level and acceptance allow. The parameter tests build a value list
 * with K-packed keys to check filtering by category, last-wins duplicates and number formatting.
 */
#include "usage/events.h"

#include <gtest/gtest.h>

#include "engine/values/value_list.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "tests/usage/usage_fixture.h"

namespace {
// Packs the four characters big-endian into the low 32 bits. Each one goes through uint8_t first
// so that a high byte cannot sign-extend; for example "abcd" gives 0x61626364.
uint64_t K(const char (&s)[5]) {
    return (uint64_t(uint8_t(s[0])) << 24) | (uint64_t(uint8_t(s[1])) << 16) |
           (uint64_t(uint8_t(s[2])) << 8) | uint64_t(uint8_t(s[3]));
}
// Builds a key-only value holding the number and then sets its category, which the filter tests
// select on.
CSDKValue Entry(uint64_t key, int32_t category, int32_t value) {
    CSDKValue e = CSDKValue::ConstructKeyOnly(key, value);
    e.category = category;
    return e;
}
}  // namespace

TEST(UsageSystemFacts, MemoryAndProcessors) {
    // Each pair is a byte count and the whole gigabytes expected from it. An exact 2^30 gives 1
    // and zero gives 0. The two large counts fall just under 16 and 8 GiB, which shows the result
    // is rounded, not truncated.
    const std::pair<uint64_t, int64_t> memory[] = {
        {17054834688ull, 16},
        {8455716864ull, 8},
        {0, 0},
        {1ull << 30, 1},
        {(3ull << 29) - 1, 2} /* through the float: 1.5 */};
    for (auto [bytes, gb] : memory) EXPECT_EQ(TotalMemoryGB(bytes), gb) << bytes;

    platform::SystemInfoProvider fake;
    fake.totalMemory = [] { return uint64_t(17054834688ull); };
    fake.hardwareThreads = [] { return 12u; };
    // The previous provider is returned so it can be restored; without the restore, the fake would
    // stay in place for later tests.
    const platform::SystemInfoProvider previous = platform::SetSystemInfoProvider(fake);
    EXPECT_EQ(TotalMemoryGB(), 16);
    EXPECT_EQ(ProcessorCount(), 12u);
    // The hardware parameters are cpu and ram as decimal strings, plus a fixed host entry.
    EXPECT_EQ(HardwareInfoParams(ProcessorCount(), TotalMemoryGB()),
              (UsageParams{{u"cpu", u"12"}, {u"ram", u"16"}, {u"host", u"LR"}}));
    platform::SetSystemInfoProvider(previous);
}

// Every 10.x is named Windows 10. Versions 6.0 and below 6 fall back to the plain name, and
// versions above 10 print major.minor.
TEST(UsageSystemFacts, WindowsVersionNames) {
    struct Case {
        uint32_t major, minor;
        const char16_t* name;
    } cases[] = {{10, 0, u"Windows 10"},   {10, 5, u"Windows 10"},   {6, 3, u"Windows 8.1"},
                 {6, 2, u"Windows 8"},     {6, 1, u"Windows 7"},     {6, 0, u"Windows"},
                 {11, 0, u"Windows 11.0"}, {12, 3, u"Windows 12.3"}, {5, 1, u"Windows"}};
    for (const Case& c : cases) EXPECT_EQ(WindowsVersionName(c.major, c.minor), c.name);
}

TEST_F(UsageFolderTest, OperatingSystemName) {
    // A missing file and a file with NAME but no PRETTY_NAME are both skipped, so the third
    // candidate supplies the name, without its quotes.
    WriteBytes(Path("os-release"), "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    WriteBytes(Path("empty"), "NAME=x\n");
    EXPECT_EQ(GetOSVersionName({Path("missing"), Path("empty"), Path("os-release")}),
              u"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsInfoParams(u"Linux"), (UsageParams{{u"os", u"Linux"}}));
    // An empty OS name produces no parameters at all.
    EXPECT_TRUE(OsInfoParams(u"").empty());
    // Without os-release the kernel names itself.
    EXPECT_EQ(platform::Utf16ToUtf8(GetOSVersionName({Path("missing")})).rfind("Linux ", 0), 0u);
}

// Level 0 with acceptance sends nothing, while level 0 or -1 without acceptance still sends App.
// Each higher level adds events, levels 4 and 5 send all seven, and level 6 sends none.
TEST(UsageLevels, EndSequence) {
    using E = UsageEndEvent;
    const std::vector<E> all = {E::HardwareInfo,   E::ImageInfo, E::OsInfo, E::ImageFeatures,
                                E::FilterSettings, E::UiState,   E::App};
    struct Case {
        int32_t level;
        bool accepted;
        std::vector<E> events;
    } cases[] = {
        {0, true, {}},
        {0, false, {E::App}},
        {1, true, {E::App}},
        {1, false, {E::App}},
        {2, true, {E::FilterSettings, E::UiState, E::App}},
        {3,
         true,
         {E::ImageInfo, E::OsInfo, E::ImageFeatures, E::FilterSettings, E::UiState, E::App}},
        {4, true, all},
        {5, false, all},
        {6, true, {}},
        {-1, false, {E::App}},
    };
    // The vectors are compared whole, so the order of the end events matters too.
    for (const Case& c : cases)
        EXPECT_EQ(UsageEndSequence(c.level, c.accepted), c.events) << c.level << c.accepted;
}

// Each event is allowed only inside its inclusive range. Checking -1 through 7 covers levels on
// both sides of every range.
TEST(UsageLevels, EventsOutsideTheEnd) {
    using E = UsageEvent;
    struct Case {
        E event;
        int32_t from, to;
    } cases[] = {{E::UndoRedo, 3, 5},    {E::HistoryState, 5, 5}, {E::AboutButton, 3, 5},
                 {E::AboutDialog, 2, 5}, {E::SaveSettings, 2, 5}, {E::PresetManager, 2, 5}};
    for (const Case& c : cases)
        for (int32_t level = -1; level <= 7; ++level)
            EXPECT_EQ(UsageEventAllowed(c.event, level), level >= c.from && level <= c.to)
                << int(c.event) << " at " << level;
}

TEST(UsageParamsOfTheWindow, FilterSettingsAndUiState) {
    CSDKValueList values;
    values.Add(Entry(K("stvS"), 0, 1936028737));  // the root: takes part
    values.Add(Entry(K("stvN"), 2, 40));
    values.Add(Entry(K("cnRn"), 1, 7));  // category 1: no
    values.Add(Entry(K("pdOt"), 2, 1));  // reported by sk_ui instead
    values.Add(Entry(K("skSa"), 2, 2));
    values.Add(Entry(K("skSh") | (1ull << 32), 2, -5));
    values.Add(Entry(K("skSh") | (2ull << 32), 2, 9));  // the last copy wins
    // The root key is passed as 32 bits. The root and category 2 entries pass; category 1 and the
    // keys that UiStateParams reports do not. The upper 32 bits of skSh are ignored, so its two
    // copies share one name.
    EXPECT_EQ(FilterSettingsParams(values, uint32_t(K("stvS"))),
              (UsageParams{{u"stvS", u"1936028737"}, {u"stvN", u"40"}, {u"skSh", u"9"}}));
    // With a list, pdOt and skSa are taken from it and a missing clps becomes "0"; with no list,
    // only clps, zm and splt appear.
    EXPECT_EQ(
        UiStateParams(&values, std::nullopt, 100, 2),
        (UsageParams{
            {u"pdOt", u"1"}, {u"skSa", u"2"}, {u"clps", u"0"}, {u"zm", u"100"}, {u"splt", u"2"}}));
    EXPECT_EQ(UiStateParams(nullptr, 5, 9, 0),
              (UsageParams{{u"clps", u"5"}, {u"zm", u"9"}, {u"splt", u"0"}}));
}

TEST(UsageParamsOfTheWindow, ImageFacts) {
    // ps_sl is no in both cases, and img_count and bpc appear only when the two optional fields
    // are set; here a fifth field of 2 is written as bpc 16.
    EXPECT_EQ(ImageInfoParams({6000, 4000, 3, std::nullopt, std::nullopt}),
              (UsageParams{{u"w", u"6000"}, {u"h", u"4000"}, {u"pln", u"3"}, {u"ps_sl", u"no"}}));
    EXPECT_EQ(ImageInfoParams({10, 20, 4, 3, 2}), (UsageParams{{u"w", u"10"},
                                                               {u"h", u"20"},
                                                               {u"pln", u"4"},
                                                               {u"ps_sl", u"no"},
                                                               {u"img_count", u"3"},
                                                               {u"bpc", u"16"}}));
    EXPECT_EQ(ImageFeaturesParams(1, {}), (UsageParams{{u"fc", u"0"}}));
    EXPECT_EQ(ImageFeaturesParams(0, {}), (UsageParams{{u"fc", u"0"}}));
    // fc counts the features written, not the first argument. The feature with id -1 is dropped,
    // and each float is scaled by 100, so 0.87 becomes 87 and -0.5 becomes -50.
    EXPECT_EQ(ImageFeaturesParams(
                  3, {{-1, 0, 0, 9, 9, 1.0f}, {0, 1, 2, 3, 4, 0.87f}, {2, -1, 5, 6, 7, -0.5f}}),
              (UsageParams{{u"fc", u"2"}, {u"fid,0", u"1,2,3,4,87"}, {u"fid,2", u"-1,5,6,7,-50"}}));
}
