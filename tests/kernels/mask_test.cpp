// Skin-mask, opacity, display, enhancement, sharpen/soften and conversion kernels.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <array>
#include <cmath>
#include <memory>

#include "kernel_harness.h"
#include "kernels/face_fixture.h"
#include "kernels/hsl_simd.h"
#include "kernels/kernel_blocks.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// Runs the mask, display, enhancement, sharpen/soften and conversion kernels through the harness
// and checks their outputs against fixed numbers or against plain scalar arithmetic. Each kernel
// test builds small images with Image and Fill, packs the arguments in the order that kernel name
// expects, launches once per row, and reads the destination back. The HSL and luma tests instead
// call the row functions directly, once for each compiled Highway target. They force that target
// with SetSupportedTargetsForTest and reset it with 0 at the end, so later tests are not pinned to
// the last target. Face data reaches the kernels as a FaceBlock passed by bytes.
std::vector<uint16_t> MaskKernel(const std::string& name, std::vector<uint16_t> values,
                                 int32_t opacity) {
    Harness h;
    const int32_t w = static_cast<int32_t>(values.size());
    xImage* m = h.Image(w, 1, kMask16);
    h.Fill<uint16_t>(m, values, w);
    // process_UseMask16 takes the mask twice, as source and destination, while
    // process_ApplyMaskOpacity takes it once; either way m is updated in place and read back from
    // the same image.
    const Args args = name == "process_UseMask16" ? Args{h.Buf(m), h.Buf(m), I(opacity), I(w), I(1)}
                                                  : Args{h.Buf(m), I(opacity), I(w), I(1)};
    EXPECT_TRUE(h.Launch(name, args, 1));
    return h.Read<uint16_t>(m, w);
}

TEST(MaskOpacity, PullsTowardFull) {
    for (const char* name : {"process_UseMask16", "process_ApplyMaskOpacity"}) {
        // Opacity 128 leaves every value as it is and opacity 0 raises all of them to 65535.
        // Opacity 64 lifts a zero mask halfway, to 32767.
        EXPECT_EQ(MaskKernel(name, {0, 1234, 65535}, 128), (std::vector<uint16_t>{0, 1234, 65535}));
        EXPECT_EQ(MaskKernel(name, {0, 1234, 65535}, 0),
                  (std::vector<uint16_t>{65535, 65535, 65535}));
        EXPECT_EQ(MaskKernel(name, {0}, 64)[0], 32767);
    }
}

// Runs the subject-mask kernel on a 2 x 1 skin mask of {40000, 50000}, both source and
// destination. `people` is the opacity argument, and `person` is the value of a person mask on the
// whole-image entry -1, which is left out when withPerson is false.
std::vector<uint16_t> SubjectCut(int32_t people, uint8_t person, bool withPerson = true) {
    Harness h;
    FaceFixture faces(h.device());
    faces.WholeImage(4, 2);
    if (withPerson) faces.Mask(-1, kPersonMaskKey, 2, 1, person);
    xImage* m = h.Image(2, 1, kMask16);
    h.Fill<uint16_t>(m, {40000, 50000}, 2);
    const FaceBlock block = faces.Block();
    EXPECT_TRUE(h.Launch("process_CombineSubjectMask",
                         {h.Buf(m), h.Buf(m), I(2), I(1), I(128), I(people), Bytes(block)}, 1));
    return h.Read<uint16_t>(m, 2);
}

// The person mask is high on the people; the skin mask is kept there and cut on the
// background (255 minus the person mask), so a face on a person keeps its skin mask.
TEST(CombineSubjectMask, CutsTheBackgroundOutsideThePerson) {
    const std::vector<uint16_t> kept = {40000, 50000};
    const std::vector<uint16_t> cut = {0, 0};
    EXPECT_EQ(SubjectCut(0, 0), kept);      // opacity 0 never cuts
    EXPECT_EQ(SubjectCut(128, 255), kept);  // on the person
    EXPECT_EQ(SubjectCut(128, 160), kept);  // background below 96 stays
    EXPECT_EQ(SubjectCut(128, 159), cut);   // background of 96 or more is cut
    EXPECT_EQ(SubjectCut(128, 0), cut);
    // At opacity 8 the threshold moves: a person value of 9 gives 32767 on both pixels whatever
    // their skin value, while 10 keeps them.
    EXPECT_EQ(SubjectCut(8, 9), (std::vector<uint16_t>{32767, 32767}));
    EXPECT_EQ(SubjectCut(8, 10), kept);
    EXPECT_EQ(SubjectCut(128, 0, false), kept);  // no person mask: absent, nothing cut
}

