#pragma once
// The engine's own, validated copy of the settings of one run.
//
// A run reads some thirty settings. They arrive as a value list that may come from a hand-edited
// file or lack keys; a missing key reads as INT_MAX there. The engine copies what it needs into
// this snapshot once, clamping every value into the range the engine's arithmetic is made for, so
// nothing downstream can overflow.

#include <climits>
#include <cstdint>
#include <vector>

namespace sk {

// Four ASCII letters read big-endian ("skSh" -> 0x736B5368).
constexpr uint32_t MakeParamId(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The 64-bit key of a per-mask-colour copy of a setting (mask index in bits 32..47).
constexpr uint64_t MaskColorKey(uint32_t id, int maskIndex) {
    return (uint64_t(uint16_t(maskIndex)) << 32) | id;
}

namespace param {
inline constexpr uint32_t skSa = MakeParamId("skSa");  // mask matte
inline constexpr uint32_t skEe = MakeParamId("skEe");  // enhancements
inline constexpr uint32_t skMk = MakeParamId("skMk");  // apply skin colour mask
inline constexpr uint32_t skMt = MakeParamId("skMt");  // mask to transparency
inline constexpr uint32_t pdOu = MakeParamId("pdOu");  // output on new layer
inline constexpr uint32_t stUM = MakeParamId("stUM");  // use mask
inline constexpr uint32_t stnS = MakeParamId("stnS");  // smoothing
inline constexpr uint32_t stnF = MakeParamId("stnF");  // face centric
inline constexpr uint32_t stnU = MakeParamId("stnU");  // uniformity
inline constexpr uint32_t stlF = MakeParamId("stlF");  // fill light on
inline constexpr uint32_t stlI = MakeParamId("stlI");  // fill intensity
inline constexpr uint32_t stlH = MakeParamId("stlH");  // fill harshness
inline constexpr uint32_t stlR = MakeParamId("stlR");  // fill spread
inline constexpr uint32_t stnP = MakeParamId("stnP");  // portrait size
inline constexpr uint32_t skPs = MakeParamId("skPs");  // portrait size drop-down
inline constexpr uint32_t stvB = MakeParamId("stvB");  // threshold
inline constexpr uint32_t stvM = MakeParamId("stvM");  // sharpness
inline constexpr uint32_t stvN = MakeParamId("stvN");  // fine
inline constexpr uint32_t stvO = MakeParamId("stvO");  // medium
inline constexpr uint32_t stvP = MakeParamId("stvP");  // large
inline constexpr uint32_t qvBl = MakeParamId("qvBl");  // softness
inline constexpr uint32_t skHu = MakeParamId("skHu");  // tint
inline constexpr uint32_t st4V = MakeParamId("st4V");  // warmth
inline constexpr uint32_t st4W = MakeParamId("st4W");  // contrast
inline constexpr uint32_t st4X = MakeParamId("st4X");  // brightness
inline constexpr uint32_t skSh = MakeParamId("skSh");  // mask hue
inline constexpr uint32_t skSs = MakeParamId("skSs");  // mask saturation
inline constexpr uint32_t skSt = MakeParamId("skSt");  // mask tone
inline constexpr uint32_t skSr = MakeParamId("skSr");  // mask latitude
inline constexpr uint32_t skHw = MakeParamId("skHw");  // hue spread
inline constexpr uint32_t skLw = MakeParamId("skLw");  // tonal spread
inline constexpr uint32_t skSx = MakeParamId("skSx");  // feathering
inline constexpr uint32_t skSo = MakeParamId("skSo");  // skin opacity
inline constexpr uint32_t skSb = MakeParamId("skSb");  // people opacity
}  // namespace param

// What the engine knows of one setting it reads: range, default and scale factors.
struct EngineParamInfo {
    uint32_t id;
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
    int32_t scaleA;
    int32_t scaleB;
};

// The engine's table of the settings it reads; null for an unknown identifier.
const EngineParamInfo* FindEngineParam(uint32_t id);
const std::vector<EngineParamInfo>& EngineParams();

// One setting as handed to the engine.
struct EngineSetting {
    uint64_t key = 0;
    int32_t plain = 0;    // value under index -1
    int32_t current = 0;  // value at the current index (falls back to the plain value)
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t scaleA = 1;
    int32_t scaleB = 100;
};

class EngineSettings {
  public:
    // Adds (or replaces) a setting. Both values are clamped into the entry's own range and, for
    // a setting the engine knows, into that setting's range as well.
    void Add(uint64_t key, int32_t plain, int32_t current, int32_t minimum, int32_t maximum,
             int32_t scaleA, int32_t scaleB);
    // Adds a known setting with its table range and scale factors.
    void AddKnown(uint32_t id, int32_t value);

    // The engine's default settings: every known setting at its default.
    static EngineSettings Defaults();

    bool Has(uint64_t key) const { return Find(key) != nullptr; }
    const EngineSetting* Find(uint64_t key) const;

    // The value at the current index. A missing key reads as INT_MAX clamped into the setting's
    // range (so a missing flag counts as set, as it always has); unknown and missing: INT_MAX.
    int32_t GetValue(uint64_t key) const;
    // The plain value (index -1), with the same rule for a missing key.
    int32_t GetPlain(uint64_t key) const;
    // value x A x B / 100, truncated; 0 when the key is missing.
    int32_t ScaledPlain(uint64_t key) const;
    int32_t ScaledCurrent(uint64_t key) const;
    // Stores the value under both indices when the key exists and the value is in its range.
    bool SetValue(uint64_t key, int32_t value);

    // Mask indices (bits 32..47) of every entry whose low 16 bits equal the tag, in list order.
    std::vector<int> CollectIndicesOfKey(uint16_t tag) const;

    const std::vector<EngineSetting>& Entries() const { return entries_; }

  private:
    std::vector<EngineSetting> entries_;
};

// value x A x B / 100 in 32-bit arithmetic as the settings define it, computed wide and
// saturated so that no input can overflow.
int32_t ScaleSettingValue(int32_t value, int32_t scaleA, int32_t scaleB);
// The 16-bit hue of a scaled hue setting: scaled - 4608, plus 65535 when negative.
int32_t ScaledHueValue(int32_t value, int32_t scaleA, int32_t scaleB);

}  // namespace sk
