#pragma once
// This binary's operator new and delete, for tests: linked into a test binary, it replaces every
// form of the global operator new and delete (plain, array, nothrow, aligned, sized), all of them
// on malloc and free, so that memory is always given back by the allocator that gave it. On
// request it counts a thread's allocations, or makes them fail as they fail when memory has run
// out: the new-handler, when one is set, is called, and then std::bad_alloc thrown (a nothrow
// `new` gives null).

#include <cstddef>
#include <cstdint>

namespace sk::test {

struct Allocations {
    uint64_t blocks = 0;  // calls of operator new
    uint64_t bytes = 0;   // bytes asked for, all told
};

// Counts this thread's allocations from its making until Taken() is read.
class AllocationCount {
  public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    Allocations Taken() const;

  private:
    Allocations start_;
    bool outer_;
};

// From its making until End() (or its end), this thread's allocations are numbered from 0: the
// one numbered `failAt` fails (none for -1), and so does every one of more than `mostBytes`
// bytes. One at a time on a thread.
class FailingAllocations {
  public:
    explicit FailingAllocations(int64_t failAt, size_t mostBytes = SIZE_MAX);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Ends the failures; returns how many allocations were numbered, the failed ones among them.
    int64_t End();

  private:
    bool ended_ = false;
    int64_t numbered_ = 0;
};

}  // namespace sk::test
