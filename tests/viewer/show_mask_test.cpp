#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_settings.h"
#include "tests/viewer/viewer_fixtures.h"
#include "viewer/mask/show_mask.h"

using namespace SKAPIEX;
using viewer_test::MakePicture;
using viewer_test::PixelOf;

namespace {

// A mask whose hue table is the hue itself (entry i = i x 257) and whose other tables pass all:
// the output then shows which hue the routine computed.
sk::ColorToneMaskBlock HueIdentityMask() {
    sk::ColorToneMaskBlock block{};
    block.count = 1;
    for (int i = 0; i < 256; ++i) {
        block.colours[0].hueTable[i] = i * 257;
        block.colours[0].saturationTable[i] = 65535;
        block.colours[0].toneTable[i] = 65535;
    }
    return block;
}

// Runs the pixel routine over one pixel and returns the output bytes.
template <int Bpp>
std::array<int, Bpp> Shade(std::array<uint8_t, Bpp> pixel, const ShowMaskParams& params) {
    CViewImage<std::conditional_t<Bpp == 3, RRGGBB8Info, RRGGBBAA8Info>> image;
    image.width = image.height = 1;
    image.channels = Bpp;
    image.bitsPerPixel = Bpp * 8;
    image.CreateTilesOfSize(1, 1, false);
    std::copy(pixel.begin(), pixel.end(), image.GetTile(0)->pixels);
    CViewImage<std::conditional_t<Bpp == 3, RRGGBB8Info, RRGGBBAA8Info>> out;
    out.width = out.height = 1;
    out.channels = Bpp;
    out.bitsPerPixel = Bpp * 8;
    out.CreateTilesOfSize(1, 1, false);
    ShowMaskTile<Bpp>(*image.GetTile(0), *out.GetTile(0), params, nullptr);
    std::array<int, Bpp> result{};
    for (int i = 0; i < Bpp; ++i) result[i] = out.GetTile(0)->pixels[i];
    return result;
}

TEST(ShowMask, HueOfPureColoursByPixelSize) {
    const sk::ColorToneMaskBlock mask = HueIdentityMask();
    const ShowMaskParams black{&mask, 2, 128};
    // Red has hue 0 (v = 0), green 21845 (v = 85), blue 43690 (v = 170).
    EXPECT_EQ(Shade<3>({0, 0, 255}, black), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Shade<3>({0, 255, 0}, black), (std::array<int, 3>{0, 84, 0}));
    EXPECT_EQ(Shade<3>({255, 0, 0}, black), (std::array<int, 3>{169, 0, 0}));
    EXPECT_EQ(Shade<4>({255, 0, 0, 77}, black), (std::array<int, 4>{0, 0, 0, 77}));
    EXPECT_EQ(Shade<4>({0, 0, 255, 9}, black), (std::array<int, 4>{0, 0, 169, 9}));
    // Grey: hue 0, so outside this mask; the white matte makes it 254.
    const ShowMaskParams white{&mask, 1, 128};
    EXPECT_EQ(Shade<3>({90, 90, 90}, white), (std::array<int, 3>{254, 254, 254}));
}

TEST(ShowMask, MattesAndOpacity) {
    sk::ColorToneMaskBlock inside{};
    inside.count = 1;
    for (int i = 0; i < 256; ++i) {
        inside.colours[0].hueTable[i] = 65535;
        inside.colours[0].saturationTable[i] = 65535;
        inside.colours[0].toneTable[i] = 65535;
    }
    // Inside the mask (v = 255) every byte c becomes c - 1, on both mattes.
    EXPECT_EQ(Shade<3>({10, 200, 255}, ShowMaskParams{&inside, 1, 128}),
              (std::array<int, 3>{9, 199, 254}));
    sk::ColorToneMaskBlock outside{};
    outside.count = 1;
    EXPECT_EQ(Shade<3>({10, 200, 255}, ShowMaskParams{&outside, 2, 128}),
              (std::array<int, 3>{0, 0, 0}));
    // Opacity 0 shows every pixel as (c x 255) >> 8 whatever the mask, with no white added.
    EXPECT_EQ(Shade<3>({10, 200, 255}, ShowMaskParams{&outside, 1, 0}),
              (std::array<int, 3>{9, 199, 254}));
}

// The schema entries the run scales its matte and opacity through.
CSDKValueList Schema() {
    CSDKValueList schema;
    schema.Add(CSDKValue(sk::param::skSa, u"", u"", u"", 0, 2, 0, 1, 100, 4, 2, 0, 0, u"", 0));
    schema.Add(CSDKValue(sk::param::skSo, u"", u"", u"", 0, 100, 100, 1, 128, 1, 2, 0, 0, u"", 0));
    return schema;
}

CSDKValueDataList Values(int32_t matte, bool completeColour) {
    CSDKValueDataList values;
    auto add = [&](uint64_t key, int32_t v) {
        CSDKValueData d;
        d.key = key;
        d.SetValue(v);
        values.Add(d);
    };
    add(sk::param::skSa, matte);
    add(sk::param::skSo, 100);
    const int32_t six[6] = {10, 60, 50, 40, 50, 50};
    const ParamId ids[6] = {sk::param::skSh, sk::param::skSs, sk::param::skSt,
                            sk::param::skSr, sk::param::skHw, sk::param::skLw};
    for (int i = 0; i < (completeColour ? 6 : 5); ++i) add(::MaskColorKey(ids[i], 0), six[i]);
    return values;
}

TEST(ShowMask, RenderRunsEveryTileAndRefusesMissingInput) {
    auto source = MakePicture<CViewImageRGB>(90, 70, 32, 32, [](int x, int y, int c) {
        return static_cast<uint8_t>(c == 2 ? 200 : (x * 3 + y + c * 40) % 256);
    });
    auto destination = std::make_unique<CViewImageRGB>();
    destination->CreateScaledFrom(source.get(), 1024, 1024, false, false);
    const CSDKValueList schema = Schema();
    const CSDKValueDataList values = Values(2, true);
    ASSERT_TRUE(RenderShowMaskRGB(source.get(), destination.get(), &values, &schema));

    // Each tile equals the pixel routine run alone with the same mask.
    sk::CColorToneMask mask;
    ASSERT_TRUE(BuildColorToneMask(ReadMaskColors(values), mask));
    const ShowMaskParams params{&mask.Block(), 2, 128};
    auto expected = std::make_unique<CViewImageRGB>();
    expected->CreateScaledFrom(source.get(), 1024, 1024, false, false);
    for (int i = 0; i < source->TileCount(); ++i)
        ShowMaskTile<3>(*source->GetTile(i), *expected->GetTile(i), params, nullptr);
    for (int y = 0; y < 70; y += 3)
        for (int x = 0; x < 90; x += 2)
            ASSERT_EQ(PixelOf(*destination, x, y, 1), PixelOf(*expected, x, y, 1)) << x << "," << y;

    const CSDKValueDataList matteNone = Values(0, true);
    const CSDKValueDataList incomplete = Values(2, false);
    EXPECT_FALSE(RenderShowMaskRGB(source.get(), destination.get(), &matteNone, &schema));
    EXPECT_FALSE(RenderShowMaskRGB(source.get(), destination.get(), &incomplete, &schema));
    EXPECT_FALSE(RenderShowMaskRGB(source.get(), destination.get(), &values, nullptr));
    CSDKValueDataList noColour;
    EXPECT_FALSE(RenderShowMaskRGB(source.get(), destination.get(), &noColour, &schema));
}

}  // namespace