TEST(ShowMask, OverBlackAndWhiteMattes) {
    // Matte 1 turns the pixel whose mask is 0 white in plane 0 and matte 2 turns it black; the
    // fully masked pixel gives 99 from a source of 100 under both mattes.
    for (int32_t matte : {1, 2}) {
        Harness h;
        xImage* src = h.Image(2, 1, kPlanarA8);
        xImage* dst = h.Image(2, 1, kPlanarA8);
        xImage* mask = h.Image(2, 1, kMask16);
        for (int k = 0; k < 4; ++k) {
            Harness::PlaneRow<uint8_t>(src, 0, k)[0] = 100;
            Harness::PlaneRow<uint8_t>(src, 0, k)[1] = 100;
        }
        // Pixel 0 is fully outside the mask and pixel 1 fully inside.
        h.Fill<uint16_t>(mask, {0, 65535}, 2);
        ASSERT_TRUE(h.Launch("process_ShowMask_pixel24",
                             {h.Buf(src), h.Buf(dst), h.Buf(mask), I(matte), I(2), I(1)}, 1));
        EXPECT_EQ(Harness::PlaneRow<uint8_t>(dst, 0, 0)[0], matte == 1 ? 255 : 0);
        EXPECT_EQ(Harness::PlaneRow<uint8_t>(dst, 0, 1)[1], matte == 1 ? 99 : 99);
        EXPECT_EQ(Harness::PlaneRow<uint8_t>(dst, 0, 3)[0], 100);  // alpha copied
    }
}

// One mask colour whose plain tables are all `plain` and expanded tables all `wide`.
std::unique_ptr<ColorToneMaskBlock> ToneMask(int32_t plain, int32_t wide) {
    // A count of 1 marks colour 0 as the only entry filled here.
    auto block = std::make_unique<ColorToneMaskBlock>();
    block->count = 1;
    MaskColorTables& c = block->colours[0];
    std::fill(std::begin(c.hueTable), std::end(c.hueTable), plain);
    std::fill(std::begin(c.saturationTable), std::end(c.saturationTable), plain);
    std::fill(std::begin(c.toneTable), std::end(c.toneTable), plain);
    std::fill(std::begin(c.expanded), std::end(c.expanded), wide);
    return block;
}

TEST(MaskImageProcessing, FaceSkinWidensTheTables) {
    Harness h;
    FaceFixture faces(h.device());
    // Face 0 covers the left half and has a class-1 mask; face 1 covers the right half with no
    // mask.
    faces.WholeImage(8, 2).Face(0, {0, 0, 4, 2}, {0, 0, 4, 2}).Mask(0, 1, 2, 1, 255);
    faces.Face(1, {4, 0, 8, 2}, {4, 0, 8, 2});  // no class-1 mask: absent
    xImage* img = h.Image(4, 1, kYcc);
    xImage* out = h.Image(4, 1, kMask16);
    xImage* limit = h.Image(4, 1, kMask16);
    h.Fill<uint16_t>(img, YccConstant(4, 1, 20000, 3000, -2000), 16);
    // The limit image holds 100 in every pixel, which is what mode 1 writes out below.
    h.Fill<uint16_t>(limit, {100, 100, 100, 100}, 4);
    const std::unique_ptr<ColorToneMaskBlock> block = ToneMask(1000, 3000);
    const FaceBlock fb = faces.Block();
    auto run = [&](int32_t mode) {
        EXPECT_TRUE(
            h.Launch("process_MaskImageProcessing",
                     {h.Buf(img), h.Buf(out), KernelArg::FromBytes(block.get(), sizeof *block),
                      h.Buf(limit), Bytes(fb), I(0), I(mode), I(4), I(1)},
                     1));
        return h.Read<uint16_t>(out, 4);
    };
    // Inside face 0's skin (columns 0, 1) the expanded tables; elsewhere the plain ones.
    EXPECT_EQ(run(0), (std::vector<uint16_t>{2988, 2988, 996, 996}));
    EXPECT_EQ(run(1), (std::vector<uint16_t>{100, 100, 100, 100}));
}

