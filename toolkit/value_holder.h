// The binding of a control to one setting: a settings entry of a value list at a value index,
// or a plain integer variable of the control's owner. The holder reads and writes the value,
// knows its range and kind, and makes the control's range tooltip.
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/value_list.h"

class CValueHolder {
  public:
    CValueHolder() = default;
    CValueHolder(std::int32_t* variable, int kind);
    CValueHolder(CSDKValue* entry, int kind);
    virtual ~CValueHolder() = default;

    virtual int GetOwnMinimum() const { return own_min_; }
    virtual void SetOwnMinimum(int v) { own_min_ = v; }
    virtual int GetOwnMaximum() const { return own_max_; }
    virtual void SetOwnMaximum(int v) { own_max_ = v; }
    virtual std::int64_t GetIndex() const { return index_; }
    virtual void SetIndex(std::int64_t index) { index_ = index; }
    virtual CSDKValue* GetEntry() const { return entry_; }
    virtual void SetEntry(CSDKValue* entry) { entry_ = entry; }
    std::int32_t* GetVariable() const { return variable_; }

    // Reading an index that holds no value yet stores the plain value there first.
    virtual std::int32_t GetValue();
    // Never clamps: each control clamps before it writes.
    virtual void SetValue(std::int32_t value);
    virtual std::int32_t GetMaximum() const;
    virtual std::int32_t GetMinimum() const;
    virtual void SetKind(int kind) { kind_ = kind; }
    virtual int GetKind() const { return kind_; }
    // Announces a change to whoever listens; the plain holder only answers the value.
    virtual std::int32_t SyncValue() { return GetValue(); }
    // "Caption (min...max)", with percent signs for percentages; empty without an entry.
    virtual std::u16string GetTooltipText() const;

  private:
    CSDKValue* entry_ = nullptr;
    std::int32_t* variable_ = nullptr;
    int kind_ = 0;
    int own_min_ = 0, own_max_ = 0;
    std::int64_t index_ = -1;
};

// Decimal text of a number.
std::u16string DecimalText(long long value);
