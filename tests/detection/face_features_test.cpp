#include "detection/face_features.h"

#include <gtest/gtest.h>

namespace ks::cvmodel {
namespace {

cv::Mat Scores(int classes, int rows, int cols, float fill) {
    const int dims[4] = {1, classes, rows, cols};
    return cv::Mat(4, dims, CV_32F, cv::Scalar(fill));
}

float& At(cv::Mat& s, int c, int y, int x) {
    return s.ptr<float>(0, c)[y * s.size[3] + x];
}

TEST(FaceFeatures, LabelsTakeTheHighestScoreAndTiesKeepTheLowerClass) {
    cv::Mat s = Scores(11, 1, 4, -20000.0f);  // pixel 0: all below -10000
    At(s, 3, 0, 1) = 2.0f;                    // pixel 1: class 3
    At(s, 5, 0, 2) = 1.0f;                    // pixel 2: tie between 5 and 7
    At(s, 7, 0, 2) = 1.0f;
    At(s, 10, 0, 3) = -9999.0f;  // pixel 3: barely above the floor
    const cv::Mat labels = LabelsFromScores(s);
    ASSERT_EQ(labels.size(), cv::Size(4, 1));
    EXPECT_EQ(labels.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(labels.at<uint8_t>(0, 1), 3);
    EXPECT_EQ(labels.at<uint8_t>(0, 2), 5);
    EXPECT_EQ(labels.at<uint8_t>(0, 3), 10);
    EXPECT_TRUE(LabelsFromScores(cv::Mat(3, 3, CV_32F)).empty());
}

TEST(FaceFeatures, GroupMasksFollowTheTables) {
    face_features f({});
    f.Load();  // input parameters only
    f.labels = (cv::Mat_<uint8_t>(1, 4) << 3, 2, 7, 5);
    f.BuildGroupMasks(FaceFeatureTable());
    auto mask = [&](int key, int x) { return f.GetGroupMask(key).at<uint8_t>(0, x); };
    // A nose pixel is in groups 1 to 5 and no other.
    for (int key : {1, 2, 3, 4, 5}) EXPECT_EQ(mask(key, 0), 255) << key;
    for (int key : {6, 7, 8, 10, 11}) EXPECT_EQ(mask(key, 0), 0) << key;
    // Eyes: groups 3, 6, 7; the mouth opening: 2 and 8 but not 3.
    EXPECT_EQ(mask(6, 1), 255);
    EXPECT_EQ(mask(7, 1), 255);
    EXPECT_EQ(mask(2, 1), 0);
    EXPECT_EQ(mask(2, 2), 255);
    EXPECT_EQ(mask(8, 2), 255);
    EXPECT_EQ(mask(3, 2), 0);
    // Groups 10 and 11 are empty everywhere; hair is only read by the whole-image table.
    EXPECT_EQ(cv::countNonZero(f.GetGroupMask(10)), 0);
    EXPECT_EQ(cv::countNonZero(f.GetGroupMask(11)), 0);
    EXPECT_TRUE(f.GetGroupMask(9).empty());
    f.BuildGroupMasks(WholeImageFeatureTable());
    EXPECT_EQ(mask(9, 3), 255);
    EXPECT_EQ(f.groupMasks.size(), 1u);
}

TEST(FaceFeatures, MaskPlacement) {
    // Source boxes; mask scale 2; detection image 500 x 400.
    const sk::FaceBox margin{100, 50, 301, 251};
    const sk::FaceBox box{150, 100, 251, 201};
    const MaskPlacement local = PlaceGroupMask(margin, box, true, 2.0f, 500, 400);
    EXPECT_EQ(local.maskSize, cv::Size(101, 101));  // trunc(201 / 2 + 0.5)
    EXPECT_EQ(local.paste, cv::Rect(25, 25, 50, 50));
    const MaskPlacement whole = PlaceGroupMask(margin, box, false, 2.0f, 500, 400);
    EXPECT_EQ(whole.maskSize, cv::Size(500, 400));
    EXPECT_EQ(whole.paste, cv::Rect(75, 50, 50, 50));
}

}  // namespace
}  // namespace ks::cvmodel
