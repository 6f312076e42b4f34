// The real networks, loaded from the embedded resources, on the sample photographs.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/ximage.h"
#include "detection/detection.h"
#include "detection/face_geometry.h"
#include "detection/hair.h"
#include "platform/imaging/decoder.h"
#include "tests/detection/photo_reader.h"
#include "tests/support/photos.h"

namespace ks::fd::api {
namespace {

// Loads the real networks once per suite into the shared face API. Each test then reads a
// photograph, halves it and builds the detection input on the fixture's own CPU device.
class DetectionPhotos : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetFaceDevice(GetFaceApi(), nullptr);
        // The load result is kept in loaded_ so that each test stops in SetUp instead of running
        // without networks.
        loaded_ = LoadFaceModels(GetFaceApi(), cvmodel::ProgramModule()) &&
                  LoadPersonModel(GetFaceApi(), cvmodel::ProgramModule());
    }

    void SetUp() override { ASSERT_TRUE(loaded_); }

    // Reads a JPEG photograph and makes its half-size detection input; returns why it did not
    // load, empty when it did.
    std::string Open(const char* name) {
        const std::string path = sk::test::PhotoPath(name);
        // A missing photograph is reported as a load failure with its name, which the callers'
        // ASSERT_EQ shows.
        if (path.empty()) return std::string("absent: ") + name;
        std::string error;
        if (!sk::test::ReadJpeg(path, source_, &error)) return error;
        // Detection runs on the half-size copy. MakeInput also gets the full source size, and the
        // landscape test checks that the whole-image box comes back as half width × scaleX.
        half_ = sk::test::HalfSize(source_);
        input_ = sk::test::MakeInput(half_, source_.width, source_.height, &device_);
        return {};
    }

    // Opens a photograph in any format the image decoder reads.
    std::string OpenAny(const char* name) {
        namespace img = platform::imaging;
        const sk::test::PhotoCopy copy(name);
        if (!copy.ok()) return copy.error();
        img::PixelBuffer pixels;
        const img::DecodeResult r =
            img::DecodeFile(copy.path(), {0, false}, [&](int w, int h, img::PixelLayout layout) {
                return layout == img::PixelLayout::kBgr8 && pixels.Allocate(w, h, layout)
                           ? pixels.View()
                           : img::PixelView{};
            });
        if (!r.ok) return std::string(name) + ": " + r.error;
        source_.width = r.width;
        source_.height = r.height;
        source_.pixels.resize(size_t(r.width) * size_t(r.height) * 3);
        // Copied row by row because the decoder's rows and source_'s rows may have different
        // strides.
        for (int y = 0; y < r.height; ++y)
            std::copy_n(pixels.View().Row(y), size_t(r.width) * 3,
                        source_.pixels.begin() + std::ptrdiff_t(y) * source_.Stride());
        half_ = sk::test::HalfSize(source_);
        input_ = sk::test::MakeInput(half_, source_.width, source_.height, &device_);
        return {};
    }

