// A large block freed when no memory is left for the record that would keep it for reuse.
// This binary's `new` fails on request, as it fails when memory has run out.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "compute/host_memory.h"
#include "tests/support/allocations.h"

namespace {

// Whether the page holding `address` is mapped.
bool Mapped(const void* address) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095);
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

// A buffer's destructor frees its block: a free that finds no memory to keep the block for
// reuse gives it back to the system instead, and throws nothing. One with memory keeps it.
TEST(HostMemoryFailureTest, AFreeWithoutMemoryToKeepTheBlockGivesItBack) {
    for (const bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "with memory" : "without memory");
        uint8_t* block = parallel_sdk::AllocateHostBlock(size_t(8) << 20, true);
        ASSERT_NE(block, nullptr);
        sk::test::FailingAllocations failing(memory ? -1 : 0);
        EXPECT_NO_THROW(parallel_sdk::FreeHostBlock(block));
        failing.End();
        EXPECT_EQ(Mapped(block), memory);
        parallel_sdk::ReturnKeptMemory();
    }
}

}  // namespace
