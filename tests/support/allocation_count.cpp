/*
 * Replaces the global operator new and delete with malloc-based ones. While a count is running on
 * the calling thread, they add each request's block and byte count to thread-local totals.
 * AllocationCount snapshots those totals when it is made and Taken() reports the difference, so
 * counts can nest. Every delete form hands its pointer to free, which releases both malloc and
 * aligned_alloc memory.
 */
#include "tests/support/allocation_count.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local sk::test::Allocations t_taken;

// The size is counted as asked, before a zero request is raised to one byte. aligned_alloc needs a
// size that is a multiple of the alignment, so it is rounded up: 100 bytes at 64 become 128.
void* Take(std::size_t size, std::size_t alignment) {
    if (t_counting) {
        ++t_taken.blocks;
        t_taken.bytes += size;
    }
    if (size == 0) size = 1;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Take(size, 0)) return p;
    throw std::bad_alloc();
}
// The array forms forward to the plain ones, so a new[] is counted once.
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = Take(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Take(size, static_cast<std::size_t>(alignment));
}
// Not inlined: g++ takes a free() of memory from this `new` for a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace sk::test {

// outer_ is true only when no count was already running, so a nested count leaves counting on when
// it ends.
AllocationCount::AllocationCount() : start_(t_taken), outer_(!t_counting) {
    t_counting = true;
}

AllocationCount::~AllocationCount() {
    if (outer_) t_counting = false;
}

Allocations AllocationCount::Taken() const {
    return {t_taken.blocks - start_.blocks, t_taken.bytes - start_.bytes};
}

}  // namespace sk::test
