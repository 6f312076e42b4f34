#pragma once
// Host memory blocks behind buffers. Large blocks are mapped on their own, aligned to 2 MB
// and marked for transparent huge pages, so that touching a fresh work image takes one page
// fault per 2 MB instead of one per 4 KB. Freed large blocks are kept (up to 2 GB, at most an
// eighth of the memory the process may use) and make up later requests of any size, whole, in part
// or several together (their pages are moved, not copied), so that a run takes fresh pages, with
// their page faults and zeroing, only beyond the most it holds at once; small blocks come from the
// heap.
#include <cstddef>
#include <cstdint>

namespace parallel_sdk {

// A block of `bytes` bytes (zeroed when asked), or null when no memory can be had.
uint8_t* AllocateHostBlock(size_t bytes, bool zeroFill);
// How many requests of AllocateHostBlock found no memory so far (for telling a run that ran
// out of memory from one that failed otherwise).
uint64_t FailedHostAllocations();
// Frees a block of AllocateHostBlock; null is ignored.
void FreeHostBlock(uint8_t* block);

// Lets the C heap keep the memory of freed blocks of up to 32 MB (and up to 256 MB at its top)
// for reuse instead of handing it back at once, as the networks' layer buffers are made and
// freed over and over. Once per process; later calls do nothing.
void KeepFreedHeapMemory();

// Gives the free pages inside the C heap back to the system, after a phase that freed much of
// it (the networks' release): the heap keeps them otherwise, and the large blocks that follow
// are mapped anew beside them.
void ReturnFreedHeapMemory();

// The most the freed large blocks kept for reuse may hold (2 GB, at most an eighth of the
// machine's memory or of its cgroup's limit), and what they hold.
size_t KeptBlocksBound();
size_t KeptBlockBytes();
// The free bytes inside the C heap, which it keeps for its own reuse (some of their pages may
// have gone back to the system already).
size_t FreeHeapBytes();
// Gives the oldest freed large blocks kept for reuse back to the system until at most `bytes`
// bytes of them are kept.
void KeepBlocksWithin(size_t bytes);

// Gives the freed large blocks kept for reuse, and the free pages inside the C heap, back to the
// system: before a picture that would not fit beside them, so that it starts with the memory of
// an empty process.
void ReturnKeptMemory();

}  // namespace parallel_sdk