// Four zero tables of 65536 entries each. Block hands out raw pointers into them, so the tables
// must outlive the block, and later writes into them change what the next launch reads.
struct ToneTables {
    std::vector<int32_t> t1, t2, t3, t4;
    ToneTables() : t1(65536, 0), t2(65536, 0), t3(65536, 0), t4(65536, 0) {}
    ToneFilterBlock Block() const { return {t1.data(), t2.data(), t3.data(), t4.data(), 0, 0}; }
};

TEST(Enhancement, MaskBlendsTheToneTables) {
    Harness h;
    ToneTables tables;
    const ToneFilterBlock filter = tables.Block();
    // 8-bit: a mask of 0 writes the source back; a full mask with empty tables round-trips.
    xImage* src = h.Image(2, 1, kBgr8);
    xImage* dst = h.Image(2, 1, kBgr8);
    xImage* mask = h.Image(2, 1, kMask16);
    const std::vector<uint8_t> colours = {30, 90, 200, 12, 200, 77};
    h.Fill<uint8_t>(src, colours, 6);
    // These launches use an 8-bit image 2 pixels wide and one row tall.
    ASSERT_TRUE(h.Launch("processEnhancementProcessingMultiFace24",
                         {h.Buf(src), h.Buf(dst), h.Buf(mask), Bytes(filter), I(2), I(1)}, 1));
    EXPECT_EQ(h.Read<uint8_t>(dst, 6), colours);
    h.Fill<uint16_t>(mask, {65535, 65535}, 2);
    ASSERT_TRUE(h.Launch("processEnhancementProcessingMultiFace24",
                         {h.Buf(src), h.Buf(dst), h.Buf(mask), Bytes(filter), I(2), I(1)}, 1));
    const std::vector<uint8_t> round = h.Read<uint8_t>(dst, 6);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(round[i], colours[i], 1) << i;
    // 16-bit with a mask of 0: (old x 4095 + 2047) >> 12, so 65535 becomes 65519.
    xImage* s16 = h.Image(1, 1, kRgb16);
    xImage* d16 = h.Image(1, 1, kRgb16);
    xImage* m16 = h.Image(1, 1, kMask16);
    h.Fill<uint16_t>(s16, {65535, 65535, 65535}, 3);
    ASSERT_TRUE(h.Launch("processEnhancementProcessingMultiFace48",
                         {h.Buf(s16), h.Buf(d16), h.Buf(m16), Bytes(filter), I(1), I(1)}, 1));
    EXPECT_EQ(h.Read<uint16_t>(d16, 3), (std::vector<uint16_t>{65519, 65519, 65519}));
    // A lightness table that adds 10000 brightens a grey.
    std::fill(tables.t4.begin(), tables.t4.end(), 10000);
    h.Fill<uint16_t>(mask, {65535, 65535}, 2);
    h.Fill<uint8_t>(src, {100, 100, 100, 100, 100, 100}, 6);
    ASSERT_TRUE(h.Launch("processEnhancementProcessingMultiFace24",
                         {h.Buf(src), h.Buf(dst), h.Buf(mask), Bytes(filter), I(2), I(1)}, 1));
    // The table works in 16-bit units, so 10000 adds about 10000 / 256 = 39 to the 8-bit grey.
    EXPECT_NEAR(h.Read<uint8_t>(dst, 6)[0], 100 + 10000 / 256, 1);
}

// The colour of a hue, saturation and lightness in plain double arithmetic, times 65535.
int32_t PlainChannel(int32_t hi, int32_t si, int32_t li, int k) {
    const double h = hi / 65535.0, s = si / 65535.0, l = li / 65535.0;
    // A grey returns the lightness scaled to 65535 and truncated.
    if (s == 0) return static_cast<int32_t>(l * 65535);
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    // k = 0, 1, 2 shift the hue by +1/3, 0 and -1/3, giving red, green and blue in that order.
    double t = h + (1 - k) / 3.0;
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    // From t = 2/3 up to 1 the value stays at p.
    double v = p;
    if (t < 1.0 / 6.0) {
        v = p + (q - p) * 6 * t;
    } else if (t < 1.0 / 2.0) {
        v = q;
    } else if (t < 2.0 / 3.0) {
        v = p + (q - p) * 6 * (2.0 / 3.0 - t);
    }
    // Truncated, not rounded, so the row function must truncate the same way to match exactly.
    return static_cast<int32_t>(v * 65535);
}

