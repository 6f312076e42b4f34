/*
 * Finds hair and the upper forehead above each face by colour, working in detection pixels.
 * BuildHairAndForehead takes the whole-image person mask, readies OpenCV's colour tables and
 * clears the whole-image hair group, then calls FindFaceHair for each face and merges the result
 * with AddFaceHair. FindFaceHair maps the face's own group masks into detection pixels through
 * LocalMask, fixes a brow line from the eyes and brows, and measures the skin colour from the skin
 * group. It then walks each column upward from the brow line, splitting person pixels into
 * skin-coloured forehead and hair. Forehead pixels go straight into the face's groups 1, 2 and 3;
 * hair goes into a region-sized mask that only AddFaceHair merges.
 */
#include "detection/hair.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "compute/ximage.h"
#include "detection/face_geometry.h"
#include "detection/memory_failure.h"

namespace ks::cvmodel {

namespace {

// Keys into a face's group map; kHairGroup is also used under the whole-image entry -1.
constexpr int32_t kSkinGroup = 1;
constexpr int32_t kSkinPartsGroup = 2;
constexpr int32_t kMeshGroup = 3;
constexpr int32_t kEyesGroup = 6;
constexpr int32_t kBrowsLipsGroup = 8;
constexpr int32_t kHairGroup = 9;
constexpr int kHairRun = 3;  // non-skin pixels in a row that start the hair, upward

// A face's own mask (over its margin box at 1/maskScale) looked up in detection pixels.
struct LocalMask {
    cv::Mat mask;
    // Maps a detection pixel to a mask cell as u = floor(x * factorX - originX); the defaults make
    // it the identity, for masks already in detection pixels.
    float originX = 0, originY = 0, factorX = 1, factorY = 1;

