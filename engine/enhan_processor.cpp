/*
 * Runs the final enhancement step on the second output image. With enhancements on, Process builds
 * a tone filter for the whole image (index -1) and one per face filter. EnhanceImage then queues,
 * in order: a blur of the half-size mask into Edgemaskhalf, UseMask16 in place, scaling up into
 * Edgemask, luma blurs for sharpness and softness, their application and the tone kernel. With
 * enhancements off, only the half-size mask is scaled up into Edgemask. Launches are queued and
 * run together in RunLaunches, so tone_ and the work images must stay alive until then.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/processors.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_blocks.h"

namespace sk {

namespace {
using parallel_sdk::KernelArg;
}

// Rounds log2 of width / (threads x 32) to the nearest integer and returns that power of two, at
// least 16. Width 6000 with 8 threads gives q = 23, log2 4.52, shift 5 and a block of 32; fewer
// than 2 threads count as 2.
int32_t EnhanProcessor::ColumnBlockWidth(uint32_t width, uint32_t threads) {
    const uint32_t t = std::max<uint32_t>(2, threads);
    const uint32_t q = width / (t * 32);
    // log2(0) is undefined: a width below one block per thread gets the smallest block.
    if (q == 0) return 16;
    const int shift = int(std::log2(double(q)) + 0.5);
    // The shift is capped at 30 so 1 << shift stays within int32.
    return std::max<int32_t>(16, int32_t(1) << std::min(shift, 30));
}

int32_t EnhanProcessor::MaskBlurRadius(int32_t p) {
    // p = 0 gives a = 128 and radius 6; p = 192 gives a = 256 and radius 13 (256 / 19.2 = 13.3,
    // truncated).
    const float a = float(p * 128) / 192.0f + 128.0f;
    return int32_t(double(int32_t(a)) / 19.2);
}

bool EnhanceToneState::MakeFilter(int index) {
    if (!settings) return false;
    // Sharpness and softness are refreshed on every call; all six inputs are scaled current
    // values.
    sharpness = settings->ScaledCurrent(param::stvM);
    softness = settings->ScaledCurrent(param::qvBl);
    const int32_t c = settings->ScaledCurrent(param::st4W);
    const int32_t b = settings->ScaledCurrent(param::st4X);
    const int32_t t = settings->ScaledCurrent(param::skHu);
    const int32_t w = settings->ScaledCurrent(param::st4V);
    std::unique_ptr<CColorToneFilter> filter(new (std::nothrow) CColorToneFilter);
    // On failure the slot keeps what it held, and Process stops at the first false.
    if (!filter || !filter->BuildForEnhancement(t, w, c, b)) return false;
    if (index < 0) {
        global = std::move(filter);
    } else {
        // faces must be sized before the call; Process resizes it to faceFilterCount before its
        // loop.
        if (size_t(index) >= faces.size()) return false;
        faces[size_t(index)] = std::move(filter);
    }
    return true;
}

bool EnhanProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output) return false;
    input_ = input;
    output_ = output;
    FilterParams* params = input->params;
    xImage* image = input->secondOutput;
    if (!params || !input->pyramid || !image) return false;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    // The edge masks are made by their only reader, after the smoothing's temporaries are
    // freed, so that they take their memory rather than fresh pages.
    const xImage* l0 = input->pyramid->Level(0);
    const xImage* l1 = input->pyramid->Level(1);
    // Edgemask (level 0 size) is needed in both branches, Edgemaskhalf (level 1 size) only when
    // enhancements run; format 11 is what ScaleUpMask needs before it launches anything.
    if (!l0 || !l1 ||
        !registry.GetOrCreateWorkImage(WorkName(u"Edgemask", 0), l0->width, l0->height, 11,
                                       false) ||
        (input->enhancementsOn && !registry.GetOrCreateWorkImage(WorkName(u"Edgemaskhalf", 0),
                                                                 l1->width, l1->height, 11, false)))
        return false;
    if (input->enhancementsOn) {
        if (!AllocateWorkImages()) return false;
        tone_.reset(new (std::nothrow) EnhanceToneState);
        if (!tone_) return false;
        tone_->settings = &params->settings;
        tone_->maskBlurRadius = MaskBlurRadius(params->settings.ScaledCurrent(param::stnP));
        tone_->useMask = params->useMask;
        tone_->portraitSize = params->settings.GetValue(param::stnP);
        // A negative face count gives no face slots, but the global filter at index -1 is still
        // built.
        tone_->faces.resize(size_t(std::max(0, params->faceFilterCount)));
        for (int index = -1; index < params->faceFilterCount; ++index)
            if (!tone_->MakeFilter(index)) return false;
        if (!EnhanceImage(image)) return false;
    } else {
        // If either image is missing, ScaleUpMask fails and so does the step.
        if (!ScaleUpMask(registry.FindWorkImage(WorkName(u"maskhalf", 0)),
                         registry.FindWorkImage(WorkName(u"Edgemask", 0))))
            return false;
    }
    // Every launch queued above runs here; input->cancel can stop them.
    return RunLaunches(input->cancel);
}

bool EnhanProcessor::AllocateWorkImages() {
    const xImage* l0 = input_->pyramid->Level(0);
    if (!l0) return false;
    WorkImageRegistry& r = GetWorkImageRegistry();
    const size_t w = l0->width, h = l0->height;
    // The blurred lumas exist only for a sharpness or softness that is not 0: the kernel that
    // applies them reads neither otherwise (the defaults), and they are the size of the picture.
    const FilterParams* params = input_->params;
    const bool sharp = params->settings.ScaledCurrent(param::stvM) != 0;
    const bool soft = params->settings.ScaledCurrent(param::qvBl) != 0;
    // Each term passes when its flag is off: tmpEnhBlur is needed when sharpness or softness is
    // on, and each output image only for its own flag.
    return (!(sharp || soft) ||
            r.GetOrCreateWorkImage(WorkName(u"tmpEnhBlur", 0), w, h, 14, true)) &&
           (!soft || r.GetOrCreateWorkImage(WorkName(u"tmpEnhSoftImg", 0), w, h, 15, true)) &&
           (!sharp || r.GetOrCreateWorkImage(WorkName(u"tmpEnhSharpImg", 0), w, h, 15, true));
}

bool EnhanProcessor::EnhanceImage(xImage* image) {
    if (!tone_ || !tone_->global) return false;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    xImage* mh = registry.FindWorkImage(WorkName(u"maskhalf", 0));
    xImage* emh = registry.FindWorkImage(WorkName(u"Edgemaskhalf", 0));
    xImage* em = registry.FindWorkImage(WorkName(u"Edgemask", 0));
    CSKPyramidLevel* l1 = input_->pyramid->Level(1);
    if (!mh || !emh || !em || !launcher_ || !l1 || !l1->workB) return false;
    // The mask is blurred at half size with l1->workB as the intermediate, then UseMask16 reads
    // and writes Edgemaskhalf in place.
    if (!LaunchMaskBlur(mh, emh, l1->workB.get(), tone_->maskBlurRadius)) return false;
    if (!Launch("process_UseMask16",
                {BufArg(emh), BufArg(emh), IntArg(tone_->useMask), IntArg(int32_t(emh->width)),
                 IntArg(int32_t(emh->height))},
                int32_t(emh->height)))
        return false;
    if (!ScaleUpMask(emh, em)) return false;
    if (!BlurForSharpAndSoft(image)) return false;
    if (image->format < 0 || image->format > 7) return false;
    // Formats 0..3 take the 24 kernels and 4..7 the 48 kernels; any other format fails before a
    // launch.
    const bool wide = image->format >= 4;
    const int32_t w = int32_t(image->width), h = int32_t(image->height);
    xImage* soft = registry.FindWorkImage(WorkName(u"tmpEnhSoftImg", 0));
    xImage* sharp = registry.FindWorkImage(WorkName(u"tmpEnhSharpImg", 0));
    // The sharp or soft image is null when its flag is 0; the two flags tell the kernel which of
    // them to read.
    if (!Launch(
            wide ? "process__ApplySharpAndSoftImagesY48" : "process__ApplySharpAndSoftImagesY24",
            {BufArg(image), BufArg(image), BufArg(sharp), BufArg(soft), BufArg(em), IntArg(75),
             IntArg(w), IntArg(h), IntArg(tone_->sharpness != 0 ? 1 : 0),
             IntArg(tone_->softness != 0 ? 1 : 0)},
            h))
        return false;
    // The block is passed as bytes, but its table pointers still point into tone_->global, which
    // must outlive the launch.
    const ToneFilterBlock block = tone_->global->Block();
    return Launch(wide ? "processEnhancementProcessingMultiFace48"
                       : "processEnhancementProcessingMultiFace24",
                  {BufArg(image), BufArg(image), BufArg(em), BytesArg(block), IntArg(w), IntArg(h)},
                  h);
}

bool EnhanProcessor::LaunchMaskBlur(xImage* s, xImage* d, xImage* work, double radius) {
    const int32_t w = int32_t(s->width), h = int32_t(s->height);
    // Radii below 2 copy the mask unchanged. Otherwise a separable Gaussian runs a horizontal pass
    // per row into work, then a vertical pass per column into d.
    if (radius < 2) return Launch("_copy_mask16", {BufArg(s), BufArg(d), IntArg(w), IntArg(h)}, h);
    const GaussianCoefficients g = MakeGaussianCoefficients(radius);
    return Launch("process_hGaussian_mask",
                  {BufArg(s), BufArg(work), BytesArg(g), IntArg(w), IntArg(h)}, h) &&
           Launch("process_vGaussian_mask",
                  {BufArg(work), BufArg(d), BytesArg(g), IntArg(w), IntArg(h)}, w);
}

bool EnhanProcessor::ScaleUpMask(xImage* s, xImage* d) {
    if (!s || !d) return false;
    if (!s->device || !d->device || !launcher_) return false;
    // If either image is not format 11, nothing is launched and the call still succeeds.
    if (s->format != 11 || d->format != 11) return true;
    return LaunchMaskScaleUp2(s, d);
}

bool EnhanProcessor::BlurForSharpAndSoft(xImage* image) {
    // k runs from 25 at portrait size 0 to 100 at 100.
    const int32_t k = tone_->portraitSize * 75 / 100 + 25;
    WorkImageRegistry& registry = GetWorkImageRegistry();
    xImage* work = registry.FindWorkImage(WorkName(u"tmpEnhBlur", 0));
    // The radius is computed in integers before conversion: k 25 with sharpness 40 gives 25 x 40 x
    // 100 / 12800 = 7 (7.8 truncated).
    if (tone_->sharpness != 0 &&
        !LaunchGaussianLuma(image, registry.FindWorkImage(WorkName(u"tmpEnhSharpImg", 0)), work,
                            double(k * tone_->sharpness * 100 / 12800)))
        return false;
    if (tone_->softness != 0 &&
        !LaunchGaussianLuma(image, registry.FindWorkImage(WorkName(u"tmpEnhSoftImg", 0)), work,
                            double(k * tone_->softness * 100 / 12800)))
        return false;
    return true;
}

bool EnhanProcessor::LaunchGaussianLuma(xImage* image, xImage* output, xImage* work,
                                        double radius) {
    if (!launcher_ || !image || !output || !work) return false;
    const GaussianCoefficients g = MakeGaussianCoefficients(radius);
    // Without a device description, 8 threads are assumed for the column block width.
    const uint32_t threads = device_ ? device_->threadCount : 8;
    const int32_t w = int32_t(image->width), h = int32_t(image->height);
    const int32_t b = ColumnBlockWidth(uint32_t(w), threads);
    const char* horizontal = nullptr;
    if (image->format >= 0 && image->format <= 3) horizontal = "process_hGaussian_pixelY24";
    if (image->format >= 4 && image->format <= 7) horizontal = "process_hGaussian_pixelY48";
    if (!horizontal) return false;
    // A horizontal pass per row writes into work. Then two vertical passes, down and then up,
    // cover column blocks of width b. There are w / b + 1 blocks so a partial last block is
    // covered: w 1000 with b 16 gives 63 blocks.
    return Launch(horizontal, {BufArg(image), BufArg(work), BytesArg(g), IntArg(w), IntArg(h)},
                  h) &&
           Launch("process_vGaussian_pixelY24_down",
                  {BufArg(output), BufArg(work), BytesArg(g), IntArg(w), IntArg(h), IntArg(b)},
                  w / b + 1) &&
           Launch("process_vGaussian_pixelY24_up",
                  {BufArg(output), BufArg(work), BytesArg(g), IntArg(w), IntArg(h), IntArg(b)},
                  w / b + 1);
}

}  // namespace sk