    // The share of a source-image box that the whole-image hair group (class 5) covers.
    double HairShare(int x0, int y0, int x1, int y1) {
        // Masks are at half size, so each source point is halved. Stepping by 2 reads each mask
        // pixel once, and a pixel counts as covered above 127.
        const cv::Mat m = cvmodel::MaskView(features_[-1][9]);
        if (m.empty()) return -1;
        int in = 0, n = 0;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2, ++n) in += m.at<uint8_t>(y / 2, x / 2) > 127;
        return double(in) / n;
    }

    // The share of a source-image box that a face's own group mask covers (over its margin box
    // at half size).
    double GroupShare(int64_t id, int key, const int (&b)[4]) {
        // A face-local mask starts at the face's margin box, so a source point is made relative to
        // the margin's top-left corner before halving. Points that fall outside the mask count as
        // not covered.
        const cv::Mat m = cvmodel::MaskView(features_[id][key]);
        const sk::FaceBox& margin = faces_[id].marginBox;
        if (m.empty()) return -1;
        int in = 0, n = 0;
        for (int y = b[1]; y < b[3]; y += 2)
            for (int x = b[0]; x < b[2]; x += 2, ++n) {
                const int u = (x - margin.x1) / 2, v = (y - margin.y1) / 2;
                in += u >= 0 && v >= 0 && u < m.cols && v < m.rows && m.at<uint8_t>(v, u) > 127;
            }
        return double(in) / n;
    }

    // The whole automatic pass as a filter session runs it.
    void RunAll() {
        // Both maps are emptied so that a photograph tested in a loop starts from nothing left by
        // the previous one.
        faces_.clear();
        features_.clear();
        // The passes depend on each other in this order: faces first, then feature masks, person
        // mask, levels, and finally the refinement over the faces' groups.
        DetectFaces(GetFaceApi(), &input_, 50, faces_);
        ExtractFaceFeatureMasks(GetFaceApi(), &input_, faces_, 2.0f, features_);
        SegmentPerson(GetFaceApi(), &input_, faces_, 2.0f, features_);
        MeasureFaceLevels(GetFaceApi(), &input_, faces_, 2.0f, features_);
        RefineFaceFeatureMasks(GetFaceApi(), features_, faces_);
    }

    int Regions(int64_t id, int key) {
        const cv::Mat m = cvmodel::MaskView(features_[id][key]);
        if (m.empty()) return -1;
        std::vector<std::vector<cv::Point>> contours;
        // Counts the outer contours of a face group's mask as separate regions; the clone keeps
        // the mask view itself untouched.
        cv::findContours(m.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        return static_cast<int>(contours.size());
    }

    // The person-mask value at a source-image point.
    int PersonAt(int x, int y) {
        const cv::Mat m = cvmodel::MaskView(features_[-1][sk::kPersonMaskKey]);
        if (m.empty()) return -1;
        // Clamped to the last row and column, since halving an odd source size leaves the mask one
        // pixel short of the source.
        return m.at<uint8_t>(std::min(y / 2, m.rows - 1), std::min(x / 2, m.cols - 1));
    }

    // Shared by every test of the suite and set once in SetUpTestSuite.
    static inline bool loaded_ = false;
    std::unique_ptr<parallel_sdk::xcpu_device> owner_{parallel_sdk::CreateCpuDevice("test")};
    // A reference to the owned device, so the fixture's helpers can pass it by address.
    parallel_sdk::xcpu_device& device_ = *owner_;
    sk::test::BgrPhoto source_, half_;
    DetectionInput input_;
    sk::FaceMap faces_;
    sk::FaceFeatureMap features_;
};

TEST_F(DetectionPhotos, GroupPhotographsGiveTheirHandCountedFaces) {
    // Faces counted by hand on each photograph.
    const std::pair<const char*, size_t> photos[] = {{"group_face-api_sample1.jpg", 3},
                                                     {"group_face-api_sample3.jpg", 3},
                                                     {"group_face-api_sample5.jpg", 5},
                                                     {"group_face-api_sample6.jpg", 4}};
    for (const auto& [name, count] : photos) {
        ASSERT_EQ(Open(name), "");
        RunAll();
        // One entry per hand-counted face, plus the whole-image entry with id -1.
        EXPECT_EQ(faces_.size(), count + 1) << name;
        for (const auto& [id, face] : faces_) {
            if (id == -1) continue;
            const int cx = (face.box.x1 + face.box.x2) / 2;
            const int cy = (face.box.y1 + face.box.y2) / 2;
            // Each face's centre must fall inside the person mask.
            EXPECT_GT(PersonAt(cx, cy), 127) << name << " face " << id;
            // Group 4 is expected to form one region and group 6 two, as in the portrait test's
            // one nose and two eyes.
            EXPECT_EQ(Regions(id, 4), 1) << name << " face " << id;
            EXPECT_EQ(Regions(id, 6), 2) << name << " face " << id;
        }
    }
}

