/*
 * Recombines an image pyramid level by level through kernel launches queued on a device. Process
 * checks its input, lets PrepareLevels size the bilateral grids and the shared resample and grid
 * work images, derives two weights, then creates one ring of up-scaled rows and has ProcessLevel
 * recurse from level 1 down to the smallest level. Each level finishes the next level first, then
 * smooths its own edges, runs the luma and colour grids in place, up-scales the next level's
 * result and combines the two. Level 0 is finished by banded up-scale stages that feed a
 * format-specific kernel writing the output.
 */
#include <cmath>

#include "engine/processors.h"
#include "engine/work_image_registry.h"

namespace sk {

namespace {
using parallel_sdk::KernelArg;
}

void BilateralGrid::SetLevel(float r, float s, size_t width, size_t height, int level) {
    BilateralGridLevel& g = levels[level];
    // A spacing below 1 is raised to 1, so the spatial grid has at most one cell per pixel plus
    // its margins.
    const float s2 = std::max(s, 1.0f);
    g.r = r;
    g.s = s2;
    g.w = width;
    g.h = height;
    auto count = [](float quotient, uint64_t margin) {
        // Each axis gets the rounded quotient plus one margin on each side plus one more cell; a
        // width of 1000 at s = 3 gives 333 + 2·margin + 1 cells.
        return uint64_t(double(quotient) + 0.5) + 2 * margin + 1;
    };
    g.gh = count(float(height - 1) / s2, spatialMargin);
    g.gw = count(float(width - 1) / s2, spatialMargin);
    g.gd = count((rangeMaximum - rangeMinimum) / r, rangeMargin);
}

// The two stages that up-scale `source` into upRows_ for a level of width x height.
std::vector<BandedStage> FilterProcessor::UpScaledRows(xImage* source, size_t width,
                                                       size_t height) {
    xImage up(device_, nullptr, nullptr);
    up.width = width;
    up.height = height;
    // The wrapper points at the ring, so stage 2 writes its rows there.
    up.buffer = upRows_;
    std::vector<BandedStage> stages = ScaleUp2Stages(
        "ScaleUp2BicubicYCC_Stage1", "ScaleUp2BicubicYCC_Stage2", source, &up, scaleRows_);
    up.buffer = nullptr;  // the processor owns it
    return stages;
}

// Rows 0..2a-1 are complete once stage 2 has done a rows (stage 1 runs ahead of it).
int32_t FilterProcessor::UpScaledRowsReady(int32_t a, int32_t rows2, int32_t rows) {
    // Up-scaling doubles the rows: after a = 10 rows of stage 2, the first 20 rows are ready, and
    // every row is ready once stage 2 has done all rows2 rows.
    return a >= rows2 ? rows : std::min(rows, 2 * a);
}

FaceBlock FilterProcessor::Faces() const {
    // Blocks built here for the grid and combine kernels carry no tone tables and no table map.
    return FaceBlock{input_->faces, input_->features, nullptr, nullptr};
}

bool FilterProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output) return false;
    input_ = input;
    output_ = output;
    pyramid_ = input->pyramid.get();
    params_ = input->params;
    if (!pyramid_ || !params_ || !input->settings) return false;
    if (!PrepareLevels()) return false;
    // Maps smoothing onto a square-root curve from 0 to 128: smoothing 25 gives 64, and 100 gives
    // 128.
    smoothingWeight = int32_t(std::sqrt(double(params_->smoothing)) * 128 / std::sqrt(100.0));
    // Face centric 100 gives 1, face centric 1 gives 128, and 0 gives 129.
    faceWeight = 129 - params_->faceCentric * 128 / 100;
    // With matte set, the levels are prepared but no pixel is processed, and the run still
    // succeeds.
    if (params_->matte != 0) return true;

    const size_t n = pyramid_->LevelCount();
    CSKPyramidLevel* l0 = pyramid_->Level(0);
    CSKPyramidLevel* l1 = pyramid_->Level(1);
    xImage* out = input->firstOutput;
    // Fewer than two levels cannot be recombined; every pyramid the engine builds has six.
    if (n < 2 || !l0 || !l1 || !l1->workA) return false;
    // An up-scaled level is read once, row by row, by its level's recombination: both run band
    // by band, so it needs the rows of about two bands instead of an image of the level's size.
    // The ring is made for level 0, the largest, and serves every level.
    auto upscaled = std::make_unique<parallel_sdk::xRingRowBuffer>();
    upscaled->device = device_;
    // Ring rows are 8 bytes per pixel of level 0, and the ring has room for two bands plus 16 more
    // rows.
    if (!upscaled->CreateRing(l0->height, l0->width, l0->width * 8, 2 * size_t(scaleBand_) + 16, 0))
        return false;
    upRows_ = Own(std::move(upscaled));
    // The recursion fills level 1's workA with the recombined result of levels 1 and below before
    // level 0 reads it.
    if (!ProcessLevel(l1, l1->workA.get(), 1)) return false;
    if (!out || !scaleRows_ || !l1->workA->device || !launcher_) return false;
    const char* kernel = nullptr;
    if (l0->format >= 1 && l0->format <= 3) kernel = "CombineLevel0_RGB24";
    if (l0->format >= 5 && l0->format <= 7) kernel = "CombineLevel0_RGB48";
    // Other formats have no level-0 kernel: fail rather than hand back unwritten pixels.
    if (!kernel) return false;
    const FaceBlock block{input->faces, input->features, input->faceToneTables,
                          input->faceTableMap};
    // The combine stage reads the ring, so it follows the up-scale stages and waits on
    // UpScaledRowsReady for its rows.
    std::vector<BandedStage> stages = UpScaledRows(l1->workA.get(), l0->width, l0->height);
    stages.push_back(
        {kernel,
         {BufArg(l0), KernelArg::FromBuffer(upRows_), BufArg(out), BytesArg(block),
          IntArg(input->fillSpread), IntArg(input->fillIntensity), IntArg(input->fillHarshness),
          IntArg(int32_t(l0->width)), IntArg(int32_t(l0->height))},
         int32_t(l0->height),
         UpScaledRowsReady});
    if (!EnqueueBanded(launcher_, stages, scaleBand_)) return false;
    return RunLaunches(input->cancel);
}

