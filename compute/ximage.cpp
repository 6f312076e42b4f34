/*
 * Creates device images over compute buffers. A format code is looked up in a fixed table of
 * channels, bytes per channel and a planar flag. Create and CreateOwned store these, settle the
 * stride and have the device allocate the buffer as one block or as a 2D banded buffer. For planar
 * formats they then turn the stride into a per-plane pitch. ShareFrom lets an image borrow
 * another's buffer, and the shared flag keeps the destructor and DeleteBuffer from freeing it.
 * xImageBuilder collects Create's arguments and returns an image only when creation succeeded.
 */
#include "compute/ximage.h"

#include <map>
#include <memory>

namespace {

size_t RoundUp(size_t value, size_t multiple) {
    // For example, RoundUp(100, 16) is 112, and RoundUp(112, 16) stays 112.
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

PixelFormatInfo GetPixelFormatInfo(int32_t code) {
    static const std::map<int32_t, PixelFormatInfo> table = {
        {0, {4, 1, false}},  {1, {3, 1, false}},  {2, {3, 1, true}},   {3, {4, 1, true}},
        {4, {4, 2, false}},  {5, {3, 2, false}},  {6, {3, 2, true}},   {7, {4, 2, true}},
        {8, {4, 2, false}},  {9, {4, 1, false}},  {10, {1, 1, false}}, {11, {1, 2, false}},
        {12, {4, 4, false}}, {13, {4, 4, false}}, {14, {1, 4, false}}, {15, {1, 2, false}},
    };
    auto it = table.find(code);
    // StoreFormat and ComputedStride treat this all-zero entry as an unknown format and fail.
    return it == table.end() ? PixelFormatInfo{} : it->second;
}

xImage::xImage(parallel_sdk::x_device* deviceArg, void* a, void* b)
    : device(deviceArg), contextA(a), contextB(b) {}

xImage::~xImage() {
    // A shared image borrows its buffer; every other image deletes its buffer object (a
    // buffer over memory it does not own frees none of that memory).
    if (!shared) delete buffer;
    buffer = nullptr;
    externalData = nullptr;
    device = nullptr;
    contextA = nullptr;
}

void xImage::DeleteBuffer() {
    if (!shared) delete buffer;
    buffer = nullptr;
    // Clearing shared makes the next buffer this image creates its own to delete.
    shared = false;
}

bool xImage::StoreFormat(int32_t code) {
    const PixelFormatInfo info = GetPixelFormatInfo(code);
    channels = info.channels;
    bytesPerChannel = info.bytesPerChannel;
    bitsPerPixel = channels * bytesPerChannel * 8;
    return channels != 0 && bytesPerChannel != 0;
}

size_t xImage::ComputedStride(size_t width, int32_t code) {
    const PixelFormatInfo info = GetPixelFormatInfo(code);
    if (info.channels == 0) return 0;
    size_t rowBytes = 0;
    if (__builtin_mul_overflow(width, info.bytesPerChannel, &rowBytes)) return 0;
    // This bound keeps RoundUp from overflowing when it adds up to multiple - 1.
    if (rowBytes > SIZE_MAX / 2) return 0;
    // Each channel's row is padded on its own. For width 100 with 3 one-byte planar channels, the
    // 100-byte row rounds to 144, a multiple of 48, giving 432; SetUpPlanes later divides that
    // back to a 144-byte plane pitch. Interleaved, 100 rounds to 112, giving 336.
    const size_t multiple = info.planar ? 16 * info.channels : 16;
    size_t stride = 0;
    if (__builtin_mul_overflow(info.channels, RoundUp(rowBytes, multiple), &stride)) return 0;
    return stride;
}

bool xImage::Create(size_t w, size_t h, int32_t code, size_t strideArg, void* data, uint8_t optionA,
                    bool zeroFill, int32_t bandRows, int32_t bandMargin, bool twoD,
                    int32_t bandCount, uint8_t optionB) {
    is2D = twoD;
    if (bandMargin < 0) bandMargin = 0;
    if (w == 0 || h == 0 || code == -1 || device == nullptr) return false;
    // The old buffer goes before the format is checked, so a failed call leaves the image with no
    // buffer.
    DeleteBuffer();
    stride = strideArg;
    if (!StoreFormat(code)) return false;
    const PixelFormatInfo info = GetPixelFormatInfo(code);

    // The real row size: width x channels x bytes per channel.
    size_t rowBytes = 0;
    if (__builtin_mul_overflow(w, channels * bytesPerChannel, &rowBytes)) return false;
    if (stride < rowBytes) {
        // For width 100 with 3 one-byte channels, a stride of 0 is below the 300-byte row and
        // becomes 3 × 112 = 336.
        const size_t interleavedStride = RoundUp(w * bytesPerChannel, 16);
        if (__builtin_mul_overflow(channels, interleavedStride, &stride)) return false;
    }
    size_t total = 0;
    if (__builtin_mul_overflow(stride, h, &total)) return false;

    width = w;
    height = h;
    externalData = data;
    format = code;
    if (!is2D) {
        buffer = device->CreateBuffer(total, data, contextA, optionA, zeroFill);
    } else {
        buffer = device->CreateBuffer2D(h, w, stride, data, contextA, optionA, zeroFill, bandRows,
                                        bandMargin, bandCount, contiguous, optionB);
    }
    if (buffer == nullptr) return false;
    SetUpPlanes(info);
    return true;
}

void xImage::SetUpPlanes(const PixelFormatInfo& info) {
    if (!info.planar) return;
    // Until here stride covers all planes of one row; divided by the channel count, it becomes the
    // pitch of one plane.
    stride /= channels;
    buffer->SetPlanarLayout(stride, true, channels == 4);
}

bool xImage::CreateOwned(size_t w, size_t h, int32_t code, bool twoD, bool contiguousArg) {
    is2D = twoD;
    contiguous = contiguousArg;
    if (w == 0 || h == 0 || code == -1 || device == nullptr) return false;
    DeleteBuffer();
    if (!StoreFormat(code)) return false;
    const PixelFormatInfo info = GetPixelFormatInfo(code);
    stride = ComputedStride(w, code);
    size_t total = 0;
    if (stride == 0 || __builtin_mul_overflow(stride, h, &total)) return false;
    width = w;
    height = h;
    externalData = nullptr;
    format = code;
    if (!is2D) {
        buffer = device->CreateBuffer(total, nullptr, contextA, 0, false);
    } else {
        buffer = device->CreateBuffer2D(h, w, stride, nullptr, contextA, 0, false, 32, 0, 0,
                                        contiguous, 1);
    }
    if (buffer == nullptr) return false;
    SetUpPlanes(info);
    return true;
}

bool xImage::ShareFrom(const xImage* other) {
    // Sharing from itself is refused because DeleteBuffer would drop this image's own buffer
    // before it could be copied.
    if (device == nullptr || other == nullptr || other == this) return false;
    DeleteBuffer();
    stride = other->stride;
    channels = other->channels;
    format = other->format;
    bitsPerPixel = other->bitsPerPixel;
    bytesPerChannel = other->bytesPerChannel;
    if (channels == 0 || bytesPerChannel == 0 || bitsPerPixel == 0) return false;
    contextA = other->contextA;
    contextB = other->contextB;
    width = other->width;
    height = other->height;
    externalData = other->externalData;
    // The buffer stays owned where it was. This image must not use it after that owner has freed
    // it.
    buffer = other->buffer;
    shared = true;
    is2D = other->is2D;
    contiguous = other->contiguous;
    return true;
}

xImage* xImage::NextLevel() const {
    // A levelIndex of -1, the default, marks an image that belongs to no level list.
    if (owner == nullptr || levelIndex < 0) return nullptr;
    const size_t count = owner->LevelCount();
    const size_t next = static_cast<size_t>(levelIndex) + 1;
    if (next >= count) return nullptr;
    return owner->LevelAt(next);
}

xImage* xImageBuilder::Build() {
    if (device_ == nullptr) return nullptr;
    auto image = std::make_unique<xImage>(device_, nullptr, nullptr);
    image->contiguous = contiguous_;
    // built_ keeps the last image built, which the caller owns after release. On failure, the
    // unique_ptr deletes the half-made image.
    built_ = image.get();
    if (!image->Create(width_, height_, format_, stride_, data_, optionA_, zeroFill_, bandRows_,
                       bandMargin_, is2D_, bandCount_, optionB_)) {
        built_ = nullptr;
        return nullptr;
    }
    return image.release();
}
