/*
 * Tests the generic model loader on the committed ONNX networks. Empty bytes, unreadable bytes and
 * unsupported framework values all leave no network, and loading again replaces the network. Each
 * network returns its expected output shape when given a constant 1 x 3 x side x side blob.
 */
#include "detection/model.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "detection/face_detector.h"
#include "detection/face_features.h"
#include "detection/human_detector.h"

namespace ks::cvmodel {
namespace {

std::vector<uint8_t> ReadModel(const char* name) {
    std::ifstream f(std::string(SK_SOURCE_DIR) + "/resources/models/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Model, EmptyOrUnreadableBytesFailWithoutANetwork) {
    model empty({});
    // framework is set before Load because it selects the reader, and only kOnnx is shown to
    // succeed.
    empty.framework = kOnnx;
    EXPECT_FALSE(empty.Load());
    EXPECT_EQ(empty.net, nullptr);

    model garbage(std::vector<uint8_t>(4096, 0x5A));
    garbage.framework = kOnnx;
    EXPECT_FALSE(garbage.Load());
    EXPECT_EQ(garbage.net, nullptr);

    // Valid ONNX bytes still fail under every other framework value, including the out-of-range
    // 17.
    for (int32_t fw : {int32_t{kCaffe}, int32_t{kTensorFlow}, int32_t{kNoReader}, 17}) {
        model m(ReadModel("hm.onnx"));
        m.framework = fw;
        EXPECT_FALSE(m.Load()) << fw;
        EXPECT_EQ(m.net, nullptr) << fw;
    }
}

TEST(Model, LoadingTwiceGivesAFreshNetwork) {
    // human_detector sets its own framework and input size, so no framework is assigned here.
    human_detector m(ReadModel("hm.onnx"));
    ASSERT_TRUE(m.Load());
    const cv::dnn::Net* first = m.net.get();
    ASSERT_TRUE(m.Load());
    EXPECT_NE(m.net.get(), nullptr);
    // The second Load builds a new Net instead of reusing the first. The old pointer is only
    // compared, never dereferenced.
    EXPECT_NE(m.net.get(), first);
    EXPECT_EQ(m.inputWidth, 512);
    EXPECT_EQ(m.outputCount, 1);
}

// Each committed network loads from memory and gives its contract's output shape.
TEST(Model, CommittedNetworksGiveTheirContractShapes) {
    struct Case {
        const char* file;
        int side;
        std::vector<int> shape;
    };
    // The face detector gives 1 x 5 x 3200 for a 256 input. The person network gives one channel
    // and the feature network 11 channels, both at 512 x 512.
    const Case cases[] = {{"fd.onnx", 256, {1, 5, 3200}},
                          {"hm.onnx", 512, {1, 1, 512, 512}},
                          {"ff.onnx", 512, {1, 11, 512, 512}}};
    for (const Case& c : cases) {
        model m(ReadModel(c.file));
        m.framework = kOnnx;
        ASSERT_TRUE(m.Load()) << c.file;
        const int dims[4] = {1, 3, c.side, c.side};
        // Every input value is 0.25, and only the output shape is checked.
        cv::Mat blob(4, dims, CV_32F, cv::Scalar(0.25f));
        m.net->setInput(blob);
        const cv::Mat out = m.net->forward();
        ASSERT_EQ(out.dims, static_cast<int>(c.shape.size())) << c.file;
        for (int i = 0; i < out.dims; ++i) EXPECT_EQ(out.size[i], c.shape[i]) << c.file;
    }
}

}  // namespace
}  // namespace ks::cvmodel
