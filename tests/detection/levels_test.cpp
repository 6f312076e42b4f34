/*
 * Tests the auto-levels arithmetic. A linear scale and offset come from a 256-bin histogram, and a
 * per-face factor comes from such a pair. Greyscale histograms are split by a mask into inside and
 * outside.
 */
#include "detection/levels.h"

#include <gtest/gtest.h>

namespace ks::cvmodel {
namespace {

TEST(AutoLevels, WorkedCases) {
    Histogram one(256, 0);
    // All the mass in bin 100 collapses the span, which gives a scale of 2. The offset is -low *
    // scale = -200.
    one[100] = 1000;  // low 100, high 99
    AutoLevels l = ComputeAutoLevels(one);
    EXPECT_FLOAT_EQ(l.scale, 2.0f);
    EXPECT_FLOAT_EQ(l.offset, -200.0f);

    // A flat histogram clips 6 bins at the low end and 7 at the high end, so the scale is 255 /
    // (248 - 6) and the offset is -6 times that scale.
    Histogram flat(256, 1);  // low 6, high 248
    l = ComputeAutoLevels(flat);
    EXPECT_FLOAT_EQ(l.scale, 255.0f / 242.0f);
    EXPECT_FLOAT_EQ(l.offset, -6.0f * (255.0f / 242.0f));

    // An empty histogram also collapses to a scale of 2, but with low 0 its offset is 0.
    l = ComputeAutoLevels(Histogram(256, 0));  // empty: low 0, high -1
    EXPECT_FLOAT_EQ(l.scale, 2.0f);
    EXPECT_FLOAT_EQ(l.offset, 0.0f);

    // A histogram that does not have 256 bins gives the identity, scale 1 and offset 0.
    l = ComputeAutoLevels(Histogram(100, 1));  // wrong size
    EXPECT_FLOAT_EQ(l.scale, 1.0f);
    EXPECT_FLOAT_EQ(l.offset, 0.0f);
}

TEST(AutoLevels, FaceLevelFactor) {
    // Each case returns the smaller of the two candidates u and v, after u has been raised to at
    // least 1.5. The pair (0, 0) gives 2.5.
    EXPECT_FLOAT_EQ(FaceLevelFactor(1.2f, -61.2f), 1.8f);            // u about 2.0 > v = 1.8
    EXPECT_FLOAT_EQ(FaceLevelFactor(1.0f, 0.0f), 1.5f);              // v 1.5, u 2.5
    EXPECT_FLOAT_EQ(FaceLevelFactor(2.0f, -300.0f), 1.5f);           // u below 1.5 is raised
    EXPECT_FLOAT_EQ(FaceLevelFactor(1.6f, -10.0f), 2.4f);            // u 2.44 > v 2.4
    EXPECT_NEAR(FaceLevelFactor(1.6f, -100.0f), 1.8896484f, 1e-5f);  // u below v
    EXPECT_FLOAT_EQ(FaceLevelFactor(0.0f, 0.0f), 2.5f);
}

TEST(AutoLevels, GreyIsTheChannelMeanAndTheMaskSplitsInsideFromOutside) {
    cv::Mat image(1, 3, CV_8UC3);
    // Grey is the truncated mean of the three channels: 61 / 3 = 20 here, and 256 / 3 = 85 for the
    // third pixel.
    image.at<cv::Vec3b>(0, 0) = {10, 20, 31};  // grey 20
    image.at<cv::Vec3b>(0, 1) = {90, 90, 90};  // grey 90
    image.at<cv::Vec3b>(0, 2) = {255, 0, 1};   // grey 85
    // A mask value of 0 counts as outside, and any non-zero value, 1 or 255, counts as inside.
    const cv::Mat mask = (cv::Mat_<uint8_t>(1, 3) << 0, 1, 255);
    Histogram outside, inside;
    HistogramsInsideOutside(image, mask, outside, inside);
    EXPECT_EQ(outside[20], 1u);
    EXPECT_EQ(inside[90], 1u);
    EXPECT_EQ(inside[85], 1u);
    Histogram h;
    HistogramInside(image, cv::Mat(1, 2, CV_8U), h);  // size mismatch: untouched
    EXPECT_TRUE(h.empty());
    // An empty mask gives identity scales for both A and B.
    const MaskLevels none = MeasureMaskLevels(image, cv::Mat(), true);
    EXPECT_FLOAT_EQ(none.scaleA, 1.0f);
    EXPECT_FLOAT_EQ(none.scaleB, 1.0f);
    // With the third argument false, only B is measured from the mask.
    const MaskLevels only = MeasureMaskLevels(image, mask, false);
    EXPECT_FLOAT_EQ(only.scaleA, 1.0f);  // A keeps its start values
    EXPECT_NE(only.scaleB, 1.0f);
}

}  // namespace
}  // namespace ks::cvmodel
