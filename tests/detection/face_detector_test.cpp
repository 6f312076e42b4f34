/*
 * Tests the face detector's decoding of raw network output without a network, together with the
 * helpers around it. These cover overlap-based box suppression and score grouping, BoxOverlap,
 * GroupedConfidence, and FacesFromOutput's scaling, clipping, growth and output count.
 * MapFacesToSource is checked for squaring, margins and the whole-image entry. MakeDetectorPtr
 * gives a detector whose thresholds are set by hand, and MakeOutput packs candidates into the 1 ×
 * 5 × N layout FacesFromOutput reads.
 */
#include "detection/face_detector.h"

#include <gtest/gtest.h>

#include "detection/detection.h"

namespace ks::cvmodel {
namespace {

// A detector with its input parameters and thresholds but no network.
std::unique_ptr<face_detector> MakeDetectorPtr() {
    auto d = std::make_unique<face_detector>(std::vector<uint8_t>());
    d->Load();  // sets the input parameters; fails for want of bytes
    // Thresholds are set directly because Load has no bytes to read; 0.4 and 5 match what the real
    // load sets.
    d->groupScoreThreshold = 0.5f;
    d->scoreThreshold = 0.4f;
    d->faceLimit = 5;
    return d;
}

struct Candidate {
    float cx, cy, w, h, score;  // network-input pixels (0..256)
};

cv::Mat MakeOutput(const std::vector<Candidate>& c) {
    // Field k of candidate i goes to p[k * n + i], so each of the five rows holds one field for
    // all candidates.
    const int dims[3] = {1, 5, static_cast<int>(c.size())};
    cv::Mat out(3, dims, CV_32F);
    float* p = out.ptr<float>();
    const size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
        p[i] = c[i].cx;
        p[n + i] = c[i].cy;
        p[2 * n + i] = c[i].w;
        p[3 * n + i] = c[i].h;
        p[4 * n + i] = c[i].score;
    }
    return out;
}

TEST(SuppressBoxes, EqualScoresKeepTheLowerIndexAndGroupTheOther) {
    const std::vector<cv::Rect> boxes = {{0, 0, 10, 10}, {1, 0, 10, 10}, {50, 50, 10, 10}};
    const std::vector<float> scores = {0.6f, 0.6f, 0.9f};
    // Prefilled with 42 to show SuppressBoxes clears kept before filling it.
    std::vector<int> kept = {42};
    std::vector<std::vector<float>> groups;
    SuppressBoxes(boxes, scores, 0.4f, kept, groups);
    // Box 2 has the highest score and comes first. Boxes 0 and 1 tie; the lower index is kept and
    // box 1 joins its group.
    ASSERT_EQ(kept, (std::vector<int>{2, 0}));
    EXPECT_EQ(groups[0], (std::vector<float>{0.9f}));
    EXPECT_EQ(groups[1], (std::vector<float>{0.6f, 0.6f}));

    // One score for three boxes is rejected, and both outputs are left empty.
    SuppressBoxes(boxes, {0.5f}, 0.4f, kept, groups);  // lengths differ: cleared, nothing else
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(groups.empty());
}

TEST(SuppressBoxes, OverlapOfExactlyTheLimitDoesNotSuppress) {
    // Intersection 40, union 100.
    EXPECT_FLOAT_EQ(BoxOverlap({0, 0, 10, 10}, {0, 0, 10, 4}), 0.4f);
    std::vector<int> kept;
    std::vector<std::vector<float>> groups;
    SuppressBoxes({{0, 0, 10, 10}, {0, 0, 10, 4}}, {0.9f, 0.8f}, 0.4f, kept, groups);
    // An overlap equal to the 0.4 limit keeps both boxes, while the 10 × 5 box (overlap 0.5) is
    // suppressed.
    EXPECT_EQ(kept.size(), 2u);
    SuppressBoxes({{0, 0, 10, 10}, {0, 0, 10, 5}}, {0.9f, 0.8f}, 0.4f, kept, groups);
    EXPECT_EQ(kept.size(), 1u);
    // Two empty boxes count as overlapping fully.
    EXPECT_FLOAT_EQ(BoxOverlap({3, 3, 0, 0}, {9, 9, 0, 0}), 1.0f);
}

TEST(FaceDetector, GroupedConfidenceLiftsAWeakBoxWithCompanions) {
    EXPECT_NEAR(GroupedConfidence({0.45f, 0.45f, 0.45f}), 0.65f, 1e-6f);
    const auto owner = MakeDetectorPtr();
    const face_detector& d = *owner;
    // Three coincident candidates of 0.45 make a face; one alone does not.
    const Candidate c{128, 128, 64, 64, 0.45f};
    EXPECT_EQ(d.FacesFromOutput(MakeOutput({c, c, c}), 512, 512).size(), 1u);
    EXPECT_TRUE(d.FacesFromOutput(MakeOutput({c}), 512, 512).empty());
    // Below the candidate score nothing counts.
    EXPECT_TRUE(d.FacesFromOutput(MakeOutput({{128, 128, 64, 64, 0.39f}}), 512, 512).empty());
}

TEST(FaceDetector, BoxesAreScaledClippedAndGrownByFivePercent) {
    const auto owner = MakeDetectorPtr();
    const face_detector& d = *owner;
    // Detection image 512 x 256: x scales by 2, y by 1.
    const sk::FaceMap faces = d.FacesFromOutput(
        MakeOutput({{100, 100, 40, 60, 0.9f}, {10, 250, 40, 40, 0.8f}}), 512, 256);
    ASSERT_EQ(faces.size(), 2u);
    // cx 200, cy 100, w 80, h 60: box (160, 70, 80, 60), growth 4 and 3.
    const sk::FaceRecord& a = faces.at(0);
    EXPECT_EQ(a.box.x1, 156);
    EXPECT_EQ(a.box.y1, 67);
    EXPECT_EQ(a.box.x2, 244);
    EXPECT_EQ(a.box.y2, 133);
    EXPECT_FLOAT_EQ(a.score, 0.9f);
    EXPECT_FLOAT_EQ(a.levelFactor, 2.0f);
    EXPECT_EQ(a.id, 0);
    // cx 20, cy 250, w 80, h 40: x -20 -> 0 (width 80), y 230, height 40 -> 26; then grown.
    const sk::FaceRecord& b = faces.at(1);
    EXPECT_EQ(b.box.x1, 0);
    EXPECT_EQ(b.box.y1, 229);
    // Growing the clipped width of 80 by 5% adds 4 on the right only, since the left stays at 0.
    // The clipped height of 26 grows by 1, giving y1 = 229, and y2 stays clipped at 256.
    EXPECT_EQ(b.box.x2, 84);
    EXPECT_EQ(b.box.y2, 256);
}

TEST(FaceDetector, EightSurvivorsGiveSevenFaces) {
    const auto owner = MakeDetectorPtr();
    const face_detector& d = *owner;
    std::vector<Candidate> c;
    // The boxes are 20 wide and spaced 30 apart, so none overlap and all eight survive
    // suppression; seven faces come out, numbered 0 to 6.
    for (int i = 0; i < 8; ++i) c.push_back({16.0f + 30.0f * i, 128, 20, 20, 0.9f - 0.01f * i});
    const sk::FaceMap faces = d.FacesFromOutput(MakeOutput(c), 256, 256);
    ASSERT_EQ(faces.size(), 7u);
    EXPECT_EQ(faces.rbegin()->first, 6);
}

TEST(FaceDetector, UnusableOutputsAndInputsGiveNoFaces) {
    const auto owner = MakeDetectorPtr();
    face_detector& d = *owner;
    const int dims[3] = {1, 4, 3};
    // An output with 4 rows instead of 5 gives no faces, and neither does an empty Mat.
    EXPECT_TRUE(d.FacesFromOutput(cv::Mat(3, dims, CV_32F, cv::Scalar(1)), 64, 64).empty());
    EXPECT_TRUE(d.FacesFromOutput(cv::Mat(), 64, 64).empty());
    const uint8_t pixel[3] = {0, 0, 0};
    // Without a loaded network, Detect returns nothing.
    EXPECT_TRUE(d.Detect(1, 1, 24, 3, pixel).empty());  // no network
}

TEST(MapFacesToSource, ScalesSquaresClipsAndAddsTheMargin) {
    sk::FaceMap faces;
    faces[0].box = {10, 20, 30, 60};
    faces[0].id = 0;
    ks::fd::api::MapFacesToSource(faces, 2.0f, 2.0f, 400, 300, 50);
    // MapFacesToSource adds the whole-image entry -1, covering the full 400 × 300 source.
    ASSERT_EQ(faces.size(), 2u);
    const sk::FaceRecord& whole = faces.at(-1);
    EXPECT_EQ(whole.box.x2, 400);
    EXPECT_EQ(whole.marginBox.y2, 300);
    EXPECT_FLOAT_EQ(whole.levelFactor, 2.0f);
    // (20, 40, 60, 120) squared with D = 80: (0, 40, 80, 120); margin 40 each side, clipped.
    const sk::FaceRecord& f = faces.at(0);
    EXPECT_EQ(f.box.x1, 0);
    EXPECT_EQ(f.box.y1, 40);
    EXPECT_EQ(f.box.x2, 80);
    EXPECT_EQ(f.box.y2, 120);
    EXPECT_EQ(f.marginBox.x1, 0);
    EXPECT_EQ(f.marginBox.y1, 0);
    EXPECT_EQ(f.marginBox.x2, 120);
    EXPECT_EQ(f.marginBox.y2, 160);
}

TEST(MapFacesToSource, ABoxAtTheBorderStaysClippedAndNotSquare) {
    sk::FaceMap faces;
    faces[0].box = {90, 0, 100, 20};  // near the right edge of a 100 x 100 detection image
    ks::fd::api::MapFacesToSource(faces, 1.0f, 1.0f, 100, 100, 0);
    const sk::FaceBox& b = faces.at(0).box;
    // Scaled by 1, the 10 × 20 box is squared to 20 wide around x = 95, giving 85 to 105, which is
    // clipped to 100. The height stays 20, so the box is left 15 × 20.
    EXPECT_EQ(b.x1, 85);
    EXPECT_EQ(b.x2, 100);
    EXPECT_EQ(b.y2 - b.y1, 20);
}

}  // namespace
}  // namespace ks::cvmodel
