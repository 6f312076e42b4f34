#pragma once
// The CPU compute device: machine facts, buffer factories, kernel launchers and the registry
// of named kernels.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "compute/buffer.h"
#include "compute/kernel_arg.h"

namespace parallel_sdk {

class xKernel;

// Abstract device interface.
class x_device {
  public:
    x_device() = default;
    virtual ~x_device() = default;
    x_device(const x_device&) = delete;
    x_device& operator=(const x_device&) = delete;

    virtual xBuffer* CreateBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data,
                                    void* context, uint8_t optionA, bool zeroFill, int32_t bandRows,
                                    int32_t margin, int32_t bandCount, bool contiguous,
                                    uint8_t optionB);
    virtual xBuffer* CreateBuffer(size_t size, const void* data, void* context, uint8_t optionA,
                                  bool zeroFill) = 0;
    virtual xBuffer* WrapBuffer(size_t rows, size_t rowBytes, void* data) = 0;
    virtual xBuffer* ShareBuffer(xBuffer* other) = 0;
    virtual xBuffer* WrapBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data,
                                  void* context, uint8_t optionA);
    virtual xKernel* CreateKernel2D(const std::string& name, int32_t size1, int32_t size2) = 0;
    virtual xKernel* CreateKernelSized(const std::string& name, int32_t size) = 0;
    virtual xKernel* CreateKernel(const std::string& name) = 0;

    uint64_t totalMemory = 0;
    int32_t kind = -1;  // 3 for the CPU device
    std::u16string processorName;
    std::u16string deviceName;
};

class xcpu_device : public x_device {
  public:
    // The per-call record of a kernel entry.
    struct KernelInfo {
        int32_t infoValue = 0;
        int32_t chunkIndex = 0;
        int32_t workerIndex = 0;
        std::atomic<uint8_t>* cancel = nullptr;  // kernels stop when it reads 1
    };
    using Function = std::function<KernelRet(const std::vector<KernelArg>& args, int first, int end,
                                             KernelInfo info)>;

    xcpu_device() = default;
    ~xcpu_device() override = default;

    xBuffer* CreateBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data, void* context,
                            uint8_t optionA, bool zeroFill, int32_t bandRows, int32_t margin,
                            int32_t bandCount, bool contiguous, uint8_t optionB) override;
    xBuffer* CreateBuffer(size_t size, const void* data, void* context, uint8_t optionA,
                          bool zeroFill) override;
    xBuffer* WrapBuffer(size_t rows, size_t rowBytes, void* data) override;
    xBuffer* ShareBuffer(xBuffer* other) override;
    xBuffer* WrapBuffer2D(size_t rows, size_t width, size_t rowBytes, void* data, void* context,
                          uint8_t optionA) override;
    xKernel* CreateKernel2D(const std::string& name, int32_t size1, int32_t size2) override;
    xKernel* CreateKernelSized(const std::string& name, int32_t size) override;
    xKernel* CreateKernel(const std::string& name) override;

    // Registry: filled once after creation, read concurrently by workers afterwards.
    // Registering a name that is present replaces its entry.
    void RegisterKernel(const std::string& name, Function function);
    // The entry of a name, or null when none is registered (never inserts).
    const Function* FindKernel(const std::string& name) const;
    size_t KernelCount() const { return registry_.size(); }

    uint32_t threadCount = 0;  // worker threads per launch: max(2, threadCount)
    // Launches run on a process-wide pool of persistent worker threads (the calling thread
    // taking part as worker 0) instead of threads started for each launch. The chunks, their
    // order and the barrier between launches are the same either way.
    bool persistentWorkers = true;

  private:
    std::unordered_map<std::string, Function> registry_;
};

using KernelFunction = xcpu_device::Function;

// Makes and fills a CPU device; the caller owns it. The name is not used.
xcpu_device* CreateCpuDevice(const std::string& name);
// The processor's model name, "" when unknown.
std::u16string GetCpuName();
uint64_t GetTotalPhysicalMemory();

}  // namespace parallel_sdk
