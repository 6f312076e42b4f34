/*
 * A global allocator hands out free-store blocks, and a process-wide list records each block given
 * out through AllocTrackedBuffer so FreeTrackedBuffer can free it with the allocator that made it.
 */
#include "compute/memory_allocator.h"

#include <algorithm>
#include <new>

CBufferAllocatorGeneral g_BufferAllocator;

namespace {

void* NewBlock(int32_t size) {
    if (size < 0) return nullptr;
    // A size of 0 still allocates one byte, so it yields a real pointer. The nothrow form turns an
    // allocation failure into null instead of an exception.
    return new (std::nothrow) uint8_t[static_cast<size_t>(size > 0 ? size : 1)];
}

}  // namespace

void* CBufferAllocatorGeneral::Allocate(int32_t size) {
    return NewBlock(size);
}

void CBufferAllocatorGeneral::Free(void* block) {
    delete[] static_cast<uint8_t*>(block);
}

std::list<TrackedBuffer*>& TrackedBuffers() {
    // The list is a function-local static, built on first use.
    static std::list<TrackedBuffer*> buffers;
    return buffers;
}

TrackedBuffer* AllocTrackedBuffer(int32_t size) {
    void* block = g_BufferAllocator.Allocate(size);
    if (block == nullptr) return nullptr;
    // The record keeps its allocator so the block is freed by that same allocator.
    auto* record = new TrackedBuffer{&g_BufferAllocator, size, block};
    TrackedBuffers().push_back(record);
    return record;
}

void FreeTrackedBuffer(TrackedBuffer* record) {
    if (record == nullptr) return;
    auto& list = TrackedBuffers();
    // The search compares record pointers, so a record missing from the list is left untouched.
    auto it = std::find(list.begin(), list.end(), record);
    if (it == list.end()) return;
    if (record->pointer != nullptr) record->allocator->Free(record->pointer);
    list.erase(it);
    delete record;
}

void* CGenericMemoryAllocator::Allocate(int32_t size) {
    return NewBlock(size);
}

void CGenericMemoryAllocator::Free(void* block) {
    delete[] static_cast<uint8_t*>(block);
}
