#pragma once
// Progress of the batch that filters and saves every open image. The filter window's progress
// dialog and the terminal form implement the interface; the batch job drives it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace sk {

class BatchProgress {
  public:
    virtual ~BatchProgress() = default;
    virtual void Start(int imageCount) = 0;
    // The batch begins work on image `index` (0-based) of `count`.
    virtual void ImageStarted(int index, int count, const std::string& fileName) = 0;
    // Progress of the current image in percent; may come from any thread.
    virtual void SetImageProgress(int percent) = 0;
    virtual bool IsCancelled() = 0;
    virtual void Finish() = 0;
    // A byte that becomes 1 on cancel, for the engine to poll during a run; null for none.
    virtual std::atomic<uint8_t>* CancelByte() { return nullptr; }
};

// Overall percentage while image `index` of `count` stands at `percent`: with more than one
// image, (index x 100 + 100) / count at 100 %, else index x 100 / count + percent / count.
int OverallPercent(int index, int count, int percent);

// "1hr.2min.5sec." for 3725 seconds, "42sec." for 42.
std::string TimeText(long long seconds);

// The terminal form on standard error: "Processing %d of %d " with the file name, then the
// overall percentage, the elapsed time and, once progress has moved since its first report,
// the estimated time left; at most one progress line a second of elapsed time. Times are taken
// in milliseconds and shown in whole seconds. Cancel() (from a signal handler, for instance) makes
// IsCancelled() true.
class TerminalBatchProgress : public BatchProgress {
  public:
    using Clock = std::function<long long()>;  // milliseconds of a steady clock
    explicit TerminalBatchProgress(std::ostream& out, Clock clock = {});

    void Start(int imageCount) override;
    void ImageStarted(int index, int count, const std::string& fileName) override;
    void SetImageProgress(int percent) override;
    bool IsCancelled() override { return cancelled_.load() != 0; }
    void Finish() override;
    std::atomic<uint8_t>* CancelByte() override { return &cancelled_; }

    void Cancel() { cancelled_.store(1); }
    int Percent() const;

  private:
    void PrintLine(long long now);  // with the mutex held
    std::ostream& out_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::atomic<uint8_t> cancelled_{0};
    int count_ = 0;
    int index_ = -1;
    int percent_ = 0;
    long long startMs_ = 0;
    long long lastSecond_ = 0;  // elapsed second of the last progress line
    int printedPercent_ = -1;   // the percentage of the last progress line
    int firstPercent_ = -1;     // the percentage and time of the first report
    long long firstMs_ = 0;
};

}  // namespace sk
