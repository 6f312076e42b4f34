/*
 * Tests roll measurement and box fitting on binary masks held in device images. MeasureFaceRoll
 * needs two regions: it stores each region's bounding box as four corners and turns the line
 * through their centres into degrees. FitRegionBox fits the single region of a mask, and
 * RefineFaceFeatureMasks applies both to a face map. Each test builds its masks through the
 * fixture, which allocates an owned image on a CPU device and paints filled rectangles into its
 * view.
 */
#include "detection/face_geometry.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/ximage.h"
#include "detection/detection.h"

namespace ks::cvmodel {
namespace {

class FaceGeometry : public ::testing::Test {
  protected:
    // A mask entry of w x h on the test device, with the given filled rectangles.
    sk::FaceSkinSample Mask(int w, int h, const std::vector<cv::Rect>& rects) {
        sk::FaceSkinSample s;
        s.image = std::make_shared<xImage>(&device_, nullptr, nullptr);
        EXPECT_TRUE(s.image->CreateOwned(w, h, 10, true, true));
        // The view is cleared before painting so that only the given rectangles are set. Each
        // rectangle is in mask pixels and must lie inside w x h, or the cv::Mat region access
        // throws.
        cv::Mat view = MaskView(s);
        view.setTo(0);
        for (const cv::Rect& r : rects) view(r).setTo(255);
        return s;
    }

