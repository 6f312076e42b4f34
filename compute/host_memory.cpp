#include "compute/host_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/system/system.h"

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

// A new mapping of `length` bytes on a huge-page boundary; it reads as zero.
void* NewMapping(size_t length) {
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
    return start;
}

// Freed mappings kept for reuse, newest first: a fresh mapping costs a page fault and the
// zeroing of every page on first touch, a kept one neither. Bounded in total.
class MappingCache {
  public:
    static MappingCache& Instance() {
        static MappingCache* cache = new MappingCache();  // lives until exit
        return *cache;
    }

    // A mapping of `length` bytes made of kept memory as far as there is some, or null when
    // nothing is kept. The first *reusedBytes bytes are kept memory (old contents); the rest
    // is fresh and reads as zero. A kept mapping that fits (at most a quarter larger) is handed
    // out whole; else the front of a larger one; else a fresh mapping whose front takes the
    // pages of kept ones, moved without copying.
    void* Take(size_t length, size_t* mappedLength, size_t* reusedBytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.empty()) return nullptr;
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->length >= length && (best == kept_.end() || it->length < best->length))
                best = it;
        if (best != kept_.end()) {
            void* start = best->start;
            if (best->length <= length + length / 4) {
                *mappedLength = *reusedBytes = best->length;
                keptBytes_ -= best->length;
                kept_.erase(best);
            } else {
                // The tail stays kept as a mapping of its own.
                *mappedLength = *reusedBytes = length;
                best->start = static_cast<uint8_t*>(best->start) + length;
                best->length -= length;
                keptBytes_ -= length;
            }
            return start;
        }
        void* start = NewMapping(length);
        if (start == nullptr) return nullptr;
        size_t filled = 0;
        while (filled < length && !kept_.empty()) {
            Mapping& m = kept_.front();
            const size_t part = std::min(m.length, length - filled);
            void* to = static_cast<uint8_t*>(start) + filled;
            if (mremap(m.start, part, part, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) break;
            filled += part;
            keptBytes_ -= part;
            if (part == m.length) {
                kept_.pop_front();
            } else {
                m.start = static_cast<uint8_t*>(m.start) + part;
                m.length -= part;
            }
        }
        *mappedLength = length;
        *reusedBytes = filled;
        return start;
    }

    // Keeps the mapping, unmapping the oldest ones beyond the bound. One that cannot be kept
    // (no memory for its record) is unmapped: a buffer's destructor frees through here, and
    // must not throw.
    void Give(void* start, size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            kept_.push_front({start, length});
        } catch (...) {
            munmap(start, length);
            return;
        }
        keptBytes_ += length;
        UnmapOldestBeyond(limit_);
    }

    size_t Bound() const { return limit_; }

    size_t KeptBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keptBytes_;
    }

    // Unmaps the oldest kept mappings until at most `bytes` bytes are kept.
    void KeepWithin(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        UnmapOldestBeyond(bytes);
    }

    // Unmaps every kept mapping (when a new one cannot be had).
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Mapping& m : kept_) munmap(m.start, m.length);
        kept_.clear();
        keptBytes_ = 0;
    }

  private:
    // Up to 2 GB, and no more than an eighth of the machine's memory (or of its cgroup's limit,
    // when that is less).
    static size_t Limit() {
        const uint64_t eighth = platform::ReadTotalMemory() / 8 / 4096 * 4096;
        return size_t(std::min(uint64_t(2) << 30, eighth));
    }
    struct Mapping {
        void* start;
        size_t length;
    };
    // With the lock held.
    void UnmapOldestBeyond(size_t bytes) {
        while (keptBytes_ > bytes) {
            keptBytes_ -= kept_.back().length;
            munmap(kept_.back().start, kept_.back().length);
            kept_.pop_back();
        }
    }
    const size_t limit_ = Limit();
    std::mutex mutex_;
    std::list<Mapping> kept_;
    size_t keptBytes_ = 0;
};

uint8_t* WithHeader(void* start, size_t mappedBytes) {
    static_cast<BlockHeader*>(start)->mappedBytes = mappedBytes;
    return static_cast<uint8_t*>(start) + kHeader;
}

// Maps bytes + header rounded up to whole huge pages, reusing a kept mapping when one fits.
uint8_t* MapBlock(size_t bytes, bool zeroFill) {
    const size_t length = (bytes + kHeader + kHugePage - 1) / kHugePage * kHugePage;
    size_t mappedLength = 0, reusedBytes = 0;
    if (void* kept = MappingCache::Instance().Take(length, &mappedLength, &reusedBytes)) {
        uint8_t* block = WithHeader(kept, mappedLength);
        // Only the kept part can hold old bytes.
        const size_t old = reusedBytes > kHeader ? reusedBytes - kHeader : 0;
        if (zeroFill) std::memset(block, 0, std::min(bytes, old));
        return block;
    }
    void* start = NewMapping(length);
    if (start == nullptr) {
        // Memory may be short because of kept mappings: give them back and try once more.
        MappingCache::Instance().Clear();
        start = NewMapping(length);
    }
    return start == nullptr ? nullptr : WithHeader(start, length);
}

uint8_t* NewBlock(size_t bytes, bool zeroFill) {
    if (bytes > SIZE_MAX - kHeader - 2 * kHugePage) return nullptr;
    if (bytes >= kMappedFrom) return MapBlock(bytes, zeroFill);
    const size_t length = (bytes + kHeader + kHeader - 1) / kHeader * kHeader;
    void* start = std::aligned_alloc(kHeader, length);
    if (start == nullptr) return nullptr;
    uint8_t* block = WithHeader(start, 0);
    if (zeroFill) std::memset(block, 0, bytes);
    return block;
}

std::atomic<uint64_t> g_failedAllocations{0};

}  // namespace

uint64_t FailedHostAllocations() {
    return g_failedAllocations.load(std::memory_order_relaxed);
}

uint8_t* AllocateHostBlock(size_t bytes, bool zeroFill) {
    uint8_t* block = NewBlock(bytes, zeroFill);
    if (block == nullptr) g_failedAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void FreeHostBlock(uint8_t* block) {
    if (block == nullptr) return;
    uint8_t* start = block - kHeader;
    const size_t mappedBytes = reinterpret_cast<BlockHeader*>(start)->mappedBytes;
    if (mappedBytes != 0)
        MappingCache::Instance().Give(start, mappedBytes);
    else
        std::free(start);
}

void KeepFreedHeapMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Fixed values also stop the heap from raising its own limits as blocks come and go.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
}

void ReturnFreedHeapMemory() {
    malloc_trim(0);
}

size_t KeptBlocksBound() {
    return MappingCache::Instance().Bound();
}

size_t KeptBlockBytes() {
    return MappingCache::Instance().KeptBytes();
}

size_t FreeHeapBytes() {
    return mallinfo2().fordblks;
}

void KeepBlocksWithin(size_t bytes) {
    MappingCache::Instance().KeepWithin(bytes);
}

void ReturnKeptMemory() {
    MappingCache::Instance().Clear();
    malloc_trim(0);
}

}  // namespace parallel_sdk
