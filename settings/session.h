#pragma once
// The filter session's settings data: the current value list, stored values, previews and the
// undo/redo history with its operations. The detected face maps live with the application.
#include "engine/values/value_list.h"

#include <cstdint>
#include <string>
#include <vector>

class CPreset;
struct SettingsFileProblem;

// One changed setting of a history state.
struct HistoryChange {
    CSDKValueData newValue;
    uint64_t previousValue = 0;
    std::u16string name;
    std::u16string groupName;
};

// One recorded state: its changes, the time of its last change (ms) and its complete settings.
struct CHistoryEntry {
    std::vector<HistoryChange> changes;
    uint64_t time = 0;
    CSDKValueDataList values;
};

// The undo/redo history. Selecting a state writes its values into the target value list (the
// session's current settings), which the owning session sets.
class CHistory : public TSDKValueList<CHistoryEntry> {
  public:
    CHistory() = default;
    CHistory(const CHistory&) = default;
    CHistory& operator=(const CHistory&) = default;
    virtual ~CHistory() = default;

    virtual uint64_t GetId() const { return m_id; }
    virtual void SetId(uint64_t id) { m_id = id; }

    CSDKValueList* GetTarget() const { return m_target; }
    void SetTarget(CSDKValueList* target) { m_target = target; }
    int32_t GetCurrent() const { return m_current; }
    CSDKValueDataList& GetInitialValues() { return m_initial; }
    const CSDKValueDataList& GetInitialValues() const { return m_initial; }

    // Drops the states after the current one, then appends the state, or merges it into the
    // current state when that changed at most 500 ms ago.
    void Push(const CHistoryEntry& state);
    // Drops the last n states (-1: all); the current index is kept within the rest.
    void Trim(int n);
    // Applies the state (-1: the initial values) to the target and makes it current; false when
    // there is no state, the index is out of range or already current.
    bool Select(int index);
    bool Undo(int n) { return Select(m_current - n); }
    bool Redo(int n) { return Select(m_current + n); }
    bool CanUndo() const { return m_current != -1; }
    bool CanRedo() const { return m_current != static_cast<int32_t>(m_entries.size()) - 1; }
    // Copies the target's current value of the key into every state and the initial values.
    void PropagateValue(uint64_t key);
    // Copies states, current index and initial values (the target stays).
    void Assign(const CHistory& other);

    // Whether selecting a state restores an entry with these flags.
    static bool RestoredByHistory(uint32_t flags);

  private:
    uint64_t m_id = 0;
    int32_t m_current = -1;
    CSDKValueDataList m_initial;
    CSDKValueList* m_target = nullptr;
};

// A preview state: values, a name and a history of its own.
class CPreview : public CSDKValueDataList {
  public:
    std::u16string name;
    CHistory history;
};

class CSession {
  public:
    CSession();
    CSession(const CSession& other);
    CSession& operator=(const CSession& other);
    virtual ~CSession() = default;

    uint64_t GetOwner() const { return m_owner; }
    void SetOwner(uint64_t owner) { m_owner = owner; }
    std::vector<CPreview>* GetPreviews() { return &m_previews; }
    void SetPreviews(const std::vector<CPreview>& previews);
    uint8_t GetStateFlag() const { return m_state; }
    void SetStateFlag(uint8_t state) { m_state = state; }
    CSDKValueData* GetValueData() { return &m_valueData; }
    void SetValueData(const CSDKValueData& data) { m_valueData.AssignData(data); }
    CSDKValueList* GetValueList() { return &m_valueList; }
    const CSDKValueList* GetValueList() const { return &m_valueList; }
    void SetValueList(const CSDKValueList& list) { m_valueList.CopyValues(list); }
    CSDKValueDataList* GetValueDataList() { return &m_storedValues; }
    void SetValueDataList(const CSDKValueDataList& list);
    CHistory* GetHistory() { return &m_history; }
    void SetHistory(const CHistory& history) { m_history.Assign(history); }

    // Sets the root entry to the first preset's id, reads the last-used file, copies its values
    // into the current settings and sets the root entry to the file's preset when it still exists.
    // False when the file could not be read; one that exists but cannot be read is moved aside
    // and named in `problem`.
    bool LoadLastUsed(const std::vector<CPreset>& presets, SettingsFileProblem* problem = nullptr);
    // Writes the parameters (category 2) and the root setting to the last-used file; true when
    // written.
    bool SaveLastUsed();

  private:
    uint64_t m_owner = 0;
    std::vector<CPreview> m_previews;
    uint8_t m_state = 0;
    CSDKValueData m_valueData;
    CSDKValueList m_valueList;
    CSDKValueDataList m_storedValues;
    CHistory m_history;
};
