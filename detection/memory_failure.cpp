#include "detection/memory_failure.h"

#include <new>

#include <opencv2/core.hpp>

#include "compute/host_memory.h"
#include "compute/ximage.h"

namespace ks::cvmodel {

void PassOnMemoryFailure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) return;
        // Told as a failed `new` is: through the new handler in force, then as std::bad_alloc.
        if (std::new_handler handler = std::get_new_handler()) handler();
        throw std::bad_alloc();
    } catch (...) {
    }
}

bool CreateMaskImage(xImage& image, size_t width, size_t height) {
    const uint64_t failedBefore = parallel_sdk::FailedHostAllocations();
    if (image.CreateOwned(width, height, 10, true, true)) return true;
    if (parallel_sdk::FailedHostAllocations() != failedBefore) throw std::bad_alloc();
    return false;
}

}  // namespace ks::cvmodel
