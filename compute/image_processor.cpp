/*
 * Runs a tile processor over the tile pairs of two images, either in the calling thread or as jobs
 * of a CImageProcessorThreadController. For threaded runs, the controller maps a registered id to
 * its processor and to a pool of scratch instances created up front. OnThreadStart lends an
 * instance to each starting job and OnThreadEnd takes it back. Job records are recycled through a
 * free list. DeleteInstances needs the processor map to reach each processor's DeleteInstance, so
 * it clears that map only last.
 */
#include "compute/image_processor.h"

#include <algorithm>
#include <thread>

#include "platform/system/system.h"

namespace SKAPIEX {
namespace {

// Shared by every controller in the process and atomic, so ids from concurrent registrations never
// collide.
std::atomic<int64_t> g_ProcessorIdCounter{0};

}  // namespace

// ----- CImageProcessor -----

void CImageProcessor::ProcessTilesInline(CImage* source, CImage* destination, void* params,
                                         bool onlyChanged) {
    if (source == nullptr || destination == nullptr) return;
    void* instance = CreateInstance(source, destination, params);
    // Only indices present in both images are processed: 12 source tiles and 10 destination tiles
    // give 10 pairs.
    const int32_t count = std::min(source->TileCount(), destination->TileCount());
    for (int32_t i = 0; i < count; ++i) {
        CImageTile* s = source->GetTile(i);
        CImageTile* d = destination->GetTile(i);
        // With onlyChanged, only a ready source with an unready destination is processed. Copying
        // the flag afterwards makes a repeated call skip that pair.
        if (onlyChanged && !(s->ready && !d->ready)) continue;
        // A null stop byte means this path cannot be stopped part-way.
        ProcessTile(s, d, instance, nullptr);
        d->ready = s->ready;
    }
    DeleteInstance(instance);
}

void CImageProcessor::ProcessTiles(CImage* source, CImage* destination, void* params,
                                   bool onlyChanged) {
    if (source == nullptr || destination == nullptr) return;
    const int32_t count = std::min(source->TileCount(), destination->TileCount());
    if (count == 0) return;
    const int32_t hardware = static_cast<int32_t>(platform::HardwareThreads());
    // Clamped to 1..count. With 16 hardware threads and 5 tiles this gives 5 threads, and a
    // reported 0 gives 1.
    const int32_t threads = std::max(1, std::min(hardware, count));

    CImageProcessorThreadController controller;
    controller.SetMaxThreads(threads);
    const int64_t id = controller.RegisterProcessor(this);
    // One instance per thread goes into the pool before any job is queued, so starting jobs find
    // instances to borrow.
    for (int32_t i = 0; i < threads; ++i)
        controller.FindPool(id)->freeInstances.push_back(
            CreateInstance(source, destination, params));
    for (int32_t i = 0; i < count; ++i) {
        CImageTile* s = source->GetTile(i);
        CImageTile* d = destination->GetTile(i);
        if (onlyChanged && (!s->ready || d->ready)) continue;
        controller.QueueJob(id, s, d, false, true);
    }
    // The instances are deleted by the controller's destructor when this call returns.
    if (threads == 1)
        controller.RunAllInline(false);
    else
        controller.Execute(true, static_cast<uint64_t>(id));
}

// ----- CImageProcessorThreadController -----

bool CImageProcessorThreadController::ThreadObject::IsSameJob(const CThreadObject* other) const {
    const auto* job = dynamic_cast<const ThreadObject*>(other);
    // Two jobs match when they share the same source tile and the same processor id.
    return job != nullptr && job->source == source && job->id == id;
}

CImageProcessorThreadController::~CImageProcessorThreadController() {
    // Every job ends before the pools and records it uses go.
    EndTicks();
    StopAll();
    // Must run while processors_ still holds the processors, since each instance is deleted
    // through its own processor.
    DeleteInstances();
    for (ThreadObject* record : freeRecords_) delete record;
    for (ThreadObject* record : usedRecords_) delete record;
}

void CImageProcessorThreadController::Clear() {
    if (IsProcessingObjects(0) || HasWaitingObjects(0)) StopAll();
    DeleteInstances();
    // Records are kept, not deleted; QueueJob takes from this list before allocating.
    for (ThreadObject* record : usedRecords_) freeRecords_.push_back(record);
    usedRecords_.clear();
}

void CImageProcessorThreadController::Run(CThreadObject* job, bool, std::atomic<uint8_t>* stop) {
    auto* record = static_cast<ThreadObject*>(job);
    // A job queued under an id with no registered processor does nothing.
    if (record->processor != nullptr)
        record->processor->ProcessTileJob(record->source, record->destination, record->instance,
                                          stop);
}

bool CImageProcessorThreadController::OnThreadStart(CThreadObject* job) {
    auto* record = static_cast<ThreadObject*>(job);
    // Reset first, so a job that finds the pool empty runs with a null instance and OnThreadEnd
    // returns nothing for it.
    record->instance = nullptr;
    auto pool = pools_.find(record->id);
    if (pool != pools_.end() && !pool->second.freeInstances.empty()) {
        record->instance = pool->second.freeInstances.back();
        pool->second.freeInstances.pop_back();
        pool->second.inUse.push_back(record->instance);
    }
    return CThreadController::OnThreadStart(job);
}

bool CImageProcessorThreadController::OnThreadEnd(CThreadObject* job) {
    auto* record = static_cast<ThreadObject*>(job);
    auto pool = pools_.find(record->id);
    if (pool != pools_.end() && record->instance != nullptr) {
        pool->second.freeInstances.push_back(record->instance);
        auto& inUse = pool->second.inUse;
        auto it = std::find(inUse.begin(), inUse.end(), record->instance);
        if (it != inUse.end()) inUse.erase(it);
    }
    record->instance = nullptr;
    return CThreadController::OnThreadEnd(job);
}

bool CImageProcessorThreadController::NotifyJobFinished(CThreadObject* job) {
    auto* record = static_cast<ThreadObject*>(job);
    if (record->source != nullptr && record->destination != nullptr)
        record->destination->ready = record->source->ready;
    return CThreadController::NotifyJobFinished(job);
}

int64_t CImageProcessorThreadController::RegisterProcessor(CImageProcessor* processor) {
    // fetch_add returns the old value, so the first id is 1 and 0, the record default, is never
    // handed out.
    const int64_t id = g_ProcessorIdCounter.fetch_add(1) + 1;
    processors_.emplace(id, processor);
    // Leaves an existing pool untouched; a new id gets an empty pool.
    pools_.try_emplace(id);
    return id;
}

ProcessorPool* CImageProcessorThreadController::FindPool(int64_t id) {
    auto it = pools_.find(id);
    // Null for an id never registered or already cleared by DeleteInstances.
    return it == pools_.end() ? nullptr : &it->second;
}

bool CImageProcessorThreadController::QueueJob(int64_t id, CImageTile* source,
                                               CImageTile* destination, bool atFront,
                                               bool dropWhenDone) {
    ThreadObject* record = nullptr;
    if (!freeRecords_.empty()) {
        record = freeRecords_.back();
        freeRecords_.pop_back();
    } else {
        record = new ThreadObject();
    }
    usedRecords_.push_back(record);
    record->source = source;
    record->destination = destination;
    auto processor = processors_.find(id);
    // An unknown id leaves the record without a processor; Run then skips it.
    record->processor = processor == processors_.end() ? nullptr : processor->second;
    record->id = id;
    return AddObject(record, atFront, dropWhenDone);
}

void CImageProcessorThreadController::DeleteInstances() {
    for (auto& [id, pool] : pools_) {
        auto processor = processors_.find(id);
        // Instances whose processor is missing or null are dropped without being deleted.
        if (processor != processors_.end() && processor->second != nullptr) {
            for (void* instance : pool.freeInstances) processor->second->DeleteInstance(instance);
            for (void* instance : pool.inUse) processor->second->DeleteInstance(instance);
        }
        pool.freeInstances.clear();
        pool.inUse.clear();
    }
    // After this, every id is unknown and processors must be registered again.
    pools_.clear();
    processors_.clear();
}

}  // namespace SKAPIEX
