/*
 * Holds the engine's table of known settings (range, default, scale factors) and a list of
 * settings whose values Add clamps on entry. Lookups are linear scans by key. A per-mask copy of a
 * known setting matches the table through the low 32 bits of its key, so it shares the plain
 * setting's range and scale factors. Reads of missing keys, scaled reads and the hue conversion
 * all go through the helpers below.
 */
#include "engine/engine_settings.h"

#include <algorithm>

namespace sk {

namespace {

// Each row is id, minimum, maximum, default, scaleA, scaleB; skSs at 50, for example, scales to 50
// x 57344 x 1 / 100 = 28672.
const std::vector<EngineParamInfo> kParams = {
    {param::stvN, -20, 20, 0, 1, 100},   {param::stvO, -20, 20, 0, 1, 100},
    {param::stvP, -20, 20, 0, 1, 100},   {param::stvB, 0, 40, 20, 1, 160},
    {param::stnS, 0, 100, 100, 1, 128},  {param::stnP, 0, 100, 0, 1, 192},
    {param::skPs, 0, 3, 0, 1, 100},      {param::skMk, 0, 1, 1, 1, 100},
    {param::skSx, 0, 100, 100, 1, 100},  {param::skSo, 0, 100, 100, 1, 128},
    {param::skSb, 0, 100, 100, 1, 128},  {param::skHw, 0, 100, 100, 1, 128},
    {param::skLw, 0, 100, 100, 1, 128},  {param::skSh, 0, 200, 100, 1, 7680},
    {param::skSs, 0, 100, 50, 1, 57344}, {param::skSt, 0, 100, 70, 1, 57344},
    {param::skSr, 0, 100, 50, 1, 57344}, {param::skSa, 0, 2, 0, 1, 100},
    {param::skEe, 0, 1, 1, 1, 100},      {param::stvM, 0, 40, 0, 1, 200},
    {param::qvBl, 0, 40, 0, 1, 100},     {param::stUM, 0, 100, 0, 1, 400},
    {param::st4V, -20, 20, 0, 1, 200},   {param::skHu, -20, 20, 0, 1, 200},
    {param::st4X, -20, 20, 0, 1, 400},   {param::st4W, -20, 20, 0, 1, 1200},
    {param::stnU, 0, 40, 0, 1, 4095},    {param::stnF, 0, 100, 0, 1, 128},
    {param::stlF, 0, 1, 1, 1, 100},      {param::stlI, 0, 100, 0, 1, 128},
    {param::stlH, 0, 100, 0, 1, 128},    {param::stlR, 0, 100, 0, 1, 128},
    {param::skMt, 0, 1, 0, 1, 100},      {param::pdOu, 0, 3, 0, 1, 100},
};

int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    // An inverted range cannot be clamped into, so the value is only saturated to 32 bits.
    if (lo > hi) return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return int32_t(std::clamp(v, lo, hi));
}

// Reads of a missing key: INT_MAX, clamped into a known setting's range.
int32_t MissingValue(uint64_t key) {
    const EngineParamInfo* info = FindEngineParam(uint32_t(key));
    // Mask copies (nonzero index bits) and unknown ids read INT_MAX. A known plain key reads its
    // maximum, which is INT_MAX clamped into range; skMk, for example, reads 1.
    if (!info || (key >> 32) != 0) return INT_MAX;
    return info->maximum;
}

}  // namespace

const std::vector<EngineParamInfo>& EngineParams() {
    return kParams;
}

const EngineParamInfo* FindEngineParam(uint32_t id) {
    for (const auto& p : kParams)
        if (p.id == id) return &p;
    return nullptr;
}

