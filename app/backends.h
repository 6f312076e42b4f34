#pragma once
// The real engine, detection and image files behind the function object's and the
// application's interfaces.
#include <memory>

#include "app/filter_engine.h"
#include "app/image_file.h"

namespace parallel_sdk {
class x_device;
}

namespace sk {

std::shared_ptr<FilterEngine> MakeEngineBackend();
std::shared_ptr<FaceDetection> MakeDetectionBackend();
// Image files whose pictures are made on the device.
ImageFileFactory MakeImageFileFactory(parallel_sdk::x_device* device);

}  // namespace sk
