#pragma once
// The catalogue of filter parameters (46 entries), the preferences (36) and the eight factory
// presets, built once at start-up.
#include "engine/values/value_list.h"

#include <array>
#include <string>
#include <vector>

class CApplication;
class CPreset;

// The root entry; it also carries the identifier of the current preset.
inline constexpr ParamId kRootParameterId = ParamIdOf("stvS");

// The per-mask-colour settings, in the order the function object uses them.
inline constexpr std::array<ParamId, 9> kMaskColorParams = {
    ParamIdOf("skSh"), ParamIdOf("skSs"), ParamIdOf("skSt"), ParamIdOf("skSr"), ParamIdOf("skHw"),
    ParamIdOf("skLw"), ParamIdOf("skSx"), ParamIdOf("skSb"), ParamIdOf("skSo")};

// The factory presets' identifiers, in list order.
inline constexpr std::array<ParamId, 8> kFactoryPresetIds = {
    ParamIdOf("setA"), ParamIdOf("setB"), ParamIdOf("setC"), ParamIdOf("setE"),
    ParamIdOf("setG"), ParamIdOf("setH"), ParamIdOf("setJ"), ParamIdOf("setL")};

// The schema layer: registers parameters and preferences and builds the factory presets. The
// function object builds on it.
class CSKApplicationMeta {
  public:
    virtual ~CSKApplicationMeta() = default;

    // Appends the 46 catalogue entries in order, then sets item names and flags words.
    virtual void RegisterParameters(CSDKValueList& list) const;
    // Appends the 36 preferences in order, with the item names of the list kinds.
    virtual void RegisterPreferences(CSDKValueList& preferences) const;
    // Appends the eight factory presets, in order, under the group name.
    virtual void CreateFactoryPresets(const std::u16string& group, std::vector<CPreset>& presets,
                                      CApplication* application) const;
};
