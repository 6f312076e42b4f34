#pragma once
// A kernel's argument (buffer, number or byte block) and the row range a kernel produced.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "compute/buffer.h"

namespace parallel_sdk {

struct KernelArg {
    enum Kind : int32_t { kNone = -1, kBuffer = 0, kFloat = 1, kInt = 2, kBytes = 4 };

    static KernelArg FromInt(int32_t value);
    static KernelArg FromFloat(float value);
    static KernelArg FromBuffer(xBuffer* buffer);
    // Copies length bytes; null data or length 0 gives an empty argument.
    static KernelArg FromBytes(const void* data, size_t length);

    // The buffer's data block, or the byte block without a buffer.
    uint8_t* Data() const;
    uint8_t* RowPointer(int64_t row) const;
    BufferRowInfoEx RowInfo(int64_t row) const;
    BufferRowInBand RowInBand(int64_t row) const;
    BufferRowLocation RowLocation(int64_t row) const;

    std::shared_ptr<uint8_t[]> bytes;  // shared by all copies of the argument
    xBuffer* buffer = nullptr;         // borrowed
    int32_t intValue = 0;
    float floatValue = 0.0f;
    uint8_t byteValue = 0;
    int32_t kind = kNone;
    int32_t size = 0;
};

// Rows a kernel produced, end exclusive.
struct KernelRet {
    int32_t first = 0;
    int32_t end = 0;
    bool operator==(const KernelRet&) const = default;
};

}  // namespace parallel_sdk
