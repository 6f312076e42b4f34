// What the row functions read from their argument vector: int and float values, row addresses,
// the bytes of a byte block or buffer, and the layout facts of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compute/kernel_arg.h"

namespace sk {

using KernelArgs = std::vector<parallel_sdk::KernelArg>;

inline int32_t ArgInt(const KernelArgs& args, size_t i) {
    return args[i].intValue;
}
inline float ArgFloat(const KernelArgs& args, size_t i) {
    return args[i].floatValue;
}

// The address of a row of a buffer argument; null for a row outside the buffer or no buffer.
inline uint8_t* ArgRow(const KernelArgs& args, size_t i, int32_t row) {
    return args[i].RowPointer(row);
}

// The bytes of a byte block, or a buffer's linear data; null when there are none.
inline const uint8_t* ArgData(const KernelArgs& args, size_t i) {
    return args[i].Data();
}

// The length of a byte block; for a buffer, the buffer's size in bytes; 0 otherwise.
int64_t ArgSize(const KernelArgs& args, size_t i);

struct RowLayout {
    bool alpha = false;      // the image has a fourth (alpha) channel
    bool planar = false;     // one plane per channel
    int64_t planeBytes = 0;  // from one plane to the next (planar rows)
    int64_t pitch = 0;       // bytes from one row to the next
};

RowLayout ArgLayout(const KernelArgs& args, size_t i, int32_t row);

template <class T>
T* ArgRowAs(const KernelArgs& args, size_t i, int32_t row) {
    return reinterpret_cast<T*>(ArgRow(args, i, row));
}

// A typed row that is long enough for `count` elements; null otherwise.
template <class T>
T* ArgRowOf(const KernelArgs& args, size_t i, int32_t row, int64_t count) {
    uint8_t* p = ArgRow(args, i, row);
    if (!p) return nullptr;
    const RowLayout l = ArgLayout(args, i, row);
    if (l.pitch != 0 && l.pitch < count * static_cast<int64_t>(sizeof(T))) return nullptr;
    return reinterpret_cast<T*>(p);
}

// Channel pointers of one RGB(A) row in any of the layouts the kernels read: interleaved
// 8-bit B, G, R(, A), interleaved 16-bit R, G, B(, A), or planes R, G, B(, A).
template <class T>
struct ChannelRow {
    T* r = nullptr;
    T* g = nullptr;
    T* b = nullptr;
    T* a = nullptr;  // null without alpha
    int32_t step = 1;

    explicit operator bool() const { return r != nullptr; }
};

// forceThree: read an interleaved row as three channels even when the image reports alpha.
template <class T>
ChannelRow<T> ArgChannels(const KernelArgs& args, size_t i, int32_t row, bool forceThree = false) {
    ChannelRow<T> c;
    uint8_t* raw = ArgRow(args, i, row);
    if (!raw) return c;
    const RowLayout l = ArgLayout(args, i, row);
    T* p = reinterpret_cast<T*>(raw);
    if (l.planar) {
        const int64_t plane = l.planeBytes / static_cast<int64_t>(sizeof(T));
        c.r = p;
        c.g = p + plane;
        c.b = p + 2 * plane;
        c.a = l.alpha ? p + 3 * plane : nullptr;
        c.step = 1;
        return c;
    }
    const bool four = l.alpha && !forceThree;
    c.step = four ? 4 : 3;
    if constexpr (sizeof(T) == 1) {
        c.b = p;
        c.g = p + 1;
        c.r = p + 2;
    } else {
        c.r = p;
        c.g = p + 1;
        c.b = p + 2;
    }
    c.a = four ? p + 3 : nullptr;
    return c;
}

}  // namespace sk
