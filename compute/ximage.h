#pragma once
// Device images: two-dimensional images whose pixels live in one compute buffer, the table
// of the 16 pixel-format codes, and the chained builder.
#include <cstddef>
#include <cstdint>

#include "compute/buffer.h"
#include "compute/device.h"

// Root of the objects the work-image registry stores; carries run-time type information.
class xObject {
  public:
    xObject() = default;
    virtual ~xObject() = default;
    xObject(const xObject&) = delete;
    xObject& operator=(const xObject&) = delete;
};

class xImage;

// A list of images that holds device images as levels (the engine's image pyramid).
class xImageLevelList {
  public:
    virtual ~xImageLevelList() = default;
    virtual size_t LevelCount() const = 0;
    virtual xImage* LevelAt(size_t index) const = 0;
};

struct PixelFormatInfo {
    size_t channels = 0;
    size_t bytesPerChannel = 0;
    bool planar = false;
};

// Pixel-format codes 0..15; any other code gives {0, 0, false}.
PixelFormatInfo GetPixelFormatInfo(int32_t code);

class xImage : public xObject {
  public:
    xImage(parallel_sdk::x_device* device, void* contextA, void* contextB);
    ~xImage() override;

    // Creates the buffer. A stride below the real row size (width x channels x bytes) is
    // replaced by the computed one.
    bool Create(size_t width, size_t height, int32_t format, size_t stride, void* data,
                uint8_t optionA, bool zeroFill, int32_t bandRows, int32_t bandMargin, bool is2D,
                int32_t bandCount, uint8_t optionB);
    // Creates a buffer without caller memory and with a computed stride.
    bool CreateOwned(size_t width, size_t height, int32_t format, bool is2D, bool contiguous);
    // Takes over the other image's buffer and geometry without owning them.
    bool ShareFrom(const xImage* other);
    // The next image in the owner's level list, or null.
    xImage* NextLevel() const;

    // Row bytes a computed stride gives (0 for an unknown format or on overflow).
    static size_t ComputedStride(size_t width, int32_t format);

    parallel_sdk::x_device* device = nullptr;
    void* contextA = nullptr;
    void* contextB = nullptr;
    parallel_sdk::xBuffer* buffer = nullptr;
    xImageLevelList* owner = nullptr;
    int32_t levelIndex = -1;
    bool shared = false;
    void* externalData = nullptr;
    int32_t format = -1;
    size_t channels = 0;
    size_t bytesPerChannel = 0;
    size_t bitsPerPixel = 0;  // channels x bytes per channel x 8
    size_t width = 0;
    size_t height = 0;
    size_t stride = 0;  // for a planar format the row bytes of one plane
    bool is2D = false;
    bool contiguous = false;

  private:
    void DeleteBuffer();
    bool StoreFormat(int32_t format);
    // A planar format's buffer gets its plane layout, and stride becomes the pitch of a plane.
    void SetUpPlanes(const PixelFormatInfo& info);
};

class IBuilder {
  public:
    virtual ~IBuilder() = default;
};

// Collects the values of one image and builds it: SetDevice first, then setters, then Build.
class xImageBuilder : public IBuilder {
  public:
    xImageBuilder& SetWidth(size_t value) {
        width_ = value;
        return *this;
    }
    xImageBuilder& SetHeight(size_t value) {
        height_ = value;
        return *this;
    }
    xImageBuilder& SetStride(size_t value) {
        stride_ = value;
        return *this;
    }
    xImageBuilder& SetFormat(int32_t value) {
        format_ = value;
        return *this;
    }
    xImageBuilder& SetData(void* value) {
        data_ = value;
        return *this;
    }
    xImageBuilder& SetBufferFlag(uint8_t value) {
        optionA_ = value;
        return *this;
    }
    xImageBuilder& SetZeroFill(bool value) {
        zeroFill_ = value;
        return *this;
    }
    xImageBuilder& SetBandRows(int32_t value) {
        bandRows_ = value;
        return *this;
    }
    xImageBuilder& SetBandMargin(int32_t value) {
        bandMargin_ = value;
        return *this;
    }
    xImageBuilder& Set2D(bool value) {
        is2D_ = value;
        return *this;
    }
    xImageBuilder& SetBandCount(int32_t value) {
        bandCount_ = value;
        return *this;
    }
    xImageBuilder& SetDevice(parallel_sdk::x_device* value) {
        device_ = value;
        return *this;
    }
    xImageBuilder& SetContiguous(bool value) {
        contiguous_ = value;
        return *this;
    }
    xImageBuilder& SetBufferFlag2(uint8_t value) {
        optionB_ = value;
        return *this;
    }

    // A new image owned by the caller, or null.
    xImage* Build();

  private:
    size_t width_ = 0;
    size_t height_ = 0;
    size_t stride_ = 0;
    int32_t format_ = -1;
    void* data_ = nullptr;
    uint8_t optionA_ = 0;
    bool zeroFill_ = false;
    int32_t bandRows_ = 32;
    int32_t bandMargin_ = 0;
    bool is2D_ = true;
    int32_t bandCount_ = 0;
    parallel_sdk::x_device* device_ = nullptr;
    bool contiguous_ = false;
    uint8_t optionB_ = 0;
    xImage* built_ = nullptr;
};