bool FilterProcessor::PrepareLevels() {
    WorkImageRegistry& registry = GetWorkImageRegistry();
    const int n = int(pyramid_->LevelCount());
    const int32_t o = params_->levelOffset;
    const float portrait = float(params_->settings.GetValue(param::stnP));
    for (int i = 0; i < n; ++i) {
        const xImage* level = pyramid_->Level(size_t(i));
        if (!level) return false;
        const size_t w = level->width, h = level->height;
        if (i == 0) {
            // The intermediate of every up-scale: the rows of one band of the largest.
            scaleBand_ = ResampleBandRows(device_);
            scaleRows_ = Own(MakeResampleIntermediate(device_, w, h, scaleBand_, 1));
            if (!scaleRows_) return false;
        }
        // This is the same threshold as the grid step in ProcessLevel: only levels past 2 -
        // levelOffset get grids.
        if (i > 2 - o) {
            // Portrait Size 100 gives a range spacing of 720. The third-smallest level divides it
            // by 1.5 (480), the second-smallest by 3 (240), and the smallest by both 6 and 3 (40).
            float r = (portrait / 100.0f + 1.0f) * 360.0f;
            if (i >= n - 1) r = r / 6.0f;
            if (i >= n - 2) r = r / 3.0f;
            if (i == n - 3) r = r / 1.5f;
            lumaGrid_.SetLevel(r, 3.0f, w, h, i);
            colourGrid_.SetLevel(240.0f, 3.0f, w, h, i);
        }
    }
    // The grids run one after another, each from a cleared grid: one pair of grid images the
    // size of the largest serves them all.
    size_t cells = 0, rows = 0;
    // The widest grid row (gd·gw cells) and the tallest grid (gh rows), taken over both grids and
    // all levels, size the shared images.
    for (const BilateralGrid* grid : {&lumaGrid_, &colourGrid_}) {
        for (const auto& [level, g] : grid->levels) {
            cells = std::max<size_t>(cells, g.gd * g.gw);
            rows = std::max<size_t>(rows, g.gh);
        }
    }
    // With no grid levels nothing is allocated, and preparation succeeds.
    return cells == 0 ||
           (registry.GetOrCreateWorkImage(WorkName(u"bltmp1", 0), cells, rows, 12, true) &&
            registry.GetOrCreateWorkImage(WorkName(u"bltmp2", 0), cells, rows, 12, true));
}

