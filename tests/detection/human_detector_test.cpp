/*
 * Tests the arithmetic around the person segmentation network. A landscape image is padded into a
 * square input and cropped back, and the padding is chosen from face sizes. The network's
 * probability output becomes bytes, and a mask is resized into strided caller memory.
 */
#include "detection/human_detector.h"

#include <gtest/gtest.h>

namespace ks::cvmodel {
namespace {

TEST(PersonMask, LandscapeImageIsPlacedTopLeftAfterThePadding) {
    const cv::Mat image(500, 1000, CV_8UC3, cv::Scalar(200, 100, 50));
    // A 1000 x 500 image with 8 pixels of padding fits into 512 - 2 * 8 = 496 columns, so its
    // height is 500 * 496 / 1000 = 248. It is placed at (8, 8), and everything else stays black.
    const SquareImage sq = make_image_square(image, 512, 8);
    EXPECT_EQ(sq.width, 496);
    EXPECT_EQ(sq.height, 248);
    ASSERT_EQ(sq.square.size(), cv::Size(512, 512));
    EXPECT_EQ(sq.square.at<cv::Vec3b>(8, 8), cv::Vec3b(200, 100, 50));
    // Row 255 = 8 + 248 - 1 and column 503 = 8 + 496 - 1 are the last image pixels. Row 256 and
    // row 7 are padding.
    EXPECT_EQ(sq.square.at<cv::Vec3b>(255, 503), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(sq.square.at<cv::Vec3b>(256, 100), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(sq.square.at<cv::Vec3b>(7, 100), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(make_image_square(cv::Mat(), 512, 8).width, 0);

    cv::Mat mask(512, 512, CV_8U, cv::Scalar(0));
    mask(cv::Rect(8, 8, 496, 248)).setTo(9);
    // Cropping back with the same padding recovers the 496 x 248 region. A zero width, or a width
    // wider than the square, gives an empty result.
    const cv::Mat back = restore_image_from_square(mask, 496, 248, 8);
    ASSERT_EQ(back.size(), cv::Size(496, 248));
    EXPECT_EQ(cv::countNonZero(back != 9), 0);
    EXPECT_TRUE(restore_image_from_square(mask, 0, 10, 8).empty());
    EXPECT_TRUE(restore_image_from_square(mask, 600, 10, 8).empty());
}

TEST(PersonMask, PaddingGrowsWithTheLargestFace) {
    sk::FaceMap faces;
    faces[-1].box = {0, 0, 1000, 800};
    // Only faces with non-negative keys count. With no faces the padding is the base value of 8.
    EXPECT_EQ(PersonPadding(faces, 512), 8);  // no faces
    faces[0].box = {0, 0, 500, 500};          // half the longer side
    // The padding follows the largest face side over the whole image's longer side: 500 / 1000
    // gives 32 and 250 / 1000 gives 16.
    EXPECT_EQ(PersonPadding(faces, 512), 32);
    faces[0].box = {0, 0, 250, 250};  // a quarter
    EXPECT_EQ(PersonPadding(faces, 512), 16);
    faces[1].box = {0, 0, 900, 900};  // capped
    // The largest face decides, and a face side of 900 is capped at the same 32 as half the side.
    EXPECT_EQ(PersonPadding(faces, 512), 32);
    EXPECT_EQ(PersonPadding({}, 512), 8);
}

TEST(PersonMask, ProbabilitiesBecomeBytes) {
    const int dims[4] = {1, 1, 1, 5};
    cv::Mat out(4, dims, CV_32F);
    const float p[5] = {0.0f, 1.0f, 0.5f, 1.7f, -0.3f};
    std::copy(p, p + 5, out.ptr<float>());
    // Each value is scaled by 255, truncated and clamped to 0..255: 0.5 gives 127, 1.7 gives 255
    // and -0.3 gives 0.
    const cv::Mat m = MaskFromProbabilities(out);
    EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(m.at<uint8_t>(0, 1), 255);
    EXPECT_EQ(m.at<uint8_t>(0, 2), 127);
    EXPECT_EQ(m.at<uint8_t>(0, 3), 255);  // clamped
    EXPECT_EQ(m.at<uint8_t>(0, 4), 0);
}

TEST(PersonMask, ResizeIntoCallerMemoryChecksItsArguments) {
    const cv::Mat src(2, 2, CV_8U, cv::Scalar(77));
    std::vector<uint8_t> dst(4 * 8, 0);
    // A call is refused for an empty source, a null destination, a stride of 3 below the width of
    // 4, or a zero width.
    EXPECT_FALSE(ResizeMaskInto(cv::Mat(), 4, 4, dst.data(), 8));
    EXPECT_FALSE(ResizeMaskInto(src, 4, 4, nullptr, 8));
    EXPECT_FALSE(ResizeMaskInto(src, 4, 4, dst.data(), 3));
    EXPECT_FALSE(ResizeMaskInto(src, 0, 4, dst.data(), 8));
    ASSERT_TRUE(ResizeMaskInto(src, 4, 4, dst.data(), 8));
    // Index 3 * 8 + 3 is the last pixel of the last row. Index 3 * 8 + 4 lies in that row's stride
    // padding, which stays 0.
    EXPECT_EQ(dst[3 * 8 + 3], 77);
    EXPECT_EQ(dst[3 * 8 + 4], 0);  // stride padding untouched
}

}  // namespace
}  // namespace ks::cvmodel
