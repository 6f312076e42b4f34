/*
 * Turns one run's settings and detected faces into the numbers and per-level tables of
 * FilterParams. FillFilterParams copies the scalar settings, makes a private copy of the settings,
 * lets AutoPortraitSize set Portrait Size in that copy, and creates the level block. Only then
 * does it call BuildLevelTables, because FillDetailSmoothing reads Portrait Size and the forced
 * drop-down value from that copy. BuildBand turns each level's 11 knots into 23 bands in each of
 * the two tables.
 */
#include "engine/filter_params.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Takes a weighted mean of two knots whose weights w and e always sum to 2, rounded half up, so w
// = e = 1 gives the midpoint.
int32_t Interpolate(int32_t c, int32_t c2, int w, int e) {
    return int32_t((double(c2) * w + double(c) * e) * 0.5 + 0.5);
}

// One band of both level tables (level i, band j).
void BuildBand(const LevelWorkTable& t, int i, int j, int32_t p, LevelTableEntry& first,
               LevelTableEntry& second) {
    using namespace work_table;
    const int32_t v = 192 - p;
    // Band j lies between knots d and d+1: j = 4 gives d = 2, w = 0, e = 2 (knot 2 exactly), and j
    // = 5 gives d = 2, w = e = 1 (halfway to knot 3).
    const int d = std::min(j / 2, 10);
    const int w = j - 2 * d;
    const int e = 2 * d + 2 - j;
    int32_t b0 = t[B0(i) + d], b0n = t[B0(i) + d + 1];
    int32_t b1 = t[B1(i) + d], b1n = t[B1(i) + d + 1];
    int32_t b2 = t[B2(i) + d], b2n = t[B2(i) + d + 1];
    int32_t h0 = 3 * t[H0(i) + d] / 5, h0n = 3 * t[H0(i) + d + 1] / 5;
    int32_t h1 = t[H1(i) + d] / 6, h1n = t[H1(i) + d + 1] / 6;
    int32_t h2 = t[H2(i) + d] / 6, h2n = t[H2(i) + d + 1] / 6;
    // On levels 0 and 1 the next knot is damped by (192 - p)/192, so a larger Portrait Size p
    // flattens those bands; level 2 adjusts only its luma threshold.
    if (i < 2) {
        b0n = v * b0n / 192;
        b1n = v * b1n / 192;
        b2n = v * b2n / 192;
        h0n = v * h0n / 384;
        h1n = h1n / 2;
        h2n = h2n / 2;
    } else if (i == 2) {
        h0n = h0n / 2 + v * h0n / 384;
    }
    int32_t wt[3] = {Interpolate(b0, b0n, w, e), Interpolate(b1, b1n, w, e),
                     Interpolate(b2, b2n, w, e)};
    int32_t th[3] = {Interpolate(h0, h0n, w, e), Interpolate(h1, h1n, w, e),
                     Interpolate(h2, h2n, w, e)};
    if (i == 0) {
        for (int k = 0; k < 3; ++k) wt[k] = th[k] = 0;
    } else if (i == 1) {
        for (int32_t& y : wt) y = y / 2 + v * y / 384;
    }
    // The deepest levels depend on p. From 128 up, their thresholds scale by (p - 128)/64, so p =
    // 160 halves them and p = 192 keeps them. Below 128, the weights of level 7 (or level 6) fade
    // and the levels past it are cleared.
    if (p >= 128) {
        if (i >= 7)
            for (int32_t& y : th) y = (p - 128) * y / 64;
    } else if (p >= 64) {
        if (i == 7)
            for (int32_t& y : wt) y = y * (p - 64) / 64;
        if (i > 7)
            for (int k = 0; k < 3; ++k) wt[k] = th[k] = 0;
    } else {
        if (i == 6)
            for (int32_t& y : wt) y = y * p / 64;
        if (i >= 7)
            for (int k = 0; k < 3; ++k) wt[k] = th[k] = 0;
    }
    // Thresholds are scaled by 1/4 + p/256: p = 0 keeps a quarter of each threshold and p = 192
    // keeps all of it.
    for (int32_t& y : th) y = 3 * y * p / 768 + y / 4;
    for (int k = 0; k < 3; ++k) {
        // Bands 0 to 10 ramp the threshold from a third at j = 0 up to about 0.91 at j = 10.
        if (j < 11) {
            float tf = float(th[k]);
            first.v[k] = int32_t(tf / 11.5f * 0.6666667f * float(j) + tf * 0.33333334f);
        } else {
            first.v[k] = th[k];
        }
        second.v[k] = wt[k];
    }
    first.v[3] = 0;
    second.v[3] = 0;
}

}  // namespace

int PortraitSizeForExtent(int width, int height, int shift, bool clamp) {
    const float h = float(int64_t(height) << shift);
    const float w = float(int64_t(width) << shift);
    // The size grows by 65 for every 2500 pixels of the longer side, starting from 10 at 1500; a
    // 4000-pixel side gives 75.
    float r = (std::max(h, w) - 1500.0f) * 65.0f / 2500.0f + 10.0f;
    if (clamp) {
        if (r > 100.0f) r = 100.0f;
        if (r < 10.0f) r = 10.0f;
    } else {
        r = std::max(5.0f, r);
    }
    return int(r);
}