TEST_F(DetectionPhotos, LandscapeHasNoFacesButStillAPersonMask) {
    SK_REQUIRE_PHOTOS("large_12mp_iphone_displayp3_digikam.jpg");
    ASSERT_EQ(Open("large_12mp_iphone_displayp3_digikam.jpg"), "");
    // With no face, DetectFaces returns false but still writes the whole-image entry -1, sized to
    // the source.
    EXPECT_FALSE(DetectFaces(GetFaceApi(), &input_, 50, faces_));
    ASSERT_EQ(faces_.size(), 1u);
    EXPECT_EQ(faces_.at(-1).box.x2, static_cast<int32_t>(half_.width * input_.scaleX));
    // The map is not empty, because it holds the -1 entry.
    EXPECT_FALSE(IsDetectionMapEmpty(GetFaceApi(), faces_));
    ExtractFaceFeatureMasks(GetFaceApi(), &input_, faces_, 2.0f, features_);
    // No face means no feature masks at all, yet the person mask is still made; MeasureFaceLevels
    // returns false.
    EXPECT_TRUE(features_.empty());
    EXPECT_TRUE(SegmentPerson(GetFaceApi(), &input_, faces_, 2.0f, features_));
    EXPECT_FALSE(MeasureFaceLevels(GetFaceApi(), &input_, faces_, 2.0f, features_));
    const cv::Mat m = cvmodel::MaskView(features_[-1][sk::kPersonMaskKey]);
    // The person mask has the size of the half-size detection image.
    EXPECT_EQ(m.size(), cv::Size(half_.width, half_.height));
}

TEST_F(DetectionPhotos, PortraitGivesTwoEyesOneNoseAndACoveredPerson) {
    ASSERT_EQ(Open("portrait_grace_hopper_matplotlib.jpg"), "");
    RunAll();
    ASSERT_EQ(faces_.size(), 2u);
    // Face 0 is the only face; the other entry is the whole image.
    const sk::FaceRecord& face = faces_.at(0);
    EXPECT_GT(face.score, 0.5f);
    EXPECT_EQ(Regions(0, 6), 2);
    EXPECT_EQ(Regions(0, 4), 1);
    EXPECT_LT(std::abs(face.rollAngle), 10.0f);
    EXPECT_EQ(features_[0][6].leftBox.size(), 4u);
    EXPECT_EQ(features_[0][4].regionBox.size(), 4u);
    // The measured level factor must fall between 1.5 and 2.5.
    EXPECT_GE(face.levelFactor, 1.5f);
    EXPECT_LE(face.levelFactor, 2.5f);
    // Face-local masks cover the margin box at half size; whole-image ones the detection image.
    const xImage* local = features_[0][1].image.get();
    EXPECT_EQ(static_cast<int>(local->width),
              static_cast<int>((face.marginBox.x2 - face.marginBox.x1) / 2.0f + 0.5f));
    EXPECT_TRUE(features_[0][1].faceLocal);
    const xImage* whole = features_[0][2].image.get();
    EXPECT_EQ(static_cast<int>(whole->width), half_.width);
    EXPECT_FALSE(features_[0][2].faceLocal);
    // The person mask covers the face and the shoulders, not the top corners.
    const int cx = (face.box.x1 + face.box.x2) / 2;
    EXPECT_GT(PersonAt(cx, (face.box.y1 + face.box.y2) / 2), 200);
    EXPECT_GT(PersonAt(cx, source_.height - 20), 200);
    // The top-left corner of the photograph should be background in the person mask.
    EXPECT_LT(PersonAt(10, 10), 60);
    EXPECT_NE(features_[-1][sk::kPersonMaskKey].outsideLevelScale, 0.0f);
}