int32_t ScaleSettingValue(int32_t value, int32_t scaleA, int32_t scaleB) {
    // Multiplied in 64 bits and truncated toward zero by the division: skSh 100 gives 100 x 7680 x
    // 1 / 100 = 7680.
    int64_t v = int64_t(value) * scaleB * scaleA / 100;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int32_t ScaledHueValue(int32_t value, int32_t scaleA, int32_t scaleB) {
    // skSh 100 scales to 7680 and gives 3072; skSh 0 gives -4608 + 65535 = 60927.
    int64_t v = int64_t(ScaleSettingValue(value, scaleA, scaleB)) - 4608;
    if (v < 0) v += 65535;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void EngineSettings::Add(uint64_t key, int32_t plain, int32_t current, int32_t minimum,
                         int32_t maximum, int32_t scaleA, int32_t scaleB) {
    EngineSetting s;
    s.key = key;
    s.minimum = minimum;
    s.maximum = maximum;
    s.scaleA = scaleA;
    s.scaleB = scaleB;
    int64_t lo = minimum, hi = maximum;
    // uint32_t(key) drops the mask index bits, so a mask copy finds the same table row as its
    // plain setting.
    if (const EngineParamInfo* info = FindEngineParam(uint32_t(key))) {
        // Per-mask-colour copies share the plain setting's range.
        lo = lo > hi ? info->minimum : std::max<int64_t>(lo, info->minimum);
        hi = std::min<int64_t>(std::max<int64_t>(maximum, lo), info->maximum);
        if (lo > hi) lo = hi = info->defaultValue;
        // Scale factors outside the engine's own would overflow its arithmetic.
        if (scaleA != info->scaleA || scaleB != info->scaleB) {
            s.scaleA = info->scaleA;
            s.scaleB = info->scaleB;
        }
        s.minimum = int32_t(lo);
        s.maximum = int32_t(hi);
    }
    // Both values land in the narrowed range; an unknown key uses only its own range, and an
    // inverted own range only saturates.
    s.plain = Clamp(plain, lo, hi);
    s.current = Clamp(current, lo, hi);
    // Replacing in place keeps an entry's position, which CollectIndicesOfKey reports in list
    // order.
    for (auto& e : entries_) {
        if (e.key == key) {
            e = s;
            return;
        }
    }
    entries_.push_back(s);
}

void EngineSettings::AddKnown(uint32_t id, int32_t value) {
    const EngineParamInfo* info = FindEngineParam(id);
    if (!info) return;
    Add(id, value, value, info->minimum, info->maximum, info->scaleA, info->scaleB);
}

EngineSettings EngineSettings::Defaults() {
    EngineSettings s;
    // Built in table order, so Entries() follows kParams.
    for (const auto& p : kParams) s.AddKnown(p.id, p.defaultValue);
    return s;
}

const EngineSetting* EngineSettings::Find(uint64_t key) const {
    for (const auto& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

int32_t EngineSettings::GetValue(uint64_t key) const {
    const EngineSetting* e = Find(key);
    return e ? e->current : MissingValue(key);
}

int32_t EngineSettings::GetPlain(uint64_t key) const {
    const EngineSetting* e = Find(key);
    return e ? e->plain : MissingValue(key);
}

int32_t EngineSettings::ScaledPlain(uint64_t key) const {
    const EngineSetting* e = Find(key);
    return e ? ScaleSettingValue(e->plain, e->scaleA, e->scaleB) : 0;
}

int32_t EngineSettings::ScaledCurrent(uint64_t key) const {
    const EngineSetting* e = Find(key);
    return e ? ScaleSettingValue(e->current, e->scaleA, e->scaleB) : 0;
}

bool EngineSettings::SetValue(uint64_t key, int32_t value) {
    for (auto& e : entries_) {
        if (e.key != key) continue;
        // Out-of-range values are rejected, not clamped, and leave the entry unchanged; an unknown
        // key also returns false.
        if (value < e.minimum || value > e.maximum) return false;
        e.plain = value;
        e.current = value;
        return true;
    }
    return false;
}

std::vector<int> EngineSettings::CollectIndicesOfKey(uint16_t tag) const {
    std::vector<int> out;
    for (const auto& e : entries_)
        if (uint16_t(e.key) == tag) out.push_back(int(uint16_t(e.key >> 32)));
    return out;
}

}  // namespace sk
