/*
 * Builds lcms2 transforms between sRGB and an ICC profile given as bytes, and runs them over
 * 24-bit blue-green-red rows. A profile is opened from memory, checked to be RGB, and paired with
 * a fresh sRGB profile. Each ColorTransform holds two transforms of one conversion, one writing
 * 3-byte pixels and one writing 4-byte pixels, made together or not at all. MonitorProfiles keeps
 * one entry per monitor, null when its profile is empty or unusable, and the profile builders turn
 * lcms2 profiles back into bytes through Save.
 */
#include "platform/draw/color_management.h"

#include <lcms2.h>

#include <utility>

namespace platform::draw {

namespace {

cmsHPROFILE OpenMemory(const std::vector<std::uint8_t>& icc) {
    // An ICC header alone is 128 bytes, so shorter input is refused before lcms2 parses it.
    if (icc.size() < 128) return nullptr;  // shorter than an ICC header: not a profile
    return cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
}

// Takes ownership: past the null check the profile is closed on every path, so callers pass a
// freshly created one and never close it; an empty result means creation or serialization failed.
std::vector<std::uint8_t> Save(cmsHPROFILE profile) {
    std::vector<std::uint8_t> out;
    if (profile == nullptr) return out;
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; if the second call fails, the
    // result is cleared rather than left half written.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(profile);
    return out;
}

// An 8-bit BGR transform between sRGB and the RGB profile in `icc`: toward that profile, or
// from it. Null when `icc` is no profile or not an RGB one.
cmsHTRANSFORM TransformWithSrgb(const std::vector<std::uint8_t>& icc, bool toProfile,
                                cmsUInt32Number flags, cmsUInt32Number output_format) {
    cmsHPROFILE other = OpenMemory(icc);
    if (other == nullptr) return nullptr;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = nullptr;
    if (cmsGetColorSpace(other) == cmsSigRgbData) {
        cmsHPROFILE from = toProfile ? srgb : other;
        cmsHPROFILE to = toProfile ? other : srgb;
        t = cmsCreateTransform(from, TYPE_BGR_8, to, output_format, INTENT_PERCEPTUAL, flags);
    }
    // lcms2 transforms do not need their profiles once created, so both are closed whether or not
    // a transform was made.
    cmsCloseProfile(srgb);
    cmsCloseProfile(other);
    return t;
}

// Both forms of one conversion: 24-bit output and 32-bit output (an unused fourth byte).
std::pair<void*, void*> TransformPair(const std::vector<std::uint8_t>& icc, bool toProfile,
                                      cmsUInt32Number flags) {
    // Both forms or neither: when the 32-bit one fails, the 24-bit one is deleted, so a
    // ColorTransform never holds half a pair.
    cmsHTRANSFORM t = TransformWithSrgb(icc, toProfile, flags, TYPE_BGR_8);
    if (t == nullptr) return {nullptr, nullptr};
    cmsHTRANSFORM x = TransformWithSrgb(icc, toProfile, flags, TYPE_BGRA_8);
    if (x == nullptr) {
        cmsDeleteTransform(t);
        return {nullptr, nullptr};
    }
    return {t, x};
}

}  // namespace

ColorTransform::~ColorTransform() {
    if (handle_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
    if (to_xrgb_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(to_xrgb_));
}

std::unique_ptr<ColorTransform> ColorTransform::SrgbToProfile(
    const std::vector<std::uint8_t>& icc) {
    auto [t, x] = TransformPair(icc, true, 0);
    if (t == nullptr) return nullptr;
    return std::unique_ptr<ColorTransform>(new ColorTransform(t, x));
}

std::unique_ptr<ColorTransform> ColorTransform::ProfileToSrgb(
    const std::vector<std::uint8_t>& icc) {
    auto [t, x] = TransformPair(icc, false, cmsFLAGS_HIGHRESPRECALC);
    if (t == nullptr) return nullptr;
    return std::unique_ptr<ColorTransform>(new ColorTransform(t, x));
}

bool ColorTransform::Apply(const std::uint8_t* src, std::uint8_t* dst, int width, int lines,
                           std::size_t stride) const {
    if (handle_ == nullptr || src == nullptr || dst == nullptr || width <= 0 || lines <= 0 ||
        stride < static_cast<std::size_t>(width) * 3)
        return false;
    // Source and destination share one stride, which lets src and dst be the same buffer; each row
    // is one call over width pixels.
    for (int y = 0; y < lines; ++y) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), src + stride * y, dst + stride * y,
                       static_cast<cmsUInt32Number>(width));
    }
    return true;
}

bool ColorTransform::ApplyToXrgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                                 std::size_t dst_stride, int width, int lines) const {
    if (to_xrgb_ == nullptr || src == nullptr || dst == nullptr || width <= 0 || lines <= 0 ||
        src_stride < static_cast<std::size_t>(width) * 3 ||
        dst_stride < static_cast<std::size_t>(width) * 4)
        return false;
    // One call covers all rows with separate strides for the 3-byte source and 4-byte destination;
    // the two zeros are per-plane strides, unused for these interleaved formats.
    cmsDoTransformLineStride(
        static_cast<cmsHTRANSFORM>(to_xrgb_), src, dst, static_cast<cmsUInt32Number>(width),
        static_cast<cmsUInt32Number>(lines), static_cast<cmsUInt32Number>(src_stride),
        static_cast<cmsUInt32Number>(dst_stride), 0, 0);
    return true;
}

void MonitorProfiles::Add(int monitor, const std::vector<std::uint8_t>& icc) {
    // The first entry wins, so a monitor whose profile was unusable, and stored as null, is not
    // opened again.
    if (Has(monitor)) return;
    entries_[monitor] = icc.empty() ? nullptr : ColorTransform::SrgbToProfile(icc);
}

const ColorTransform* MonitorProfiles::Find(int monitor) const {
    auto it = entries_.find(monitor);
    // Null both when the monitor has no entry and when its entry holds no transform; Has tells
    // these apart.
    return it == entries_.end() ? nullptr : it->second.get();
}

std::vector<std::uint8_t> MakeGammaProfile(double gamma) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // One power curve, for example gamma 2.2, serves all three channels and is freed once the
    // profile is built; a failed build reaches Save as null and yields an empty vector.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    if (curve == nullptr) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Save(p);
}

std::vector<std::uint8_t> MakeSrgbProfile() {
    return Save(cmsCreate_sRGBProfile());
}

}  // namespace platform::draw