// Every instruction set gives the plain arithmetic's values, on an odd run that ends in a
// partial vector: hues across the sector borders, greys, the ends of lightness.
TEST(Enhancement, ColoursBackFromHslMatchThePlainArithmetic) {
    std::vector<int32_t> hs, ss, ls;
    // The hues straddle the sixths of 65535 (10922.5, 21845, 32767.5, 43690, 54612.5) and its
    // ends. The lightnesses straddle the middle, where the l < 0.5 branch switches.
    for (int32_t h : {0, 1, 10922, 10923, 21845, 32767, 32768, 43690, 54612, 65534, 65535})
        for (int32_t s : {0, 1, 30000, 65535})
            for (int32_t l : {0, 1, 32767, 32768, 50000, 65535}) {
                hs.push_back(h);
                ss.push_back(s);
                ls.push_back(l);
            }
    // 301 more triples from multiples of large primes mod 65536. The grid has 11 x 4 x 6 = 264, so
    // the total of 565 is odd, and any even vector width leaves a partial last vector.
    for (int64_t i = 0; i < 301; ++i) {
        hs.push_back(static_cast<int32_t>((i * 7919) % 65536));
        ss.push_back(static_cast<int32_t>((i * 104729) % 65536));
        ls.push_back(static_cast<int32_t>((i * 15485863) % 65536));
    }
    const int32_t n = static_cast<int32_t>(hs.size());
    ASSERT_EQ(n % 2, 1);
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        std::vector<int32_t> rgb[3];
        // Prefilling with -1 exposes any lane the row function leaves unwritten.
        for (auto& c : rgb) c.assign(n, -1);
        HslRowToRgb(hs.data(), ss.data(), ls.data(), n, rgb[0].data(), rgb[1].data(),
                    rgb[2].data());
        for (int k = 0; k < 3; ++k)
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(rgb[k][i], PlainChannel(hs[i], ss[i], ls[i], k)) << k << " " << i;
    }
    // Target 0 restores normal target selection for the tests that follow.
    hwy::SetSupportedTargetsForTest(0);
}