    // Returns the mask cell under detection pixel (x, y), or null when the mask is empty or the
    // pixel falls outside it. Example: scaleX 2, maskScale 2 and a margin box left edge of 100
    // give factorX 1 and originX 50, so x 80 reads column 30. The pointer is writable, which is
    // how forehead pixels reach a group.
    uint8_t* At(int x, int y) const {
        if (mask.empty()) return nullptr;
        const int u = static_cast<int>(std::floor((static_cast<float>(x) * factorX - originX)));
        const int v = static_cast<int>(std::floor((static_cast<float>(y) * factorY - originY)));
        if (u < 0 || v < 0 || u >= mask.cols || v >= mask.rows) return nullptr;
        return const_cast<uint8_t*>(mask.ptr<uint8_t>(v) + u);
    }
    // Reads 0 wherever At has no cell, so pixels off the face's mask count as unset.
    int Value(int x, int y) const {
        const uint8_t* p = At(x, y);
        return p ? *p : 0;
    }
};

// A face-local mask covers the margin box at 1/maskScale. A detection x is multiplied by scaleX
// into face-box coordinates, shifted by the margin box's left edge and divided by maskScale.
LocalMask FaceMask(const sk::FaceSkinSample& entry, const sk::FaceBox& marginBox,
                   const fd::api::DetectionInput& input, float maskScale) {
    LocalMask m;
    m.mask = MaskView(entry);
    if (!entry.faceLocal) {
        return m;  // detection pixels already
    }
    m.originX = static_cast<float>(marginBox.x1) / maskScale;
    m.originY = static_cast<float>(marginBox.y1) / maskScale;
    m.factorX = input.scaleX / maskScale;
    m.factorY = input.scaleY / maskScale;
    return m;
}

// Returns null when the face has no entry under key; unlike operator[], it never creates one.
const sk::FaceSkinSample* Group(const std::map<int32_t, sk::FaceSkinSample>& groups, int32_t key) {
    const auto it = groups.find(key);
    return it == groups.end() ? nullptr : &it->second;
}

// The line along the top of the brows, in detection pixels: through the highest brow pixel on
// each side of the face. Without brows, a line a tenth of the face above the eyes' centre.
struct BrowLine {
    // Two points (x0, y0) and (x1, y1); the defaults give a flat line at y 0.
    float x0 = 0, y0 = 0, x1 = 1, y1 = 0;
    // Returns the line's y at x, extended past its ends. When the two x's lie within a pixel of
    // each other the slope is not used, and the higher of the two ys (the smaller value) is
    // returned.
    float At(float x) const {
        if (std::abs(x1 - x0) < 1.0f) return std::min(y0, y1);
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
};

// Returns false only when no eye pixel (value at least 128) lies in the face box, since the search
// then has no reference height. Brows are looked for only in the rows above the eyes' mean row,
// split at the box's middle column. Each side gives a point at its mean brow x and its topmost
// brow row.
bool FindBrowLine(const LocalMask& eyes, const LocalMask& brows, const cv::Rect& box,
                  BrowLine& line) {
    double eyeY = 0;
    long eyeCount = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (eyes.Value(x, y) >= 128) {
                eyeY += y;
                ++eyeCount;
            }
    if (eyeCount == 0) return false;
    eyeY /= double(eyeCount);
    const int middle = box.x + box.width / 2;
    int top[2] = {INT32_MAX, INT32_MAX};
    double sumX[2] = {0, 0};
    long count[2] = {0, 0};
    for (int y = box.y; y < static_cast<int>(eyeY); ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (brows.Value(x, y) >= 128) {
                const int side = x < middle ? 0 : 1;
                top[side] = std::min(top[side], y);
                sumX[side] += x;
                ++count[side];
            }
    if (count[0] > 0 && count[1] > 0) {
        line = {float(sumX[0] / count[0]), float(top[0]), float(sumX[1] / count[1]), float(top[1])};
    } else {
        // This fallback runs when either side has no brow: a flat line a tenth of the box height
        // above the eyes. Example: eyes' mean row 300 in a box 200 high gives y 280.
        const float y = float(eyeY) - 0.1f * float(box.height);
        line = {float(box.x), y, float(box.x + box.width), y};
    }
    return true;
}

}  // namespace

// Each Lab channel's distance from the skin mean is divided by its spread. The spread is floored
// at 8 for L and 2 for a and b, so a very even sample does not shrink the tolerance to nothing. A
// pixel matches within 2.5 of these units, since 2.5 squared is 6.25.
bool SkinColour::Matches(const cv::Vec3b& lab) const {
    if (!valid) return false;
    const float dl = (float(lab[0]) - lightness) / std::max(spreadL, 8.0f);
    const float da = (float(lab[1]) - a) / std::max(spreadA, 2.0f);
    const float db = (float(lab[2]) - b) / std::max(spreadB, 2.0f);
    // Hair in shadow is near grey where the skin, however dark, keeps its colour.
    const float chroma = std::hypot(float(lab[1]) - 128.0f, float(lab[2]) - 128.0f);
    // Chroma is the distance from the neutral point (128, 128). Example: skin a 150, b 150 has
    // chroma about 31.1, so a pixel needs at least about 15.6.
    const float skinChroma = std::hypot(a - 128.0f, b - 128.0f);
    return dl * dl + da * da + db * db <= 6.25f && chroma >= 0.5f * skinChroma;
}

// Returns an invalid colour for mismatched or empty inputs. The first pass collects the lightness
// of sample pixels valued 200 or more, to find the cut-offs. The second pass takes the means and
// standard deviations of all three channels over the pixels between those cut-offs.
SkinColour MeasureSkinColour(const cv::Mat& lab, const cv::Mat& samples) {
    SkinColour c;
    if (lab.empty() || lab.type() != CV_8UC3 || samples.size() != lab.size() ||
        samples.type() != CV_8UC1)
        return c;
    std::vector<uint8_t> light;
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x)
            if (samples.at<uint8_t>(y, x) >= 200) light.push_back(lab.at<cv::Vec3b>(y, x)[0]);
    if (light.size() < 20) return c;
    // The skin's lit part: the shadows and highlights of the lightest and darkest tenth
    // (nostrils, lip corners, glints) are left out.
    std::sort(light.begin(), light.end());
    // Example: 100 lightness values give low = index 10 and high = index 89; pixels equal to
    // either cut-off are kept.
    const int low = light[light.size() / 10], high = light[light.size() - 1 - light.size() / 10];
    double n = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x) {
            const cv::Vec3b p = lab.at<cv::Vec3b>(y, x);
            if (samples.at<uint8_t>(y, x) < 200 || p[0] < low || p[0] > high) continue;
            n += 1;
            for (int k = 0; k < 3; ++k) s[k] += p[k], q[k] += double(p[k]) * p[k];
        }
    // Checked again because the kept range is only about eight in ten of the collected pixels.
    // Example: 20 collected values keep indices 2 to 17, which can be as few as 16 pixels.
    if (n < 20) return c;
    float mean[3], spread[3];
    for (int k = 0; k < 3; ++k) {
        mean[k] = float(s[k] / n);
        // Population standard deviation from the sums of squares; the max with 0 keeps a rounding
        // error below zero away from sqrt.
        spread[k] = float(std::sqrt(std::max(0.0, q[k] / n - double(mean[k]) * mean[k])));
    }
    c.lightness = mean[0], c.a = mean[1], c.b = mean[2];
    c.spreadL = spread[0], c.spreadA = spread[1], c.spreadB = spread[2];
    c.valid = true;
    return c;
}

// The one-pixel conversion only triggers OpenCV's first Lab conversion. call_once runs it once per
// process and makes concurrent callers wait until it is done.
void PrepareHairColours() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::Mat lab;
        cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(128, 128, 128)), lab, cv::COLOR_BGR2Lab);
    });
}