bool FilterProcessor::ProcessLevel(CSKPyramidLevel* level, xImage* destination, int i) {
    if (!level || !destination) return false;
    const int n = int(pyramid_->LevelCount());
    // The deepest level has nothing to combine with, so it is only edge-smoothed.
    if (i > n - 1 || !level->NextLevel()) {
        SmoothEdgesStep(level, destination, i);
        return true;
    }
    CSKPyramidLevel* next = pyramid_->Level(size_t(i) + 1);
    if (!next || !next->workA || !level->workB) return false;
    xImage* nextA = next->workA.get();
    xImage* b = level->workB.get();
    // The next level must be finished first, because its workA is the input that is up-scaled
    // below.
    if (!ProcessLevel(next, nextA, i + 1)) return false;
    if (!SmoothEdgesStep(level, destination, i)) return false;
    if (i > 2 - params_->levelOffset) {
        const int32_t u = params_->uniformity[0];
        // Luma strength falls with depth: u = 4095 at level 3 with offset 0 gives 16·4095/18 =
        // 3640, while colour uses u unchanged. Both grids filter destination in place.
        if (!RunGrid(lumaGrid_, destination, destination, i,
                     16 * u / (i + 15 + params_->levelOffset), 1) ||
            !RunGrid(colourGrid_, destination, destination, i, u, 0))
            return false;
    }
    if (!ScaleUpStep(nextA, b)) return false;
    // A level whose next level is the last one gets no combination here.
    if (next->NextLevel()) {
        xImage* edge = GetWorkImageRegistry().FindWorkImage(WorkName(u"edge", i));
        if (!CombineStep(level, next, destination, b, edge, i)) return false;
    }
    return true;
}

bool FilterProcessor::SmoothEdgesStep(xImage* level, xImage* destination, int i) {
    if (!level || !destination) return false;
    xImage* grad = GetWorkImageRegistry().FindWorkImage(WorkName(u"grad", i));
    if (!grad) return false;
    // grad is checked first, so a missing gradient map fails even on skipped levels; levels up to
    // 1 - levelOffset are left unchanged.
    if (i <= 1 - params_->levelOffset) return true;
    const size_t bytes = size_t(params_->entryCount) * sizeof(LevelTableEntry);
    if (params_->entryCount <= 0 || params_->firstTable.size() * sizeof(LevelTableEntry) < bytes)
        return false;
    // Each call copies the first entryCount entries of the first table into a buffer from
    // OwnedCopy.
    parallel_sdk::xBuffer* table = OwnedCopy(params_->firstTable.data(), bytes);
    if (!table) return false;
    return Launch(
        "process_SmoothEdges",
        {BufArg(level), BufArg(destination), KernelArg::FromBuffer(table), BufArg(grad),
         IntArg(params_->EdgeMode(i + params_->levelOffset)), IntArg(params_->levelOffset),
         IntArg(i), IntArg(int32_t(level->width)), IntArg(int32_t(level->height))},
        int32_t(level->height));
}

bool FilterProcessor::ScaleUpStep(xImage* s, xImage* d) {
    if (!s || !d || s == d) return false;
    if (!scaleRows_ || !s->device || !d->device || !launcher_) return false;
    return LaunchScaleUp2("ScaleUp2BicubicYCC_Stage1", "ScaleUp2BicubicYCC_Stage2", s, d,
                          scaleRows_, scaleBand_);
}

