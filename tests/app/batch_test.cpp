#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include "app/backends.h"
#include "app/batch_job.h"
#include "app/batch_progress.h"
#include "app/standalone_application.h"
#include "compute/host_memory.h"
#include "platform/imaging/decoder.h"
#include "tests/support/allocations.h"

using namespace sk;

TEST(BatchProgressMath, OverallPercentAndTimeText) {
    EXPECT_EQ(OverallPercent(1, 3, 50), 49);  // 100 / 3 + 50 / 3 = 33 + 16
    EXPECT_EQ(OverallPercent(0, 1, 37), 37);
    EXPECT_EQ(OverallPercent(2, 3, 100), 100);
    EXPECT_EQ(OverallPercent(0, 3, 100), 33);
    EXPECT_EQ(TimeText(3725), "1hr.2min.5sec.");
    EXPECT_EQ(TimeText(42), "42sec.");
    EXPECT_EQ(TimeText(60), "1min.0sec.");
    EXPECT_EQ(TimeText(3600), "1hr.0min.0sec.");
}

TEST(TerminalProgress, LinesOnStandardErrorNeverMovingBack) {
    std::ostringstream out;
    long long now = 1'000'000;  // milliseconds
    TerminalBatchProgress p(out, [&] { return now; });
    p.Start(2);
    p.ImageStarted(0, 2, "a.jpg");
    now += 4000;
    p.SetImageProgress(50);  // overall 25 %: the first report, no rate yet
    p.SetImageProgress(10);  // same second: no line, and the value does not drop
    EXPECT_EQ(p.Percent(), 25);
    p.ImageStarted(1, 2, "b.jpg");
    now += 3000;
    p.SetImageProgress(50);  // 75 % after 3 s at 50 % in 3 s: 1.5 s left
    now += 3000;
    p.SetImageProgress(100);
    p.Finish();  // the last line already says it all
    EXPECT_EQ(out.str(),
              "Processing 1 of 2 a.jpg...\n"
              "  25%  Elapsed time: 4sec.\n"
              "Processing 2 of 2 b.jpg...\n"
              "  75%  Elapsed time: 7sec.  Estimated time left: 1sec.\n"
              "  100%  Elapsed time: 10sec.  Estimated time left: 0sec.\n");
}

TEST(TerminalProgress, EstimateOfAShortJobFollowsItsProgress) {
    // A 3 s job: decoding and detection take 1.9 s without progress, then the engine reports
    // 6 % and goes on evenly. Whole-second clock readings made this "47sec." at 6 %.
    std::ostringstream out;
    long long now = 10'900;
    TerminalBatchProgress p(out, [&] { return now; });
    p.Start(1);
    p.ImageStarted(0, 1, "a.jpg");
    const std::pair<long long, int> reports[] = {{12'800, 6}, {13'000, 24}, {13'950, 95}};
    for (const auto& [ms, percent] : reports) {
        now = ms;
        p.SetImageProgress(percent);
    }
    EXPECT_EQ(out.str(),
              "Processing 1 of 1 a.jpg...\n"
              "  6%  Elapsed time: 1sec.\n"
              "  24%  Elapsed time: 2sec.  Estimated time left: 0sec.\n"
              "  95%  Elapsed time: 3sec.  Estimated time left: 0sec.\n");
    // Half-way through a longer job the time left is the rate since the first report.
    std::ostringstream out2;
    now = 0;
    TerminalBatchProgress q(out2, [&] { return now; });
    q.Start(1);
    q.ImageStarted(0, 1, "b.jpg");
    now = 2000;
    q.SetImageProgress(10);
    now = 12'000;
    q.SetImageProgress(50);  // 40 % in 10 s: 50 % more take 12.5 s
    EXPECT_NE(out2.str().find("  50%  Elapsed time: 12sec.  Estimated time left: 12sec.\n"),
              std::string::npos)
        << out2.str();
}

namespace {

// Images by index; a set of indices fails at each stage.
struct FakeHost : BatchHost {
    int count = 3;
    std::set<int> failOpen, failFilter, failSave;
    int cancelDuring = -1;
    TerminalBatchProgress* cancelTarget = nullptr;
    std::vector<std::string> log;
    int loaded = 0;

    int ImageCount() override { return count; }
    std::string ImagePath(int i) override { return "/p/" + std::to_string(i) + ".jpg"; }
    std::string ImageFileName(int i) override { return std::to_string(i) + ".jpg"; }
    bool LoadFull(int i) override {
        log.push_back("load " + std::to_string(i));
        if (failOpen.count(i)) return false;
        ++loaded;
        return true;
    }
    bool FilterImage(int i, BatchProgress& progress) override {
        log.push_back("filter " + std::to_string(i));
        progress.SetImageProgress(100);
        if (i == cancelDuring && cancelTarget) cancelTarget->Cancel();
        return !failFilter.count(i);
    }
    bool SaveImage(int i) override {
        log.push_back("save " + std::to_string(i));
        return !failSave.count(i);
    }
    void ReleaseFull(int i) override {
        log.push_back("release " + std::to_string(i));
        --loaded;
    }
};

}  // namespace

TEST(BatchJob, FailuresAreNamedAndNothingHalfDoneIsSaved) {
    std::ostringstream out;
    TerminalBatchProgress progress(out);
    FakeHost host;
    host.count = 4;
    host.failOpen = {1};
    host.failFilter = {2};
    host.failSave = {3};
    const BatchResult r = RunBatchJob(host, progress);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.saved, 1);
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_EQ(r.failures[0].stage, BatchFailure::Stage::Open);
    EXPECT_EQ(r.failures[0].path, "/p/1.jpg");
    EXPECT_EQ(r.failures[1].stage, BatchFailure::Stage::Filter);
    EXPECT_EQ(r.failures[2].stage, BatchFailure::Stage::Save);
    const std::vector<std::string> expected = {"load 0", "filter 0", "save 0",   "release 0",
                                               "load 1", "load 2",   "filter 2", "release 2",
                                               "load 3", "filter 3", "save 3",   "release 3"};
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(host.loaded, 0);  // every full picture released
}

TEST(BatchJob, CancelKeepsFinishedImagesAndSavesNotTheOneInHand) {
    std::ostringstream out;
    TerminalBatchProgress progress(out);
    FakeHost host;
    host.cancelDuring = 1;
    host.cancelTarget = &progress;
    const BatchResult r = RunBatchJob(host, progress);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.saved, 1);
    const std::vector<std::string> expected = {"load 0", "filter 0", "save 0",   "release 0",
                                               "load 1", "filter 1", "release 1"};
    EXPECT_EQ(host.log, expected);
}

