// Look-ups in the face maps that never throw: a missing face, class or image reads as absent.
#include "kernels/face_map.h"

#include <cstdint>
#include <cstring>

#include "compute/ximage.h"

namespace sk {

// Every early return gives the default view, whose null data makes At read 0 and operator bool
// false, so callers such as BuildFaceItems can store the result without checking it.
FeatureMask FindFeatureMask(const FaceFeatureMap* features, int64_t id, int32_t featureClass,
                            int32_t originX, int32_t originY) {
    FeatureMask m;
    if (!features) return m;
    const auto face = features->find(id);
    if (face == features->end()) return m;
    const auto sample = face->second.find(featureClass);
    if (sample == face->second.end()) return m;
    const xImage* image = sample->second.image.get();
    if (!image || !image->buffer || image->width == 0 || image->height == 0) return m;
    if (image->channels != 1 || image->bytesPerChannel != 1) return m;
    const uint8_t* data = image->buffer->Data();
    const size_t stride = image->stride;
    // A stride below the width would make rows overlap, and sizes past INT32_MAX could not fit the
    // view's int32 width and height.
    if (!data || stride < image->width || image->width > INT32_MAX || image->height > INT32_MAX) {
        return m;
    }
    // The last row needs only width bytes, not a full stride: width 10, height 4 and stride 16
    // need 16 * 3 + 10 = 58 bytes.
    if (image->buffer->size < stride * (image->height - 1) + image->width) return m;
    m.data = data;
    m.stride = static_cast<int64_t>(stride);
    m.width = static_cast<int32_t>(image->width);
    m.height = static_cast<int32_t>(image->height);
    // One mask pixel covers 2 x 2 image pixels, so the stored offset is doubled: maskX 5 moves the
    // origin 10 image pixels.
    m.originX = originX + 2 * sample->second.maskX;
    m.originY = originY + 2 * sample->second.maskY;
    return m;
}

FaceBlock ReadFaceBlock(const void* data, int64_t size) {
    FaceBlock block;
    // A null or short block leaves all four pointers null; memcpy places no alignment demand on
    // data.
    if (data && size >= static_cast<int64_t>(sizeof(FaceBlock))) {
        std::memcpy(&block, data, sizeof block);
    }
    return block;
}

}  // namespace sk
