/*
 * Implements the value binding. With no entry, reads and writes go to the owner's variable. With
 * an entry, index -1 uses the entry's own value and any other index uses the entry's values map.
 * Range and tooltip come from the entry, or from the holder's own limits when there is none.
 */
#include "toolkit/value_holder.h"

std::u16string DecimalText(long long value) {
    std::string s = std::to_string(value);
    return {s.begin(), s.end()};
}

CValueHolder::CValueHolder(std::int32_t* variable, int kind) : variable_(variable), kind_(kind) {}

CValueHolder::CValueHolder(CSDKValue* entry, int kind) : entry_(entry), kind_(kind) {}

std::int32_t CValueHolder::GetValue() {
    // With neither an entry nor a variable, reads give 0 and writes are dropped.
    if (entry_ == nullptr) return variable_ ? *variable_ : 0;
    if (index_ == -1) return entry_->GetValue();
    auto it = entry_->values.find(index_);
    if (it != entry_->values.end()) return it->second;
    // An index seen for the first time gets the entry's default stored, so later reads of that
    // index keep answering the same value even if the default changes.
    const std::int32_t plain = entry_->GetDefaultValue();
    entry_->values[index_] = plain;
    return plain;
}

void CValueHolder::SetValue(std::int32_t value) {
    if (entry_ == nullptr) {
        if (variable_) *variable_ = value;
        return;
    }
    if (index_ == -1) {
        entry_->SetValue(value);
    } else {
        entry_->values[index_] = value;
    }
}

std::int32_t CValueHolder::GetMaximum() const { return entry_ ? entry_->maximum : own_max_; }

std::int32_t CValueHolder::GetMinimum() const { return entry_ ? entry_->minimum : own_min_; }

std::u16string CValueHolder::GetTooltipText() const {
    if (entry_ == nullptr) return {};
    // Bounds are widened to 64 bits before scaling. Minimum 0 and maximum 100 with scaleA 10 show
    // as 0...1000.
    const long long lo = static_cast<long long>(entry_->minimum) * entry_->scaleA;
    const long long hi = static_cast<long long>(entry_->maximum) * entry_->scaleA;
    if (kind_ == kKindPercent || kind_ == kKindSignedPercent)
        return entry_->caption + u" (" + DecimalText(lo) + u"%..." + DecimalText(hi) + u"%)";
    // A non-percent setting whose maximum is 1 shows only its caption, with no range.
    if (GetMaximum() == 1) return entry_->caption;
    return entry_->caption + u" (" + DecimalText(lo) + u"..." + DecimalText(hi) + u")";
}
