/*
 * Exercises the parameter value store: key packing, the per-index value record, the list of value
 * definitions and its data-only copy, the context-flag filter, value scaling, list id generation
 * and filtered writing. Entry builds definitions that differ only in key, range, default, the b
 * factor and flags, and most tests add them to a CSDKValueList. A CSDKValueDataList is filled from
 * such a list through AssignFromValueList. The later scaling and writing calls take both the data
 * list and the defining list. One test swaps the settings clock and restores it afterwards, so the
 * id counter does not leak state into other tests.
 */
#include "engine/values/value_list.h"
#include "engine/values/value_clock.h"
#include "engine/values/value_serializer.h"

#include <gtest/gtest.h>

namespace {

// Builds a number parameter definition where only key, min, max, default, b and flags vary; every
// other constructor argument is fixed, so tests depend only on what they set.
CSDKValue Entry(uint64_t key, int32_t min, int32_t max, int32_t def, int32_t b = 100,
                uint32_t flags = 0) {
    CSDKValue e(key, u"n", u"c", u"c", min, max, def, 1, b, kKindNumber, kCategoryParameter, 3, -1,
                u"", 0);
    e.flags = flags;
    return e;
}

constexpr uint64_t kSkSa = ParamIdOf("skSa");
constexpr uint64_t kSkSh = ParamIdOf("skSh");
constexpr uint64_t kSkMt = ParamIdOf("skMt");
constexpr uint64_t kCnRn = ParamIdOf("cnRn");

TEST(ParamIdTest, LettersReadBigEndian) {
    EXPECT_EQ(ParamIdOf("stvN"), 0x7374764Eu);
    EXPECT_EQ(ParamIdOf("setA"), 0x73657441u);
    // A mask color key keeps the plain parameter id in the low 32 bits and the color index above
    // them, so index 2 gives 2 shifted left by 32, ORed with the id.
    EXPECT_EQ(MaskColorKey(ParamIdOf("skSh"), 2), (2ull << 32) | ParamIdOf("skSh"));
    EXPECT_EQ(MaskColorIndexOf(MaskColorKey(ParamIdOf("skSh"), 7)), 7u);
}

TEST(ValueDataTest, DefaultRecordAndFallbacks) {
    CSDKValueData r;
    // A fresh record already holds one entry, the plain value under index -1, and has no current
    // index.
    EXPECT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.GetValue(), 0);
    EXPECT_EQ(r.currentIndex, -1);
    EXPECT_EQ(r.key, 0u);

    // Index -1 serves as the fallback slot for every index without its own entry.
    r.values = {{-1, 7}, {3, 9}};
    EXPECT_EQ(r.GetValueAt(3), 9);
    EXPECT_EQ(r.GetValueAt(5), 7);  // missing index falls back to the plain value
    r.currentIndex = 3;
    EXPECT_EQ(r.GetValue(), 9);
    r.values.erase(-1);
    EXPECT_EQ(r.GetValueAt(5), 0);  // no plain value either
    EXPECT_EQ(r.GetDefaultValue(), 0);

    r.SetValue(11);  // current index and -1
    EXPECT_EQ(r.values.at(3), 11);
    EXPECT_EQ(r.values.at(-1), 11);
    // ValueSlot creates a missing slot at zero, so adding 2 to the absent index 8 leaves 2.
    r.ValueSlot(8) += 2;
    EXPECT_EQ(r.values.at(8), 2);
}

TEST(ValueDataTest, MoveEmptiesSourceMap) {
    CSDKValueData a;
    a.values = {{-1, 5}};
    a.currentIndex = 2;
    a.key = 42;
    // After the move the source keeps its current index, but its map is empty, without even the -1
    // entry.
    CSDKValueData b(std::move(a));
    EXPECT_TRUE(a.values.empty());
    EXPECT_EQ(a.currentIndex, 2);
    EXPECT_EQ(b.values.at(-1), 5);
    EXPECT_EQ(b.key, 42u);
}

TEST(ValueDataTest, EqualValuesIgnoresKeyButNotIndex) {
    CSDKValueData a, b;
    a.key = 1;
    b.key = 2;
    // The keys differ, yet the records compare equal; only the current index and the value map
    // count.
    EXPECT_TRUE(CSDKValueData::EqualValues(a, b));
    b.currentIndex = 4;
    EXPECT_FALSE(CSDKValueData::EqualValues(a, b));
    b.currentIndex = -1;
    b.values[4] = 0;
    EXPECT_FALSE(CSDKValueData::EqualValues(a, b));
}

