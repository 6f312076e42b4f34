#pragma once
// Kernel launchers: a launch names a registered kernel, gives its arguments and a row count,
// and is cut into chunks of rows. One Run executes the queued launches in order, the chunks
// of each launch in parallel on worker threads, with a barrier between launches.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/kernel_arg.h"

namespace parallel_sdk {

// One kernel call of a chunk.
struct KernelWorkItem {
    std::string name;
    std::vector<KernelArg> args;
};

// One queued chunk; its work items run in order on one worker.
struct KernelBatch {
    std::vector<KernelWorkItem> items;
    int32_t globalSize = 0;
    int32_t firstRow = 0;
    int32_t endRow = 0;
    int32_t chunkIndex = 0;
    int32_t infoValue = 0;
    int32_t groupId = 0;  // batches queued before the launch that made this one
};

// Abstract launcher.
class xKernel {
  public:
    xKernel() = default;
    virtual ~xKernel() = default;
    xKernel(const xKernel&) = delete;
    xKernel& operator=(const xKernel&) = delete;

    // Queues one launch of the current name over globalSize rows in chunks of chunkRows.
    bool Enqueue(const std::vector<KernelArg>& args, int32_t globalSize, int32_t infoValue,
                 int32_t chunkRows);

    // Queues one launch over the rows first..end-1 only (a band of a larger launch).
    bool EnqueueRows(const std::vector<KernelArg>& args, int32_t first, int32_t end,
                     int32_t infoValue, int32_t chunkRows);

    virtual bool EnqueueChunks() = 0;
    // Appends the current launch to every chunk of the last queued launch.
    virtual bool EnqueueChained() { return false; }
    // Executes everything queued. False when the cancel byte is not 0 at the end, or when a
    // launch could not run (unregistered name, failed worker start).
    virtual bool Run(std::atomic<uint8_t>* cancel) = 0;

    uint8_t dimensions = 0;
    int32_t globalSize = 0;
    int32_t size1 = 0;
    int32_t size2 = 0;
    int32_t infoValue = 0;
    int32_t chunkRows = 32;
    int32_t firstRow = 0;  // the first row of the launch being queued
    xcpu_device* device = nullptr;
    void* context1 = nullptr;
    void* context2 = nullptr;
    std::string name;
    std::vector<KernelArg> args;
};

class xCPUKernel : public xKernel {
  public:
    xCPUKernel(xcpu_device* device, std::string name);
    ~xCPUKernel() override = default;

    bool EnqueueChunks() override;
    bool EnqueueChained() override;
    bool Run(std::atomic<uint8_t>* cancel) override;

    const std::vector<KernelBatch>& Batches() const { return batches_; }

  private:
    bool DeviceUsable() const { return device != nullptr && device->kind == 3; }

    std::vector<KernelBatch> batches_;
};

}  // namespace parallel_sdk