    // owner_ is declared before device_, so the reference binds to a device that already exists,
    // and that device outlives every image a test makes.
    std::unique_ptr<parallel_sdk::xcpu_device> owner_{parallel_sdk::CreateCpuDevice("test")};
    parallel_sdk::xcpu_device& device_ = *owner_;
};

TEST_F(FaceGeometry, RegionsSideBySideGiveZeroRollAndTheirBoundingBoxes) {
    // The left region covers x 10..29 and y 20..29, and the right one covers x 60..79 on the same
    // rows, so the centres share a row and the roll is 0. The angle starts at 5 to show that it is
    // overwritten.
    sk::FaceSkinSample s = Mask(101, 61, {{10, 20, 20, 10}, {60, 20, 20, 10}});
    float angle = 5.0f;
    ASSERT_TRUE(MeasureFaceRoll(s, angle));
    EXPECT_FLOAT_EQ(angle, 0.0f);
    // Corner [0] is the top-left (10, 20). Corner [2] is (x + w, y + h) = (30, 30), one past the
    // last filled pixel, and corner [1] is the top-right, as rightBox[1].x = 60 + 20 shows.
    ASSERT_EQ(s.leftBox.size(), 4u);
    EXPECT_EQ(s.leftBox[0].x, 10);
    EXPECT_EQ(s.leftBox[0].y, 20);
    EXPECT_EQ(s.leftBox[2].x, 30);
    EXPECT_EQ(s.leftBox[2].y, 30);
    EXPECT_EQ(s.rightBox[0].x, 60);
    EXPECT_EQ(s.rightBox[1].x, 80);
}

TEST_F(FaceGeometry, RollFollowsTheLineThroughTheCentres) {
    // Right region lower by as much as it is further right: 45 degrees.
    sk::FaceSkinSample s = Mask(120, 120, {{10, 10, 10, 10}, {60, 60, 10, 10}});
    float angle = 0;
    ASSERT_TRUE(MeasureFaceRoll(s, angle));
    EXPECT_NEAR(angle, 45.0f, 1e-4f);
    // One above the other: plus or minus 90.
    EXPECT_NEAR(std::abs(RollFromBoxes({10, 10, 20, 20}, {10, 50, 20, 60})), 90.0f, 1e-4f);
    // Identical boxes give dx = dy = 0, and the result is 0.
    EXPECT_FLOAT_EQ(RollFromBoxes({10, 10, 20, 20}, {10, 10, 20, 20}), 0.0f);
}

TEST_F(FaceGeometry, OtherRegionCountsMeasureNothing) {
    for (const auto& rects : {std::vector<cv::Rect>{{10, 10, 10, 10}},
                              std::vector<cv::Rect>{{5, 5, 5, 5}, {20, 5, 5, 5}, {40, 5, 5, 5}}}) {
        sk::FaceSkinSample s = Mask(60, 30, rects);
        float angle = 3.0f;
        EXPECT_FALSE(MeasureFaceRoll(s, angle));
        EXPECT_TRUE(s.leftBox.empty());
    }
    // A sample with no image fails and leaves the caller's angle at its input value.
    sk::FaceSkinSample none;
    float angle = 3.0f;
    EXPECT_FALSE(MeasureFaceRoll(none, angle));
    EXPECT_FLOAT_EQ(angle, 3.0f);
}

TEST_F(FaceGeometry, UprightRectangleGetsItsOwnCorners) {
    sk::FaceSkinSample s = Mask(50, 40, {{10, 5, 20, 15}});
    // With a roll of 0 the fitted box is the rectangle itself, its corners clockwise from the
    // top-left: (10, 5), (30, 5), (30, 20), (10, 20).
    ASSERT_TRUE(FitRegionBox(s, 0.0f));
    ASSERT_EQ(s.regionBox.size(), 4u);
    EXPECT_EQ(s.regionBox[0].x, 10);
    EXPECT_EQ(s.regionBox[0].y, 5);
    EXPECT_EQ(s.regionBox[1].x, 30);
    EXPECT_EQ(s.regionBox[2].y, 20);
    EXPECT_EQ(s.regionBox[3].x, 10);
    sk::FaceSkinSample two = Mask(50, 40, {{1, 1, 5, 5}, {20, 20, 5, 5}});
    EXPECT_FALSE(FitRegionBox(two, 0.0f));
    EXPECT_TRUE(two.regionBox.empty());
}

TEST_F(FaceGeometry, CornersTurnBackAboutTheCentre) {
    std::vector<sk::MaskPoint> pts;
    // A quarter turn about (10, 10): (20, 10) -> (10, 20).
    RotateBoxCorners({20, 10, 20, 10}, {10, 10}, 1.0f, 0.0f, pts);
    EXPECT_EQ(pts[0].x, 10);
    EXPECT_EQ(pts[0].y, 20);
    // The mat's pixels are never set, so only its size matters: 20 columns and 11 rows give x 9
    // and y 5.
    EXPECT_EQ(MaskCentre(cv::Mat(11, 20, CV_8U)), cv::Point(9, 5));
    EXPECT_EQ(ContourBounds({}).x2, 0);
}

TEST_F(FaceGeometry, RefineStoresTheRollAndFitsTheNose) {
    sk::FaceMap faces;
    // Key -1 is the whole-image entry, and key 0 is the face that gets refined.
    faces[-1];
    faces[0];
    sk::FaceFeatureMap features;
    // Group 6 holds two regions that give the 45 degree roll, and group 4 holds one region whose
    // box is fitted.
    features[0][6] = Mask(120, 120, {{10, 10, 10, 10}, {60, 60, 10, 10}});
    features[0][4] = Mask(120, 120, {{40, 40, 20, 30}});
    EXPECT_TRUE(ks::fd::api::RefineFaceFeatureMasks(ks::fd::api::GetFaceApi(), features, faces));
    EXPECT_NEAR(faces[0].rollAngle, 45.0f, 1e-4f);
    EXPECT_EQ(features[0][4].regionBox.size(), 4u);
    sk::FaceMap onlyWhole;
    onlyWhole[-1];
    // With only the whole-image entry there is no face to refine, so the call returns false.
    EXPECT_FALSE(
        ks::fd::api::RefineFaceFeatureMasks(ks::fd::api::GetFaceApi(), features, onlyWhole));
}

}  // namespace
}  // namespace ks::cvmodel