TEST(ValueListTest, LookupsAndRangeCheckedStore) {
    CSDKValueList list;
    list.Add(Entry(kSkSa, 0, 2, 0));
    EXPECT_EQ(list.GetValue(ParamIdOf("skMv")), kNoValue);
    EXPECT_EQ(list.GetValueAt(5, ParamIdOf("skMv")), kNoValue);
    EXPECT_EQ(list.GetValue(kSkSa), 0);

    // 3 lies outside the range 0 to 2, so the store is refused and the old value stays.
    EXPECT_FALSE(list.SetValue(kSkSa, 3));
    EXPECT_EQ(list.GetValue(kSkSa), 0);
    EXPECT_TRUE(list.SetValue(kSkSa, 2));
    EXPECT_EQ(list.Find(kSkSa)->values.size(), 1u);
    // Once a current index is set, SetValue fills that index and also -1.
    list.Find(kSkSa)->currentIndex = 1;
    EXPECT_TRUE(list.SetValue(kSkSa, 1));
    EXPECT_EQ(list.Find(kSkSa)->values.at(1), 1);
    EXPECT_EQ(list.Find(kSkSa)->values.at(-1), 1);
    // Unknown keys are refused rather than added.
    EXPECT_FALSE(list.SetValue(ParamIdOf("skMv"), 1));
}

TEST(ValueListTest, CollectIndicesOfKeyTakesMaskIndicesInOrder) {
    CSDKValueList list;
    list.Add(Entry(kSkSh, 0, 200, 100));
    list.Add(Entry(kSkSa, 0, 2, 0));
    list.Add(Entry(MaskColorKey(ParamIdOf("skSh"), 3), 0, 200, 100));
    list.Add(Entry(MaskColorKey(ParamIdOf("skSh"), 1), 0, 200, 100));
    // Indices follow list order: the plain skSh entry gives 0 and the two mask color keys give 3
    // and 1, while the skSa entry is skipped.
    EXPECT_EQ(list.CollectIndicesOfKey(0x5368), (std::vector<int>{0, 3, 1}));
}

TEST(ValueListTest, CopiesAreIndependent) {
    CSDKValueList a;
    a.Add(Entry(kSkSa, 0, 2, 0));
    a[0].itemNames = {u"None"};
    CSDKValueList b;
    // The copy is deep: changing b leaves a at 0, and the item names come along.
    b.CopyValues(a);
    b.SetValue(kSkSa, 2);
    EXPECT_EQ(a.GetValue(kSkSa), 0);
    EXPECT_EQ(b[0].itemNames.size(), 1u);

    CSDKValueDataList d;
    d.SetId(77);
    d.AssignFromValueList(b);
    // The copy constructor keeps the list id as well as the records, and writes to the copy do not
    // reach d.
    CSDKValueDataList e(d);
    EXPECT_EQ(e.GetId(), 77);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].GetValue(), 2);
    e.SetValue(kSkSa, 1);
    e.SetValue(ParamIdOf("skMv"), 1);  // unknown: ignored
    EXPECT_EQ(d[0].GetValue(), 2);
    EXPECT_EQ(e.size(), 1u);
}