bool FilterProcessor::CombineStep(CSKPyramidLevel* level, xImage* next, xImage* destination,
                                  xImage* upResult, xImage* edge, int i) {
    if (!level || !next || !destination || !upResult || !upRows_ || !scaleRows_) return false;
    const size_t bytes = size_t(params_->entryCount) * sizeof(LevelTableEntry);
    if (params_->entryCount <= 0 || params_->secondTable.size() * sizeof(LevelTableEntry) < bytes)
        return false;
    parallel_sdk::xBuffer* table = OwnedCopy(params_->secondTable.data(), bytes);
    xImage* mask = GetWorkImageRegistry().FindWorkImage(WorkName(u"maskhalf", 0));
    // A missing edge map only skips this level's recombination.
    if (!edge) return true;
    if (!table || !launcher_ || !next->device) return false;
    // The next level's image is up-scaled to this level's size into the ring. The combine kernel
    // reads it row by row together with upResult, and destination is both read and written.
    std::vector<BandedStage> stages = UpScaledRows(next, level->width, level->height);
    stages.push_back(
        {"process_CombineLevelsMultiFaceX",
         {BufArg(level), KernelArg::FromBuffer(upRows_), BufArg(destination), BufArg(upResult),
          BufArg(destination), BufArg(mask), KernelArg::FromBuffer(table),
          VectorPointersArg(params_->faceSecondTables), VectorPointersArg(level->records),
          BufArg(edge), BytesArg(Faces()), IntArg(i), IntArg(0), IntArg(smoothingWeight),
          IntArg(faceWeight), IntArg(int32_t(level->width)), IntArg(int32_t(level->height))},
         int32_t(level->height),
         UpScaledRowsReady});
    return EnqueueBanded(launcher_, stages, scaleBand_);
}

bool FilterProcessor::RunGrid(BilateralGrid& grid, xImage* source, xImage* destination, int level,
                              int32_t strength, int32_t mode) {
    if (!source || !destination) return false;
    const BilateralGridLevel& g = grid.levels[level];
    WorkImageRegistry& registry = GetWorkImageRegistry();
    xImage* g1 = registry.FindWorkImage(WorkName(u"bltmp1", 0));
    xImage* g2 = registry.FindWorkImage(WorkName(u"bltmp2", 0));
    if (!g1 || !g2) return false;
    const int32_t gw = int32_t(g.gw), gh = int32_t(g.gh), gd = int32_t(g.gd);
    const int32_t w = int32_t(source->width), h = int32_t(source->height);
    // Both grids are cleared before the source is splatted into g1.
    bool ok = Launch("process_BilateralStep0_bufferZero",
                     {BufArg(g1), BufArg(g2), IntArg(gw), IntArg(gh), IntArg(gd)}, gh) &&
              Launch("process_BilateralStep1_Downsample",
                     {BufArg(source), BufArg(g1), IntArg(w), IntArg(h), IntArg(gd), FloatArg(g.s),
                      FloatArg(g.r)},
                     h);
    // Each axis blurs g1 into g2 and back again, so after all three axes the result is once more
    // in g1.
    for (int32_t axis = 0; ok && axis < 3; ++axis) {
        ok = Launch("process_BilateralStep2_ConvolutionIter",
                    {BufArg(g1), BufArg(g2), IntArg(gw), IntArg(gh), IntArg(gd), IntArg(axis)},
                    gh) &&
             Launch("process_BilateralStep2_ConvolutionIter",
                    {BufArg(g2), BufArg(g1), IntArg(gw), IntArg(gh), IntArg(gd), IntArg(axis)}, gh);
    }
    // g1 is upsampled in place and then sampled at each pixel to blend into destination with the
    // given strength and mode.
    return ok &&
           Launch("process_BilateralStep3_Upsample",
                  {BufArg(g1), IntArg(gw), IntArg(gh), IntArg(gd)}, gh) &&
           Launch("process_BilateralStep4_Interpolate",
                  {BufArg(source), BufArg(destination), BufArg(g1), IntArg(w), IntArg(h),
                   IntArg(gw), IntArg(gh), IntArg(gd), FloatArg(g.s), FloatArg(g.r),
                   IntArg(strength), BytesArg(Faces()), IntArg(level), IntArg(mode)},
                  h);
}

}  // namespace sk
