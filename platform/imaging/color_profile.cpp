/*
 * Reads the colour space an ICC profile's header declares and builds lcms2 transforms from a
 * profile to a generated sRGB profile. ColorProfile keeps the profile's bytes and builds its 8-bit
 * blue-green-red transform on first use under a once flag, so concurrent callers share one
 * transform, which is deleted with the object. RowsToSrgb16 builds its grey or CMYK transform in
 * its constructor and owns it; callers check Valid before Convert. Both kinds use perceptual
 * intent and cmsFLAGS_NOCACHE, which turns off lcms2's per-transform cache of the last pixel.
 */
#include "platform/imaging/color_profile.h"

#include <lcms2.h>

namespace platform::imaging {

ProfileColorSpace ProfileSpaceOf(const std::vector<uint8_t>& icc) {
    // A profile shorter than the 128-byte ICC header has no colour space field to read.
    if (icc.size() < 128) return ProfileColorSpace::kUnknown;
    // The signature is read most significant byte first, as ICC stores it, so it compares directly
    // with lcms2's cmsSig constants.
    const uint32_t sig = (uint32_t{icc[16]} << 24) | (uint32_t{icc[17]} << 16) |
                         (uint32_t{icc[18]} << 8) | uint32_t{icc[19]};
    switch (sig) {
        case cmsSigRgbData:
            return ProfileColorSpace::kRgb;
        case cmsSigGrayData:
            return ProfileColorSpace::kGray;
        case cmsSigCmykData:
            return ProfileColorSpace::kCmyk;
        case cmsSigLabData:
            return ProfileColorSpace::kLab;
        // Any other declared space, such as XYZ or a multi-ink one, is kOther; kUnknown is kept
        // for a profile cut short.
        default:
            return ProfileColorSpace::kOther;
    }
}

std::string ProfileKindName(const std::vector<uint8_t>& icc) {
    if (icc.size() < 128) return "a profile cut short";
    std::string sig(reinterpret_cast<const char*>(&icc[16]), 4);
    // Signatures are padded with spaces to four bytes ("RGB " becomes "RGB"); one of all spaces
    // ends empty, since npos + 1 wraps to 0.
    sig.erase(sig.find_last_not_of(' ') + 1);
    if (sig == "GRAY") return "a grey profile";
    if (sig == "YCbr") return "a YCbCr profile";
    // An nCLR signature names its ink count: '2' to '9' directly, 'A' to 'F' as 10 to 15, so
    // "BCLR" gives "a profile of 11 inks".
    if (sig.size() == 4 && sig[0] >= '2' && sig[0] <= '9' && sig.compare(1, 3, "CLR") == 0)
        return std::string("a profile of ") + sig[0] + " inks";
    if (sig.size() == 4 && sig[0] >= 'A' && sig[0] <= 'F' && sig.compare(1, 3, "CLR") == 0)
        return "a profile of " + std::to_string(sig[0] - 'A' + 10) + " inks";
    for (const char* named : {"RGB", "CMYK", "Lab", "XYZ", "Luv", "Yxy", "HSV", "HLS", "CMY"}) {
        if (sig == named)
            return std::string(sig[0] == 'R' || sig[0] == 'X' || sig[0] == 'H' ? "an " : "a ") +
                   sig + " profile";
    }
    return "a profile of an unknown colour space";
}

// space_ is read from icc_ after the move, which works because icc_ is declared before space_ and
// members initialise in declaration order.
ColorProfile::ColorProfile(std::vector<uint8_t> icc)
    : icc_(std::move(icc)), space_(ProfileSpaceOf(icc_)) {}

ColorProfile::~ColorProfile() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

namespace {

// Builds a transform from `icc` to sRGB; the caller deletes it.
cmsHTRANSFORM MakeToSrgb(const std::vector<uint8_t>& icc, cmsUInt32Number inFormat,
                         cmsUInt32Number outFormat) {
    // Any failure here (a profile lcms2 cannot parse, no sRGB profile, no transform) returns null,
    // which callers take as "no transform".
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!in) return nullptr;
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = nullptr;
    if (out) {
        t = cmsCreateTransform(in, inFormat, out, outFormat, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsCloseProfile(out);
    }
    // Both profiles are closed once the transform exists; the transform does not need them
    // afterwards.
    cmsCloseProfile(in);
    return t;
}

// Returns 0 for any space but grey and CMYK, which makes RowsToSrgb16 skip building and stay
// invalid.
cmsUInt32Number InputFormat(ProfileColorSpace space, int bytesPerSample, bool inverted) {
    const bool wide = bytesPerSample == 2;
    if (space == ProfileColorSpace::kGray) return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    if (space == ProfileColorSpace::kCmyk) {
        // The _REV formats read each sample as its complement, matching CMYK stored as 255 - ink.
        if (inverted) return wide ? TYPE_CMYK_16_REV : TYPE_CMYK_8_REV;
        return wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
    }
    return 0;
}

}  // namespace

void* ColorProfile::Transform() const {
    // Only the first caller builds; a profile that is not RGB, or that lcms2 rejects, leaves
    // transform_ null, and later calls return null without trying again.
    std::call_once(once_, [this] {
        if (space_ == ProfileColorSpace::kRgb)
            transform_ = MakeToSrgb(icc_, TYPE_BGR_8, TYPE_BGR_8);
    });
    return transform_;
}

bool ColorProfile::TransformBgr8ToSrgb(int width, int height, size_t stride, const uint8_t* src,
                                       uint8_t* dst) const {
    if (width <= 0 || height <= 0 || !src || !dst) return false;
    auto* t = static_cast<cmsHTRANSFORM>(Transform());
    if (!t) return false;
    // Source and destination use the same row stride, since both hold blue-green-red bytes; the
    // trailing zeros are plane strides, unused for interleaved pixels.
    cmsDoTransformLineStride(
        t, src, dst, static_cast<cmsUInt32Number>(width), static_cast<cmsUInt32Number>(height),
        static_cast<cmsUInt32Number>(stride), static_cast<cmsUInt32Number>(stride), 0, 0);
    return true;
}

RowsToSrgb16::RowsToSrgb16(const std::vector<uint8_t>& icc, ProfileColorSpace space,
                           int bytesPerSample, bool inverted) {
    const cmsUInt32Number in = InputFormat(space, bytesPerSample, inverted);
    if (in != 0) transform_ = MakeToSrgb(icc, in, TYPE_RGB_16);
}

RowsToSrgb16::~RowsToSrgb16() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void RowsToSrgb16::Convert(int width, const uint8_t* src, uint16_t* dst) const {
    // No null check here: Convert must only be called when Valid() is true.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), src, dst,
                   static_cast<cmsUInt32Number>(width));
}

}  // namespace platform::imaging