TEST_F(DetectionPhotos, HairAboveTheForeheadIsClassFiveAndTheForeheadIsSkin) {
    // Hand-drawn boxes (source pixels): hair above the forehead, reaching above the face box,
    // and the upper forehead between the face mesh and the hairline.
    struct Head {
        // Index of the face whose own groups are checked.
        int64_t face;
        // Each box is x0, y0, x1, y1 in source pixels.
        int hair[4], forehead[4];
    };
    const std::pair<const char*, std::vector<Head>> photos[] = {
        {"portrait_astronaut_skimage.png", {{0, {195, 35, 255, 60}, {210, 77, 240, 84}}}},
        {"group_face-api_sample3.jpg", {{0, {1220, 148, 1300, 164}, {1140, 200, 1240, 225}}}},
        {"group_face-api_sample1.jpg", {{2, {420, 295, 560, 335}, {450, 375, 540, 395}}}},
    };
    for (const auto& [name, heads] : photos) {
        SCOPED_TRACE(name);
        ASSERT_EQ(OpenAny(name), "");
        RunAll();
        for (const Head& h : heads) {
            // At least 60% of the hair box must be in the whole-image hair mask, and at most 10%
            // of the forehead box.
            EXPECT_GT(HairShare(h.hair[0], h.hair[1], h.hair[2], h.hair[3]), 0.6);
            EXPECT_LT(HairShare(h.forehead[0], h.forehead[1], h.forehead[2], h.forehead[3]), 0.1);
            // The forehead above the mesh joins the face's skin groups.
            EXPECT_GT(GroupShare(h.face, 1, h.forehead), 0.9);
            EXPECT_GT(GroupShare(h.face, 3, h.forehead), 0.9);
            // The hair box must stay out of the face's own group 1.
            EXPECT_LT(GroupShare(h.face, 1, h.hair), 0.1);
        }
    }
    // Nothing above the brows but background (of the last photograph): no hair.
    EXPECT_LT(HairShare(650, 30, 1150, 300), 0.01);
}

TEST_F(DetectionPhotos, RunningThePassAgainReplacesEveryMaskImage) {
    ASSERT_EQ(Open("portrait_grace_hopper_matplotlib.jpg"), "");
    RunAll();
    std::vector<const xImage*> before;
    // Records each mask image pointer in map order. The second pass writes into the same map, so
    // index i must refer to the same entry again.
    for (auto& [id, groups] : features_)
        for (auto& [key, s] : groups) before.push_back(s.image.get());
    ExtractFaceFeatureMasks(GetFaceApi(), &input_, faces_, 2.0f, features_);
    SegmentPerson(GetFaceApi(), &input_, faces_, 2.0f, features_);
    size_t i = 0;
    for (auto& [id, groups] : features_)
        for (auto& [key, s] : groups) EXPECT_NE(s.image.get(), before[i++]) << id << "/" << key;
}

// Starts background loading and then asks for the networks synchronously. The detector must be the
// one object already loaded, with the thresholds a load sets. A helper destroyed mid-load must not
// hang, and a background load that failed must be retried by the next explicit load.
TEST(DetectionFacade, ModelsLoadedInTheBackgroundAreTheOnesTheLoadsGive) {
    {
        helper h;
        h.StartLoading(cvmodel::ProgramModule());
        ASSERT_TRUE(h.LoadFaceDetector(cvmodel::ProgramModule()));
        const cvmodel::face_detector* detector = h.faceDetector.get();
        EXPECT_TRUE(h.LoadFaceFeatures(cvmodel::ProgramModule()));
        EXPECT_TRUE(h.LoadHumanDetector(cvmodel::ProgramModule()));
        EXPECT_EQ(h.faceDetector.get(), detector);  // not loaded twice
        // The real load sets a limit of 5 faces and a score threshold of 0.4, the same values the
        // detector unit tests set by hand.
        EXPECT_EQ(h.faceDetector->faceLimit, 5);
        EXPECT_FLOAT_EQ(h.faceDetector->scoreThreshold, 0.4f);
    }
    {
        helper h;  // gone while it may still be loading
        h.StartLoading(cvmodel::ProgramModule());
    }
    helper failed;  // a load that failed in the background is tried again
    // This loader gives an empty byte span for every model name, so every read through it fails.
    auto none = [](std::string_view, int) { return std::span<const uint8_t>(); };
    failed.StartLoading(none);
    EXPECT_FALSE(failed.LoadFaceFeatures(none));
    EXPECT_TRUE(failed.LoadFaceFeatures(cvmodel::ProgramModule()));
}

