#include "compute/host_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace parallel_sdk {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Blocks from this size on are mapped on their own.
constexpr size_t kMappedFrom = 2 * kHugePage;
// Every block starts with a header that says how to free it; it keeps the data 64-byte aligned.
constexpr size_t kHeader = 64;

struct BlockHeader {
    size_t mappedBytes;  // 0 for a heap block
};

uint8_t* WithHeader(void* start, size_t mappedBytes) {
    static_cast<BlockHeader*>(start)->mappedBytes = mappedBytes;
    return static_cast<uint8_t*>(start) + kHeader;
}

// Maps bytes + header rounded up to whole huge pages, on a huge-page boundary. Fresh
// mappings read as zero.
uint8_t* MapBlock(size_t bytes) {
    const size_t length = (bytes + kHeader + kHugePage - 1) / kHugePage * kHugePage;
    const size_t reserve = length + kHugePage;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > base) munmap(raw, aligned - base);
    const size_t tail = base + reserve - (aligned + length);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* start = reinterpret_cast<void*>(aligned);
    madvise(start, length, MADV_HUGEPAGE);  // a hint: without huge pages the block still works
    return WithHeader(start, length);
}

}  // namespace

uint8_t* AllocateHostBlock(size_t bytes, bool zeroFill) {
    if (bytes > SIZE_MAX - kHeader - 2 * kHugePage) return nullptr;
    if (bytes >= kMappedFrom) return MapBlock(bytes);
    const size_t length = (bytes + kHeader + kHeader - 1) / kHeader * kHeader;
    void* start = std::aligned_alloc(kHeader, length);
    if (start == nullptr) return nullptr;
    uint8_t* block = WithHeader(start, 0);
    if (zeroFill) std::memset(block, 0, bytes);
    return block;
}

void FreeHostBlock(uint8_t* block) {
    if (block == nullptr) return;
    uint8_t* start = block - kHeader;
    const size_t mappedBytes = reinterpret_cast<BlockHeader*>(start)->mappedBytes;
    if (mappedBytes != 0)
        munmap(start, mappedBytes);
    else
        std::free(start);
}

}  // namespace parallel_sdk
