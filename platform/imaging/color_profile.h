#pragma once
// Embedded ICC profiles and their transforms to sRGB (lcms2).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::imaging {

enum class ProfileColorSpace { kUnknown, kRgb, kGray, kCmyk, kLab, kOther };

// The colour space an ICC profile's header declares (bytes 16 to 19), without parsing the rest.
ProfileColorSpace ProfileSpaceOf(const std::vector<uint8_t>& icc);

// What kind of profile its header declares, for messages: "an RGB profile", "a CMYK profile",
// "a grey profile", "a Lab profile", ...
std::string ProfileKindName(const std::vector<uint8_t>& icc);

// One embedded profile, kept as the file's bytes; its transform from 8-bit blue-green-red to
// sRGB is made on first use and may be used from several threads.
class ColorProfile {
  public:
    explicit ColorProfile(std::vector<uint8_t> icc);
    ~ColorProfile();
    ColorProfile(const ColorProfile&) = delete;
    ColorProfile& operator=(const ColorProfile&) = delete;

    const std::vector<uint8_t>& Bytes() const { return icc_; }
    ProfileColorSpace Space() const { return space_; }

    // Converts `height` rows of `width` blue-green-red pixels from this profile to sRGB.
    // False when the profile is not an RGB profile lcms2 can use.
    bool TransformBgr8ToSrgb(int width, int height, size_t stride, const uint8_t* src,
                             uint8_t* dst) const;

  private:
    void* Transform() const;

    std::vector<uint8_t> icc_;
    ProfileColorSpace space_;
    mutable std::once_flag once_;
    mutable void* transform_ = nullptr;
};

// Converts rows of interleaved grey or CMYK samples with their own profile to 16-bit sRGB
// red-green-blue. `bytesPerSample` is 1 or 2; `inverted` marks CMYK stored as 255 - ink (Adobe
// JPEGs). Valid() is false when lcms2 cannot build the transform.
class RowsToSrgb16 {
  public:
    RowsToSrgb16(const std::vector<uint8_t>& icc, ProfileColorSpace space, int bytesPerSample,
                 bool inverted);
    ~RowsToSrgb16();
    RowsToSrgb16(const RowsToSrgb16&) = delete;
    RowsToSrgb16& operator=(const RowsToSrgb16&) = delete;

    bool Valid() const { return transform_ != nullptr; }
    void Convert(int width, const uint8_t* src, uint16_t* dst) const;

  private:
    void* transform_ = nullptr;
};

}  // namespace platform::imaging
