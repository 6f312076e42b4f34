// Face-map look-ups that never throw and bounded reads of feature masks.
#include <gtest/gtest.h>

#include "kernel_harness.h"
#include "kernels/face_fixture.h"

namespace sk::test {
namespace {

// A null map, a face index past those added, an unset feature or a null image all give a mask that
// tests false. Reading such a mask returns 0 instead of faulting.
TEST(FaceMaps, MissingEntriesReadAsAbsent) {
    Harness h;
    FaceFixture faces(h.device());
    faces.WholeImage(10, 10).Face(0, {0, 0, 4, 4}, {2, 2, 8, 8}).Mask(0, 1, 3, 3, 9);
    EXPECT_FALSE(FindFeatureMask(nullptr, 0, 1, 0, 0));
    EXPECT_FALSE(FindFeatureMask(&faces.features, 5, 1, 0, 0));
    EXPECT_FALSE(FindFeatureMask(&faces.features, 0, 2, 0, 0));
    faces.features[0][4].image = nullptr;
    EXPECT_FALSE(FindFeatureMask(&faces.features, 0, 4, 0, 0));
    EXPECT_EQ(FindFeatureMask(&faces.features, 0, 4, 0, 0).At(3, 3), 0);
    EXPECT_TRUE(FindFeatureMask(&faces.features, 0, 1, 2, 2));
}

// A 2 x 2 mask {1, 2, 3, 4} is placed at (10, 20). Reads outside it clamp to the nearest edge
// pixel, so (13, 23) clamps to (11, 21) and reads 4.
TEST(FaceMaps, ReadsOutsideAMaskTakeItsEdge) {
    Harness h;
    FaceFixture faces(h.device());
    faces.MaskPixels(0, 1, 2, 2, {1, 2, 3, 4});
    const FeatureMask m = FindFeatureMask(&faces.features, 0, 1, 10, 20);
    EXPECT_EQ(m.At(10, 20), 1);
    EXPECT_EQ(m.At(12, 20), 2);
    EXPECT_EQ(m.At(13, 23), 4);
    EXPECT_EQ(m.At(30, 20), 2);    // right of the mask
    EXPECT_EQ(m.At(10, 90), 3);    // below it
    EXPECT_EQ(m.At(-50, -50), 1);  // above and left
}

TEST(FaceMaps, ShortFaceBlocksCarryNothing) {
    // The faces pointer is only compared, never read. A block is taken only when the given size
    // covers it, and a null block reads as empty.
    const FaceBlock full{reinterpret_cast<const FaceMap*>(8), nullptr, nullptr, nullptr};
    EXPECT_EQ(ReadFaceBlock(&full, sizeof full).faces, full.faces);
    EXPECT_EQ(ReadFaceBlock(&full, 16).faces, nullptr);
    EXPECT_EQ(ReadFaceBlock(nullptr, 32).faces, nullptr);
}

}  // namespace
}  // namespace sk::test
