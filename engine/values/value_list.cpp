/*
 * Stores settings as value records: maps from index to value in which index -1 holds the plain
 * value. The records are kept in two list forms, full entries that carry schema fields and compact
 * records that carry only values and key. Both forms read text through one ElementIndex in two
 * passes, first letting each schema entry add its elements, then reading each entry, and they
 * write by appending one serializer's output per record. Scaled reads turn stored values into
 * engine values, and list identifiers come from a counter seeded by the settings clock.
 */
#include "engine/values/value_list.h"

#include "engine/values/value_clock.h"
#include "engine/values/value_serializer.h"

#include <utility>

// ---- CSDKValueData ----

CSDKValueData::CSDKValueData(CSDKValueData&& other) noexcept
    : values(std::move(other.values)), currentIndex(other.currentIndex), key(other.key) {
    // Clearing leaves the source's map empty rather than in an unspecified moved-from state;
    // GetDefaultValue then yields 0.
    other.values.clear();
}

CSDKValueData& CSDKValueData::operator=(CSDKValueData&& other) noexcept {
    if (this != &other) {
        values = std::move(other.values);
        other.values.clear();
        currentIndex = other.currentIndex;
        key = other.key;
    }
    return *this;
}

int32_t CSDKValueData::GetValue() const {
    // With values {-1:5, 2:9}, current index 2 gives 9 and current index 3 falls back to 5.
    if (currentIndex != -1) return GetValueAt(currentIndex);
    return GetDefaultValue();
}

int32_t CSDKValueData::GetValueAt(int64_t index) const {
    auto it = values.find(index);
    if (it != values.end()) return it->second;
    return GetDefaultValue();
}

int32_t CSDKValueData::GetDefaultValue() const {
    auto it = values.find(-1);
    return it != values.end() ? it->second : 0;
}

void CSDKValueData::SetValue(int32_t value) {
    if (currentIndex != -1) values[currentIndex] = value;
    // The plain value is always written, so it tracks the latest set value even when a current
    // index is active.
    values[-1] = value;
}

int32_t& CSDKValueData::ValueSlot(int64_t index) {
    // The 0 inserted for a missing index then shadows the plain value in GetValueAt.
    return values[index];
}

bool CSDKValueData::EqualValues(const CSDKValueData& a, const CSDKValueData& b) {
    return a.values == b.values && a.currentIndex == b.currentIndex;
}

void CSDKValueData::AssignData(const CSDKValueData& other) {
    if (this == &other) return;
    values = other.values;
    currentIndex = other.currentIndex;
    key = other.key;
}

// ---- CSDKValue ----

CSDKValue::CSDKValue(uint64_t key_, std::u16string name_, std::u16string caption_,
                     std::u16string tooltip_, int32_t minimum_, int32_t maximum_,
                     int32_t defaultValue_, int32_t scaleA_, int32_t scaleB_, int32_t kind_,
                     int32_t category_, int64_t group_, int64_t parent_, std::u16string keyString_,
                     uint8_t keepIndexedValues_)
    : minimum(minimum_),
      maximum(maximum_),
      scaleA(scaleA_),
      scaleB(scaleB_),
      defaultValue(defaultValue_),
      kind(kind_),
      name(std::move(name_)),
      keyString(std::move(keyString_)),
      caption(std::move(caption_)),
      tooltip(std::move(tooltip_)),
      category(category_),
      group(group_),
      parent(parent_),
      keepIndexedValues(keepIndexedValues_) {
    // Replaces the member default {{-1, 0}}, so the plain value starts equal to the default.
    values = {{-1, defaultValue_}};
    currentIndex = -1;
    key = key_;
}

CSDKValue CSDKValue::ConstructKeyOnly(uint64_t key, int32_t value) {
    CSDKValue entry;
    entry.key = key;
    entry.values = {{-1, value}};
    entry.currentIndex = -1;
    return entry;
}

bool InValueContext(uint32_t flags, int32_t mask) {
    const uint32_t m = static_cast<uint32_t>(mask);
    if ((flags & m) != 0) return true;
    // With mask 0x10 and flags 0, the entry is included; with flags 0x00100000 (bit 20), it is
    // excluded; with flags 0x01, some include bit is set but not 0x10, so it is excluded. Masks of
    // 0x10000 or more need a matching flag bit.
    return mask < 0x10000 && (flags & 0xFFFFu) == 0 && (flags & (m << 16)) == 0;
}

bool CSDKValue::InContext(int32_t mask) const {
    return InValueContext(flags, mask);
}

// ---- CSDKValueList ----

bool CSDKValueList::WriteValues(std::u16string& text) const {
    // Each entry gets a fresh serializer, and output is appended in list order.
    for (const CSDKValue& entry : m_entries) {
        CValueSerializer serializer;
        serializer.SetValueData(const_cast<CSDKValue*>(&entry));
        serializer.Write(text);
    }
    return true;
}

bool CSDKValueList::ReadValues(const std::u16string& text) {
    // Every entry's elements are found in one pass over the document.
    ElementIndex index(text);
    for (const CSDKValue& entry : m_entries) {
        CValueSerializer serializer;
        serializer.SetValueEntry(&entry);
        serializer.AddElements(index);
    }
    bool any = false;
    for (CSDKValue& entry : m_entries) {
        CValueSerializer serializer;
        serializer.SetValueData(&entry);
        serializer.SetValueEntry(&entry);
        // ReadFrom comes before the ||, so every entry is read even after one has succeeded.
        any = serializer.ReadFrom(index) || any;
    }
    return any;
}

