/*
 * Builds the half-resolution skin mask from pyramid level 1 and, when a matte is set, draws it
 * over the output. Process creates the persistent mask images and refills the colour-tone block on
 * every call. It queues the mask kernels only when the registry's memo for the half mask differs
 * from one built from the settings, the source serial and the face generation. The memo is dropped
 * before queueing and written back only after every step succeeds, so a failed run leaves the mask
 * marked stale.
 */
#include <algorithm>
#include <new>

#include "engine/processors.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_args.h"
#include "kernels/kernel_blocks.h"

namespace sk {

namespace {

using parallel_sdk::KernelArg;

const std::u16string& MaskHalfName() {
    static const std::u16string name = WorkName(u"maskhalf", 0);
    return name;
}

// A change to any of these ten settings, the source serial or the face generation forces a
// rebuild. The serial and the generation are truncated to 32 bits.
SettingsMemo MaskMemo(const EngineSettings& s, uint64_t sourceSerial, uint64_t faces) {
    SettingsMemo memo;
    for (uint32_t id : {param::skSh, param::skSt, param::skSs, param::skSr, param::skHw,
                        param::skLw, param::skSx, param::skSo, param::skSb, param::skMk})
        memo = MakeSettingsMemo(memo, id, s.GetValue(id));
    memo = MakeSettingsMemo(memo, kSourceMemoKey, int32_t(sourceSerial));
    return MakeSettingsMemo(memo, kFacesMemoKey, int32_t(faces));
}

}  // namespace

// Extents are capped at 2^28 to fit an int, and the scale is at least 1. Feathering 40 at scale 1
// gives (20 + 20) / 10 = 4; at p = 30 the scale is 3 and the radius 12.
double SkinMaskBlurRadius(int32_t feathering, size_t halfWidth, size_t halfHeight) {
    const int p = PortraitSizeForExtent(int(std::min<size_t>(halfWidth, 1 << 28)),
                                        int(std::min<size_t>(halfHeight, 1 << 28)), 1, false);
    const double scale = std::max(1.0, double(float(p) / 10.0f));
    return (feathering * 0.5 + 20) * scale / 10;
}

bool MaskProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output || !input->settings) return false;
    input_ = input;
    output_ = output;
    params_ = input->params;
    pyramid_ = input->pyramid.get();
    // Level 1 supplies the half mask's size and pixels, and level 0 the full mask's.
    if (!pyramid_ || !params_ || pyramid_->LevelCount() < 2) return false;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    if (!CreateMaskWorkImages()) return false;
    if (!BuildColorToneMask(*input->settings)) return false;

    const SettingsMemo memo =
        MaskMemo(*input->settings, pyramid_->sourceSerial, input->faceGeneration);
    if (!registry.WorkImageSettingsMatch(MaskHalfName(), memo)) {
        // The mask is about to be rewritten: until this step succeeds nothing describes it.
        registry.DropWorkImageSettings(MaskHalfName());
        if (!QueueSkinMaskLaunches(*input->settings)) return false;
    }
    // The display goes to firstOutput when it is set, else to secondOutput.
    if (params_->matte != 0) {
        xImage* target = input->firstOutput ? input->firstOutput : input->secondOutput;
        if (!target || !QueueMaskDisplay(pyramid_->Level(0), target)) return false;
    }
    // Without its own launcher the processor only queues the kernels, and it records the memo once
    // they are queued.
    if (OwnsLauncher() && !RunLaunches(input->cancel)) return false;
    registry.SetWorkImageSettings(MaskHalfName(), memo);
    return true;
}

// Both images are non-temporary, so they survive the temporary release after each pipeline step
// and keep the mask between runs. QueueMaskDisplay requires their format 11.
bool MaskProcessor::CreateMaskWorkImages() {
    const xImage* l0 = pyramid_->Level(0);
    const xImage* l1 = pyramid_->Level(1);
    if (!l0 || !l1) return false;
    WorkImageRegistry& r = GetWorkImageRegistry();
    struct Item {
        const char16_t* base;
        int n;
        const xImage* size;
        int32_t format;
        bool temporary;
    };
    const Item items[] = {{u"maskhalf", 0, l1, 11, false}, {u"mask", 0, l0, 11, false}};
    for (const Item& it : items) {
        if (!r.GetOrCreateWorkImage(WorkName(it.base, it.n), it.size->width, it.size->height,
                                    it.format, it.temporary))
            return false;
    }
    return true;
}

