#pragma once
// The allocator object of the application and the tracked buffers of the drawing layer.
#include <cstdint>
#include <list>

class CBufferAllocator {
  public:
    virtual ~CBufferAllocator() = default;
    virtual void* Allocate(int32_t size) = 0;
    virtual void Free(void* block) = 0;
};

// Free-store blocks; a negative size gives null.
class CBufferAllocatorGeneral : public CBufferAllocator {
  public:
    constexpr CBufferAllocatorGeneral() = default;
    void* Allocate(int32_t size) override;
    void Free(void* block) override;
};

extern CBufferAllocatorGeneral g_BufferAllocator;

struct TrackedBuffer {
    CBufferAllocator* allocator = nullptr;
    int32_t size = 0;
    void* pointer = nullptr;
};

// Tracked buffers in allocation order; used from the drawing code on the main thread only.
std::list<TrackedBuffer*>& TrackedBuffers();

// A block from g_BufferAllocator, recorded; null when allocation fails.
TrackedBuffer* AllocTrackedBuffer(int32_t size);
// Frees a recorded block; ignores null and records that are not in the list.
void FreeTrackedBuffer(TrackedBuffer* record);

class CGenericMemoryAllocator {
  public:
    virtual ~CGenericMemoryAllocator() = default;
    virtual void* Allocate(int32_t size);
    virtual void Free(void* block);
};