// A picture below the engine's minimum is left out before filtering, with its size named; the
// summary names every image not retouched, those a cancel left undone included.
TEST(BatchJob, TooSmallImagesAreLeftOutAndTheSummaryNamesWhatWasNotDone) {
    struct SmallHost : FakeHost {
        std::string WhyNotFiltered(int i) override {
            return i == 0 ? WhyTooSmall(319, 4000) : WhyTooSmall(320, 320);
        }
    };
    std::ostringstream out;
    TerminalBatchProgress progress(out);
    SmallHost host;
    host.count = 4;
    host.failOpen = {1};
    host.cancelDuring = 2;
    host.cancelTarget = &progress;
    const BatchResult r = RunBatchJob(host, progress);
    EXPECT_EQ(r.saved, 0);
    EXPECT_EQ(r.cancelledAt, 2);
    EXPECT_EQ(host.loaded, 0);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "filter 0"), 0);
    EXPECT_EQ(BatchSummary(r, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}),
              "a.jpg: could not be filtered: the picture is 319 x 4000 pixels, smaller than the "
              "320 x 320 pixels the filter needs\n"
              "b.jpg: could not be opened\n"
              "c.jpg: cancelled, left unchanged\n"
              "d.jpg: cancelled, left unchanged\n");
    EXPECT_EQ(BatchSummary(BatchResult{}, {"a.jpg"}), "");
}

// Ctrl+C (the terminal's cancel) reaches the engine through the cancel byte it polls.
TEST(TerminalProgress, CancelSetsTheEnginesCancelByte) {
    std::ostringstream out;
    TerminalBatchProgress progress(out);
    ASSERT_NE(progress.CancelByte(), nullptr);
    EXPECT_EQ(progress.CancelByte()->load(), 0);
    progress.Cancel();
    EXPECT_EQ(progress.CancelByte()->load(), 1);
}

// A retouch that ran out of memory says so, whether `new` failed inside it or a host block could
// not be had; one that failed otherwise names no reason it does not know.
TEST(BatchJob, ARetouchThatRanOutOfMemorySaysSo) {
    struct Case {
        const char* name;
        std::function<bool()> filter;
        std::string text;
    } cases[] = {
        {"new failed",
         [] {
             const sk::test::FailingAllocations failing(-1, size_t{1} << 20);
             try {
                 void* p = ::operator new (size_t{2} << 20);
                 ::operator delete(p);
                 return true;
             } catch (...) {
                 return false;  // as the engine does: the failure becomes a failed run
             }
         },
         "/p/0.jpg: could not be filtered: not enough memory"},
        {"no host block",
         [] { return parallel_sdk::AllocateHostBlock(SIZE_MAX / 2, false) != nullptr; },
         "/p/0.jpg: could not be filtered: not enough memory"},
        {"other failure", [] { return false; }, "/p/0.jpg: could not be filtered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct MemoryHost : FakeHost {
            std::function<bool()> run;
            bool FilterImage(int, BatchProgress&) override { return run(); }
        } host;
        host.count = 1;
        host.run = c.filter;
        std::ostringstream out;
        TerminalBatchProgress progress(out);
        const BatchResult r = RunBatchJob(host, progress);
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(FailureText(r.failures[0]), c.text);
    }
}