// The whole-image entry -1 holds the person mask under kPersonMaskKey. The mask is returned only
// when it has the detection image's size, because FindFaceHair indexes it directly with detection
// coordinates. The scales are checked here because later steps divide by them.
cv::Mat HairPersonMask(const fd::api::DetectionInput& input, float maskScale,
                       const sk::FaceFeatureMap& featureMap) {
    if (!fd::api::IsUsable(input) || !(maskScale > 0) || !(input.scaleX > 0) || !(input.scaleY > 0))
        return {};
    const auto whole = featureMap.find(-1);
    if (whole == featureMap.end()) return {};
    const auto personEntry = whole->second.find(sk::kPersonMaskKey);
    if (personEntry == whole->second.end()) return {};
    const cv::Mat person = MaskView(personEntry->second);
    if (person.rows != input.height || person.cols != input.width) return {};
    return person;
}

// operator[] creates the whole-image entry and its hair group when they are absent. The group
// always gets a new image in detection pixels (faceLocal false), so an earlier mask is dropped
// even when the new one cannot be made. CreateMaskImage throws std::bad_alloc when memory ran out
// and returns false otherwise.
cv::Mat ResetHairMask(const fd::api::DetectionInput& input, sk::FaceFeatureMap& featureMap) {
    sk::FaceSkinSample& hairEntry = featureMap[-1][kHairGroup];
    hairEntry.image = std::make_shared<xImage>(input.device, nullptr, nullptr);
    hairEntry.faceLocal = false;
    if (!CreateMaskImage(*hairEntry.image, size_t(input.width), size_t(input.height))) return {};
    cv::Mat hair = MaskView(hairEntry);
    if (!hair.empty()) hair.setTo(0);
    return hair;
}

