#include "engine/processor_base.h"

#include <new>

namespace sk {

using parallel_sdk::KernelArg;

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
    if (rows <= 0) return true;
    launcher_->name = kernel;
    return launcher_->Enqueue(args, rows, 0, 32);
}

bool ProcessorBase::LaunchScaleUp2(const char* stage1, const char* stage2, xImage* s, xImage* d,
                                   xImage* t) {
    const int32_t sw = int32_t(s->width), sh = int32_t(s->height);
    const int32_t dw = int32_t(d->width), dh = int32_t(d->height);
    return Launch(stage1,
                  {BufArg(s), BufArg(d), BufArg(t), IntArg(0), IntArg(sw), IntArg(sh), IntArg(dw),
                   IntArg(dh)},
                  sh + 1) &&
           Launch(stage2,
                  {BufArg(d), BufArg(t), IntArg(0), IntArg(sw), IntArg(sh), IntArg(dw), IntArg(dh)},
                  sh + 1);
}

parallel_sdk::xBuffer* ProcessorBase::OwnedCopy(const void* data, size_t size) {
    if (!device_ || !data || size == 0) return nullptr;
    parallel_sdk::xBuffer* b = device_->CreateBuffer(size, data, nullptr, 0, false);
    if (b) ownedBuffers_.emplace_back(b);
    return b;
}

KernelArg BufArg(const xImage* image) {
    return image && image->buffer ? KernelArg::FromBuffer(image->buffer) : KernelArg{};
}

KernelArg IntArg(int32_t v) {
    return KernelArg::FromInt(v);
}

KernelArg FloatArg(float v) {
    return KernelArg::FromFloat(v);
}

}  // namespace sk
