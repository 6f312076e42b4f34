/*
 * Replaces every form of global operator new and delete with malloc and free, and keeps per-thread
 * state that two scoped classes switch on. AllocationCount adds each request to running totals and
 * reports the difference since it was made. FailingAllocations numbers each request from 0 and
 * makes the chosen one, or any request over a size limit, fail. A failing request goes through the
 * new-handler loop, so a throwing form ends in std::bad_alloc and a nothrow form gives null.
 */
#include "tests/support/allocations.h"

#include <cstdlib>
#include <new>

namespace {

// This thread's requests, constant-initialised so that reaching them takes no memory.
struct Requests {
    bool counting = false;
    sk::test::Allocations taken;
    bool failing = false;
    int64_t numbered = 0;
    // -1 never matches a number, so then only the size limit can fail a request; SIZE_MAX as the
    // limit lets every size through.
    int64_t failAt = -1;
    size_t mostBytes = SIZE_MAX;
};
thread_local Requests t_requests;

// Whether the allocation being asked for fails on request; counts and numbers it.
bool FailsOnRequest(std::size_t size) {
    Requests& r = t_requests;
    if (r.counting) {
        ++r.taken.blocks;
        r.taken.bytes += size;
    }
    if (!r.failing) return false;
    // The number advances on every request while failing is on, the failed one included: with
    // failAt 2, the requests numbered 0 and 1 succeed and the third fails.
    return r.numbered++ == r.failAt || size > r.mostBytes;
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // Rounding up to a multiple of the alignment would overflow here, so the request is treated as
    // out of memory.
    if (size > SIZE_MAX - alignment) return nullptr;
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// operator new: a failure, asked for or not, calls the new-handler (which may make room, or
// throw) and tries again, as the standard's operator new does; without a handler it throws.
void* Take(std::size_t size, std::size_t alignment) {
    bool fails = FailsOnRequest(size);
    for (;;) {
        if (!fails) {
            if (void* p = Allocate(size, alignment)) return p;
        }
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
        // One numbered failure is one allocation's; a size over the limit fails again.
        fails = t_requests.failing && size > t_requests.mostBytes;
    }
}

// Backs the nothrow forms: a bad_alloc, or anything a new-handler throws, becomes null.
void* TakeOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return Take(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Take(size, 0);
}
void* operator new[](std::size_t size) {
    return Take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Take(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return TakeOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return TakeOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return TakeOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return TakeOrNull(size, static_cast<std::size_t>(alignment));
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
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::align_val_t,
                                               const std::nothrow_t&) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t,
                                                 const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace sk::test {

// outer_ is true only when no count was running, so only the outermost count turns counting off.
AllocationCount::AllocationCount() : start_(t_requests.taken), outer_(!t_requests.counting) {
    t_requests.counting = true;
}

AllocationCount::~AllocationCount() {
    if (outer_) t_requests.counting = false;
}

Allocations AllocationCount::Taken() const {
    return {t_requests.taken.blocks - start_.blocks, t_requests.taken.bytes - start_.bytes};
}

// Numbering restarts at 0 for each FailingAllocations; the counting totals are left untouched.
FailingAllocations::FailingAllocations(int64_t failAt, size_t mostBytes) {
    t_requests.numbered = 0;
    t_requests.failAt = failAt;
    t_requests.mostBytes = mostBytes;
    t_requests.failing = true;
}

FailingAllocations::~FailingAllocations() {
    End();
}

// Only the first call turns failures off and saves the number reached; later calls, including the
// one from the destructor, return that saved count.
int64_t FailingAllocations::End() {
    if (!ended_) {
        ended_ = true;
        t_requests.failing = false;
        numbered_ = t_requests.numbered;
    }
    return numbered_;
}

}  // namespace sk::test
