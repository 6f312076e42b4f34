#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "app/batch_job.h"
#include "app/batch_progress.h"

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
