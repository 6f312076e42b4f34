#include "detection/memory_failure.h"

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "compute/device.h"
#include "compute/host_memory.h"
#include "compute/ximage.h"

namespace ks::cvmodel {
namespace {

int g_handlerCalls = 0;

void CountHandlerCall() {
    ++g_handlerCalls;
}

// What a step's catch block passes on of each failure: a failed allocation, ours or OpenCV's,
// as std::bad_alloc (OpenCV's told through the new handler first, as a failed `new` is); any
// other failure nothing.
TEST(DetectionMemoryFailure, OnlyAFailedAllocationIsPassedOnAsBadAlloc) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool passedOn;
        int handlerCalls;
    };
    const Case cases[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, true, 0},
        {"OpenCV without memory", [] { CV_Error(cv::Error::StsNoMem, "no memory"); }, true, 1},
        {"OpenCV's other failure", [] { CV_Error(cv::Error::StsBadArg, "bad"); }, false, 0},
        {"a runtime error", [] { throw std::runtime_error("no"); }, false, 0},
        {"an int", [] { throw 7; }, false, 0},
    };
    const std::new_handler previous = std::set_new_handler(CountHandlerCall);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_handlerCalls = 0;
        bool passedOn = false;
        try {
            try {
                c.fail();
            } catch (...) {
                PassOnMemoryFailure();
            }
        } catch (const std::bad_alloc&) {
            passedOn = true;
        }
        EXPECT_EQ(passedOn, c.passedOn);
        EXPECT_EQ(g_handlerCalls, c.handlerCalls);
    }
    std::set_new_handler(previous);
}

// A mask image that cannot have its pixels for want of memory throws; one that cannot be made
// otherwise (no device) is false, as is a mask of no pixels.
TEST(DetectionMemoryFailure, AMaskWithoutMemoryForItsPixelsThrows) {
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    xImage made(device.get(), nullptr, nullptr);
    ASSERT_TRUE(CreateMaskImage(made, 64, 32));
    EXPECT_EQ(made.width, 64u);
    EXPECT_EQ(made.height, 32u);
    EXPECT_EQ(made.format, 10);

    // 2^48 bytes: more than the address space of a process.
    xImage huge(device.get(), nullptr, nullptr);
    const uint64_t failedBefore = parallel_sdk::FailedHostAllocations();
    EXPECT_THROW(CreateMaskImage(huge, size_t{1} << 24, size_t{1} << 24), std::bad_alloc);
    EXPECT_GT(parallel_sdk::FailedHostAllocations(), failedBefore);

    xImage deviceless(nullptr, nullptr, nullptr);
    EXPECT_FALSE(CreateMaskImage(deviceless, 64, 32));
    xImage empty(device.get(), nullptr, nullptr);
    EXPECT_FALSE(CreateMaskImage(empty, 0, 32));
}

}  // namespace
}  // namespace ks::cvmodel