// Every value of the face records and every entry of the feature maps, mask bytes included.
std::vector<double> Describe(const sk::FaceMap& faces, const sk::FaceFeatureMap& features) {
    std::vector<double> out;
    for (const auto& [id, f] : faces)
        out.insert(out.end(), {double(id), double(f.box.x1), double(f.box.y1), double(f.box.x2),
                               double(f.box.y2), double(f.rollAngle), double(f.levelFactor),
                               double(f.levelOffset), double(f.score)});
    for (const auto& [id, groups] : features)
        for (const auto& [key, sample] : groups) {
            out.insert(out.end(), {double(id), double(key), double(sample.faceLocal),
                                   double(sample.outsideLevelScale),
                                   double(sample.outsideLevelOffset), double(bool(sample.image))});
            const cv::Mat m = cvmodel::MaskView(sample);
            out.insert(out.end(), {double(m.cols), double(m.rows)});
            for (int y = 0; y < m.rows; ++y)
                out.insert(out.end(), m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols);
        }
    return out;
}

// Where two descriptions part, or empty when they are the same.
std::string FirstDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // The four-iterator mismatch stops at the shorter vector, so a length difference is caught
    // too; the message gives the first differing position and both lengths.
    const auto [i, j] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (i == a.end() && j == b.end()) return {};
    return "value " + std::to_string(i - a.begin()) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size());
}

// Every face record and every feature-map entry, mask bytes included, of a whole detection pass
// with the helper's networks.
std::vector<double> PassResult(helper& h, const DetectionInput& input) {
    // Fresh maps each time, so two calls share nothing but the helper and the input.
    sk::FaceMap faces;
    sk::FaceFeatureMap features;
    h.DetectFaces(&input, 50, faces);
    h.ExtractFaceFeatureMasks(&input, faces, 2.0f, features);
    h.SegmentPerson(&input, faces, features);
    return Describe(faces, features);
}

TEST(DetectionFacade, AFirstPassAheadAndAReloadAfterTheReleaseChangeNoResult) {
    sk::test::BgrPhoto source;
    std::string error;
    ASSERT_TRUE(
        sk::test::ReadJpeg(sk::test::PhotoPath("group_face-api_sample3.jpg"), source, &error))
        << error;
    const sk::test::BgrPhoto half = sk::test::HalfSize(source);
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    const DetectionInput input =
        sk::test::MakeInput(half, source.width, source.height, device.get());
    const auto module = cvmodel::ProgramModule();
    const auto load = [&](helper& h) {
        return h.LoadFaceDetector(module) && h.LoadFaceFeatures(module) &&
               h.LoadHumanDetector(module);
    };

    helper cold;
    ASSERT_TRUE(load(cold));
    const std::vector<double> expected = PassResult(cold, input);
    // More than 1000 values means mask bytes were actually produced, not just face records.
    ASSERT_GT(expected.size(), 1000u);

    helper warmed;
    ASSERT_TRUE(load(warmed));
    // Warming up each network must not change any result.
    warmed.faceDetector->WarmUp();
    warmed.faceFeatures->WarmUp();
    warmed.humanDetector->WarmUp();
    EXPECT_EQ(PassResult(warmed, input), expected);

    warmed.ReleaseNetworks();
    // ReleaseNetworks drops all three networks, and loading them again must give the same pass
    // output.
    EXPECT_FALSE(warmed.faceDetector || warmed.faceFeatures || warmed.humanDetector);
    ASSERT_TRUE(load(warmed));  // read again
    EXPECT_EQ(warmed.faceDetector->faceLimit, 5);
    EXPECT_EQ(PassResult(warmed, input), expected);
}

// The feature maps and levels made by the passes one after the other; true when the person mask
// was made.
bool BuildOneAfterTheOther(helper& h, const DetectionInput& input, sk::FaceMap& faces,
                           sk::FaceFeatureMap& features) {
    h.ExtractFaceFeatureMasks(&input, faces, 2.0f, features);
    const bool made = h.SegmentPerson(&input, faces, features);
    // Hair and forehead groups are built only when the person mask was made.
    if (made) cvmodel::BuildHairAndForehead(input, faces, 2.0f, features);
    h.MeasureFaceLevels(&input, faces, features);
    return made;
}