// Hue, saturation and lightness of every compiled target against the scalar arithmetic: greys,
// each channel the largest, lightness on both sides of the middle, 8-bit and 16-bit colours.
TEST(Enhancement, HslOfColoursMatchesIntegerArithmetic) {
    std::vector<int32_t> c[3];
    // Levels around the 8-bit limit, the 16-bit midpoint and the 16-bit top.
    const int32_t levels[] = {0, 1, 255, 256, 32767, 32768, 32769, 65279, 65534, 65535};
    for (int32_t r : levels)
        for (int32_t g : levels)
            for (int32_t b : levels) {
                c[0].push_back(r);
                c[1].push_back(g);
                c[2].push_back(b);
            }
    // 1001 more colours, each channel using a different multiplier, on top of the 1000-colour
    // grid.
    for (int64_t i = 0; i < 1001; ++i)
        for (int k = 0; k < 3; ++k)
            c[k].push_back(static_cast<int32_t>((i * (2 * k + 3) * 7919) % 65536));
    const int32_t n = static_cast<int32_t>(c[0].size());
    auto plain = [&](int32_t i) {
        // The scalar RgbToHsl is the reference each SIMD target must equal exactly.
        const Hsl h = RgbToHsl(c[0][size_t(i)], c[1][size_t(i)], c[2][size_t(i)]);
        return std::array<int32_t, 3>{h.h, h.s, h.l};
    };
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        std::vector<int32_t> hsl[3];
        for (auto& v : hsl) v.assign(size_t(n), -1);
        RgbRowToHsl(c[0].data(), c[1].data(), c[2].data(), n, hsl[0].data(), hsl[1].data(),
                    hsl[2].data());
        for (int32_t i = 0; i < n; ++i) {
            const std::array<int32_t, 3> want = plain(i);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(hsl[k][size_t(i)], want[size_t(k)]) << k << " " << i;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

// The 8-bit luma round trip of every compiled target against the plain arithmetic, with and
// without the softened luma and the mask weight, over a run that fills no whole vector at the
// end.
TEST(SharpAndSoft, LumaRoundTripMatchesThePlainArithmetic) {
    std::vector<int32_t> c[3], soft, weight;
    for (int32_t r : {0, 1, 128, 254, 255})
        for (int32_t g : {0, 7, 200, 255})
            for (int32_t b : {0, 99, 255}) {
                c[0].push_back(r);
                c[1].push_back(g);
                c[2].push_back(b);
            }
    // 60 grid colours plus 257 more make 317, which no power-of-two vector width divides.
    for (int64_t i = 0; i < 257; ++i)
        for (int k = 0; k < 3; ++k)
            c[k].push_back(static_cast<int32_t>((i * (k + 3) * 7919) % 256));
    const int32_t n = static_cast<int32_t>(c[0].size());
    for (int32_t i = 0; i < n; ++i) {
        soft.push_back(static_cast<int32_t>((int64_t(i) * 104729) % 65536));
        // Every third pixel has weight 0; the rest fall in 0..4095.
        weight.push_back(i % 3 == 0 ? 0 : static_cast<int32_t>((int64_t(i) * 15485863) % 4096));
    }
    auto plain = [&](int32_t i, bool useSoft, bool useWeight, int k) {
        const Ycc y = RgbToYcc24(c[0][i], c[1][i], c[2][i]);
        int32_t luma = y.y;
        // The softened luma is (128 x luma + 127 x soft) >> 8, about their average, clamped below
        // at 0.
        if (useSoft) luma = std::max((luma * 128 + soft[size_t(i)] * 127) >> 8, 0);
        const Rgb f = YccToRgb24(luma, y.cr, y.cb);
        int32_t v = k == 0 ? f.r : k == 1 ? f.g : f.b;
        const int32_t w = weight[size_t(i)];
        // Weight 4095 keeps the converted channel, and weight 0 nearly keeps the original: for
        // 255, (255 x 4095 + 2047) >> 12 = 255.
        if (useWeight) v = (v * w + c[k][size_t(i)] * (4095 - w) + 2047) >> 12;
        // Only the top is clamped; the reference never clamps below 0.
        return std::min(v, 255);
    };
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (bool useSoft : {false, true})
            for (bool useWeight : {false, true}) {
                std::vector<int32_t> out[3];
                for (auto& o : out) o.assign(size_t(n), -1);
                // A null soft or weight pointer turns that step off, matching useSoft and
                // useWeight in the reference.
                LumaRoundTrip24(c[0].data(), c[1].data(), c[2].data(),
                                useSoft ? soft.data() : nullptr,
                                useWeight ? weight.data() : nullptr, n, out[0].data(),
                                out[1].data(), out[2].data());
                for (int k = 0; k < 3; ++k)
                    for (int32_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[k][size_t(i)], plain(i, useSoft, useWeight, k))
                            << useSoft << useWeight << " " << k << " " << i;
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(SharpAndSoft, FlagsOffKeepsColoursAndAlpha) {
    Harness h;
    xImage* src = h.Image(2, 1, kPlanarA8);
    xImage* dst = h.Image(2, 1, kPlanarA8);
    xImage* mask = h.Image(2, 1, kMask16);
    const uint8_t values[4][2] = {{200, 12}, {90, 200}, {30, 77}, {255, 128}};
    for (int k = 0; k < 4; ++k) {
        for (int x = 0; x < 2; ++x) Harness::PlaneRow<uint8_t>(src, 0, k)[x] = values[k][x];
    }
    // Both trailing flags are 0 and the sharpening and softening images are None, so all four
    // planes, alpha included, come back unchanged.
    ASSERT_TRUE(h.Launch(
        "process__ApplySharpAndSoftImagesY24",
        {h.Buf(src), h.Buf(dst), None(), None(), h.Buf(mask), I(75), I(2), I(1), I(0), I(0)}, 1));
    for (int k = 0; k < 4; ++k) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(Harness::PlaneRow<uint8_t>(dst, 0, k)[x], values[k][x]) << k << " " << x;
        }
    }
    // 16-bit with a mask of 0 and a sharpening reference: only the old colour counts,
    // (old x 4095 + 2047) >> 12, as in the enhancement.
    xImage* s16 = h.Image(1, 1, kRgb16);
    xImage* d16 = h.Image(1, 1, kRgb16);
    xImage* ref = h.Image(1, 1, kLuma16);
    xImage* m16 = h.Image(1, 1, kMask16);
    h.Fill<uint16_t>(s16, {65535, 30000, 100}, 3);
    ASSERT_TRUE(h.Launch(
        "process__ApplySharpAndSoftImagesY48",
        {h.Buf(s16), h.Buf(d16), h.Buf(ref), None(), h.Buf(m16), I(75), I(1), I(1), I(1), I(0)},
        1));
    // 30000 gives (30000 x 4095 + 2047) >> 12 = 29993 and 100 gives 100.
    EXPECT_EQ(h.Read<uint16_t>(d16, 3), (std::vector<uint16_t>{65519, 29993, 100}));
}

TEST(SharpAndSoft, SharpensAgainstTheBlurredLuma) {
    Harness h;
    xImage* src = h.Image(1, 1, kRgb16);
    xImage* dst = h.Image(1, 1, kRgb16);
    xImage* ref = h.Image(1, 1, kLuma16);
    h.Fill<uint16_t>(src, {30000, 30000, 30000}, 3);
    const Ycc c = RgbToYcc48(30000, 30000, 30000);
    // The reference luma sits 1000 below the pixel's own luma.
    h.Fill<uint16_t>(ref, {static_cast<uint16_t>(c.y - 1000)}, 1);
    ASSERT_TRUE(h.Launch(
        "process__ApplySharpAndSoftImagesY48",
        {h.Buf(src), h.Buf(dst), h.Buf(ref), None(), None(), I(75), I(1), I(1), I(1), I(0)}, 1));
    // With strength 75, k = (1000 x 75 x 2) >> 9 = 292. The 2/3 power curve on the scale 2000
    // lifts it to about 554, which is added to the luma.
    const int32_t k = (1000 * 75 * 2) >> 9;
    const int32_t a =
        static_cast<int32_t>(std::pow(static_cast<float>(k) / 2000.0f, 0.6666667f) * 2000.0f);
    const Rgb expected = YccToRgb48(c.y + a, c.cr, c.cb);
    EXPECT_EQ(h.Read<uint16_t>(dst, 3), (std::vector<uint16_t>{static_cast<uint16_t>(expected.r),
                                                               static_cast<uint16_t>(expected.g),
                                                               static_cast<uint16_t>(expected.b)}));
    EXPECT_GT(a, 500);
}

TEST(ConvertToBgr24, Layouts) {
    Harness h;
    xImage* ycc = h.Image(1, 1, kYcc);
    xImage* out = h.Image(1, 1, kBgr8);
    // Luma 43983 with small chroma converts to full white in all three bytes.
    h.Fill<uint16_t>(ycc, YccConstant(1, 1, 43983, 7, 7), 4);
    ASSERT_TRUE(
        h.Launch("_convert_all_to_BGR24", {h.Buf(ycc), h.Buf(out), I(0), I(1), I(1), I(1)}, 1));
    EXPECT_EQ(h.Read<uint8_t>(out, 3), (std::vector<uint8_t>{255, 255, 255}));
    xImage* planar = h.Image(1, 1, kPlanarA16);
    for (int k = 0; k < 4; ++k)
        Harness::PlaneRow<uint16_t>(planar, 0, k)[0] = static_cast<uint16_t>(0x1100 * (k + 1));
    ASSERT_TRUE(
        h.Launch("_convert_all_to_BGR24", {h.Buf(planar), h.Buf(out), I(1), I(0), I(1), I(1)}, 1));
    EXPECT_EQ(h.Read<uint8_t>(out, 3), (std::vector<uint8_t>{0x33, 0x22, 0x11}));
    xImage* rgb16 = h.Image(1, 1, kRgb16);
    h.Fill<uint16_t>(rgb16, {0x1234, 0x5678, 0x9ABC}, 3);
    // Each 16-bit channel keeps its high byte, written in reverse order as BGR.
    ASSERT_TRUE(
        h.Launch("_convert_all_to_BGR24", {h.Buf(rgb16), h.Buf(out), I(1), I(0), I(1), I(1)}, 1));
    EXPECT_EQ(h.Read<uint8_t>(out, 3), (std::vector<uint8_t>{0x9A, 0x56, 0x12}));
}

}  // namespace
}  // namespace sk::test
