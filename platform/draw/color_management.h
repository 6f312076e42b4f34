// Colour management on lcms2: transforms from sRGB to a display's profile and from an image's
// embedded profile to sRGB, applied to 24-bit blue-green-red rows; and the table of display
// transforms per monitor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace platform::draw {

class ColorTransform {
  public:
    ~ColorTransform();
    ColorTransform(const ColorTransform&) = delete;
    ColorTransform& operator=(const ColorTransform&) = delete;

    // sRGB to the display profile (perceptual). Null when the profile cannot be used.
    static std::unique_ptr<ColorTransform> SrgbToProfile(const std::vector<std::uint8_t>& icc);
    // An image's profile to sRGB (perceptual). Null when the profile cannot be used.
    static std::unique_ptr<ColorTransform> ProfileToSrgb(const std::vector<std::uint8_t>& icc);

    // Converts `lines` rows of `width` pixels; src and dst may be the same buffer.
    // stride: bytes per row (at least width * 3).
    bool Apply(const std::uint8_t* src, std::uint8_t* dst, int width, int lines,
               std::size_t stride) const;
    // Converts blue-green-red rows straight into 32-bit pixels (blue, green, red, unused byte
    // in memory: Cairo's RGB24 layout); the fourth byte is left as it is.
    bool ApplyToXrgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                     std::size_t dst_stride, int width, int lines) const;

  private:
    ColorTransform(void* handle, void* to_xrgb) : handle_(handle), to_xrgb_(to_xrgb) {}
    void* handle_;
    void* to_xrgb_;  // the same conversion with 32-bit output
};

// Display transforms by monitor handle. An entry is added once per monitor, also when its
// profile cannot be used (then it has no transform and the monitor is not read again).
class MonitorProfiles {
  public:
    bool Has(int monitor) const { return entries_.count(monitor) != 0; }
    // Adds the monitor's entry unless it has one; an empty profile means sRGB (no transform).
    void Add(int monitor, const std::vector<std::uint8_t>& icc);
    // The transform for the monitor, or null (none, or not usable).
    const ColorTransform* Find(int monitor) const;
    std::size_t Size() const { return entries_.size(); }

  private:
    std::map<int, std::unique_ptr<ColorTransform>> entries_;
};

// Builds a small matrix/TRC RGB profile (for tests and for a display without one): the sRGB
// primaries and white point with a pure power-law gamma.
std::vector<std::uint8_t> MakeGammaProfile(double gamma);
std::vector<std::uint8_t> MakeSrgbProfile();

}  // namespace platform::draw