// Needs the skin, mesh, eyes and brows groups, non-empty skin and mesh masks, a clipped face box
// at least 4 pixels each way, eyes in the box and at least 20 usable skin samples. Without any of
// these it returns an empty FaceHair before anything in groups has changed.
FaceHair FindFaceHair(const fd::api::DetectionInput& input, const sk::FaceRecord& face,
                      float maskScale, std::map<int32_t, sk::FaceSkinSample>& groups,
                      const cv::Mat& person) {
    FaceHair found;
    const sk::FaceSkinSample* skinEntry = Group(groups, kSkinGroup);
    const sk::FaceSkinSample* meshEntry = Group(groups, kMeshGroup);
    const sk::FaceSkinSample* eyesEntry = Group(groups, kEyesGroup);
    const sk::FaceSkinSample* browsEntry = Group(groups, kBrowsLipsGroup);
    if (!skinEntry || !meshEntry || !eyesEntry || !browsEntry) return found;
    const LocalMask skin = FaceMask(*skinEntry, face.marginBox, input, maskScale);
    const LocalMask mesh = FaceMask(*meshEntry, face.marginBox, input, maskScale);
    const LocalMask eyes = FaceMask(*eyesEntry, face.marginBox, input, maskScale);
    const LocalMask brows = FaceMask(*browsEntry, face.marginBox, input, maskScale);
    if (skin.mask.empty() || mesh.mask.empty()) return found;

    // The face box in detection pixels, and the region searched: a quarter of the face
    // beside it and half of it above, where the hair of the head lies.
    const cv::Rect imageRect(0, 0, input.width, input.height);
    const cv::Rect box =
        cv::Rect(int(float(face.box.x1) / input.scaleX), int(float(face.box.y1) / input.scaleY),
                 int(float(face.box.x2 - face.box.x1) / input.scaleX),
                 int(float(face.box.y2 - face.box.y1) / input.scaleY)) &
        imageRect;
    if (box.width < 4 || box.height < 4) return found;
    // Example: box (100, 200, 80, 120) gives region (80, 140, 120, 180). That adds 20 pixels on
    // each side and 60 above, keeps the bottom at the box's bottom, and is then clipped to the
    // image.
    const cv::Rect region = cv::Rect(box.x - box.width / 4, box.y - box.height / 2,
                                     box.width + box.width / 2, box.height + box.height / 2) &
                            imageRect;
    BrowLine line;
    if (!FindBrowLine(eyes, brows, box, line)) return found;

    // The input is read in place as 8-bit BGR with its own stride. Only the region is converted to
    // Lab, so lab is indexed relative to region.
    const cv::Mat image(input.height, input.width, CV_8UC3, const_cast<uint8_t*>(input.pixels),
                        size_t(input.stride));
    cv::Mat lab;
    cv::cvtColor(image(region), lab, cv::COLOR_BGR2Lab);
    // Copies the skin group's values under the region, because MeasureSkinColour needs a mask of
    // lab's size.
    cv::Mat samples(region.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x)
            samples.at<uint8_t>(y, x) =
                static_cast<uint8_t>(skin.Value(region.x + x, region.y + y));
    const SkinColour colour = MeasureSkinColour(lab, samples);
    if (!colour.valid) return found;

    found.region = region;
    found.mask = cv::Mat::zeros(region.size(), CV_8UC1);
    // Writes into found.mask from detection coordinates inside region.
    auto hairAt = [&](int y, int x) -> uint8_t& {
        return found.mask.at<uint8_t>(y - region.y, x - region.x);
    };
    // Holds the detection pixels judged to be forehead; they are written into the skin groups only
    // after every column is done.
    std::vector<std::pair<int, int>> forehead;
    for (int x = region.x; x < region.x + region.width; ++x) {
        // Each column starts one row above the brow line. A brow line above the region clamps
        // start to region.y - 1, and the loop then skips that column.
        const int start = std::clamp(int(std::floor(line.At(float(x)))) - 1, region.y - 1,
                                     region.y + region.height - 1);
        bool inHair = false;
        std::vector<int> pending;  // non-skin pixels not yet known to be hair
        // Walks upward. Below the hairline, a skin-coloured pixel makes itself and any pending
        // non-skin pixels forehead. kHairRun non-skin pixels with no skin between them start the
        // hair. From then on every non-skin-coloured pixel up the column is hair, and
        // skin-coloured ones are left unmarked. Example, going up: skin, skin, non, skin, non,
        // non, non gives four forehead pixels, then hair from the fifth.
        for (int y = start; y >= region.y; --y) {
            // Pixels outside the person or on the mesh are passed over; they neither end a pending
            // run nor end the hair.
            if (person.at<uint8_t>(y, x) < 128 || mesh.Value(x, y) >= 128) continue;
            const bool skinColoured = colour.Matches(lab.at<cv::Vec3b>(y - region.y, x - region.x));
            if (inHair) {
                if (!skinColoured) hairAt(y, x) = 255;
                continue;
            }
            if (skinColoured) {
                for (int p : pending) forehead.push_back({x, p});
                pending.clear();
                forehead.push_back({x, y});
                continue;
            }
            // Fewer than kHairRun pixels still pending at the top of the column end up as neither
            // hair nor forehead.
            pending.push_back(y);
            if (int(pending.size()) >= kHairRun) {
                inHair = true;
                for (int p : pending) hairAt(p, x) = 255;
                pending.clear();
            }
        }
    }
    // The forehead between the mesh and the hairline is the face's skin.
    const int32_t skinGroups[] = {kSkinGroup, kSkinPartsGroup, kMeshGroup};
    // Forehead is set to 255 in groups 1, 2 and 3 through each group's own mapping. Pixels outside
    // a group's mask are skipped, and a missing group is passed over. The skin colour was measured
    // earlier, so these writes do not change it.
    for (int32_t key : skinGroups) {
        const sk::FaceSkinSample* entry = Group(groups, key);
        if (!entry) continue;
        const LocalMask m = FaceMask(*entry, face.marginBox, input, maskScale);
        for (const auto& [x, y] : forehead)
            if (uint8_t* p = m.At(x, y)) *p = 255;
    }
    return found;
}

// Merges one face's hair into the whole-image hair mask by per-pixel maximum, so overlapping
// regions of several faces keep the union. hair must cover the detection image, since region was
// clipped to it.
void AddFaceHair(cv::Mat& hair, const FaceHair& found) {
    if (hair.empty() || found.mask.empty()) return;
    cv::Mat into = hair(found.region);
    cv::max(into, found.mask, into);
}

// Without a usable person mask it returns before the hair group is reset, leaving the groups as
// they were. Entry -1 is skipped because it is not a face, and so is any face without a feature
// entry.
void BuildHairAndForehead(const fd::api::DetectionInput& input, const sk::FaceMap& faceMap,
                          float maskScale, sk::FaceFeatureMap& featureMap) {
    const cv::Mat person = HairPersonMask(input, maskScale, featureMap);
    if (person.empty()) return;
    PrepareHairColours();
    cv::Mat hair = ResetHairMask(input, featureMap);
    if (hair.empty()) return;
    for (const auto& [id, face] : faceMap) {
        if (id == -1) continue;
        const auto found = featureMap.find(id);
        if (found == featureMap.end()) continue;
        AddFaceHair(hair, FindFaceHair(input, face, maskScale, found->second, person));
    }
}

}  // namespace ks::cvmodel
