// YCC16 encoding and the fixed-point RGB conversions.
#include <gtest/gtest.h>

#include "kernels/ycc16.h"

namespace sk {
namespace {

struct ToYccCase {
    bool wide;
    int32_t r, g, b;
    int32_t y, cr, cb;
};

// Each case names the expected luma and the two colour differences. The wide case goes through the
// 48-bit conversion and the others through the 24-bit one. White in either width lands on the same
// small Cr and Cb of 7, not 0.
TEST(Encodings, RgbToYccGoldenValues) {
    const ToYccCase cases[] = {
        {false, 255, 255, 255, 43844, 7, 7},
        {true, 65535, 65535, 65535, 43983, 7, 7},
        {false, 255, 0, 0, 13108, 22392, -7547},
        {false, 128, 128, 128, 22008, 4, 4},
    };
    for (const ToYccCase& c : cases) {
        const Ycc v = c.wide ? RgbToYcc48(c.r, c.g, c.b) : RgbToYcc24(c.r, c.g, c.b);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.cr, c.cr);
        EXPECT_EQ(v.cb, c.cb);
    }
}

TEST(Encodings, YccToRgbGoldenValues) {
    // White does not round-trip exactly: converting back gives full red and blue but green one
    // below full.
    const Rgb white = YccToRgb48(43983, 7, 7);
    EXPECT_EQ(white.r, 65535);
    EXPECT_EQ(white.g, 65534);
    EXPECT_EQ(white.b, 65535);
    const Rgb grey = YccToRgb24(22008, 4, 4);
    EXPECT_EQ(grey.r, 128);
    EXPECT_EQ(grey.g, 128);
    EXPECT_EQ(grey.b, 128);
    // The descale raises odd quotients by 2.
    EXPECT_EQ(DescaleYcc(5 * 1024), 7);
    EXPECT_EQ(DescaleYcc(6 * 1024), 6);
    // Clamped at both ends.
    EXPECT_EQ(YccToRgb48(-1000, 0, 0).r, 0);
    EXPECT_EQ(YccToRgb48(60000, 0, 0).g, 65535);
}

TEST(Encodings, SignAndAlphaBits) {
    uint16_t p[4];
    // The luma magnitude goes to word 0 and its sign to bit 15 of word 1. Alpha is halved into the
    // low 15 bits, so 0xFFFF reads back as 0xFFFE.
    WriteYcc(p, -1000, 0xFFFF, 5, -6);
    EXPECT_EQ(p[0], 1000);
    EXPECT_EQ(p[1], 0x8000 | 0x7FFF);
    EXPECT_EQ(YccLuma(p), -1000);
    EXPECT_EQ(YccAlpha(p), 0xFFFE);
    EXPECT_EQ(static_cast<int16_t>(p[3]), -6);
    WriteYcc(p, 0, 0x1234, 0, 0);
    EXPECT_EQ(p[1], 0x1234 >> 1);  // zero luma has a clear sign bit
    // 8-bit alpha is widened by 257 (255 * 257 = 65535) and then halved like 16-bit alpha, giving
    // 0x7FFF.
    EXPECT_EQ(AlphaBits8(255), 0x7FFF);
    EXPECT_EQ(AlphaBits8(128), (128 * 257) >> 1);
    EXPECT_EQ(AlphaBits16(65535), 0x7FFF);
}

TEST(Encodings, NineSampleAverageRoundsTowardZero) {
    EXPECT_EQ(Average9(9 * 100), 100);
    // 905 / 9 = 100.56, and adding 0.5 then truncating gives 101.
    EXPECT_EQ(Average9(9 * 100 + 5), 101);
    EXPECT_EQ(Average9(-9 * 100 - 4), -99);  // -100.44 + 0.5 truncates to -99
    EXPECT_EQ(Descale15To8(32767 * 2 * 1024), 255);
}

}  // namespace
}  // namespace sk
