/*
 * Replaces OpenCV's parallel-for backend with one that runs each loop in the calling thread, while
 * it still reports a thread count of at least 2.
 */
#include "detection/opencv_threads.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <opencv2/core/parallel/parallel_backend.hpp>

#include "platform/system/system.h"

namespace ks::cvmodel {

namespace {

class CallingThreadBackend : public cv::parallel::ParallelForAPI {
  public:
    explicit CallingThreadBackend(int threads) : threads_(threads) {}

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        // The whole range 0..tasks goes to body in one call on this thread, which is why
        // getThreadNum is always 0.
        body(0, tasks, data);
    }
    int getThreadNum() const override { return 0; }
    int getNumThreads() const override { return threads_; }
    // The count stays: with 1 the networks' results would change.
    int setNumThreads(int) override { return threads_; }
    const char* getName() const override { return "calling thread"; }

  private:
    const int threads_;
};

}  // namespace

void RunOpenCvInCallingThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Example: a machine with 1 hardware thread reports 2, and one with 8 reports 8.
        const int threads = std::max(2, static_cast<int>(platform::HardwareThreads()));
        cv::parallel::setParallelForBackend(std::make_shared<CallingThreadBackend>(threads), false);
    });
}

}  // namespace ks::cvmodel
