/*
 * Each factory builds a KernelArg of one kind and leaves the kind kNone when it rejects its input.
 * The accessors send row queries to the borrowed buffer when one is set and fall back to the
 * copied byte block otherwise, so a buffer always wins over bytes.
 */
#include "compute/kernel_arg.h"

#include <cstring>
#include <limits>

namespace parallel_sdk {

KernelArg KernelArg::FromInt(int32_t value) {
    KernelArg arg;
    arg.kind = kInt;
    arg.size = 4;
    arg.intValue = value;
    return arg;
}

KernelArg KernelArg::FromFloat(float value) {
    KernelArg arg;
    arg.kind = kFloat;
    arg.size = 4;
    arg.floatValue = value;
    return arg;
}

KernelArg KernelArg::FromBuffer(xBuffer* buffer) {
    KernelArg arg;
    // A null buffer gives an argument whose kind stays kNone and whose size stays 0.
    if (buffer == nullptr) return arg;
    arg.kind = kBuffer;
    arg.buffer = buffer;
    return arg;
}

KernelArg KernelArg::FromBytes(const void* data, size_t length) {
    KernelArg arg;
    // The limit keeps the length representable in the int32_t size field; anything larger gives an
    // empty argument.
    if (data == nullptr || length == 0 ||
        length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return arg;
    // The array form of shared_ptr frees the block with delete[], and every copy of the argument
    // shares this one block.
    arg.bytes = std::shared_ptr<uint8_t[]>(new uint8_t[length]);
    std::memcpy(arg.bytes.get(), data, length);
    arg.kind = kBytes;
    arg.size = static_cast<int32_t>(length);
    return arg;
}

uint8_t* KernelArg::Data() const {
    return buffer != nullptr ? buffer->Data() : bytes.get();
}

uint8_t* KernelArg::RowPointer(int64_t row) const {
    return buffer != nullptr ? buffer->RowPointer(row) : nullptr;
}

BufferRowInfoEx KernelArg::RowInfo(int64_t row) const {
    return buffer != nullptr ? buffer->RowInfoEx(row) : BufferRowInfoEx{};
}

BufferRowInBand KernelArg::RowInBand(int64_t row) const {
    if (buffer != nullptr) return buffer->RowInBand(row);
    // Without a buffer, the row number and the byte block are handed back as they are, with no
    // range check against size.
    return {static_cast<size_t>(row), bytes.get()};
}

BufferRowLocation KernelArg::RowLocation(int64_t row) const {
    if (buffer != nullptr) return buffer->RowLocation(row);
    return {0, static_cast<size_t>(row), bytes.get()};
}

}  // namespace parallel_sdk
