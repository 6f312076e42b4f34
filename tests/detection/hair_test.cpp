// Hair and the upper forehead from the person mask and a face's own skin colour, on a drawn
// head: brown hair above a forehead that the face mesh does not reach.
#include "detection/hair.h"

#include <memory>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/ximage.h"
#include "detection/face_geometry.h"
#include "tests/detection/photo_reader.h"

namespace ks::cvmodel {
namespace {

constexpr int kSize = 100;  // detection image; the source is twice as large

class HairFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        half_.width = half_.height = kSize;
        half_.pixels.assign(size_t(kSize) * kSize * 3, 128);  // grey background
        Paint({20, 10, 60, 20}, {40, 60, 100});               // brown hair, y 10..29
        Paint({20, 30, 60, 50}, {150, 175, 225});             // skin: forehead and face, y 30..79
        input_ = sk::test::MakeInput(half_, 2 * kSize, 2 * kSize, &device_);
        faces_[-1].box = faces_[-1].marginBox = {0, 0, 2 * kSize, 2 * kSize};
        faces_[0].box = {60, 80, 140, 160};        // detection 30..70 x 40..80
        faces_[0].marginBox = {20, 40, 180, 200};  // face-local masks: origin (10, 20), 80 x 80
        Whole(sk::kPersonMaskKey, {25, 5, 50, 95});
        Local(1, {30, 45, 40, 35});  // skin and mesh start 15 pixels below the hairline
        Local(3, {30, 45, 40, 35});
        Local(6, {38, 56, 6, 2});
        Local(6, {56, 56, 6, 2});
        Local(8, {36, 51, 10, 2});  // brows
        Local(8, {54, 51, 10, 2});
        Local(8, {42, 72, 16, 3});          // lips
        features_[0][2].faceLocal = false;  // group 2 covers the detection image
        Mask(0, 2, kSize, kSize)(cv::Rect(30, 45, 40, 35)).setTo(255);
    }

    void Paint(cv::Rect r, cv::Vec3b bgr) {
        cv::Mat view(kSize, kSize, CV_8UC3, half_.pixels.data());
        view(r).setTo(cv::Scalar(bgr[0], bgr[1], bgr[2]));
    }
    cv::Mat Mask(int64_t id, int32_t key, int w, int h) {
        sk::FaceSkinSample& e = features_[id][key];
        if (!e.image) {
            e.image = std::make_shared<xImage>(&device_, nullptr, nullptr);
            e.image->CreateOwned(size_t(w), size_t(h), 10, true, true);
            MaskView(e).setTo(0);
        }
        return MaskView(e);
    }
    // A whole-image mask (detection pixels) and a face-local one (detection rect given).
    void Whole(int32_t key, cv::Rect r) {
        features_[-1][key].faceLocal = false;
        Mask(-1, key, kSize, kSize)(r).setTo(255);
    }
    void Local(int32_t key, cv::Rect r) { Mask(0, key, 80, 80)(r - cv::Point(10, 20)).setTo(255); }
    int At(int64_t id, int32_t key, int x, int y) {
        const cv::Mat m = MaskView(features_[id][key]);
        return id == -1 || !features_[id][key].faceLocal ? m.at<uint8_t>(y, x)
                                                         : m.at<uint8_t>(y - 20, x - 10);
    }

    std::unique_ptr<parallel_sdk::xcpu_device> owner_{parallel_sdk::CreateCpuDevice("test")};
    parallel_sdk::xcpu_device& device_ = *owner_;
    sk::test::BgrPhoto half_;
    fd::api::DetectionInput input_;
    sk::FaceMap faces_;
    sk::FaceFeatureMap features_;
};

TEST_F(HairFixture, HairAboveTheForeheadAndTheForeheadJoinsTheSkin) {
    BuildHairAndForehead(input_, faces_, 2.0f, features_);
    // Hair above the box and just above the hairline; none on the forehead, the face, beside
    // the person or further above than half a face over the box.
    EXPECT_EQ(At(-1, 9, 50, 22), 255);
    EXPECT_EQ(At(-1, 9, 50, 28), 255);
    EXPECT_EQ(At(-1, 9, 50, 35), 0);
    EXPECT_EQ(At(-1, 9, 50, 60), 0);
    EXPECT_EQ(At(-1, 9, 22, 25), 0);
    EXPECT_EQ(At(-1, 9, 50, 12), 0);
    // The forehead between the mesh and the hairline is skin in groups 1, 2 and 3; the hair is
    // not.
    for (int32_t key : {1, 2, 3}) {
        EXPECT_EQ(At(0, key, 50, 33), 255) << key;
        EXPECT_EQ(At(0, key, 50, 42), 255) << key;
        EXPECT_EQ(At(0, key, 50, 25), 0) << key;
    }
}

TEST_F(HairFixture, NothingChangesWithoutAPersonMaskOrSkin) {
    features_[-1].erase(sk::kPersonMaskKey);
    BuildHairAndForehead(input_, faces_, 2.0f, features_);
    EXPECT_EQ(features_[-1].count(9), 0u);
    EXPECT_EQ(At(0, 1, 50, 33), 0);

    SetUp();
    MaskView(features_[0][1]).setTo(0);  // a face whose parse found no skin
    BuildHairAndForehead(input_, faces_, 2.0f, features_);
    EXPECT_EQ(cv::countNonZero(MaskView(features_[-1][9])), 0);
    EXPECT_EQ(At(0, 3, 50, 33), 0);
}

TEST(SkinColour, MatchesTheFaceHueAndToneOnly) {
    // Skin samples of one colour with a little spread; hair darker, or as light but yellower,
    // and a grey do not match.
    cv::Mat bgr(10, 10, CV_8UC3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(150 + x), uint8_t(175 + y), 225);
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    const SkinColour c = MeasureSkinColour(lab, cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));
    ASSERT_TRUE(c.valid);
    auto matches = [&](uint8_t b, uint8_t g, uint8_t r) {
        cv::Mat one(1, 1, CV_8UC3, cv::Scalar(b, g, r)), l;
        cv::cvtColor(one, l, cv::COLOR_BGR2Lab);
        return c.Matches(l.at<cv::Vec3b>(0, 0));
    };
    EXPECT_TRUE(matches(155, 180, 225));
    EXPECT_FALSE(matches(40, 60, 100));    // brown hair
    EXPECT_FALSE(matches(110, 190, 215));  // blonde, yellower than the skin
    EXPECT_FALSE(matches(180, 180, 180));  // grey
    EXPECT_FALSE(MeasureSkinColour(lab, cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))).valid);
}

}  // namespace
}  // namespace ks::cvmodel