TEST(DetectionFacade, FeatureMapsBuiltSideBySideAreThoseOfThePassesOneAfterTheOther) {
    const auto module = cvmodel::ProgramModule();
    helper serial, sideBySide, withoutPerson;
    // Only this helper has a face detector; its faces are the common starting point for the other
    // two helpers.
    ASSERT_TRUE(serial.LoadFaceDetector(module) && serial.LoadFaceFeatures(module) &&
                serial.LoadHumanDetector(module));
    // This helper loads the further face parsers but no face detector; BuildFeatureMaps needs only
    // the detected faces.
    ASSERT_TRUE(sideBySide.LoadFaceFeatures(module) && sideBySide.LoadHumanDetector(module) &&
                sideBySide.LoadMoreFaceParsers(module));
    // Without the person model, SegmentPerson fails, so BuildFeatureMaps is expected to return
    // false as well.
    ASSERT_TRUE(withoutPerson.LoadFaceFeatures(module));
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    // Group photographs of 3 to 5 faces, a portrait, and a landscape without a face.
    for (const char* name :
         {"group_face-api_sample5.jpg", "group_face-api_sample6.jpg", "group_face-api_sample1.jpg",
          "portrait_grace_hopper_matplotlib.jpg", "large_12mp_iphone_displayp3_digikam.jpg"}) {
        SCOPED_TRACE(name);
        sk::test::BgrPhoto source;
        const std::string path = sk::test::PhotoPath(name);
        // A photograph that is not available is skipped rather than failed.
        if (path.empty()) continue;  // the shared photographs are optional
        std::string error;
        ASSERT_TRUE(sk::test::ReadJpeg(path, source, &error)) << error;
        const sk::test::BgrPhoto half = sk::test::HalfSize(source);
        const DetectionInput input =
            sk::test::MakeInput(half, source.width, source.height, device.get());
        sk::FaceMap detected;
        serial.DetectFaces(&input, 50, detected);

        // With and without the person model (then the whole image's hair group is parsed).
        for (helper* h : {&sideBySide, &withoutPerson}) {
            // Both runs start from copies of the same detected faces, because the passes also
            // write into the face records.
            sk::FaceMap facesA = detected, facesB = detected;
            sk::FaceFeatureMap a, b;
            const bool made = BuildOneAfterTheOther(*h, input, facesA, a);
            // Each entry is handed over once, as it is made; the whole image's last.
            std::mutex mutex;
            std::vector<int64_t> handed;
            EXPECT_EQ(h->BuildFeatureMaps(&input, facesB, 2.0f, b,
                                          [&](int64_t id, std::map<int32_t, sk::FaceSkinSample>&) {
                                              std::lock_guard<std::mutex> lock(mutex);
                                              handed.push_back(id);
                                          }),
                      made);
            std::vector<int64_t> ids;
            for (const auto& [id, groups] : b) ids.push_back(id);
            if (!handed.empty() && b.count(-1)) {
                // When the whole-image entry exists, it must be the last one handed over.
                EXPECT_EQ(handed.back(), -1);
            }
            std::sort(handed.begin(), handed.end());
            // After sorting, the handed ids must match the map's ids exactly, so each entry is
            // handed over once and none is left out.
            EXPECT_EQ(handed, ids);
            // Faces and maps are compared together, since both passes write levels into the face
            // records.
            EXPECT_EQ(FirstDifference(Describe(facesB, b), Describe(facesA, a)), "")
                << (h == &sideBySide ? "with" : "without") << " the person model";
        }
    }
}

TEST(DetectionFacade, FaceParsersStillLoadingJoinWithTheSameResult) {
    const auto module = cvmodel::ProgramModule();
    sk::test::BgrPhoto source;
    std::string error;
    ASSERT_TRUE(
        sk::test::ReadJpeg(sk::test::PhotoPath("group_face-api_sample5.jpg"), source, &error))
        << error;
    const sk::test::BgrPhoto half = sk::test::HalfSize(source);
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    const DetectionInput input =
        sk::test::MakeInput(half, source.width, source.height, device.get());
    helper h;
    // BuildFeatureMaps then runs while the further parsers may still be loading, and its result
    // must match the serial passes.
    h.StartLoading(module);  // the further parsers load behind the three networks
    ASSERT_TRUE(h.LoadFaceDetector(module) && h.LoadFaceFeatures(module) &&
                h.LoadHumanDetector(module));
    sk::FaceMap detected;
    ASSERT_TRUE(h.DetectFaces(&input, 50, detected));
    sk::FaceMap facesA = detected, facesB = detected;
    sk::FaceFeatureMap a, b;
    EXPECT_TRUE(h.BuildFeatureMaps(&input, facesB, 2.0f, b));
    ASSERT_TRUE(BuildOneAfterTheOther(h, input, facesA, a));
    EXPECT_EQ(FirstDifference(Describe(facesB, b), Describe(facesA, a)), "");
}

