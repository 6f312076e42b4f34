/*
 * Keeps a filter session's settings and its undo/redo history. The history writes restored states
 * into the session's own value list, so every constructor and assignment re-aims its target at
 * that list. Push either appends a state or merges it into the current one, Select copies a
 * state's values back into the list, and PropagateValue writes one current value into all states.
 * The last-used settings are read and written through CPresetFile.
 */
#include "settings/session.h"

#include "engine/values/value_clock.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"

#include <algorithm>

namespace {

// A push within this many ms of the current state's last change merges into it: pushes at 1000 and
// 1400 ms make one state, at 1000 and 1600 ms two.
constexpr int64_t kMergeWindowMs = 500;

// The record with the key takes the values, current index and key of the source; a list without
// one gets a copy appended.
void StoreRecord(CSDKValueDataList& list, const CSDKValueData& source) {
    if (CSDKValueData* record = list.Find(source.key))
        record->AssignData(source);
    else
        list.Add(static_cast<const CSDKValueData&>(source));
}

}  // namespace

// ---- CHistory ----

void CHistory::Push(const CHistoryEntry& state) {
    // Drops the redo states: with 5 states and current 2, Trim(2) leaves 3; with current -1 all 5
    // go.
    Trim(static_cast<int>(m_entries.size()) - 1 - m_current);
    const uint64_t now = CurrentTimeMilliseconds();
    // With nothing current (everything undone or no states), the new state is always appended.
    CHistoryEntry* current = m_current == -1 || m_entries.empty() ? nullptr : &m_entries[m_current];
    if (!current || static_cast<int64_t>(now - current->time) > kMergeWindowMs) {
        m_entries.push_back(state);
        m_entries.back().time = now;
        m_current = static_cast<int32_t>(m_entries.size()) - 1;
        return;
    }
    // A key already changed in the current state only gets its new value, keeping the
    // previousValue and names recorded first.
    for (const HistoryChange& change : state.changes) {
        auto same = std::find_if(
            current->changes.begin(), current->changes.end(),
            [&](const HistoryChange& c) { return c.newValue.key == change.newValue.key; });
        if (same != current->changes.end())
            same->newValue.SetValue(change.newValue.GetValue());
        else
            current->changes.push_back(change);
    }
    // The window restarts at each merge, so pushes 400 ms apart keep merging into one state.
    current->time = now;
    current->values = state.values;
}

void CHistory::Trim(int n) {
    // -1 clears everything; 0 and other negative counts drop nothing.
    if (n == -1) {
        m_entries.clear();
    } else if (n > 0) {
        const size_t drop = std::min(static_cast<size_t>(n), m_entries.size());
        m_entries.resize(m_entries.size() - drop);
    }
    // After a clear this makes current -1.
    const int32_t last = static_cast<int32_t>(m_entries.size()) - 1;
    if (m_current > last) m_current = last;
}

bool CHistory::RestoredByHistory(uint32_t flags) {
    // An entry with none of the masked bits set is restored, as is one marked kContextHistory;
    // other entries keep their value.
    return (flags & 0x10FFFFu) == 0 || (flags & kContextHistory) != 0;
}

bool CHistory::Select(int index) {
    if (m_entries.empty() || index < -1 || index >= static_cast<int>(m_entries.size()) ||
        index == m_current)
        return false;
    // Index -1 restores the values held before the first state.
    const CSDKValueDataList& source = index == -1 ? m_initial : m_entries[index].values;
    if (m_target) {
        for (CSDKValue& entry : *m_target) {
            if (!RestoredByHistory(entry.flags)) continue;
            if (const CSDKValueData* record = source.Find(entry.key)) entry.AssignData(*record);
        }
    }
    m_current = index;
    return true;
}

void CHistory::PropagateValue(uint64_t key) {
    const CSDKValue* entry = m_target ? m_target->Find(key) : nullptr;
    if (!entry) return;
    // Without this, a later undo or redo would bring back an older value of the key.
    CSDKValueData record;
    record.AssignData(*entry);
    for (CHistoryEntry& state : m_entries) StoreRecord(state.values, record);
    StoreRecord(m_initial, record);
}

void CHistory::Assign(const CHistory& other) {
    if (this == &other) return;
    m_entries = other.m_entries;
    m_current = other.m_current;
    m_initial = other.m_initial;
}

// ---- CSession ----

CSession::CSession() {
    m_history.SetTarget(&m_valueList);
}

CSession::CSession(const CSession& other)
    : m_owner(other.m_owner),
      m_previews(other.m_previews),
      m_state(other.m_state),
      m_valueData(other.m_valueData),
      m_valueList(other.m_valueList),
      m_storedValues(other.m_storedValues),
      m_history(other.m_history) {
    // The copied history still points at the other session's list.
    m_history.SetTarget(&m_valueList);
}

CSession& CSession::operator=(const CSession& other) {
    if (this == &other) return *this;
    m_owner = other.m_owner;
    m_previews = other.m_previews;
    m_state = other.m_state;
    m_valueData = other.m_valueData;
    m_valueList = other.m_valueList;
    m_storedValues = other.m_storedValues;
    m_history = other.m_history;
    // Besides the states, the history's id is carried over too.
    m_history.SetId(other.m_history.GetId());
    m_history.SetTarget(&m_valueList);
    return *this;
}

void CSession::SetPreviews(const std::vector<CPreview>& previews) {
    if (&previews != &m_previews) m_previews = previews;
}

void CSession::SetValueDataList(const CSDKValueDataList& list) {
    // Guards against copying the stored list onto itself.
    if (&list == &m_storedValues) return;
    m_storedValues.Entries() = list.Entries();
    m_storedValues.SetId(list.GetId());
}

bool CSession::LoadLastUsed(const std::vector<CPreset>& presets, SettingsFileProblem* problem) {
    CSDKValue* root = m_valueList.Find(kRootParameterId);
    // The root is set before reading so a failed read still leaves it on the first preset.
    const int32_t firstId = presets.empty() ? 0 : static_cast<int32_t>(presets.front().GetId());
    if (root && !presets.empty()) root->SetValue(firstId);

    CPreset lastUsed;
    CPresetFile file;
    if (!file.Load(lastUsed, true, m_valueList, problem)) return false;
    for (const CSDKValueData& record : lastUsed)
        if (CSDKValue* entry = m_valueList.Find(record.key)) entry->AssignData(record);

    if (root && !presets.empty()) {
        // The root keeps the file's preset only if that id is still listed: presets 3 and 7 with
        // file id 9 give 3.
        root->SetValue(firstId);
        for (const CPreset& preset : presets) {
            if (preset.GetId() == lastUsed.GetId()) {
                root->SetValue(static_cast<int32_t>(lastUsed.GetId()));
                break;
            }
        }
    }
    return true;
}

bool CSession::SaveLastUsed() {
    CSDKValueDataList values;
    for (const CSDKValue& entry : m_valueList) {
        // Only parameter entries and the root setting go into the last-used file.
        if (entry.category != kCategoryParameter && entry.key != kRootParameterId) continue;
        CSDKValueData record;
        record.AssignData(entry);
        values.Add(record);
    }
    CPreset lastUsed(nullptr, u"", u"", u"", &values);
    CPresetFile file;
    // Writes the last-used file, overwriting allowed, with an empty preset location.
    return file.Save(lastUsed, true, true, m_valueList, std::u16string());
}
