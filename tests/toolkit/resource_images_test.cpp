// The toolkit's embedded images: every image id is present at its size, the theme swap always
// lands on an embedded image, and the drawer places embedded images by the centring rule.
#include "toolkit/resource_images.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/draw/canvas.h"
#include "platform/resources/resources.h"
#include "platform/ui/x11_backend.h"
#include "toolkit/draw/win_control_dc.h"

namespace {

struct ImageSize {
    int id;
    int width;
    int height;
};

// Every image the toolkit and its dialogs draw by id, with its pixel size.
constexpr ImageSize kImages[] = {
    {2108, 48, 48},   {2208, 48, 48},  {10001, 175, 20}, {10002, 292, 60},  {10003, 48, 48},
    {10004, 18, 18},  {10005, 18, 18}, {10006, 18, 18},  {10007, 18, 18},   {10008, 24, 24},
    {10009, 24, 24},  {10010, 24, 24}, {10011, 24, 24},  {10012, 24, 24},   {10014, 24, 24},
    {10015, 24, 24},  {10016, 24, 24}, {10017, 24, 24},  {10018, 24, 24},   {10020, 18, 18},
    {10023, 48, 48},  {10024, 24, 24}, {10025, 24, 24},  {10055, 500, 380}, {11001, 175, 20},
    {11002, 292, 60}, {11003, 48, 48}, {11004, 18, 18},  {11005, 18, 18},   {11006, 18, 18},
    {11007, 18, 18},  {11008, 24, 24}, {11009, 24, 24},  {11018, 24, 24},   {11020, 18, 18},
    {11023, 48, 48},  {11024, 24, 24}, {11025, 24, 24},  {20004, 18, 18},   {20005, 18, 18},
    {20006, 18, 18},  {20007, 18, 18}, {20008, 24, 24},  {20009, 24, 24},   {20024, 24, 24},
    {20025, 24, 24},  {30004, 18, 18}, {31004, 18, 18},
};

struct BitmapRange {
    int first;
    int last;
    int width;
    int height;
};

// The bitmap resources (stored as PNG), by runs of ids of one size.
constexpr BitmapRange kBitmaps[] = {
    {200, 201, 16, 16},     {202, 202, 42, 42},      {203, 203, 150, 30},    {400, 429, 16, 16},
    {454, 454, 16, 16},     {456, 460, 16, 16},      {464, 464, 16, 16},     {466, 472, 16, 16},
    {500, 506, 16, 16},     {510, 511, 16, 16},      {601, 602, 16, 16},     {611, 616, 16, 16},
    {2001, 2003, 16, 16},   {2007, 2008, 16, 16},    {2011, 2018, 16, 16},   {2020, 2025, 16, 16},
    {2121, 2122, 16, 16},   {2131, 2132, 16, 16},    {2201, 2202, 16, 16},   {2206, 2207, 28, 28},
    {10202, 10202, 42, 42}, {10203, 10203, 150, 30}, {10601, 10602, 16, 16}, {30001, 30002, 16, 16},
    {31001, 31002, 16, 16},
};

std::vector<ImageSize> AllImages() {
    std::vector<ImageSize> all(std::begin(kImages), std::end(kImages));
    for (const BitmapRange& run : kBitmaps)
        for (int id = run.first; id <= run.last; ++id) all.push_back({id, run.width, run.height});
    return all;
}

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

// Width and height from the PNG header; {0, 0} when the bytes are not a PNG.
std::pair<int, int> PngSize(const std::vector<std::uint8_t>& b) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin())) return {0, 0};
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return {0, 0};
    return {static_cast<int>(BigEndian32(b, 16)), static_cast<int>(BigEndian32(b, 20))};
}

// Draws one image by id through a drawer on a transparent surface of the given size.
platform::draw::Surface DrawById(int theme, int w, int h, const Rect& r, int id, int margin) {
    platform::draw::Surface surface(w, h);
    cairo_t* cr = cairo_create(surface.Get());
    {
        WinControlDC draw(nullptr, cr);  // installs the toolkit's images on first use
        draw.SetTheme(theme);
        draw.DrawResourceImage(r, id, margin);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface.Get());
    return surface;
}

TEST(ResourceImagesTest, EveryImageIsEmbeddedAtItsSize) {
    std::vector<ImageSize> all = AllImages();
    EXPECT_EQ(all.size(), 148u);
    for (const ImageSize& image : all) {
        SCOPED_TRACE(image.id);
        const std::vector<std::uint8_t>* bytes = sk::FindResourceImage(image.id);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(PngSize(*bytes), std::make_pair(image.width, image.height));
        EXPECT_TRUE(platform::draw::Surface::FromPng(*bytes).Valid());
        EXPECT_EQ(sk::FindResourceImage(image.id), bytes);  // cached: one copy per id
    }
    EXPECT_EQ(sk::FindResourceImage(9999), nullptr);
    // A PNG resource and a bitmap never share an id, so each id names one image.
    EXPECT_TRUE(platform::resources::Find("BITMAP", 10004).empty());
    EXPECT_TRUE(platform::resources::Find("PNG", 2206).empty());
}

TEST(ResourceImagesTest, CursorsAndIconAreEmbedded) {
    sk::FindResourceImage(10004);  // registers the set
    for (int id : {128, 129, 130, 132, 133, 134, 136, 137, 138, 139, 140, 141})
        EXPECT_FALSE(platform::resources::Find("CURSOR", id).empty()) << id;
    EXPECT_FALSE(platform::resources::Find("CURSOR", "hotspots").empty());
    EXPECT_FALSE(platform::resources::Find("ICON", 101).empty());
}

