// Level recombination of the pyramid climb and the level-0 recombination with the fill light.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_harness.h"
#include "kernels/face_fixture.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// Second level table: 23 entries of {wY, wCr, wCb, unused} per level, all weights `w`.
std::vector<int32_t> LevelTable(int32_t levels, int32_t w) {
    std::vector<int32_t> t;
    for (int32_t i = 0; i < levels * 23; ++i) t.insert(t.end(), {w, w, w, 0});
    return t;
}

struct CombineSetup {
    int32_t level = 2;
    int32_t weight = 128;
    int32_t h = 128;
    uint8_t edge = 0;
    bool skin = false;
    uint16_t skinValue = 65535;
    const FaceFixture* faces = nullptr;
};

// Combines 4 x 2 constant images L, E, S, P and returns the first destination pixel.
Ycc Combine(const CombineSetup& c, const Ycc& L, const Ycc& E, const Ycc& S, const Ycc& P) {
    Harness h;
    const int32_t w = 4, hgt = 2;
    auto make = [&](const Ycc& v) {
        xImage* img = h.Image(w, hgt, kYcc);
        h.Fill<uint16_t>(img, YccConstant(w, hgt, v.y, v.cr, v.cb, v.alpha), 4 * w);
        return img;
    };
    xImage *l = make(L), *e = make(E), *s = make(S), *p = make(P);
    xImage* edge = h.Image(w, hgt, kMap4);
    h.Fill<uint8_t>(edge, std::vector<uint8_t>(4 * w * hgt, c.edge), 4 * w);
    xImage* mask = h.Image(w, hgt, kMask16);
    h.Fill<uint16_t>(mask, std::vector<uint16_t>(w * hgt, c.skinValue), w);
    const std::vector<int32_t> table = LevelTable(4, c.weight);
    const FaceBlock block = c.faces ? c.faces->Block() : FaceBlock{};
    const char pad[24] = {};
    Args args = {h.Buf(l),
                 h.Buf(e),
                 h.Buf(s),
                 h.Buf(p),
                 h.Buf(s),
                 c.skin ? h.Buf(mask) : None(),
                 h.Linear(table.data(), table.size() * 4),
                 Bytes(pad),
                 Bytes(pad),
                 h.Buf(edge),
                 Bytes(block),
                 I(c.level),
                 I(0),
                 I(c.h),
                 I(0),
                 I(w),
                 I(hgt)};
    EXPECT_TRUE(h.Launch("process_CombineLevelsMultiFaceX", args, hgt));
    return ReadYcc(Harness::Row<uint16_t>(s, 0));
}

const Ycc kL{1000, 10, -10, 65534}, kE{900, 20, -20, 65534}, kS{1500, 30, -30, 65534},
    kP{1200, 50, -50, 65534};

TEST(CombineLevels, EdgeBlendAndDetailWeights) {
    CombineSetup c;
    // Edge 0 and weight 128: the coarser result P unchanged.
    Ycc out = Combine(c, kL, kE, kS, kP);
    EXPECT_EQ(out.y, 1200);
    EXPECT_EQ(out.cr, 50);
    EXPECT_EQ(out.cb, -50);
    EXPECT_EQ(out.alpha, 65534);
    // Edge 64 keeps the smoothed level S in luma and colour.
    c.edge = 64;
    out = Combine(c, kL, kE, kS, kP);
    EXPECT_EQ(out.y, 1500);
    EXPECT_EQ(out.cr, 30);
    // Colour edge strengths of 4 and below leave the colour at P.
    c.edge = 4;
    out = Combine(c, kL, kE, kS, kP);
    EXPECT_EQ(out.cr, 50);
    EXPECT_EQ(out.y, kS.y + ((kP.y - kS.y) * 60) / 64);
    // Weight 0 stores P - E + L.
    c.edge = 0;
    c.weight = 0;
    out = Combine(c, kL, kE, kS, kP);
    EXPECT_EQ(out.y, 1200 - 900 + 1000);
    EXPECT_EQ(out.cr, 50 - 20 + 10);
    // At level 2 an alpha that is not full zeroes the weights: the detail is fully restored.
    c.weight = 128;
    Ycc faded = kP;
    faded.alpha = 40000;
    out = Combine(c, kL, kE, kS, faded);
    EXPECT_EQ(out.y, 1200 - 900 + 1000);
}