// Memory that runs out on the way to a photograph's retouch, in its header's probe, in its
// decode's own bookkeeping or in the line that names it, fails that photograph as "not enough
// memory" at that stage, never the run: its picture is released, and the next one is saved.
TEST(BatchJob, MemoryThatRunsOutBeforeTheRetouchFailsOnlyThatPhotograph) {
    enum class Step { kHeader, kLoad, kStartLine };
    const struct {
        const char* what;
        Step step;
        const char* text;
    } cases[] = {
        {"header", Step::kHeader, "/p/0.jpg: could not be opened: not enough memory"},
        {"load", Step::kLoad, "/p/0.jpg: could not be opened: not enough memory"},
        {"start line", Step::kStartLine, "/p/0.jpg: could not be filtered: not enough memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct ShortHost : FakeHost {
            Step step{};
            platform::imaging::HeaderFacts ReadHeader(int i) override {
                if (i == 0 && step == Step::kHeader) throw std::bad_alloc();
                return {};
            }
            bool LoadFull(int i) override {
                if (i == 0 && step == Step::kLoad) throw std::bad_alloc();
                return FakeHost::LoadFull(i);
            }
        } host;
        host.step = c.step;
        host.count = 2;
        struct ShortProgress : TerminalBatchProgress {
            using TerminalBatchProgress::TerminalBatchProgress;
            bool failFirst = false;
            void ImageStarted(int index, int count, const std::string& name) override {
                if (std::exchange(failFirst, false)) throw std::bad_alloc();
                TerminalBatchProgress::ImageStarted(index, count, name);
            }
        };
        std::ostringstream out;
        ShortProgress progress(out);
        progress.failFirst = c.step == Step::kStartLine;
        const BatchResult r = RunBatchJob(host, progress);
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(FailureText(r.failures[0]), c.text);
        EXPECT_EQ(r.saved, 1);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "filter 0"), 0);
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "save 1"), 1);
    }
}

// After a picture that ran out of memory, in its decode, its retouch or its save, the next one
// finds nothing kept for reuse, though the failed one freed its blocks. After a picture that
// failed otherwise, or was saved, they stay for the next one.
TEST(BatchJob, APictureThatRanOutOfMemoryLeavesNothingKeptForTheNext) {
    enum class Stage { kNone, kOpen, kFilter, kSave };
    struct Case {
        const char* what;
        Stage fails;
        bool outOfMemory;
    } cases[] = {
        {"decode ran out", Stage::kOpen, true},
        {"retouch ran out", Stage::kFilter, true},
        {"save ran out", Stage::kSave, true},
        {"decode failed", Stage::kOpen, false},
        {"retouch failed", Stage::kFilter, false},
        {"save failed", Stage::kSave, false},
        {"saved", Stage::kNone, false},
    };
    constexpr size_t kBlock = size_t(16) << 20;  // mapped on its own, kept once freed
    ASSERT_GE(parallel_sdk::KeptBlocksBound(), 2 * kBlock);
    parallel_sdk::ReturnKeptMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each picture holds a large block from its decode until it is released; a failed
        // decode frees its own at once. The first picture fails as the case says.
        struct KeepingHost : FakeHost {
            Case c{};
            uint8_t* picture = nullptr;
            size_t keptAtSecond = 0;
            bool LoadFull(int i) override {
                if (i == 1) keptAtSecond = parallel_sdk::KeptBlockBytes();
                picture = parallel_sdk::AllocateHostBlock(kBlock, true);
                if (i == 0 && c.fails == Stage::kOpen) {
                    Release();
                    return false;
                }
                return FakeHost::LoadFull(i);
            }
            bool FilterImage(int i, BatchProgress& progress) override {
                if (i != 0 || c.fails != Stage::kFilter) return FakeHost::FilterImage(i, progress);
                // As the engine: a buffer it could not have ends the run with a failure.
                if (c.outOfMemory) {
                    EXPECT_EQ(parallel_sdk::AllocateHostBlock(SIZE_MAX / 2, false), nullptr);
                }
                return false;
            }
            bool SaveImage(int i) override { return i != 0 || c.fails != Stage::kSave; }
            std::string ImageError(int) override {
                return c.outOfMemory ? kNotEnoughMemory : "damaged picture data";
            }
            void ReleaseFull(int i) override {
                Release();
                FakeHost::ReleaseFull(i);
            }
            void Release() {
                parallel_sdk::FreeHostBlock(picture);
                picture = nullptr;
            }
        } host;
        host.c = c;
        host.count = 2;
        std::ostringstream out;
        TerminalBatchProgress progress(out);
        const BatchResult r = RunBatchJob(host, progress);
        ASSERT_EQ(r.failures.size(), c.fails == Stage::kNone ? 0u : 1u);
        if (c.outOfMemory) {
            EXPECT_EQ(r.failures[0].reason, kNotEnoughMemory);
            EXPECT_EQ(host.keptAtSecond, 0u);
        } else {
            EXPECT_GE(host.keptAtSecond, kBlock);
        }
    }
    parallel_sdk::ReturnKeptMemory();
}