// The program's own cursors grow with the screen's resolution as the rest of the windows do,
// each drawn pixel a block, with the hot spot moved with the drawing.
TEST(ResourceImagesTest, CursorsScaleWithTheScreenDpi) {
    sk::FindResourceImage(10004);  // registers the set
    struct Case {
        int id, dpi, size;
        Point hot;
    };
    const Case cases[] = {
        {128, 96, 32, {14, 3}},   {128, 144, 48, {21, 4}},  {128, 192, 64, {28, 6}},
        {139, 96, 32, {2, 30}},   {139, 144, 48, {3, 45}},  {139, 192, 64, {4, 60}},
        {129, 120, 40, {20, 20}}, {133, 144, 48, {18, 18}}, {137, 192, 64, {32, 32}},
    };
    for (const Case& c : cases) {
        platform::CursorImage cursor = platform::ScaledCursorImage(c.id, c.dpi);
        ASSERT_NE(cursor.image, nullptr) << c.id;
        EXPECT_EQ(cairo_image_surface_get_width(cursor.image), c.size) << c.id << " " << c.dpi;
        EXPECT_EQ(cairo_image_surface_get_height(cursor.image), c.size) << c.id << " " << c.dpi;
        EXPECT_EQ(cursor.hot.x, c.hot.x) << c.id << " " << c.dpi;
        EXPECT_EQ(cursor.hot.y, c.hot.y) << c.id << " " << c.dpi;
        cairo_surface_destroy(cursor.image);
    }
    // At 192 dpi every pixel of the 32 x 32 drawing is a 2 x 2 block of the same colour.
    platform::CursorImage plain = platform::ScaledCursorImage(129, 96);
    platform::CursorImage twice = platform::ScaledCursorImage(129, 192);
    ASSERT_NE(plain.image, nullptr);
    ASSERT_NE(twice.image, nullptr);
    auto pixel = [](cairo_surface_t* s, int x, int y) {
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                      y * cairo_image_surface_get_stride(s))[x];
    };
    int differing = 0, opaque = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            differing += pixel(twice.image, x, y) != pixel(plain.image, x / 2, y / 2);
            opaque += (pixel(twice.image, x, y) >> 24) == 0xFF;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(opaque, 4 * 100);
    cairo_surface_destroy(plain.image);
    cairo_surface_destroy(twice.image);
    EXPECT_EQ(platform::ScaledCursorImage(131, 144).image, nullptr);  // not one of ours
}

TEST(ResourceImagesTest, ThemeSwapAlwaysNamesAnEmbeddedImage) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    {
        WinControlDC draw(nullptr, cr);
        for (int theme : {0, 1}) {
            draw.SetTheme(theme);
            for (const ImageSize& image : AllImages()) {
                int mapped = draw.MapImageIdForTheme(image.id);
                const std::vector<std::uint8_t>* bytes = sk::FindResourceImage(mapped);
                ASSERT_NE(bytes, nullptr) << image.id << " -> " << mapped << " in theme " << theme;
                // Both themes' forms of an image have one size, so layouts do not shift.
                EXPECT_EQ(PngSize(*bytes), std::make_pair(image.width, image.height))
                    << image.id << " -> " << mapped;
            }
        }
        // The pairs swap both ways.
        draw.SetTheme(0);
        EXPECT_EQ(draw.MapImageIdForTheme(11024), 10024);
        draw.SetTheme(1);
        EXPECT_EQ(draw.MapImageIdForTheme(2108), 2208);
        EXPECT_EQ(draw.MapImageIdForTheme(203), 10203);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

TEST(ResourceImagesTest, DrawsAnEmbeddedImageCentredAtItsOwnSize) {
    // The Silver check (11004) asked for in the Black theme draws the Black one (10004):
    // 18 x 18 in a 30 x 30 rectangle with margin 2 sits unscaled at (6, 6).
    platform::draw::Surface drawn = DrawById(0, 30, 30, {0, 0, 30, 30}, 11004, 2);
    platform::draw::Surface image = platform::draw::Surface::FromPng(*sk::FindResourceImage(10004));
    ASSERT_TRUE(drawn.Valid());
    ASSERT_TRUE(image.Valid());
    int opaque = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            bool inside = x >= 6 && x < 24 && y >= 6 && y < 24;
            int alpha = inside ? image.AlphaAt(x - 6, y - 6) : 0;
            ASSERT_EQ(drawn.AlphaAt(x, y), alpha) << x << "," << y;
            if (inside && alpha > 0) {
                ASSERT_EQ(drawn.PixelAt(x, y), image.PixelAt(x - 6, y - 6)) << x << "," << y;
                ++opaque;
            }
        }
    }
    EXPECT_GT(opaque, 20);  // the check mark is there
}

TEST(ResourceImagesTest, ScalesAnImageThatDoesNotFitIntoTheMargins) {
    // The 500 x 380 picture in a 60 x 60 rectangle with margin 2: width 56, height
    // 380 * 56 / 500 = 42, at (2, 9); the picture is opaque, so its extent shows in the alpha.
    platform::draw::Surface drawn = DrawById(0, 60, 60, {0, 0, 60, 60}, 10055, 2);
    ASSERT_TRUE(drawn.Valid());
    int left = 60, top = 60, right = -1, bottom = -1;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (drawn.AlphaAt(x, y) < 128) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_EQ(left, 2);
    EXPECT_EQ(top, 9);
    EXPECT_EQ(right, 57);
    EXPECT_EQ(bottom, 50);
}

TEST(ResourceImagesTest, UnknownIdDrawsNothing) {
    platform::draw::Surface drawn = DrawById(1, 8, 8, {0, 0, 8, 8}, 9999, 0);
    ASSERT_TRUE(drawn.Valid());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(drawn.AlphaAt(x, y), 0);
}

}  // namespace
