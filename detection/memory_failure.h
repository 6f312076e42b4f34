#pragma once
// A failed allocation inside detection fails the run: a step that goes on without what it could
// not make would change the retouch without a word. Other failures of a step keep their own
// handling (the step does without what failed).
#include <cstddef>

class xImage;

namespace ks::cvmodel {

// Called inside a catch block: rethrows a failed allocation as std::bad_alloc (OpenCV's own
// allocator reports one as a cv::Exception of code StsNoMem) and returns for any other failure.
void PassOnMemoryFailure();

// Gives `image` (its device set) an owned 8-bit mask of `width` x `height`; false when it cannot
// be made, std::bad_alloc when memory ran out for it.
bool CreateMaskImage(xImage& image, size_t width, size_t height);

}  // namespace ks::cvmodel
