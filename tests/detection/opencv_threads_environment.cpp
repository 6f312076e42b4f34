// OpenCV runs its loops in the calling threads in these tests as in the program, where
// detection installs that before its first use of OpenCV: tests that call OpenCV's functions
// directly would otherwise start OpenCV's own worker threads.
#include <gtest/gtest.h>

#include "detection/opencv_threads.h"

namespace {

class OpenCvThreads : public ::testing::Environment {
  public:
    void SetUp() override { ks::cvmodel::RunOpenCvInCallingThreads(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new OpenCvThreads);

}  // namespace
