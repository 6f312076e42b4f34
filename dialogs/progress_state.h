#pragma once
// The state behind the batch progress dialog: which image of how many, the overall percentage
// that never moves back, the elapsed and remaining time texts on a monotonic clock, and the
// cancel flag. The batch reports from its worker thread; the dialog's timer reads on the UI
// thread; one mutex guards what both touch.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace sk {

// "1hr.2min.5sec." for 3725 seconds, "42sec." for 42, from the texts 415 to 417.
std::u16string ProgressTimeText(int64_t seconds);

// What a tick shows: the bar position always, the time texts only when a new second began.
struct ProgressView {
    int percent = 0;
    bool textsChanged = false;
    std::u16string elapsed;    // "Elapsed time: ..."
    std::u16string remaining;  // "Estimated time left: ..." (empty while the percent is 0)
    std::u16string status;     // "Processing 1 of 3 name..."
    bool finished = false;
};

class BatchProgressState {
  public:
    // The start of the run at the monotonic time nowMs.
    void Start(int imageCount, uint64_t nowMs);
    // Image `index` (0-based) of `count` with its file name has been loaded.
    void ImageStarted(int index, int count, const std::u16string& fileName);
    // Progress of the current image in percent.
    void SetImageProgress(int percent);
    void Cancel();
    bool IsCancelled() const;
    // Set with the cancel flag; the engine polls it, so a cancel stops the run in hand.
    std::atomic<uint8_t>* CancelByte() { return &cancelByte_; }
    // The batch has ended (every image done, or cancelled).
    void Finish();
    bool IsFinished() const;
    // One timer tick at nowMs.
    ProgressView Tick(uint64_t nowMs);

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    int index_ = 0;
    int percent_ = 0;
    int64_t startSecond_ = 0;
    int64_t lastSecond_ = 0;
    bool running_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
    std::u16string status_;
    std::atomic<uint8_t> cancelByte_{0};
};

}  // namespace sk
