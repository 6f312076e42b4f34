#pragma once
// The engine parameters of one run, made from its settings and the detected faces before any
// pixel is touched: plain numbers for the later steps and the two per-level detail tables.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_settings.h"
#include "engine/level_params.h"

namespace sk {

// The part of a detected face that the parameters need: its identifier and its second face box
// (full-resolution pixels, x2 and y2 exclusive).
struct FaceBoxSummary {
    int64_t id = -1;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// One entry of a level table: {luma, first colour, second colour, 0}.
struct LevelTableEntry {
    int32_t v[4];
};
static_assert(sizeof(LevelTableEntry) == 16);

inline constexpr int kBandsPerLevel = 23;

class FilterParams {
  public:
    FilterParams() = default;
    FilterParams(const FilterParams&) = delete;
    FilterParams& operator=(const FilterParams&) = delete;

    // The engine's private copy of the settings (Portrait Size made automatic, the drop-down
    // forced to 2, face centric defaulted).
    EngineSettings settings;
    int32_t levelOffset = 0;
    std::unique_ptr<LevelParams, void (*)(LevelParams*)> levelParams{nullptr, FreeLevelParams};
    std::vector<LevelTableEntry> firstTable;   // thresholds per level and band
    std::vector<LevelTableEntry> secondTable;  // detail weights per level and band
    // Per-face tables: empty as built; their three pointers are passed to kernels.
    std::vector<LevelTableEntry*> faceFirstTables;
    std::vector<LevelTableEntry*> faceSecondTables;
    LevelWorkTable workTable{};
    int32_t entryCount = 0;
    int32_t portraitKind = 0;
    int32_t matte = 0;
    int32_t useMask = 0;
    uint8_t enhancements = 0;
    int32_t faceFilterCount = 0;
    int32_t smoothing = 0;
    int32_t faceCentric = 0;
    int32_t uniformity[2] = {0, 0};
    int32_t fillIntensity = 0;
    int32_t fillHarshness = 0;
    int32_t fillSpread = 0;

    int32_t EdgeMode(int level) const { return workTable[work_table::kEdgeMode + level]; }
    // Builds the two level tables; face index -1 stores them as the global tables.
    bool BuildLevelTables(int faceIndex);
};

// faces: null when no face map was handed over.
bool FillFilterParams(FilterParams& f, const EngineSettings& settings,
                      const std::vector<FaceBoxSummary>* faces);
bool AutoPortraitSize(FilterParams& f, const std::vector<FaceBoxSummary>* faces,
                      EngineSettings& copy);
int PortraitSizeForExtent(int width, int height, int shift, bool clamp);

}  // namespace sk
