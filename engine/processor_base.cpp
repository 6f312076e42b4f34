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
