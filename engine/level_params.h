#pragma once
// Per-level smoothing parameters: the static level block, the detail-smoothing record that maps
// the Fine, Medium, Large, Threshold, Sharpness and Portrait Size settings onto pyramid levels,
// and the level work table into which both are combined.

#include <array>
#include <cstdint>

namespace sk {

class EngineSettings;

struct LevelBlock {
    int32_t entryCount;   // 11
    int32_t level;        // level number
    int32_t triples[33];  // eleven (p0, p1, p2)
    int32_t unused[33];
};

struct LevelParams {
    int32_t size;        // 2732, the block's own size in bytes
    int32_t levelCount;  // 8
    uint8_t flags[4];    // flags[1] = 1 once the levels are filled
    LevelBlock levels[10];
};
static_assert(sizeof(LevelParams) == 2732);

inline constexpr int kLevelCount = 8;

LevelParams* NewLevelParams();
void FreeLevelParams(LevelParams* block);
bool InitLevelParams(LevelParams* block, int kind);

// The detail-smoothing record: 37 int32 positions.
using DetailSmoothingParams = std::array<int32_t, 37>;

// The level work table inside the filter parameters.
inline constexpr int kLevelWorkTableSize = 714;
using LevelWorkTable = std::array<int32_t, kLevelWorkTableSize>;

namespace work_table {
inline constexpr int B0(int level) {
    return 2 + 33 * level;
}
inline constexpr int B1(int level) {
    return 13 + 33 * level;
}
inline constexpr int B2(int level) {
    return 24 + 33 * level;
}
inline constexpr int H0(int level) {
    return 332 + 33 * level;
}
inline constexpr int H1(int level) {
    return 343 + 33 * level;
}
inline constexpr int H2(int level) {
    return 354 + 33 * level;
}
inline constexpr int kBase = 662;
inline constexpr int kEdgeMode = 702;
inline constexpr int kPortraitKind = 712;
inline constexpr int kPortraitSize = 713;
}  // namespace work_table

void ReadDetailSettings(const EngineSettings& settings, DetailSmoothingParams& r);
void MixDetailLevels(DetailSmoothingParams& r);
void FinishDetailSmoothing(DetailSmoothingParams& r);
void FillLevelWorkTable(LevelWorkTable& w, const DetailSmoothingParams& r, const LevelParams& lp);
void FillDetailSmoothing(const EngineSettings& settings, LevelWorkTable& w, const LevelParams& lp,
                         DetailSmoothingParams& r);

}  // namespace sk
