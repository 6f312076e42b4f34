/*
 * Implements the overall-percentage and time-text helpers and the terminal progress form. Start
 * resets the counters and takes the start time, ImageStarted prints each image's header line, and
 * SetImageProgress folds the image's percentage into an overall one that never falls, printing at
 * most one line per elapsed second. Finish prints a last line when the percentage moved since the
 * last one. All state is guarded by mutex_, which PrintLine expects held.
 */
#include "app/batch_progress.h"

#include <chrono>
#include <cstdio>

#include "platform/text/utf.h"

namespace sk {

int OverallPercent(int index, int count, int percent) {
    if (count <= 1) return percent;
    // Without this case the two truncating divisions can stop short of the end: index 2 of 3 at
    // 100 gives 66 + 33 = 99, while (200 + 100) / 3 gives 100.
    if (percent == 100) return (index * 100 + 100) / count;
    return index * 100 / count + percent / count;
}

std::string TimeText(long long s) {
    std::string text;
    if (s >= 60) {
        if (s >= 3600) text += std::to_string(s / 3600) + "hr.";
        // Minutes within the hour: for 3725, 62 - 60 = 2.
        text += std::to_string(s / 60 - 60 * (s / 3600)) + "min.";
        text += std::to_string(s % 60) + "sec.";
    } else {
        text += std::to_string(s) + "sec.";
    }
    return text;
}

TerminalBatchProgress::TerminalBatchProgress(std::ostream& out, Clock clock)
    : out_(out), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        };
    }
}

void TerminalBatchProgress::Start(int imageCount) {
    std::lock_guard lock(mutex_);
    count_ = imageCount;
    index_ = -1;
    percent_ = 0;
    printedPercent_ = -1;
    firstPercent_ = -1;
    startMs_ = clock_();
    firstMs_ = startMs_;
    lastSecond_ = 0;
}

void TerminalBatchProgress::ImageStarted(int index, int count, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    index_ = index;
    count_ = count;
    char head[100];
    std::snprintf(head, sizeof head, "Processing %d of %d ", index + 1, count);
    out_ << head << platform::EscapeForTerminal(fileName) << "..." << std::endl;
}

void TerminalBatchProgress::SetImageProgress(int percent) {
    std::lock_guard lock(mutex_);
    const int overall = OverallPercent(index_ < 0 ? 0 : index_, count_, percent);
    if (overall > percent_) percent_ = overall;  // never moves back
    const long long now = clock_();
    if (firstPercent_ < 0) {
        firstPercent_ = percent_;
        firstMs_ = now;
    }
    // lastSecond_ starts at 0, so nothing is printed during the first elapsed second.
    if ((now - startMs_) / 1000 != lastSecond_) PrintLine(now);
}

void TerminalBatchProgress::PrintLine(long long now) {
    const long long elapsedMs = now - startMs_;
    lastSecond_ = elapsedMs / 1000;
    printedPercent_ = percent_;
    out_ << "  " << percent_ << "%  Elapsed time: " << TimeText(lastSecond_);
    // Decoding and face detection of the first image report no progress, so the time left is
    // the rate since the first report applied to what remains.
    if (firstPercent_ >= 0 && percent_ > firstPercent_) {
        // First report at 10 % after 2000 ms, now 40 % at 8000 ms: 60 × 6000 / 30 = 12000 ms left.
        const long long leftMs = (100 - percent_) * (now - firstMs_) / (percent_ - firstPercent_);
        out_ << "  Estimated time left: " << TimeText(leftMs / 1000);
    }
    out_ << std::endl;
}

void TerminalBatchProgress::Finish() {
    std::lock_guard lock(mutex_);
    // Nothing is printed when no image was counted.
    if (count_ > 0 && percent_ != printedPercent_) PrintLine(clock_());
}

int TerminalBatchProgress::Percent() const {
    std::lock_guard lock(mutex_);
    return percent_;
}

}  // namespace sk