TEST(CombineLevels, LevelOneDifferenceLayer) {
    const Ycc L{1000, 0, 0, 0}, E{1000, 0, 0, 0}, S{1000, 0, 0, 0}, P{1000 + 4096, 0, 0, 0};
    CombineSetup c;
    c.level = 1;
    // No skin mask, h = 128: gain 4097 / 4096.
    EXPECT_EQ(Combine(c, L, E, S, P).y, 4097);
    // h = 0: the difference / 4096.
    c.h = 0;
    EXPECT_EQ(Combine(c, L, E, S, P).y, 1);
    // A skin mask of 0 keeps the unprocessed look.
    c.h = 128;
    c.skin = true;
    c.skinValue = 0;
    EXPECT_EQ(Combine(c, L, E, S, P).y, 1);
    // A negative difference is stored with its sign.
    const Ycc Pn{1000 - 4096, 0, 0, 0};
    c.skin = false;
    EXPECT_EQ(Combine(c, L, E, S, Pn).y, -4097);
}

TEST(CombineLevels, FaceMasksLowerTheWeight) {
    Harness owner;
    const Ycc L{1000, 0, 0, 0}, P{1000 + 4096, 0, 0, 0};
    CombineSetup c;
    c.level = 1;
    c.skin = true;
    struct Case {
        int32_t cls;
        uint8_t value;
        int32_t expected;
    };
    // A full skin mask gives m = 4095 (s = 0); class 6 at 255 drives v to 16; class 3 at 96
    // subtracts 2048; class 1 is not used.
    for (const Case& k : {Case{6, 255, 17}, Case{3, 96, 2049}, Case{1, 255, 4096}}) {
        FaceFixture faces(owner.device());
        faces.WholeImage(8, 4).Face(0, {0, 0, 8, 4}, {0, 0, 8, 4}).Mask(0, k.cls, 4, 2, k.value);
        c.faces = &faces;
        EXPECT_EQ(Combine(c, L, L, L, P).y, k.expected) << "class " << k.cls;
    }
    // A face without feature masks counts as absent.
    FaceFixture bare(owner.device());
    bare.WholeImage(8, 4).Face(0, {0, 0, 8, 4}, {0, 0, 8, 4});
    c.faces = &bare;
    EXPECT_EQ(Combine(c, L, L, L, P).y, 4096);
}

// --- level 0 ------------------------------------------------------------------------------

struct FillSetup {
    int32_t sp = 0, intensity = 0, harshness = 0;
    const FaceFixture* faces = nullptr;
    const std::vector<int32_t>* table = nullptr;  // identity when null
};

// Runs the level-0 kernel on one row of 8-bit pixels (BGR order) with a zero difference layer.
std::vector<uint8_t> Level0Rgb24(const std::vector<uint8_t>& bgr, int32_t format,
                                 const FillSetup& f = {}) {
    Harness h;
    const int32_t w = static_cast<int32_t>(bgr.size() / 3);
    xImage* in = h.Image(w, 1, format);
    xImage* out = h.Image(w, 1, format);
    xImage* diff = h.Image(w, 1, kYcc);
    if (format == kBgr8) {
        h.Fill<uint8_t>(in, bgr, 3 * w);
    } else {  // planar R, G, B, A
        for (int32_t x = 0; x < w; ++x) {
            Harness::PlaneRow<uint8_t>(in, 0, 0)[x] = bgr[3 * x + 2];
            Harness::PlaneRow<uint8_t>(in, 0, 1)[x] = bgr[3 * x + 1];
            Harness::PlaneRow<uint8_t>(in, 0, 2)[x] = bgr[3 * x];
            Harness::PlaneRow<uint8_t>(in, 0, 3)[x] = static_cast<uint8_t>(17 * x);
        }
    }
    std::vector<int32_t> identity(kToneTableSize);
    for (int32_t i = 0; i < kToneTableSize; ++i) identity[i] = i + kToneTableFirst;
    const std::vector<int32_t>& table = f.table ? *f.table : identity;
    FaceTableMap tables;
    FaceBlock block;
    if (f.faces) {
        for (const auto& [id, record] : f.faces->faces) tables[id] = table.data();
        block = f.faces->Block(table.data(), &tables);
    }
    EXPECT_TRUE(h.Launch("CombineLevel0_RGB24",
                         {h.Buf(in), h.Buf(diff), h.Buf(out), Bytes(block), I(f.sp), I(f.intensity),
                          I(f.harshness), I(w), I(1)},
                         1));
    if (format == kBgr8) return h.Read<uint8_t>(out, 3 * w);
    std::vector<uint8_t> result;
    for (int32_t x = 0; x < w; ++x) {
        result.push_back(Harness::PlaneRow<uint8_t>(out, 0, 2)[x]);
        result.push_back(Harness::PlaneRow<uint8_t>(out, 0, 1)[x]);
        result.push_back(Harness::PlaneRow<uint8_t>(out, 0, 0)[x]);
        EXPECT_EQ(Harness::PlaneRow<uint8_t>(out, 0, 3)[x], 17 * x);  // alpha copied
    }
    return result;
}