TEST(DetectionFacade, ModelsLoadOnceAndMissingOnesLeaveThePassesIdle) {
    helper h;
    // Neither a null loader nor one giving no bytes loads a detector, and the pointer stays null.
    EXPECT_FALSE(h.LoadFaceDetector(nullptr));
    auto none = [](std::string_view, int) { return std::span<const uint8_t>(); };
    EXPECT_FALSE(h.LoadFaceDetector(none));
    EXPECT_EQ(h.faceDetector, nullptr);
    ASSERT_TRUE(h.LoadHumanDetector(cvmodel::ProgramModule()));
    const cvmodel::human_detector* first = h.humanDetector.get();
    // A second load reports success and keeps the same object.
    EXPECT_TRUE(h.LoadHumanDetector(cvmodel::ProgramModule()));
    EXPECT_EQ(h.humanDetector.get(), first);

    // Without a face detector nothing is touched.
    sk::FaceMap faces;
    // A pre-existing entry, used to check that a failed DetectFaces leaves the map as it was.
    faces[3].score = 0.7f;
    const uint8_t pixels[16 * 16 * 3] = {};
    DetectionInput in;
    in.pixels = pixels;
    in.width = in.height = 16;
    in.stride = 48;
    EXPECT_FALSE(h.DetectFaces(&in, 50, faces));
    EXPECT_EQ(faces.size(), 1u);
    // A null input also fails.
    EXPECT_FALSE(h.DetectFaces(nullptr, 50, faces));
    sk::FaceFeatureMap features;
    EXPECT_FALSE(h.ExtractFaceFeatureMasks(&in, faces, 2.0f, features));
    EXPECT_TRUE(features.empty());
    // Both the feature map here and the face map above count as empty for IsDetectionMapEmpty.
    EXPECT_TRUE(IsDetectionMapEmpty(GetFaceApi(), features));
}

TEST(DetectionFacade, DamagedInputsFailQuietly) {
    // The global helper behind the face API; loading the face models a second time also succeeds.
    helper& h = *GetFaceHelper();
    ASSERT_TRUE(LoadFaceModels(GetFaceApi(), cvmodel::ProgramModule()));
    EXPECT_TRUE(LoadFaceModels(GetFaceApi(), cvmodel::ProgramModule()));
    ASSERT_TRUE(LoadPersonModel(GetFaceApi(), cvmodel::ProgramModule()));
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    const uint8_t pixels[4 * 4 * 3] = {};
    // A tiny image, a stride too short for its width, and a wrong pixel size.
    for (auto [w, stride, bpp] : {std::tuple{1, 3, 24}, {4, 5, 24}, {4, 12, 32}}) {
        DetectionInput in;
        in.pixels = pixels;
        in.width = w;
        in.height = 4;
        in.stride = stride;
        in.bitsPerPixel = bpp;
        in.device = device.get();
        sk::FaceMap faces;
        EXPECT_FALSE(h.DetectFaces(&in, 50, faces));
        sk::FaceFeatureMap features;
        h.SegmentPerson(&in, faces, features);
        // A face is added after detection so that ExtractFaceFeatureMasks has something to work on
        // and must still fail on the damaged input.
        faces[0].box = {0, 0, 4, 4};
        faces[0].marginBox = {0, 0, 4, 4};
        EXPECT_FALSE(h.ExtractFaceFeatureMasks(&in, faces, 2.0f, features));
        // Neither SegmentPerson nor MeasureFaceLevels is checked; they need only return normally
        // on these inputs.
        h.MeasureFaceLevels(&in, faces, features);
    }
}

}  // namespace
}  // namespace ks::fd::api
