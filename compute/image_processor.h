#pragma once
// Tile processors and the thread controller that runs tile jobs: one job processes one
// source tile into the destination tile of the same index with a registered processor.
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>

#include "compute/thread_controller.h"
#include "compute/tiled_image.h"

namespace SKAPIEX {

// A processor carries its settings, makes per-run scratch instances and processes one pair
// of tiles at a time, returning early when its stop byte is set.
class CImageProcessor {
  public:
    virtual ~CImageProcessor() = default;
    virtual void* CreateInstance(CImage* source, CImage* destination, void* params) = 0;
    virtual void* CreateInstanceWithParams(CImage* source, CImage* destination, intptr_t, intptr_t,
                                           void* params) {
        return CreateInstance(source, destination, params);
    }
    virtual void* CreateInstanceWithParams2(CImage* source, CImage* destination, intptr_t a,
                                            intptr_t b, void* params) {
        return CreateInstanceWithParams(source, destination, a, b, params);
    }
    virtual void* CreateInstanceWithParams3(CImage* source, CImage* destination, intptr_t a,
                                            intptr_t b, void* params) {
        return CreateInstanceWithParams(source, destination, a, b, params);
    }
    virtual void* CreateInstanceNoParams(CImage* source, CImage* destination) {
        return CreateInstance(source, destination, nullptr);
    }
    virtual void DeleteInstance(void* instance) = 0;
    // Returns the stop byte's value when a set stop byte ended the call, else 0.
    virtual int ProcessTile(CImageTile* source, CImageTile* destination, void* instance,
                            std::atomic<uint8_t>* stop) = 0;
    // Processes the tile pairs in the calling thread with one instance.
    virtual void ProcessTilesInline(CImage* source, CImage* destination, void* params,
                                    bool onlyChanged);
    virtual int ProcessTileJob(CImageTile* source, CImageTile* destination, void* instance,
                               std::atomic<uint8_t>* stop) {
        return ProcessTile(source, destination, instance, stop);
    }
    // Processes the tile pairs on worker threads, one instance per thread.
    virtual void ProcessTiles(CImage* source, CImage* destination, void* params, bool onlyChanged);
};

struct ProcessorPool {
    std::deque<void*> freeInstances;
    std::list<void*> inUse;
};

class CImageProcessorThreadController : public CThreadController {
  public:
    class ThreadObject : public CThreadObject {
      public:
        uint64_t GetGroupKey() const override { return static_cast<uint64_t>(id); }
        bool IsSameJob(const CThreadObject* other) const override;

        CImageTile* source = nullptr;
        CImageTile* destination = nullptr;
        CImageProcessor* processor = nullptr;
        int64_t id = 0;
        void* instance = nullptr;
    };

    CImageProcessorThreadController() = default;
    ~CImageProcessorThreadController() override;

    // Stops every job first, then deletes the instances and keeps the job records for reuse.
    void Clear() override;
    void Run(CThreadObject* job, bool dropWhenDone, std::atomic<uint8_t>* stop) override;
    bool OnThreadStart(CThreadObject* job) override;
    bool OnThreadEnd(CThreadObject* job) override;
    bool NotifyJobFinished(CThreadObject* job) override;

    // A process-wide unique id, also the group key of the processor's jobs.
    int64_t RegisterProcessor(CImageProcessor* processor);
    ProcessorPool* FindPool(int64_t id);
    bool QueueJob(int64_t id, CImageTile* source, CImageTile* destination, bool atFront,
                  bool dropWhenDone);
    void DeleteInstances();

  private:
    std::map<int64_t, CImageProcessor*> processors_;
    std::map<int64_t, ProcessorPool> pools_;
    std::deque<ThreadObject*> freeRecords_;
    std::list<ThreadObject*> usedRecords_;
};

}  // namespace SKAPIEX
