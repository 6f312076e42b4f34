// Detected faces and their feature masks as the kernels read them, the 32-byte face block that
// carries their addresses into a launch, and bounded views of the 8-bit feature masks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class xImage;

namespace sk {

struct FaceBox {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;

    // x2 and y2 are exclusive.
    bool Contains(int32_t x, int32_t y) const { return x1 <= x && x < x2 && y1 <= y && y < y2; }
    bool operator==(const FaceBox&) const = default;
};

// The six settings of one mask colour, each in its setting's scale.
struct MaskColorSettings {
    int32_t hue = 100;
    int32_t saturation = 50;
    int32_t tone = 50;
    int32_t latitude = 50;
    int32_t hueSpread = 50;
    int32_t tonalSpread = 50;
    bool operator==(const MaskColorSettings&) const = default;
};

struct FaceRecord {
    FaceBox box;        // the face box (the fill light's centre and sides)
    FaceBox marginBox;  // full-image pixels; places the face's feature masks
    float auxValues[4] = {0, 0, 0, 1.0f};
    uint64_t auxWord = 0;
    std::map<int32_t, MaskColorSettings> auxMap;  // mask-colour settings by mask id
    float rollAngle = 0;
    float score = 0;
    float levelFactor = 0;  // the face's measured level value
    float levelOffset = 0;
    int64_t id = -1;
    bool operator==(const FaceRecord&) const = default;
};

// Face id -> record; -1 is the whole image.
using FaceMap = std::map<int64_t, FaceRecord>;

struct MaskPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One feature group of a face: an 8-bit one-channel mask image and its geometry.
struct FaceSkinSample {
    std::shared_ptr<xImage> image;
    std::vector<MaskPoint> leftBox;
    std::vector<MaskPoint> rightBox;
    std::vector<MaskPoint> regionBox;
    std::vector<MaskPoint> extraPoints;
    bool faceLocal = true;
    float outsideLevelScale = 0;
    float outsideLevelOffset = 0;
    // Where the image's pixel (0, 0) lies in the area the mask covers, in mask pixels: a mask
    // of the detection image's size is kept as the part of it that is not 0 (and a border of
    // 0 around it, so that reads past that part find 0 as they would in the whole mask).
    int32_t maskX = 0;
    int32_t maskY = 0;
};

// Face id -> (feature class -> sample). Class 12 under id -1 is the person mask.
using FaceFeatureMap = std::map<int64_t, std::map<int32_t, FaceSkinSample>>;

constexpr int32_t kPersonMaskKey = 12;

// Face id -> that face's tone table, pointing at the value for index -49151.
using FaceTableMap = std::map<int64_t, const int32_t*>;

constexpr int32_t kToneTableFirst = -49151;
constexpr int32_t kToneTableLast = 65534;
constexpr int32_t kToneTableSize = kToneTableLast - kToneTableFirst + 1;  // 114686

// The 32-byte byte-block argument that carries the face data into a launch. The last two words
// are used by the level-0 kernels only and are zero for every other kernel.
struct FaceBlock {
    const FaceMap* faces = nullptr;
    const FaceFeatureMap* features = nullptr;
    const void* toneTables = nullptr;  // the tone tables' buffer; only tested for null
    const FaceTableMap* tableMap = nullptr;
};
static_assert(sizeof(FaceBlock) == 32);

// A bounded view of one 8-bit feature mask whose pixel (0, 0) stands for the full-image point
// (originX, originY) and each pixel for 2 x 2 full-image pixels. An empty view reads 0.
struct FeatureMask {
    const uint8_t* data = nullptr;
    int64_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;

    explicit operator bool() const { return data != nullptr; }

    // The value at full-image point (x, y); coordinates past the mask's edge read the edge.
    int32_t At(int32_t x, int32_t y) const {
        if (!data) return 0;
        int32_t col = (x - originX) >> 1;
        int32_t row = (y - originY) >> 1;
        col = col < 0 ? 0 : (col >= width ? width - 1 : col);
        row = row < 0 ? 0 : (row >= height ? height - 1 : row);
        return data[row * stride + col];
    }
};

// The mask of one class of one face, placed at the given origin (moved by the part of the mask
// the image holds); empty when the face, the class or the image is missing, or the image is not
// a readable one-byte mask.
FeatureMask FindFeatureMask(const FaceFeatureMap* features, int64_t id, int32_t featureClass,
                            int32_t originX, int32_t originY);

// Reads the face block of a byte-block argument; all null when the block is shorter than 32 bytes.
FaceBlock ReadFaceBlock(const void* data, int64_t size);

}  // namespace sk
