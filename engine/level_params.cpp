/*
 * Builds the per-level smoothing parameters. InitLevelParams fills a level block from one of three
 * base curves. FillDetailSmoothing then reads the detail settings into a 37-position record,
 * converts and mixes them per level, and writes the work table from the record and the block's
 * triples. The record is cleared before reading, because an absent setting leaves its positions
 * untouched.
 */
#include "engine/level_params.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/engine_settings.h"

namespace sk {

namespace {

// Base values of the eleven knots for kinds 0, 1 and 2.
constexpr int32_t kKind0[11] = {64, 128, 160, 192, 220, 220, 220, 220, 192, 160, 128};
constexpr int32_t kKind1[11] = {192, 192, 192, 224, 224, 256, 256, 224, 192, 160, 144};
constexpr int32_t kKind2[11] = {64, 92, 128, 160, 192, 192, 192, 192, 192, 160, 144};

}  // namespace

LevelParams* NewLevelParams() {
    auto* block = new (std::nothrow) LevelParams;
    if (!block) return nullptr;
    // The block is zeroed after construction, and size records its own byte count.
    std::memset(block, 0, sizeof(LevelParams));
    block->size = int32_t(sizeof(LevelParams));
    return block;
}

void FreeLevelParams(LevelParams* block) {
    delete block;
}

bool InitLevelParams(LevelParams* block, int kind) {
    if (!block) return false;
    // Any kind other than 1 or 2 uses kind 0's curve.
    const int32_t* v = kind == 1 ? kKind1 : kind == 2 ? kKind2 : kKind0;
    for (int i = 0; i < 10; ++i) {
        LevelBlock& lb = block->levels[i];
        lb.entryCount = 11;
        lb.level = i;
        // p0 starts halving at level 2 while p1 and p2 halve from level 0 on: kind 0's first knot
        // (3·64 = 192) gives p0 = 48 and p1 = 12 at level 3.
        int shift0 = i > 1 ? i - 1 : i;
        for (int k = 0; k < 11; ++k) {
            lb.triples[3 * k] = (3 * v[k]) >> shift0;
            lb.triples[3 * k + 1] = (3 * v[k]) >> (i + 1);
            lb.triples[3 * k + 2] = (3 * v[k]) >> (i + 1);
        }
    }
    block->flags[1] = 1;
    block->levelCount = kLevelCount;
    return true;
}

void ReadDetailSettings(const EngineSettings& s, DetailSmoothingParams& r) {
    auto read = [&](uint32_t id, std::initializer_list<int> positions) {
        if (!s.Has(id)) return;
        int32_t v = s.ScaledPlain(id);
        for (int p : positions) r[p] = v;
    };
    read(param::skPs, {35});
    read(param::stnP, {36});
    read(param::stvB, {1});
    read(param::stvM, {18});
    read(param::stvN, {19});
    read(param::stvO, {20});
    read(param::stvP, {21, 22, 23, 24});
}

void MixDetailLevels(DetailSmoothingParams& r) {
    const int32_t p = r[36], f = r[19], m = r[20], l = r[21], kind = r[35];
    // Medium moves toward fine by p/192, so p = 96 gives the average. Below 96, position 21 blends
    // medium toward fine and position 22 blends large toward medium.
    r[20] = ((192 - p) * m + p * f) / 192;
    if (p < 96) {
        r[21] = ((96 - p) * m + p * f) / 96;
        r[22] = ((96 - p) * l + p * m) / 96;
    } else {
        r[21] = f;
        r[22] = m;
    }
    r[23] = r[24] = l;
    switch (kind) {
        case 0:
            r[18] = r[18] / 2;
            r[21] = r[21] / 2;
            r[22] = r[23] = r[24] = r[25] = 0;
            break;
        case 1:
            r[22] = r[23] = r[24] = r[21];
            r[25] = r[21] / 2;
            break;
        case 2:
            r[25] = l / 2;
            r[1] = 2 * r[1];
            break;
        default:
            break;
    }
}

void FinishDetailSmoothing(DetailSmoothingParams& r) {
    r[3] = 128;
    r[8] = 15;
    r[31] = 64;
    r[32] = 96;
    r[33] = 128;
    r[34] = 128;
    int32_t t = (r[19] + r[20] + r[21]) / 3;
    // The threshold comes from the mean of the three levels: a mean of 0 gives 64, and a mean of
    // 20 or more gives 128.
    r[4] = std::min(128, ((t + 20) * 128) / 40);
    // Positive values become 0 and negative ones are multiplied by -6.4, so -10 gives 64.
    if (r[18] > 0)
        r[18] = 0;
    else
        r[18] = int32_t(-2.0 * r[18] * 3.2);
    // A zero fine setting gives 72, and a zero medium or large setting gives 64.
    r[19] = int32_t(((r[19] + 20) * 0.625 + 10) * 3.2);
    r[20] = int32_t((r[20] + 20) * 3.2);
    r[21] = r[22] = int32_t((r[21] + 20) * 3.2);
    MixDetailLevels(r);
    r[1] = r[1] - 100;
    r[2] = r[1];
    // Per-level adjustments are centred on 64, so a level value of 64 gives 0.
    for (int i = 0; i < 8; ++i) r[9 + i] = (r[18 + i] - 64) / 4;
}

void FillLevelWorkTable(LevelWorkTable& w, const DetailSmoothingParams& r, const LevelParams& lp) {
    using namespace work_table;
    // The block's address is stored split into two 32-bit halves.
    const uint64_t address = reinterpret_cast<uintptr_t>(&lp.levels[0]);
    w[0] = int32_t(uint32_t(address));
    w[1] = int32_t(uint32_t(address >> 32));
    const int n = std::clamp(lp.levelCount, 0, 10);
    // FinishDetailSmoothing sets r[8] to 15, which is odd, so scaling is on.
    const bool scaled = (r[8] & 1) != 0;
    for (int i = 0; i < n; ++i) {
        w[kBase + 3 * i] = scaled ? (r[18 + i] * r[3]) >> 7 : r[3];
        w[kBase + 3 * i + 1] = r[4];
        w[kBase + 3 * i + 2] = r[4];
    }
    for (int i = 0; i < n; ++i) {
        // This undoes the -100 of FinishDetailSmoothing. Scaled levels then apply their adjustment
        // as a percentage: 100 with an adjustment of 10 gives 110.
        int32_t d = r[1] + 100, e = r[2] + 100;
        if (scaled) {
            d = d * (r[9 + i] + 100) / 100;
            e = e * (r[9 + i] + 100) / 100;
        }
        const int32_t* p = lp.levels[i].triples;
        for (int k = 0; k < 11; ++k) {
            // Each threshold is its triple value scaled by the percentage, stored in 7-bit fixed
            // point.
            w[H0(i) + k] = ((d * p[3 * k]) / 100) << 7;
            w[H1(i) + k] = ((e * p[3 * k + 1]) / 100) << 7;
            w[H2(i) + k] = ((e * p[3 * k + 2]) / 100) << 7;
        }
        // Levels past 2 raise their first colour knots by a quarter.
        if (i > 2) {
            w[H1(i)] += w[H1(i)] >> 2;
            w[H2(i)] += w[H2(i)] >> 2;
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 11; ++k) {
            // Band weights are constant across all 11 knots.
            w[B0(i) + k] = w[kBase + 3 * i];
            w[B1(i) + k] = w[kBase + 3 * i + 1];
            w[B2(i) + k] = w[kBase + 3 * i + 2];
        }
    }
}

void FillDetailSmoothing(const EngineSettings& settings, LevelWorkTable& w, const LevelParams& lp,
                         DetailSmoothingParams& r) {
    r.fill(0);
    ReadDetailSettings(settings, r);
    FinishDetailSmoothing(r);
    FillLevelWorkTable(w, r, lp);
    w[work_table::kPortraitKind] = r[35];
    w[work_table::kPortraitSize] = r[36];
}

}  // namespace sk
