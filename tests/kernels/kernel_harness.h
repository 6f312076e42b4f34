// Test harness of the kernels: device images from small arrays, launches by name through the
// real device and registry, and reads of the results.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/kernel_arg.h"
#include "compute/ximage.h"
#include "kernels/face_map.h"
#include "kernels/kernel_registry.h"

namespace sk::test {

using parallel_sdk::KernelArg;
using Args = std::vector<KernelArg>;

// Device-image format codes used by the tests.
enum Format : int32_t {
    kBgra8 = 0,
    kBgr8 = 1,
    kPlanar8 = 2,
    kPlanarA8 = 3,
    kRgb16 = 5,
    kPlanarA16 = 7,
    kYcc = 8,
    kMap4 = 9,
    kMask8 = 10,
    kMask16 = 11,
    kGrid = 12,
    kSums = 13,
    kFloat = 14,
    kLuma16 = 15,
};

inline KernelArg I(int32_t v) {
    return KernelArg::FromInt(v);
}
inline KernelArg F(float v) {
    return KernelArg::FromFloat(v);
}
template <class T>
KernelArg Bytes(const T& block) {
    return KernelArg::FromBytes(&block, sizeof block);
}
inline KernelArg None() {
    return KernelArg{};
}

class Harness {
  public:
    explicit Harness(uint32_t threads = 4) : device_(CreateKernelDevice(u"SKLR")) {
        if (device_) device_->threadCount = threads;
    }

    parallel_sdk::xcpu_device* device() const { return device_.get(); }

    // A zero-filled device image in bands of 32 rows.
    xImage* Image(int32_t width, int32_t height, int32_t format) {
        images_.emplace_back(xImageBuilder()
                                 .SetDevice(device_.get())
                                 .SetWidth(width)
                                 .SetHeight(height)
                                 .SetFormat(format)
                                 .SetZeroFill(true)
                                 .SetBandRows(32)
                                 .Build());
        return images_.back().get();
    }

    // Row y of an image as elements of T (for a planar image, the first plane's row).
    template <class T>
    static T* Row(const xImage* image, int32_t y) {
        return reinterpret_cast<T*>(image->buffer->RowPointer(y));
    }

    // Plane k of row y of a planar image.
    template <class T>
    static T* PlaneRow(const xImage* image, int32_t y, int32_t k) {
        const parallel_sdk::BufferRowInfoEx info = image->buffer->RowInfoEx(y);
        return reinterpret_cast<T*>(image->buffer->RowPointer(y) + k * info.bandRows * info.pitch);
    }

    // Fills an image from row-major elements, `perRow` elements per row.
    template <class T>
    static void Fill(const xImage* image, const std::vector<T>& values, size_t perRow) {
        for (size_t y = 0; y < image->height; ++y) {
            std::memcpy(Row<T>(image, static_cast<int32_t>(y)), values.data() + y * perRow,
                        perRow * sizeof(T));
        }
    }

    template <class T>
    static std::vector<T> Read(const xImage* image, size_t perRow) {
        std::vector<T> out(perRow * image->height);
        for (size_t y = 0; y < image->height; ++y) {
            std::memcpy(out.data() + y * perRow, Row<T>(image, static_cast<int32_t>(y)),
                        perRow * sizeof(T));
        }
        return out;
    }

    static KernelArg Buf(const xImage* image) { return KernelArg::FromBuffer(image->buffer); }

    // A linear buffer holding a copy of the given bytes (tables, working buffers).
    KernelArg Linear(const void* data, size_t bytes) {
        buffers_.emplace_back(device_->CreateBuffer(bytes, data, nullptr, 0, data == nullptr));
        return KernelArg::FromBuffer(buffers_.back().get());
    }
    parallel_sdk::xBuffer* LastBuffer() const { return buffers_.back().get(); }

    // Launches one kernel over `rows` rows in chunks of 32 and runs it.
    bool Launch(const std::string& name, const Args& args, int32_t rows,
                std::atomic<uint8_t>* cancel = nullptr) {
        std::unique_ptr<parallel_sdk::xKernel> k(device_->CreateKernel(name));
        if (!k) return false;
        k->name = name;
        k->Enqueue(args, rows, 0, 32);
        return k->Run(cancel);
    }

  private:
    std::unique_ptr<parallel_sdk::xcpu_device> device_;
    std::vector<std::unique_ptr<xImage>> images_;
    std::vector<std::unique_ptr<parallel_sdk::xBuffer>> buffers_;
};

// A YCC16 pixel from signed luma, 16-bit alpha and the colour differences.
inline std::vector<uint16_t> YccPixel(int32_t y, int32_t alpha16, int32_t cr, int32_t cb) {
    const uint16_t word1 = static_cast<uint16_t>(((alpha16 >> 1) & 0x7FFF) | (y < 0 ? 0x8000 : 0));
    return {static_cast<uint16_t>(y < 0 ? -y : y), word1, static_cast<uint16_t>(cr),
            static_cast<uint16_t>(cb)};
}

// W x H YCC16 pixels, all the same.
inline std::vector<uint16_t> YccConstant(int32_t w, int32_t h, int32_t y, int32_t cr, int32_t cb,
                                         int32_t alpha16 = 65535) {
    std::vector<uint16_t> out;
    const std::vector<uint16_t> p = YccPixel(y, alpha16, cr, cb);
    for (int32_t i = 0; i < w * h; ++i) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sk::test