TEST(ContextTest, FlagsWordRule) {
    struct Case {
        uint32_t flags;
        int32_t mask;
        bool in;
    };
    // Each case pairs a record's flags word with a context mask; flags 0 admits masks 0x01 through
    // 0x8000 but not 0x10000, while 0x1000000 admits its own bit.
    const Case cases[] = {
        {0, 0x01, true},         {0, 0x02, true},           {0, 0x8000, true},
        {0, 0x10000, false},     {0x800000, 0x80, false},   {0x800000, 0x01, true},
        {0xD90000, 0x01, false}, {0xD90000, 0x02, true},    {0xD90000, 0x10, false},
        {0xD90000, 0x40, false}, {0x1FF0000, 0x02, false},  {0x1FF0000, 0x100, false},
        {0x1000000, 0x02, true}, {0x1000000, 0x100, false}, {0x1000000, 0x1000000, true},
        {0x10, 0x10, true},      {0x10, 0x01, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InValueContext(c.flags, c.mask), c.in) << std::hex << c.flags << " " << c.mask;
}

TEST(ScaledValueTest, HueAndPlainScaling) {
    CSDKValue hue = Entry(kSkSh, 0, 200, 100, 7680);
    struct Case {
        int32_t v;
        int32_t hue;
    };
    for (Case c : {Case{0, 60927}, Case{60, 0}, Case{200, 10752}, Case{100, 3072}}) {
        hue.values[-1] = c.v;
        EXPECT_EQ(ScaledHue(hue, hue, true, true, -1), c.hue) << c.v;
    }
    CSDKValue signedEntry = Entry(ParamIdOf("st4V"), -20, 20, 0, 200);
    signedEntry.values[-1] = -7;
    // With b at 200 the stored value is doubled and keeps its sign: -7 gives -14 and -1 gives -2.
    EXPECT_EQ(ScaledValue(signedEntry, signedEntry, true, -1), -14);
    signedEntry.values[-1] = -1;
    EXPECT_EQ(ScaledValue(signedEntry, signedEntry, true, -1), -2);
    signedEntry.values[-1] = 1;
    signedEntry.values[2] = 3;
    EXPECT_EQ(ScaledValue(signedEntry, signedEntry, false, 2), 6);  // the given index
    EXPECT_EQ(ScaledValue(signedEntry, signedEntry, true, 2), 2);   // the current index (-1)

    CSDKValueList list;
    list.Add(hue);
    CSDKValueDataList data;
    data.AssignFromValueList(list);
    // The skSh record holds the default 100, which scales to 7680; skSa has neither a definition
    // nor a record, so it yields 0.
    EXPECT_EQ(ScaledDataValue(kSkSh, data, list, true, -1), 7680);
    EXPECT_EQ(ScaledDataValue(kSkSa, data, list, true, -1), 0);
}

TEST(ValueListIdTest, FirstIsSecondsPlusOneThenConsecutive) {
    // The clock returns 1700000000999; dividing by 1000 gives 1700000000, plus one is the first
    // id, and each later id adds one.
    auto previous = SetSettingsClock([] { return uint64_t{1700000000999}; });
    ResetValueListIdCounter();
    EXPECT_EQ(NewValueListId(), 1700000001);
    EXPECT_EQ(NewValueListId(), 1700000002);
    // Restores the earlier clock and resets the counter so that later tests start fresh.
    SetSettingsClock(previous);
    ResetValueListIdCounter();
}

TEST(FilteredWriteTest, MaskSelectsRecords) {
    CSDKValueList schema;
    // These flags words also appear in the context table above, so each mask below selects records
    // by the same rule.
    schema.Add(Entry(kSkSh, 0, 200, 100, 7680, 0x1000000));
    schema.Add(Entry(kSkMt, 0, 1, 0, 100, 0xD90000));
    schema.Add(Entry(kCnRn, 0, 1, 0, 100, 0x1FF0000));
    schema.Add(Entry(5, -1, 1, 0, 100, 0xD90000));
    CSDKValueDataList data;
    data.AssignFromValueList(schema);
    CSDKValueData perMask;
    // This per-mask record goes only into the data list and has no schema entry.
    perMask.key = MaskColorKey(ParamIdOf("skSh"), 2);
    data.Add(perMask);

    // Looks for the key's opening element tag.
    auto has = [](const std::u16string& text, uint64_t key) {
        std::u16string tag = u"<cgs:";
        tag += ValueElementName(key);
        tag += u'>';
        return text.find(tag) != std::u16string::npos;
    };
    std::u16string presetText, lastUsedText, allText, highText;
    data.WriteValues(presetText, &schema, 1);
    data.WriteValues(lastUsedText, &schema, 2);
    data.WriteValues(allText, &schema, 0);
    data.WriteValues(highText, &schema, 0x10000);
    EXPECT_TRUE(has(presetText, kSkSh));
    EXPECT_FALSE(has(presetText, kSkMt));
    EXPECT_FALSE(has(presetText, kCnRn));
    EXPECT_FALSE(has(presetText, 5));
    EXPECT_TRUE(has(presetText, perMask.key));
    EXPECT_TRUE(has(lastUsedText, kSkMt));
    EXPECT_TRUE(has(lastUsedText, 5));
    // Flags 0x1FF0000 exclude mask 2, matching the table.
    EXPECT_FALSE(has(lastUsedText, kCnRn));
    for (const CSDKValueData& r : data) EXPECT_TRUE(has(allText, r.key));
    EXPECT_TRUE(has(highText, kCnRn));  // shares bit 0x10000
    EXPECT_FALSE(has(highText, kSkSh));
    EXPECT_TRUE(has(highText, perMask.key));  // no schema entry: always written
}

}  // namespace
