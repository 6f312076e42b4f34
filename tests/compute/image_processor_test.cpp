/*
 * Tests the tile processor base class and its thread controller through a subclass that counts the
 * instances it creates and deletes and the tiles it processes, and that flags any instance two
 * jobs use at the same time. The inline and parallel runs are checked for which tile pairs they
 * process and how ready flags move from source to destination. The controller is fed pooled
 * instances by hand, then run, stopped and cleared, and the instance lists are checked after each
 * step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "compute/image_processor.h"

using namespace SKAPIEX;

namespace {

// Builds an image one tile high and `tiles` tiles wide, made of 10x10 single-channel 8-bit tiles;
// Image(3) is 30x10 with tiles 0, 1 and 2.
CImage Image(int32_t tiles) {
    CImage image;
    image.width = 10 * tiles;
    image.height = 10;
    image.channels = 1;
    image.bitsPerPixel = 8;
    image.tileFormat = 6;
    image.CreateTilesOfSize(10, 10, false);
    return image;
}

// Writes 1 into the destination tile's first byte and records the instances in use.
class MarkProcessor : public CImageProcessor {
  public:
    // Each call returns a new heap int, so every instance is a distinct pointer; the tests compare
    // created with deleted to see that each one was freed.
    void* CreateInstance(CImage*, CImage*, void*) override {
        ++created;
        return new int(created);
    }
    void DeleteInstance(void* instance) override {
        ++deleted;
        delete static_cast<int*>(instance);
    }
    int ProcessTile(CImageTile*, CImageTile* destination, void* instance,
                    std::atomic<uint8_t>*) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // insert reports false when the pointer is already in busy, that is when another job
            // is still inside ProcessTile with the same instance.
            EXPECT_TRUE(busy.insert(instance).second) << "instance shared by two jobs";
            ++processed;
        }
        // The sleep keeps jobs overlapping, so a shared instance would be seen by the check above
        // rather than slipping between calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        destination->pixels[0] = 1;
        std::lock_guard<std::mutex> lock(mutex);
        busy.erase(instance);
        return 0;
    }
    std::mutex mutex;
    std::set<void*> busy;
    int created = 0, deleted = 0, processed = 0;
};

// With only-changed set, a pair is processed only when its source is ready and its destination is
// not: tile 0 qualifies, tile 1 has an unready source and tile 2 an already ready destination.
TEST(ImageProcessorTest, OnlyChangedProcessesReadySourcesIntoUnreadyDestinations) {
    CImage source = Image(3), destination = Image(3);
    const bool sourceReady[3] = {true, false, true};
    const bool destinationReady[3] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        source.GetTile(i)->ready = sourceReady[i];
        destination.GetTile(i)->ready = destinationReady[i];
    }
    for (bool parallel : {false, true}) {
        // A fresh destination on each pass, so the parallel pass does not start with tile 0
        // already written and marked ready by the inline pass.
        CImage d = Image(3);
        for (int i = 0; i < 3; ++i) d.GetTile(i)->ready = destinationReady[i];
        MarkProcessor p;
        if (parallel)
            p.ProcessTiles(&source, &d, nullptr, true);
        else
            p.ProcessTilesInline(&source, &d, nullptr, true);
        EXPECT_EQ(d.GetTile(0)->pixels[0], 1);
        EXPECT_EQ(d.GetTile(1)->pixels[0], 0);
        EXPECT_EQ(d.GetTile(2)->pixels[0], 0);
        EXPECT_TRUE(d.GetTile(0)->ready);
        EXPECT_EQ(p.created, p.deleted);
    }
}

// Without only-changed, all four pairs are processed and each destination ends with its source's
// flag, so the ready flag tile 2's destination started with is cleared.
TEST(ImageProcessorTest, InlineRunProcessesEveryPairAndCopiesReadyFlags) {
    CImage source = Image(4), destination = Image(4);
    source.GetTile(1)->ready = true;
    destination.GetTile(2)->ready = true;
    MarkProcessor p;
    p.ProcessTilesInline(&source, &destination, nullptr, false);
    EXPECT_EQ(p.processed, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(destination.GetTile(i)->ready, i == 1);
}

TEST(ImageProcessorTest, ParallelRunUsesOneInstancePerRunningJob) {
    CImage source = Image(12), destination = Image(12);
    MarkProcessor p;
    p.ProcessTiles(&source, &destination, nullptr, false);
    EXPECT_EQ(p.processed, 12);
    // Each instance serves one running job at a time, so no more are created than the hardware can
    // run at once, with a floor of one.
    EXPECT_LE(p.created, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(p.created, p.deleted);
    CImage empty;
    p.ProcessTiles(&empty, &empty, nullptr, false);  // returns at once
    CImage fewer = Image(2);
    p.ProcessTiles(&source, &fewer, nullptr, false);  // only the pairs both images have
    // The empty run adds nothing and the two-tile destination adds two pairs, taking the count
    // from 12 to 14.
    EXPECT_EQ(p.processed, 14);
}

TEST(ImageProcessorControllerTest, ThreeInstancesServeFiveJobs) {
    CImage source = Image(5), destination = Image(5);
    MarkProcessor p;
    CImageProcessorThreadController c;
    c.SetMaxThreads(3);
    const int64_t id = c.RegisterProcessor(&p);
    EXPECT_EQ(c.RegisterProcessor(&p), id + 1);
    // The three instances are put into the pool's free list by hand, so the five jobs must take
    // turns with them.
    for (int i = 0; i < 3; ++i) c.FindPool(id)->freeInstances.push_back(p.CreateInstance(0, 0, 0));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(c.QueueJob(id, source.GetTile(i), destination.GetTile(i), false, true));
    // This pair reuses tiles that are already queued, and the controller refuses it.
    EXPECT_FALSE(c.QueueJob(id, source.GetTile(3), destination.GetTile(0), false, true));
    c.Execute(true, static_cast<uint64_t>(id));
    EXPECT_EQ(p.processed, 5);
    // After the run every instance is back in the free list and none is still marked in use.
    EXPECT_EQ(c.FindPool(id)->freeInstances.size(), 3u);
    EXPECT_TRUE(c.FindPool(id)->inUse.empty());
    c.StopAll();
    c.Clear();
    // Clearing deletes the three pooled instances and removes the pool, so the id no longer finds
    // one.
    EXPECT_EQ(p.deleted, 3);
    EXPECT_EQ(c.FindPool(id), nullptr);
}

TEST(ImageProcessorControllerTest, DestinationTakesTheSourceReadyFlag) {
    CImage source = Image(2), destination = Image(2);
    source.GetTile(0)->ready = false;
    destination.GetTile(0)->ready = true;
    MarkProcessor p;
    CImageProcessorThreadController c;
    c.SetMaxThreads(2);
    const int64_t id = c.RegisterProcessor(&p);
    c.FindPool(id)->freeInstances.push_back(p.CreateInstance(0, 0, 0));
    c.QueueJob(id, source.GetTile(0), destination.GetTile(0), false, true);
    c.Execute(true, static_cast<uint64_t>(id));
    // The destination was ready before the job and ends unready, taking the source's flag.
    EXPECT_FALSE(destination.GetTile(0)->ready);
}

}  // namespace
