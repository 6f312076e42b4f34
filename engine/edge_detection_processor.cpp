/*
 * Queues multi-face edge detection for each pyramid level from 2 upward, skipping levels whose
 * edge and gradient maps already carry a memo of the same settings, source and face generation.
 * Process allocates four work images per level and queues the launches through DetectEdges. When
 * it owns the launcher, it runs them and only then stamps each level's edge and grad maps with the
 * memo. A failed or cancelled run therefore leaves the maps unstamped, and the next run rebuilds
 * them.
 */
#include "engine/processors.h"
#include "engine/work_image_registry.h"

namespace sk {

namespace {

using parallel_sdk::KernelArg;

// The memo folds in the five settings the detector reads plus the source serial and the face
// generation, both truncated to 32 bits; a change in any of them forces a rebuild.
SettingsMemo EdgeMemo(const EngineSettings& s, uint64_t sourceSerial, uint64_t faces) {
    SettingsMemo memo;
    for (uint32_t id : {param::stvN, param::stvO, param::stvP, param::stvB, param::stnP})
        memo = MakeSettingsMemo(memo, id, s.GetValue(id));
    memo = MakeSettingsMemo(memo, kSourceMemoKey, int32_t(sourceSerial));
    return MakeSettingsMemo(memo, kFacesMemoKey, int32_t(faces));
}

}  // namespace

bool EdgeDetectionProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output || !input->settings) return false;
    input_ = input;
    output_ = output;
    params_ = input->params;
    pyramid_ = input->pyramid.get();
    if (!params_) return false;
    if (!AllocateWorkImages()) return false;
    std::vector<int> queued;
    if (!DetectEdges(*input->settings, queued)) return false;
    // Without its own launcher, the queued launches are not run here and no memo is stored.
    if (!OwnsLauncher()) return true;
    if (!RunLaunches(input->cancel)) return false;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    const SettingsMemo memo =
        EdgeMemo(*input->settings, pyramid_->sourceSerial, input->faceGeneration);
    for (size_t i = 1; i < pyramid_->LevelCount(); ++i) {
        registry.SetWorkImageSettings(WorkName(u"edge", int(i)), memo);
        registry.SetWorkImageSettings(WorkName(u"grad", int(i)), memo);
    }
    return true;
}

bool EdgeDetectionProcessor::AllocateWorkImages() {
    if (!pyramid_ || !params_->levelParams || params_->firstTable.empty() ||
        params_->secondTable.empty())
        return false;
    WorkImageRegistry& r = GetWorkImageRegistry();
    // Every level from 1 gets edge, edge_2, grad and gradtmp images of format 9 at the level's
    // size; one failed allocation fails the whole step.
    for (size_t i = 1; i < pyramid_->LevelCount(); ++i) {
        const xImage* level = pyramid_->Level(i);
        if (!level) return false;
        const int n = int(i);
        if (!r.GetOrCreateWorkImage(WorkName(u"edge", n), level->width, level->height, 9, false) ||
            !r.GetOrCreateWorkImage(WorkName(u"edge_2", n), level->width, level->height, 9, true) ||
            !r.GetOrCreateWorkImage(WorkName(u"grad", n), level->width, level->height, 9, false) ||
            !r.GetOrCreateWorkImage(WorkName(u"gradtmp", n), level->width, level->height, 9, true))
            return false;
    }
    return true;
}

bool EdgeDetectionProcessor::DetectEdges(const EngineSettings& s, std::vector<int>& queued) {
    if (!pyramid_) return false;
    // No table entries means nothing to detect, which counts as success.
    if (params_->entryCount <= 0) return true;
    const size_t bytes = size_t(params_->entryCount) * sizeof(LevelTableEntry);
    // The first table must hold at least entryCount entries before it is copied into one buffer
    // that every level's launches share.
    if (params_->firstTable.size() * sizeof(LevelTableEntry) < bytes) return false;
    parallel_sdk::xBuffer* table = OwnedCopy(params_->firstTable.data(), bytes);
    if (!table) return false;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    const SettingsMemo memo = EdgeMemo(s, pyramid_->sourceSerial, input_->faceGeneration);
    const int32_t o = params_->levelOffset;
    const int32_t kind = params_->portraitKind == 2 ? 1 : 0;
    for (size_t li = 2; li < pyramid_->LevelCount(); ++li) {
        const int i = int(li);
        const std::u16string edgeName = WorkName(u"edge", i), gradName = WorkName(u"grad", i);
        // Both maps must match; if only one does, both are rebuilt together.
        if (registry.WorkImageSettingsMatch(edgeName, memo) &&
            registry.WorkImageSettingsMatch(gradName, memo))
            continue;
        // These maps are about to be rewritten: no memo describes them until the run succeeds.
        registry.DropWorkImageSettings(edgeName);
        registry.DropWorkImageSettings(gradName);
        CSKPyramidLevel* level = pyramid_->Level(li);
        xImage* edge = registry.FindWorkImage(edgeName);
        xImage* edge2 = registry.FindWorkImage(WorkName(u"edge_2", i));
        xImage* grad = registry.FindWorkImage(gradName);
        xImage* gradtmp = registry.FindWorkImage(WorkName(u"gradtmp", i));
        if (!level || !edge || !edge2 || !grad || !gradtmp) return false;
        const int32_t w = int32_t(level->width), h = int32_t(level->height);
        const KernelArg tableArg = KernelArg::FromBuffer(table);
        // Each && stops at the first failed launch. The detector always runs; BlurEdges runs only
        // for 1 - o <= i <= 8, and the gradient pair only for i >= 1 - o. With o = -2, level 2
        // gets detection alone, levels 3..8 get all four launches and level 9 upward skips
        // BlurEdges. The last argument is the work count: one per row, or h - 1 for BlurEdges.
        const bool ok =
            Launch("process_EdgeDetectorMultiFace",
                   {BufArg(level), VectorPointersArg(params_->faceFirstTables), tableArg,
                    VectorPointersArg(level->records), BufArg(edge), BufArg(edge2), IntArg(i),
                    IntArg(i + o < 8 ? 1 : 0), IntArg(i + o < 7 ? 1 : 0), IntArg(i > 2 ? 1 : 0),
                    IntArg(w), IntArg(h), IntArg(o)},
                   h) &&
            (i < 1 - o || i > 8 ||
             Launch("BlurEdges",
                    {BufArg(edge2), BufArg(edge), IntArg(i > 2 ? 1 : 0), IntArg(i), IntArg(64),
                     IntArg(w), IntArg(h)},
                    h - 1)) &&
            (i < 1 - o ||
             (Launch("process_GetGradientTempBuffer",
                     {BufArg(level), tableArg, BufArg(edge), BufArg(grad), BufArg(gradtmp),
                      IntArg(i), IntArg(kind), IntArg(w), IntArg(h), IntArg(o)},
                     h) &&
              Launch("process_GradientCorrection",
                     {BufArg(grad), BufArg(gradtmp), IntArg(i), IntArg(w), IntArg(h), IntArg(o)},
                     h)));
        if (!ok) return false;
        // Lists only rebuilt levels; levels skipped by a matching memo are not recorded.
        queued.push_back(i);
    }
    return true;
}

}  // namespace sk
