#include "platform/draw/color_management.h"

#include <lcms2.h>

namespace platform::draw {

namespace {

cmsHPROFILE OpenMemory(const std::vector<std::uint8_t>& icc) {
    if (icc.size() < 128) return nullptr;  // shorter than an ICC header: not a profile
    return cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
}

std::vector<std::uint8_t> Save(cmsHPROFILE profile) {
    std::vector<std::uint8_t> out;
    if (profile == nullptr) return out;
    cmsUInt32Number size = 0;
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
                                cmsUInt32Number flags) {
    cmsHPROFILE other = OpenMemory(icc);
    if (other == nullptr) return nullptr;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = nullptr;
    if (cmsGetColorSpace(other) == cmsSigRgbData) {
        cmsHPROFILE from = toProfile ? srgb : other;
        cmsHPROFILE to = toProfile ? other : srgb;
        t = cmsCreateTransform(from, TYPE_BGR_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, flags);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(other);
    return t;
}

}  // namespace

ColorTransform::~ColorTransform() {
    if (handle_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
}

std::unique_ptr<ColorTransform> ColorTransform::SrgbToProfile(
    const std::vector<std::uint8_t>& icc) {
    void* t = TransformWithSrgb(icc, true, 0);
    if (t == nullptr) return nullptr;
    return std::unique_ptr<ColorTransform>(new ColorTransform(t));
}

std::unique_ptr<ColorTransform> ColorTransform::ProfileToSrgb(
    const std::vector<std::uint8_t>& icc) {
    void* t = TransformWithSrgb(icc, false, cmsFLAGS_HIGHRESPRECALC);
    if (t == nullptr) return nullptr;
    return std::unique_ptr<ColorTransform>(new ColorTransform(t));
}

bool ColorTransform::Apply(const std::uint8_t* src, std::uint8_t* dst, int width, int lines,
                           std::size_t stride) const {
    if (handle_ == nullptr || src == nullptr || dst == nullptr || width <= 0 || lines <= 0 ||
        stride < static_cast<std::size_t>(width) * 3)
        return false;
    for (int y = 0; y < lines; ++y) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), src + stride * y, dst + stride * y,
                       static_cast<cmsUInt32Number>(width));
    }
    return true;
}

void MonitorProfiles::Add(int monitor, const std::vector<std::uint8_t>& icc) {
    if (Has(monitor)) return;
    entries_[monitor] = icc.empty() ? nullptr : ColorTransform::SrgbToProfile(icc);
}

const ColorTransform* MonitorProfiles::Find(int monitor) const {
    auto it = entries_.find(monitor);
    return it == entries_.end() ? nullptr : it->second.get();
}

std::vector<std::uint8_t> MakeGammaProfile(double gamma) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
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
