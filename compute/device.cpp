/*
 * Turns device requests into xCPUBuffer and xCPUKernel objects, and fills a CPU device with facts
 * about the machine. Each buffer factory makes a buffer bound to the device, runs one creation
 * form on it, and through Keep hands ownership to the caller only when that form succeeded. The
 * base x_device 2D factories flatten rows x rowBytes into one CreateBuffer call. Kernel names
 * resolve to functions through a registry that RegisterKernel fills and FindKernel reads.
 */
#include "compute/device.h"

#include <memory>

#include "compute/host_memory.h"
#include "compute/kernel.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"

namespace parallel_sdk {
namespace {

// Deletes a new buffer whose creation form failed.
xBuffer* Keep(std::unique_ptr<xCPUBuffer> buffer, bool created) {
    // release hands ownership to the caller; otherwise the unique_ptr deletes the buffer on
    // return.
    return created ? buffer.release() : nullptr;
}

std::unique_ptr<xCPUBuffer> NewBuffer(x_device* device) {
    auto buffer = std::make_unique<xCPUBuffer>();
    buffer->device = device;
    return buffer;
}

}  // namespace

xBuffer* x_device::CreateBuffer2D(size_t rows, size_t, size_t rowBytes, void* data, void* context,
                                  uint8_t optionA, bool zeroFill, int32_t, int32_t, int32_t, bool,
                                  uint8_t) {
    size_t bytes = 0;
    // Width and the band parameters are dropped, and an overflowing size gives null.
    if (__builtin_mul_overflow(rows, rowBytes, &bytes)) return nullptr;
    return CreateBuffer(bytes, data, context, optionA, zeroFill);
}

xBuffer* x_device::WrapBuffer2D(size_t rows, size_t, size_t rowBytes, void* data, void* context,
                                uint8_t optionA) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(rows, rowBytes, &bytes)) return nullptr;
    return CreateBuffer(bytes, data, context, optionA, false);
}

xBuffer* xcpu_device::CreateBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data, void*,
                                     uint8_t optionA, bool zeroFill, int32_t bandRows,
                                     int32_t margin, int32_t bandCount, bool contiguous,
                                     uint8_t optionB) {
    // A device with zero threads refuses every buffer; CreateCpuDevice never leaves threadCount at
    // 0.
    if (rows == 0 || rowBytes == 0 || threadCount == 0) return nullptr;
    auto buffer = NewBuffer(this);
    bool created = false;
    // The flags pick the form: contiguous wins; otherwise null data means generated bands, and
    // non-null data is read as a pointer to a std::vector<BufferBand> describing the bands to
    // copy, not as pixels.
    if (contiguous) {
        created = buffer->CreateContiguous(rows, width, rowBytes, data, optionA, optionB, bandRows);
    } else if (data == nullptr) {
        created = buffer->CreateBanded(rows, width, rowBytes, nullptr, optionA, zeroFill, bandRows,
                                       margin, bandCount);
    } else {
        created = buffer->CreateFromBands(rows, rowBytes,
                                          static_cast<const std::vector<BufferBand>*>(data));
    }
    return Keep(std::move(buffer), created);
}

xBuffer* xcpu_device::CreateBuffer(size_t size, const void* data, void*, uint8_t optionA,
                                   bool zeroFill) {
    if (size == 0 || threadCount == 0) return nullptr;
    auto buffer = NewBuffer(this);
    const bool created = buffer->CreateLinear(size, data, optionA, zeroFill);
    return Keep(std::move(buffer), created);
}

xBuffer* xcpu_device::WrapBuffer(size_t rows, size_t rowBytes, void* data) {
    if (data == nullptr || rows == 0 || threadCount == 0) return nullptr;
    auto buffer = NewBuffer(this);
    const bool created = buffer->WrapExternal(rows, rowBytes, data, 0);
    return Keep(std::move(buffer), created);
}

xBuffer* xcpu_device::ShareBuffer(xBuffer* other) {
    // A buffer whose creation failed or never ran (creationState not 0) cannot be shared.
    if (other == nullptr || other->creationState != 0 || threadCount == 0) return nullptr;
    auto buffer = NewBuffer(this);
    const bool created = buffer->ShareFrom(other);
    return Keep(std::move(buffer), created);
}

xBuffer* xcpu_device::WrapBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data, void*,
                                   uint8_t optionA) {
    if (rows == 0 || rowBytes == 0 || data == nullptr || threadCount == 0) return nullptr;
    auto buffer = NewBuffer(this);
    // A wrapped 2D buffer is always cut into 32-row bands.
    const bool created = buffer->WrapExternal2D(rows, width, rowBytes, data, optionA, 32);
    return Keep(std::move(buffer), created);
}

xKernel* xcpu_device::CreateKernel2D(const std::string& name, int32_t size1, int32_t size2) {
    // The kernel is returned raw and belongs to the caller; the two sizes are set after
    // construction.
    auto* kernel = new xCPUKernel(this, name);
    kernel->size1 = size1;
    kernel->size2 = size2;
    return kernel;
}

xKernel* xcpu_device::CreateKernelSized(const std::string& name, int32_t size) {
    auto* kernel = new xCPUKernel(this, name);
    kernel->globalSize = size;
    return kernel;
}

xKernel* xcpu_device::CreateKernel(const std::string& name) {
    return new xCPUKernel(this, name);
}

void xcpu_device::RegisterKernel(const std::string& name, Function function) {
    // operator[] inserts or replaces, so the last registration of a name wins.
    registry_[name] = std::move(function);
}

const xcpu_device::Function* xcpu_device::FindKernel(const std::string& name) const {
    auto it = registry_.find(name);
    // An entry holding an empty function counts as not registered.
    if (it == registry_.end() || !it->second) return nullptr;
    return &it->second;
}

std::u16string GetCpuName() {
    return platform::Utf8ToUtf16(platform::ProcessorName());
}

uint64_t GetTotalPhysicalMemory() {
    return platform::TotalMemory();
}

xcpu_device* CreateCpuDevice(const std::string&) {
    KeepFreedHeapMemory();
    auto* device = new xcpu_device();
    device->threadCount = platform::HardwareThreads();
    device->processorName = GetCpuName();
    device->deviceName = u"Software Accelerated device";
    device->kind = 3;
    device->totalMemory = GetTotalPhysicalMemory();
    // When the platform reports no hardware threads, 2 are assumed so that the buffer factories,
    // which reject a zero threadCount, still work.
    if (device->threadCount == 0) device->threadCount = 2;
    return device;
}

}  // namespace parallel_sdk
