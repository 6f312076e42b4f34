#pragma once
// Settings value records and value lists: the currency of settings between the filter window,
// presets, history, the engine and usage reporting. Lists are plain values; nothing here locks.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The 32-bit identifier of a setting: four ASCII letters, the first one in the top byte.
using ParamId = uint32_t;

constexpr ParamId ParamIdOf(const char (&letters)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(letters[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(letters[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(letters[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(letters[3]));
}

// A setting key: the ParamId in the low 32 bits, the mask-colour index in bits 32 to 47.
constexpr uint64_t MaskColorKey(ParamId id, uint32_t maskIndex) {
    return (static_cast<uint64_t>(maskIndex & 0xFFFFu) << 32) | id;
}
constexpr uint32_t MaskColorIndexOf(uint64_t key) {
    return static_cast<uint32_t>((key >> 32) & 0xFFFFu);
}
constexpr ParamId ParamIdOfKey(uint64_t key) {
    return static_cast<ParamId>(key & 0xFFFFFFFFu);
}

// Returned by list lookups of a key that no entry has.
inline constexpr int32_t kNoValue = 2147483647;

// Presentation kinds of an entry.
enum ValueKind : int32_t {
    kKindNumber = 0,
    kKindPercent = 1,
    kKindSigned = 2,
    kKindSignedPercent = 3,
    kKindList = 4,
};

// Categories of an entry.
enum ValueCategory : int32_t {
    kCategoryRoot = 0,
    kCategoryGroup = 1,
    kCategoryParameter = 2,
};

// Context masks tested against an entry's flags word.
enum ValueContext : int32_t {
    kContextPresetFile = 0x01,
    kContextLastUsed = 0x02,
    kContextHistory = 0x10,
    kContextPreviewRefresh = 0x40,
    kContextBracketing = 0x80,
};

// One value record: values by index (-1 holds the plain value), the current index and the key.
class CSDKValueData {
  public:
    CSDKValueData() = default;
    CSDKValueData(const CSDKValueData&) = default;
    CSDKValueData& operator=(const CSDKValueData&) = default;
    // A move takes the value map over and leaves the source's map empty.
    CSDKValueData(CSDKValueData&& other) noexcept;
    CSDKValueData& operator=(CSDKValueData&& other) noexcept;

    // The value under the current index (when not -1), falling back to the plain value, then 0.
    int32_t GetValue() const;
    // The value under the index, falling back to the plain value, then 0.
    int32_t GetValueAt(int64_t index) const;
    // The plain value (index -1), 0 when absent.
    int32_t GetDefaultValue() const;
    // Stores under the current index (when not -1) and always under -1; no range check.
    void SetValue(int32_t value);
    // The value under the index, inserted as 0 when missing.
    int32_t& ValueSlot(int64_t index);
    // Same index-value pairs and the same current index; keys are not compared.
    static bool EqualValues(const CSDKValueData& a, const CSDKValueData& b);

    // Copies the value map, current index and key of another record (of either type).
    void AssignData(const CSDKValueData& other);

    std::map<int64_t, int32_t> values{{-1, 0}};
    int64_t currentIndex = -1;
    uint64_t key = 0;
};

// One schema-and-value entry.
class CSDKValue : public CSDKValueData {
  public:
    CSDKValue() = default;
    // The default is stored as the default and as the value under -1; current index -1, flags 0.
    CSDKValue(uint64_t key, std::u16string name, std::u16string caption, std::u16string tooltip,
              int32_t minimum, int32_t maximum, int32_t defaultValue, int32_t scaleA,
              int32_t scaleB, int32_t kind, int32_t category, int64_t group, int64_t parent,
              std::u16string keyString, uint8_t keepIndexedValues);
    // An entry holding only the key and a plain value; the caller fills the rest.
    static CSDKValue ConstructKeyOnly(uint64_t key, int32_t value);

    void AddItemName(const std::u16string& text) { itemNames.push_back(text); }
    bool InContext(int32_t mask) const;

    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t scaleA = 0;
    int32_t scaleB = 0;
    int32_t defaultValue = 0;
    int32_t kind = kKindNumber;
    std::u16string name;
    std::u16string keyString;
    std::u16string caption;
    std::u16string tooltip;
    int32_t category = 0;
    int64_t group = -1;
    int64_t parent = -1;
    uint32_t flags = 0;
    uint8_t keepIndexedValues = 0;
    std::vector<std::u16string> itemNames;
};

// Whether an entry with the flags word takes part in the context of the mask. Low 16 bits
// include, bit k + 16 excludes from the context of bit k.
bool InValueContext(uint32_t flags, int32_t mask);

// The common base of the lists: entries in the order they were added, looked up by key (first).
template <class T>
class TSDKValueList {
  public:
    using value_type = T;

    std::vector<T>& Entries() { return m_entries; }
    const std::vector<T>& Entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    T& operator[](size_t i) { return m_entries[i]; }
    const T& operator[](size_t i) const { return m_entries[i]; }
    typename std::vector<T>::iterator begin() { return m_entries.begin(); }
    typename std::vector<T>::iterator end() { return m_entries.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_entries.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_entries.end(); }
    void Add(const T& entry) { m_entries.push_back(entry); }
    void Clear() { m_entries.clear(); }

    T* Find(uint64_t key) {
        for (T& e : m_entries)
            if (e.key == key) return &e;
        return nullptr;
    }
    const T* Find(uint64_t key) const {
        for (const T& e : m_entries)
            if (e.key == key) return &e;
        return nullptr;
    }
    // The value at the index with the plain-value fallback; kNoValue when no entry has the key.
    int32_t GetValueAt(int64_t index, uint64_t key) const {
        const T* e = Find(key);
        return e ? e->GetValueAt(index) : kNoValue;
    }

  protected:
    std::vector<T> m_entries;
};

// The full form: every entry with its schema fields.
class CSDKValueList : public TSDKValueList<CSDKValue> {
  public:
    CSDKValueList() = default;
    CSDKValueList(const CSDKValueList&) = default;
    CSDKValueList& operator=(const CSDKValueList&) = default;
    virtual ~CSDKValueList() = default;

    // Appends every entry's value element, in list order; true.
    virtual bool WriteValues(std::u16string& text) const;
    // Reads every entry in place, each entry its own schema; true when one was read.
    virtual bool ReadValues(const std::u16string& text);

    // The entry's current value; kNoValue when no entry has the key.
    int32_t GetValue(uint64_t key) const;
    // Stores when the key exists and the value lies in [minimum, maximum].
    bool SetValue(uint64_t key, int32_t value);
    // Replaces all entries by copies of another list's.
    void CopyValues(const CSDKValueList& other);
    // Bits 32 to 47 of every key whose low 16 bits equal the tag, in entry order.
    std::vector<int> CollectIndicesOfKey(uint16_t tag) const;
};

// The compact form: value records only, plus a list identifier.
class CSDKValueDataList : public TSDKValueList<CSDKValueData> {
  public:
    CSDKValueDataList() = default;
    CSDKValueDataList(const CSDKValueDataList&) = default;
    CSDKValueDataList& operator=(const CSDKValueDataList&) = default;
    virtual ~CSDKValueDataList() = default;

    virtual int64_t GetId() const { return m_id; }
    virtual int64_t& GetIdRef() { return m_id; }
    virtual void SetId(int64_t id) { m_id = id; }
    // Appends the records that pass the context mask (0: all), in list order; true.
    virtual bool WriteValues(std::u16string& text, const CSDKValueList* schema, int32_t mask) const;
    // Appends one record per schema entry found in the text; false without a schema.
    virtual bool ReadValues(const std::u16string& text, const CSDKValueList* schema);

    // Sets the first record with the key (current index and -1); unknown keys are ignored.
    void SetValue(uint64_t key, int32_t value);
    // Replaces all records by each entry's value map, current index and key.
    void AssignFromValueList(const CSDKValueList& list);

  protected:
    int64_t m_id = 0;
};

// Empties the destination and appends each source entry's value record (nothing without source).
void AssignDataFromValues(std::vector<CSDKValueData>& destination, const CSDKValueList* source);

// v x B x A / 100 in wrapping 32-bit arithmetic, truncated toward zero; v is the record's value at
// its current index when useCurrent is set, else at the index.
int32_t ScaledValue(const CSDKValueData& record, const CSDKValue& schema, bool useCurrent,
                    int64_t index);
// As ScaledValue; with the hue flag 4608 is subtracted and a negative result has 65535 added.
int32_t ScaledHue(const CSDKValueData& record, const CSDKValue& schema, bool hue, bool useCurrent,
                  int64_t index);
// ScaledValue of the key's record and entry; 0 when either list lacks the key.
int32_t ScaledDataValue(uint64_t key, const CSDKValueDataList& data, const CSDKValueList& list,
                        bool useCurrent, int64_t index);

// The next unique list identifier: the current time in seconds plus 1 at the first call, then one
// more at each call.
int64_t NewValueListId();
// Restarts the identifier counter (tests).
void ResetValueListIdCounter();