// After OK, a file is named for the same reason as at start: what its status and header say
// comes before what its name says, and a picture over the size limit is too large whether its
// header or its decoder finds it.
TEST(BatchJob, TheSummaryGivesTheStartMessagesReason) {
    char folder[] = "/tmp/batch_reasons_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    // A little-endian RGB TIFF whose first directory declares 60000 x 60000 pixels in one
    // strip (its data left out).
    std::string tiff("II*\0\x08\0\0\0", 8);
    const auto entry = [&tiff](uint16_t tag, uint16_t type, uint32_t value) {
        const uint8_t e[12] = {uint8_t(tag),
                               uint8_t(tag >> 8),
                               uint8_t(type),
                               0,
                               1,
                               0,
                               0,
                               0,
                               uint8_t(value),
                               uint8_t(value >> 8),
                               uint8_t(value >> 16),
                               uint8_t(value >> 24)};
        tiff.append(reinterpret_cast<const char*>(e), 12);
    };
    tiff += std::string("\x07\0", 2);
    entry(256, 4, 60000);  // width
    entry(257, 4, 60000);  // length
    entry(258, 3, 8);      // bits a sample
    entry(262, 3, 2);      // RGB
    entry(273, 4, 8);      // the strip's offset
    entry(277, 3, 3);      // samples a pixel
    entry(279, 4, 0);      // the strip's bytes
    tiff += std::string(4, '\0');
    const std::vector<std::string> paths = {dir + "/notes.txt", dir + "/huge.tif",
                                            dir + "/notes.jpg"};
    write(paths[0], "a shopping list\n");
    write(paths[1], tiff);
    write(paths[2], "a shopping list\n");
    const ImageFileFactory make = MakeImageFileFactory(nullptr);
    struct FileHost : FakeHost {
        std::vector<std::unique_ptr<ImageFile>> images;
        std::string ImagePath(int i) override { return images[size_t(i)]->Path(); }
        platform::imaging::HeaderFacts ReadHeader(int i) override {
            return images[size_t(i)]->ReadHeader();
        }
        std::string WhyNotWritable(int i) override { return images[size_t(i)]->WhyNotWritable(); }
        std::string ImageError(int i) override { return images[size_t(i)]->LastError(); }
    } host;
    for (const std::string& path : paths) host.images.push_back(make(path));
    host.count = static_cast<int>(paths.size());
    std::ostringstream out;
    TerminalBatchProgress progress(out);
    const BatchResult r = RunBatchJob(host, progress);
    ASSERT_EQ(r.failures.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const BatchFailure& f = r.failures[i];
        EXPECT_EQ(std::string(StageText(f.stage)) + ": " + f.reason,
                  WhyHeaderRefuses(*host.images[i]));
    }
    EXPECT_EQ(r.failures[0].reason, "not an image format this program reads");
    const std::string tooLarge =
        "the picture is 60000 x 60000 pixels, more than this program reads (at most 65535 "
        "pixels a side and 268 megapixels)";
    EXPECT_EQ(r.failures[1].reason, tooLarge);
    // The decoder, reached past the header (a preview), names it the same.
    platform::imaging::DecodeOptions options;
    options.bound = 480;
    const auto decoded = platform::imaging::DecodeFile(
        paths[1], options,
        [](int, int, platform::imaging::PixelLayout) { return platform::imaging::PixelView(); });
    EXPECT_EQ(decoded.error, tooLarge);
    std::filesystem::remove_all(dir);
}