int32_t CSDKValueList::GetValue(uint64_t key) const {
    const CSDKValue* entry = Find(key);
    return entry ? entry->GetValue() : kNoValue;
}

bool CSDKValueList::SetValue(uint64_t key, int32_t value) {
    CSDKValue* entry = Find(key);
    // The range is inclusive; an entry made by ConstructKeyOnly keeps minimum and maximum 0, so it
    // accepts only 0.
    if (!entry || value < entry->minimum || value > entry->maximum) return false;
    entry->SetValue(value);
    return true;
}

void CSDKValueList::CopyValues(const CSDKValueList& other) {
    if (this != &other) m_entries = other.m_entries;
}

std::vector<int> CSDKValueList::CollectIndicesOfKey(uint16_t tag) const {
    std::vector<int> indices;
    for (const CSDKValue& entry : m_entries)
        if ((entry.key & 0xFFFFu) == tag)
            indices.push_back(static_cast<int>(MaskColorIndexOf(entry.key)));
    return indices;
}

// ---- CSDKValueDataList ----

bool CSDKValueDataList::WriteValues(std::u16string& text, const CSDKValueList* schema,
                                    int32_t mask) const {
    for (const CSDKValueData& record : m_entries) {
        // With mask 0 or no schema, every record is written; a record whose key the schema lacks
        // is written too.
        if (mask != 0 && schema) {
            const CSDKValue* entry = schema->Find(record.key);
            if (entry && !entry->InContext(mask)) continue;
        }
        CValueSerializer serializer;
        serializer.SetValueData(const_cast<CSDKValueData*>(&record));
        serializer.Write(text);
    }
    return true;
}

bool CSDKValueDataList::ReadValues(const std::u16string& text, const CSDKValueList* schema) {
    if (!schema) return false;
    // Every entry's elements are found in one pass over the document.
    ElementIndex index(text);
    for (const CSDKValue& entry : *schema) {
        CValueSerializer serializer;
        serializer.SetValueEntry(&entry);
        serializer.AddElements(index);
    }
    bool any = false;
    for (const CSDKValue& entry : *schema) {
        CSDKValueData record;
        // The record starts as a copy of the schema entry's values and key, and ReadFrom overlays
        // what the text holds. Records already in the list are kept, so a second read appends
        // another record per key, and Find still returns the earlier one.
        record.AssignData(entry);
        CValueSerializer serializer;
        serializer.SetValueData(&record);
        serializer.SetValueEntry(&entry);
        if (serializer.ReadFrom(index)) {
            m_entries.push_back(record);
            any = true;
        }
    }
    return any;
}

void CSDKValueDataList::SetValue(uint64_t key, int32_t value) {
    if (CSDKValueData* record = Find(key)) record->SetValue(value);
}

void CSDKValueDataList::AssignFromValueList(const CSDKValueList& list) {
    AssignDataFromValues(m_entries, &list);
}

void AssignDataFromValues(std::vector<CSDKValueData>& destination, const CSDKValueList* source) {
    // Clearing comes before the null check, so a null source leaves the destination empty.
    destination.clear();
    if (!source) return;
    destination.reserve(source->size());
    for (const CSDKValue& entry : *source) {
        CSDKValueData record;
        record.AssignData(entry);
        destination.push_back(std::move(record));
    }
}

// ---- scaled reads ----

int32_t ScaledValue(const CSDKValueData& record, const CSDKValue& schema, bool useCurrent,
                    int64_t index) {
    // A current index of -1 reads the plain value.
    const int32_t v =
        useCurrent ? record.GetValueAt(record.currentIndex) : record.GetValueAt(index);
    // The product wraps like 32-bit arithmetic; unsigned multiplication keeps that defined.
    const uint32_t product = static_cast<uint32_t>(v) * static_cast<uint32_t>(schema.scaleB) *
                             static_cast<uint32_t>(schema.scaleA);
    // The division truncates toward zero: v 50, B 3, A 200 gives 300; v -7, B 1, A 10 gives -70 /
    // 100 = 0.
    return static_cast<int32_t>(product) / 100;
}

int32_t ScaledHue(const CSDKValueData& record, const CSDKValue& schema, bool hue, bool useCurrent,
                  int64_t index) {
    int32_t v = ScaledValue(record, schema, useCurrent, index);
    if (hue) v -= 4608;
    // With hue, 1000 becomes 1000 - 4608 = -3608, then 61927; without hue, a negative value still
    // wraps, so -5 becomes 65530.
    if (v < 0) v += 65535;
    return v;
}

int32_t ScaledDataValue(uint64_t key, const CSDKValueDataList& data, const CSDKValueList& list,
                        bool useCurrent, int64_t index) {
    const CSDKValueData* record = data.Find(key);
    const CSDKValue* entry = list.Find(key);
    if (!record || !entry) return 0;
    return ScaledValue(*record, *entry, useCurrent, index);
}

// ---- list identifiers ----

namespace {
int64_t g_listIdCounter = 0;
}

int64_t NewValueListId() {
    // The counter is a plain global, so calls from several threads need outside locking.
    if (g_listIdCounter == 0) {
        const uint64_t seconds = CurrentTimeMilliseconds() / 1000;
        // The seconds are cut to their low 32 bits and read as signed before seeding.
        g_listIdCounter = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    }
    return ++g_listIdCounter;
}

void ResetValueListIdCounter() {
    // The next call reseeds from the clock, so a test clock at 5000 ms gives ids 6, 7 and so on.
    g_listIdCounter = 0;
}
