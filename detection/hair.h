#pragma once
// Hair and the upper forehead, found after the networks: above each face's brows, the person
// that is not the colour of the face's own skin is hair; the skin-coloured person between the
// face mesh and the hairline joins the face's skin groups.
#include <cstdint>

#include <opencv2/core.hpp>

#include "detection/detection_input.h"
#include "kernels/face_map.h"

namespace ks::cvmodel {

// The colour of one face's skin, measured on its skin samples (8-bit Lab as OpenCV gives it).
struct SkinColour {
    float lightness = 0, a = 0, b = 0;            // means
    float spreadL = 0, spreadA = 0, spreadB = 0;  // standard deviations
    bool valid = false;

    // True when an 8-bit Lab pixel has the face's hue and tone.
    bool Matches(const cv::Vec3b& lab) const;
};

// Measures the skin colour from the Lab pixels where `samples` is at least 200 and the lightness
// lies between its tenth and ninetieth percentile; invalid with fewer than 20 such pixels.
SkinColour MeasureSkinColour(const cv::Mat& lab, const cv::Mat& samples);

// Makes the library's colour-conversion tables that the hair step uses (about 0.1 s on first
// use), once per process; later calls return at once, or wait for the first to finish.
void PrepareHairColours();

// Rebuilds the whole-image hair group (9) from the person mask (key 12) and each face's parts
// (skin 1, mesh 3, eyes 6, brows and lips 8), and adds the upper forehead to the face's skin
// groups 1, 2 and 3. Needs the person mask; without it nothing changes.
void BuildHairAndForehead(const fd::api::DetectionInput& input, const sk::FaceMap& faceMap,
                          float maskScale, sk::FaceFeatureMap& featureMap);

// The steps of BuildHairAndForehead, for faces worked on side by side:
// the person mask when hair can be found on this input (it covers the detection image), else
// empty;
cv::Mat HairPersonMask(const fd::api::DetectionInput& input, float maskScale,
                       const sk::FaceFeatureMap& featureMap);
// the hair group made anew with every pixel 0, or empty when its image cannot be made;
cv::Mat ResetHairMask(const fd::api::DetectionInput& input, sk::FaceFeatureMap& featureMap);
// one face: its forehead added to its own groups, and the hair found above it (255 on 0, in
// detection pixels over `region`; no mask when none was looked for), which touches nothing else;
struct FaceHair {
    cv::Rect region;
    cv::Mat mask;
};
FaceHair FindFaceHair(const fd::api::DetectionInput& input, const sk::FaceRecord& face,
                      float maskScale, std::map<int32_t, sk::FaceSkinSample>& groups,
                      const cv::Mat& person);
// and that hair added to the hair group's mask.
void AddFaceHair(cv::Mat& hair, const FaceHair& found);

}  // namespace ks::cvmodel