bool AutoPortraitSize(FilterParams&, const std::vector<FaceBoxSummary>* faces,
                      EngineSettings& copy) {
    int32_t a = copy.GetValue(param::stnP);
    if (a == 0) {
        a = 100;
        // With no face map, or an empty one, the default of 100 stands. Faces with id -1 are
        // skipped, and if every face is skipped the zero mean gives 10.
        if (faces && !faces->empty()) {
            int64_t sumW = 0, sumH = 0, count = 0;
            for (const auto& f : *faces) {
                if (f.id == -1) continue;
                sumW += int64_t(f.x2) - f.x1;
                sumH += int64_t(f.y2) - f.y1;
                ++count;
            }
            if (count > 0) {
                sumW /= count;
                sumH /= count;
            }
            sumW = std::clamp<int64_t>(sumW, 0, 1 << 20);
            sumH = std::clamp<int64_t>(sumH, 0, 1 << 20);
            a = PortraitSizeForExtent(int(sumW), int(sumH), 0, true);
        }
    }
    copy.SetValue(param::stnP, a);
    return true;
}

bool FilterParams::BuildLevelTables(int faceIndex) {
    if (!levelParams) return false;
    const int n = std::clamp(levelParams->levelCount, 0, 10);
    DetailSmoothingParams record{};
    FillDetailSmoothing(settings, workTable, *levelParams, record);
    std::vector<LevelTableEntry> first(size_t(n) * kBandsPerLevel, LevelTableEntry{{0, 0, 0, 0}});
    std::vector<LevelTableEntry> second(first.size(), LevelTableEntry{{0, 0, 0, 0}});
    for (int i = 0; i < n; ++i) {
        // Levels up to 2 get mode 0, levels 3 and 4 get mode 1, and deeper levels get mode 2;
        // levels 0 and 1 are then overwritten with mode 3.
        workTable[work_table::kEdgeMode + i] = i <= 2 ? 0 : i <= 4 ? 1 : 2;
    }
    workTable[work_table::kEdgeMode + 0] = 3;
    workTable[work_table::kEdgeMode + 1] = 3;
    const int32_t p = workTable[work_table::kPortraitSize];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < kBandsPerLevel; ++j)
            BuildBand(workTable, i, j, p, first[size_t(i) * kBandsPerLevel + j],
                      second[size_t(i) * kBandsPerLevel + j]);
    // Any other index builds the bands but discards them and reports failure.
    if (faceIndex != -1) return false;  // per-face tables are never built by the engine
    firstTable = std::move(first);
    secondTable = std::move(second);
    entryCount = n * kBandsPerLevel;
    portraitKind = workTable[work_table::kPortraitKind];
    return true;
}

bool FillFilterParams(FilterParams& f, const EngineSettings& s,
                      const std::vector<FaceBoxSummary>* faces) {
    // Percentages from 0 to 100 become 0 to 128, and uniformity's range of 0 to 40 becomes 0 to
    // 4095.
    f.useMask = int32_t(s.GetPlain(param::stUM) * 128.0 / 100);
    f.matte = s.GetValue(param::skSa);
    f.enhancements = s.GetPlain(param::skEe) != 0 ? 1 : 0;
    f.smoothing = s.GetPlain(param::stnS);
    f.faceCentric = s.GetPlain(param::stnF);
    f.uniformity[0] = f.uniformity[1] = s.GetPlain(param::stnU) * 4095 / 40;
    if (s.GetPlain(param::stlF) != 0) {
        f.fillIntensity = s.GetPlain(param::stlI) * 128 / 100;
        f.fillHarshness = s.GetPlain(param::stlH) * 128 / 100;
    } else {
        f.fillIntensity = f.fillHarshness = 0;
    }
    f.fillSpread = s.GetPlain(param::stlR);
    f.faceFilterCount = 0;
    f.faceFirstTables.clear();
    f.faceSecondTables.clear();

    f.settings = s;
    AutoPortraitSize(f, faces, f.settings);
    f.settings.SetValue(param::skPs, 2);
    f.settings.SetValue(param::skSa, f.settings.GetValue(param::skSa));

    f.levelParams.reset(NewLevelParams());
    if (!f.levelParams || !InitLevelParams(f.levelParams.get(), 0)) return false;
    if (!f.BuildLevelTables(-1)) return false;
    if (f.faceCentric == 0) {
        // Face centric 0 means automatic: it becomes 100 with fewer than two faces or no map, and
        // 1 otherwise. It is set after the tables are built, so it does not affect them.
        f.faceCentric = (!faces || faces->size() < 2) ? 100 : 1;
        f.settings.SetValue(param::stnF, f.faceCentric);
    }
    return true;
}

}  // namespace sk