TEST(CombineLevel0, WithoutFillLightPixelsRoundTrip) {
    const std::vector<uint8_t> bgr = {0, 0, 255, 128, 128, 128, 77, 200, 12, 255, 255, 255};
    EXPECT_EQ(Level0Rgb24(bgr, kBgr8), bgr);
    EXPECT_EQ(Level0Rgb24(bgr, kPlanarA8), bgr);
}

TEST(CombineLevel0, SixteenBitGreysStayClose) {
    Harness h;
    const std::vector<uint16_t> greys = {0,     0,     0,     1000,  1000,  1000,
                                         30000, 30000, 30000, 65535, 65535, 65535};
    xImage* in = h.Image(4, 1, kRgb16);
    xImage* out = h.Image(4, 1, kRgb16);
    xImage* diff = h.Image(4, 1, kYcc);
    h.Fill<uint16_t>(in, greys, 12);
    FaceBlock none;
    ASSERT_TRUE(h.Launch(
        "CombineLevel0_RGB48",
        {h.Buf(in), h.Buf(diff), h.Buf(out), Bytes(none), I(0), I(0), I(0), I(4), I(1)}, 1));
    const std::vector<uint16_t> got = h.Read<uint16_t>(out, 12);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], greys[i], 30) << i;
}

// With only the whole-image entry, the fill light reaches pixels in proportion to the spread;
// the intensity enters the colour factor as the integer I / 128, so 127 leaves the colour as it
// is and 128 damps it.
TEST(CombineLevel0, FillLightIntensityIsAnIntegerStep) {
    Harness owner;
    FaceFixture faces(owner.device());
    faces.WholeImage(4, 1);
    const std::vector<uint8_t> red = {40, 60, 200, 40, 60, 200, 40, 60, 200, 40, 60, 200};
    FillSetup f;
    f.faces = &faces;
    f.sp = 300;
    f.intensity = 127;
    const std::vector<uint8_t> at127 = Level0Rgb24(red, kBgr8, f);
    f.intensity = 128;
    const std::vector<uint8_t> at128 = Level0Rgb24(red, kBgr8, f);
    EXPECT_NEAR(at127[2], 200, 1);
    EXPECT_LE(at128[2], 196);
    f.sp = 0;  // no spread, no face: nothing changes
    EXPECT_EQ(Level0Rgb24(red, kBgr8, f), red);
}

TEST(CombineLevel0, FacesWithoutTablesOrMasksAreLeftAlone) {
    Harness owner;
    FaceFixture faces(owner.device());
    faces.WholeImage(4, 2).Face(0, {0, 0, 4, 2}, {0, 0, 4, 2}, 2.0f);
    faces.Mask(0, 2, 2, 1, 255);  // a strong fill-light mask, but no tone table for face 0
    std::vector<int32_t> table(kToneTableSize, 40000);
    FaceTableMap tables;  // empty: no face has a table
    Harness h;
    xImage* in = h.Image(4, 1, kBgr8);
    xImage* out = h.Image(4, 1, kBgr8);
    xImage* diff = h.Image(4, 1, kYcc);
    const std::vector<uint8_t> pixels = {40, 60, 200, 40, 60, 200, 40, 60, 200, 40, 60, 200};
    h.Fill<uint8_t>(in, pixels, 12);
    const FaceBlock block = faces.Block(table.data(), &tables);
    ASSERT_TRUE(h.Launch(
        "CombineLevel0_RGB24",
        {h.Buf(in), h.Buf(diff), h.Buf(out), Bytes(block), I(0), I(128), I(128), I(4), I(1)}, 1));
    EXPECT_EQ(h.Read<uint8_t>(out, 12), pixels);
}

TEST(CombineLevel0, ToneTableIndexIsClamped) {
    Harness owner;
    FaceFixture faces(owner.device());
    faces.WholeImage(4, 1);
    faces.faces[-1].auxMap[0].saturation = -99;  // a denominator of 1 sends the index far out
    FillSetup f;
    f.faces = &faces;
    f.sp = 100;
    f.intensity = 128;
    const std::vector<uint8_t> red = {40, 60, 200, 40, 60, 200, 40, 60, 200, 40, 60, 200};
    const std::vector<uint8_t> out = Level0Rgb24(red, kBgr8, f);
    EXPECT_GE(out[2], 200);  // the chroma is pulled toward the clamped table end
}

}  // namespace
}  // namespace sk::test