// Indices without a per-index hue are skipped and the slots are filled without gaps: indices 0, 2
// and 5, with 2 lacking a hue, fill slots 0 and 1.
bool MaskProcessor::BuildColorToneMask(const EngineSettings& s) {
    auto* holder = GetWorkImageRegistry().GetOrCreateObject<Helper::ColorTone>(
        WorkName(u"maskcolortone", 0), false,
        [] { return std::unique_ptr<Helper::ColorTone>(new (std::nothrow) Helper::ColorTone); });
    if (!holder) return false;
    int n = 0;
    for (int id : s.CollectIndicesOfKey(0x5368)) {
        auto read = [&](uint32_t p) -> const EngineSetting* { return s.Find(MaskColorKey(p, id)); };
        const EngineSetting* hue = read(param::skSh);
        if (!hue) continue;
        auto scaled = [&](uint32_t p) {
            const EngineSetting* e = read(p);
            if (!e) e = s.Find(p);  // a partial set borrows the plain setting
            return e ? ScaleSettingValue(e->plain, e->scaleA, e->scaleB) : 0;
        };
        holder->mask.SetColor(n, ScaledHueValue(hue->plain, hue->scaleA, hue->scaleB),
                              scaled(param::skSs), scaled(param::skSt), scaled(param::skSr),
                              scaled(param::skLw), scaled(param::skHw));
        ++n;
    }
    return true;
}

bool MaskProcessor::QueueSkinMaskLaunches(const EngineSettings& s) {
    const int32_t feathering = s.GetPlain(param::skSx);
    const bool apply = s.GetPlain(param::skMk) >= 1;
    // Percent becomes 0..128 (50 gives 64), and both opacities are 0 unless skMk is at least 1.
    const int32_t skinOpacity = apply ? s.GetPlain(param::skSo) * 128 / 100 : 0;
    const int32_t peopleOpacity = apply ? s.GetPlain(param::skSb) * 128 / 100 : 0;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    xImage* h = registry.FindWorkImage(MaskHalfName());
    CSKPyramidLevel* l1 = pyramid_->Level(1);
    auto* holder = registry.FindObject<Helper::ColorTone>(WorkName(u"maskcolortone", 0));
    if (!h || !l1 || !l1->workB || !holder) return false;
    // The block carries the map pointers, so both maps must stay alive until the launches have
    // run.
    const FaceBlock faces{input_->faces, input_->features, nullptr, nullptr};
    const int32_t hw = int32_t(h->width), hh = int32_t(h->height);
    if (!Launch("process_MaskImageProcessing",
                {BufArg(l1), BufArg(h), BytesArg(holder->mask.Block()), KernelArg{},
                 BytesArg(faces), IntArg(skinOpacity), IntArg(0), IntArg(int32_t(l1->width)),
                 IntArg(int32_t(l1->height))},
                int32_t(l1->height)))
        return false;
    if (!Launch("process_CombineSubjectMask",
                {BufArg(h), BufArg(h), IntArg(hw), IntArg(hh), IntArg(skinOpacity),
                 IntArg(peopleOpacity), BytesArg(faces)},
                hh))
        return false;
    // The horizontal pass writes level 1's workB scratch and the vertical pass reads it back into
    // the half mask, so the two must run in this order.
    const GaussianCoefficients g =
        MakeGaussianCoefficients(SkinMaskBlurRadius(feathering, h->width, h->height));
    xImage* work = l1->workB.get();
    return Launch("process_hGaussian_mask",
                  {BufArg(h), BufArg(work), BytesArg(g), IntArg(hw), IntArg(hh)}, hh) &&
           Launch("process_vGaussian_mask",
                  {BufArg(work), BufArg(h), BytesArg(g), IntArg(hw), IntArg(hh)}, hw);
}

bool MaskProcessor::QueueMaskDisplay(xImage* level0, xImage* target) {
    WorkImageRegistry& registry = GetWorkImageRegistry();
    xImage* h = registry.FindWorkImage(MaskHalfName());
    xImage* m = registry.FindWorkImage(WorkName(u"mask", 0));
    if (!h || !m || !launcher_ || !level0 || !target) return false;
    if (h->format != 11 || m->format != 11) return false;
    // The half mask is scaled up into the full-size mask, which the display kernel blends over
    // level 0 into the target with the matte value.
    if (!LaunchMaskScaleUp2(h, m)) return false;
    // The display is drawn for 8-bit RGB pictures only.
    if (level0->format < 1 || level0->format > 3) return false;
    return Launch("process_ShowMask_pixel24",
                  {BufArg(level0), BufArg(target), BufArg(m), IntArg(params_->matte),
                   IntArg(int32_t(level0->width)), IntArg(int32_t(level0->height))},
                  int32_t(level0->height));
}

}  // namespace sk
