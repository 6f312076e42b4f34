#pragma once
// Counts the memory a piece of code takes with operator new on the calling thread, for tests
// that check that work grows with its input rather than timing it. Linked into a test binary,
// it replaces the global operator new and delete of that binary.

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

}  // namespace sk::test
