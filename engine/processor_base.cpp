/*
 * ProcessorBase gives each engine step a launcher and keeps the buffers its launches use alive
 * until the step is destroyed. A launcher the step makes itself is run by RunLaunches, while a
 * launcher handed in is only queued on and left to its owner to run. Launch and the scale-up
 * helpers queue work, and Own and OwnedCopy hold the buffers those launches read.
 */
#include "engine/processor_base.h"

#include <algorithm>
#include <new>

#include "engine/pyramid.h"

namespace sk {

using parallel_sdk::KernelArg;

// A launcher passed in is borrowed: nothing here deletes it, and RunLaunches reports true without
// running it. With neither a launcher nor a device, launcher_ stays null and every Launch call
// returns false.
ProcessorBase::ProcessorBase(parallel_sdk::xcpu_device* device, parallel_sdk::xKernel* launcher)
    : launcher_(launcher), device_(device) {
    if (launcher || !device) return;
    launcher_ = device->CreateKernel("");
    if (launcher_) {
        launcher_->context1 = nullptr;
        launcher_->context2 = nullptr;
        ownsLauncher_ = true;
    }
}

ProcessorBase::~ProcessorBase() {
    if (ownsLauncher_) delete launcher_;
    // Buffers made for the launches go after the launcher has run.
    ownedBuffers_.clear();
}

bool ProcessorBase::RunLaunches(std::atomic<uint8_t>* cancel) {
    if (!ownsLauncher_) return true;
    return launcher_ && launcher_->Run(cancel);
}

bool ProcessorBase::Launch(const char* kernel, const std::vector<KernelArg>& args, int32_t rows) {
    if (!launcher_) return false;
    // A launch of zero or negative rows queues nothing and counts as success, so callers need not
    // skip empty images.
    if (rows <= 0) return true;
    // The launcher carries the kernel name as state, so it must be set on every call before
    // Enqueue.
    launcher_->name = kernel;
    return launcher_->Enqueue(args, rows, 0, 32);
}

bool ProcessorBase::LaunchScaleUp2(const char* stage1, const char* stage2, xImage* s, xImage* d,
                                   parallel_sdk::xBuffer* t, int32_t band) {
    if (!launcher_ || !t) return false;
    return EnqueueBanded(launcher_, ScaleUp2Stages(stage1, stage2, s, d, t), band);
}

bool ProcessorBase::LaunchMaskScaleUp2(xImage* s, xImage* d) {
    if (!s || !d || !device_) return false;
    // The band, and with it the intermediate's ring of band + 8 rows, grows with the device's
    // thread count.
    const int32_t band = ResampleBandRows(device_);
    // One 32-bit value per destination pixel in its even rows.
    parallel_sdk::xBuffer* t =
        Own(MakeResampleIntermediate(device_, d->width, d->height, band, 1, 4));
    return LaunchScaleUp2("ScaleUp2BilinearMask_Stage1", "ScaleUp2BilinearMask_Stage2", s, d, t,
                          band);
}

std::vector<BandedStage> ProcessorBase::ScaleUp2Stages(const char* stage1, const char* stage2,
                                                       xImage* s, xImage* d,
                                                       parallel_sdk::xBuffer* t) {
    const int32_t sw = int32_t(s->width), sh = int32_t(s->height);
    const int32_t dw = int32_t(d->width), dh = int32_t(d->height);
    const KernelArg ta = KernelArg::FromBuffer(t);
    // Stage-2 row a reads the stage-1 rows a - 1 to a + 2.
    auto ready = [](int32_t r, int32_t rows1, int32_t rows2) {
        // After stage 1 has produced rows1 rows, stage 2 may finish every row. Before that, it may
        // go up to r - 2. For example, with 100 stage-1 rows done, stage 2 reaches row 97, which
        // reads stage-1 rows 96 to 99.
        return r >= rows1 ? rows2 : std::max(0, r - 2);
    };
    // Both stages cover sh + 1 rows, and stage 2 gets no source argument because it reads only d
    // and the intermediate.
    return {{stage1,
             {BufArg(s), BufArg(d), ta, IntArg(0), IntArg(sw), IntArg(sh), IntArg(dw), IntArg(dh)},
             sh + 1,
             nullptr},
            {stage2,
             {BufArg(d), ta, IntArg(0), IntArg(sw), IntArg(sh), IntArg(dw), IntArg(dh)},
             sh + 1,
             ready}};
}

parallel_sdk::xBuffer* ProcessorBase::Own(std::unique_ptr<parallel_sdk::xBuffer> buffer) {
    // A null buffer passes through as null, so a failed MakeResampleIntermediate makes
    // LaunchScaleUp2 return false.
    if (!buffer) return nullptr;
    ownedBuffers_.push_back(std::move(buffer));
    return ownedBuffers_.back().get();
}

parallel_sdk::xBuffer* ProcessorBase::OwnedCopy(const void* data, size_t size) {
    if (!device_ || !data || size == 0) return nullptr;
    // Returns null without a device, data or a non-zero size, or when the device cannot make the
    // buffer.
    parallel_sdk::xBuffer* b = device_->CreateBuffer(size, data, nullptr, 0, false);
    if (b) ownedBuffers_.emplace_back(b);
    return b;
}

KernelArg BufArg(const xImage* image) {
    // An image without a buffer gives a default-constructed argument.
    return image && image->buffer ? KernelArg::FromBuffer(image->buffer) : KernelArg{};
}

KernelArg IntArg(int32_t v) {
    return KernelArg::FromInt(v);
}

KernelArg FloatArg(float v) {
    return KernelArg::FromFloat(v);
}

}  // namespace sk
