// Retouch strength and selectivity on real photographs, through the built program: the mid-band
// texture (difference of Gaussians, sigma 0.7 minus sigma 4 px, on L*) kept in skin, in eyes,
// brows and lips, the contrast kept at the strongest edges of each face, and the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/app/program_fixture.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
namespace img = platform::imaging;

namespace {

struct Box {
    int x0, y0, x1, y1;
};

// Hand-drawn regions of one photograph (pixel coordinates of the file as decoded).
struct Photograph {
    const char* file;
    std::vector<Box> skin;  // cheeks and foreheads, clear of hair and make-up edges
    std::vector<Box> eyes;
    std::vector<Box> browsLips;   // empty where the face mesh lays no band on them
    std::vector<Box> faces;       // where the strongest edges are looked for
    std::vector<Box> background;  // no person
};

const Photograph kPhotographs[] = {
    {"portrait_grace_hopper_matplotlib.jpg",
     {{200, 140, 300, 165}, {195, 240, 235, 280}, {290, 230, 320, 270}},
     {{215, 195, 240, 210}, {300, 180, 322, 195}},
     {{245, 275, 300, 285}},
     {{170, 130, 360, 330}},
     {{420, 40, 500, 200}}},
    // The face mesh lays her brow band along the top edge of the brows and no mouth band over
    // her open smile, so brows and lips are not measured here.
    {"portrait_astronaut_skimage.png",
     {{200, 75, 260, 90}, {182, 112, 205, 137}, {245, 112, 270, 137}},
     {{192, 96, 212, 105}, {237, 96, 257, 105}},
     {},
     {{165, 60, 290, 190}},
     {{310, 20, 350, 120}}},
    {"group_face-api_sample1.jpg",
     {{460, 380, 570, 420}, {540, 470, 590, 520}, {1566, 240, 1666, 280}, {1486, 315, 1541, 350}},
     {{425, 445, 460, 465}, {495, 445, 535, 465}, {1546, 265, 1571, 290}, {1606, 325, 1636, 350}},
     {{430, 430, 470, 442}, {495, 425, 550, 440}, {445, 535, 525, 560}},
     {{400, 330, 640, 590}, {1456, 220, 1700, 460}},
     {{650, 30, 1150, 300}}},
};

// L* of an 8-bit BGR picture, one float a pixel.
struct Lightness {
    int width = 0, height = 0;
    std::vector<float> values;
    float At(int x, int y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

Lightness LightnessOf(const img::ConstPixelView& v) {
    float linear[256];
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        linear[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    Lightness l{v.width, v.height, std::vector<float>(size_t(v.width) * size_t(v.height))};
    for (int y = 0; y < v.height; ++y) {
        const uint8_t* row = v.Row(y);
        for (int x = 0; x < v.width; ++x) {
            const uint8_t* p = row + 3 * x;
            const double Y = 0.0722 * linear[p[0]] + 0.7152 * linear[p[1]] + 0.2126 * linear[p[2]];
            const double f = Y > 216.0 / 24389 ? std::cbrt(Y) : (24389.0 / 27 * Y + 16) / 116;
            l.values[size_t(y) * size_t(v.width) + size_t(x)] = float(116 * f - 16);
        }
    }
    return l;
}

// Separable Gaussian blur with clamped edges.
std::vector<float> Blur(const Lightness& l, double sigma) {
    const int r = int(std::ceil(3 * sigma));
    std::vector<float> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& w : k) w = float(w / sum);
    const int w = l.width, h = l.height;
    std::vector<float> tmp(l.values.size()), out(l.values.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] * l.At(std::clamp(x + i, 0, w - 1), y);
            tmp[size_t(y) * size_t(w) + size_t(x)] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] *
                     tmp[size_t(std::clamp(y + i, 0, h - 1)) * size_t(w) + size_t(x)];
            out[size_t(y) * size_t(w) + size_t(x)] = s;
        }
    return out;
}

// The measures of one picture: its lightness and mid band.
struct Measured {
    Lightness l;
    std::vector<float> band;  // sigma 0.7 minus sigma 4
    explicit Measured(const img::ConstPixelView& v) : l(LightnessOf(v)) {
        const std::vector<float> fine = Blur(l, 0.7), coarse = Blur(l, 4.0);
        band.resize(fine.size());
        for (size_t i = 0; i < fine.size(); ++i) band[i] = fine[i] - coarse[i];
    }
    double BandEnergy(const std::vector<Box>& boxes) const {
        double sum = 0;
        for (const Box& b : boxes)
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x) {
                    const double d = band[size_t(y) * size_t(l.width) + size_t(x)];
                    sum += d * d;
                }
        return sum;
    }
    double Gradient(int x, int y) const {
        const double gx = l.At(x + 1, y) - l.At(x - 1, y), gy = l.At(x, y + 1) - l.At(x, y - 1);
        return std::sqrt(gx * gx + gy * gy);
    }
};

// Mid-band energy kept: after / before, over the boxes.
double BandKept(const Measured& before, const Measured& after, const std::vector<Box>& boxes) {
    return after.BandEnergy(boxes) / before.BandEnergy(boxes);
}

// Gradient kept at the strongest 5 % of the gradients of each face (before the retouch).
double EdgesKept(const Measured& before, const Measured& after, const std::vector<Box>& faces) {
    double kept = 0, total = 0;
    for (const Box& b : faces) {
        std::vector<std::pair<double, int>> g;
        for (int y = b.y0 + 1; y < b.y1 - 1; ++y)
            for (int x = b.x0 + 1; x < b.x1 - 1; ++x)
                g.push_back({before.Gradient(x, y), y * before.l.width + x});
        std::sort(g.begin(), g.end(), [](auto& a, auto& c) { return a.first > c.first; });
        for (size_t i = 0; i < g.size() / 20; ++i) {
            total += g[i].first;
            kept += after.Gradient(g[i].second % before.l.width, g[i].second / before.l.width);
        }
    }
    return kept / total;
}

// Mean absolute L* change over the boxes.
double LightnessChange(const Measured& before, const Measured& after,
                       const std::vector<Box>& boxes) {
    double sum = 0;
    long n = 0;
    for (const Box& b : boxes)
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x, ++n)
                sum += std::abs(after.l.At(x, y) - before.l.At(x, y));
    return n ? sum / double(n) : 0;
}

struct Figures {
    double skin, eyes, browsLips, edges, background;
};

class RetouchQuality : public ProgramFixture {
  protected:
    // Retouches a lossless copy of the photograph with the factory preset and measures it.
    Figures Retouch(const Photograph& p, const char* name, ParamId preset) {
        const std::string source = dir_ + "/source";
        std::string error;
        sk::test::CopyPhotoTo(p.file, source, &error);
        EXPECT_EQ(error, "");
        img::PixelBuffer pixels;
        const img::DecodeResult decoded =
            img::DecodeFile(source, {0, true}, [&](int w, int h, img::PixelLayout layout) {
                return pixels.Allocate(w, h, layout) ? pixels.View() : img::PixelView{};
            });
        EXPECT_TRUE(decoded.ok) << p.file << ": " << decoded.error;
        const std::string file = dir_ + "/picture.tif";
        img::SaveOptions tiff;
        tiff.format = img::SaveFormat::kTiff;
        EXPECT_TRUE(img::SaveFile(file, pixels.View(), tiff).ok);
        const Measured before(pixels.View());

        EXPECT_EQ(RunProgram({"-p", std::to_string(preset), "picture.tif"}), 0) << stderr_;
        img::PixelBuffer result;
        EXPECT_TRUE(img::DecodeFile(file, {0, true}, [&](int w, int h, img::PixelLayout layout) {
                        return result.Allocate(w, h, layout) ? result.View() : img::PixelView{};
                    }).ok);
        const Measured after(result.View());
        const Figures f{BandKept(before, after, p.skin), BandKept(before, after, p.eyes),
                        p.browsLips.empty() ? 0.0 : BandKept(before, after, p.browsLips),
                        EdgesKept(before, after, p.faces),
                        LightnessChange(before, after, p.background)};
        std::printf(
            "%s, preset %s: skin %.3f, eyes %.3f, brows and lips %.3f, edges %.3f, "
            "background %.3f\n",
            p.file, name, f.skin, f.eyes, f.browsLips, f.edges, f.background);
        return f;
    }
};

}  // namespace

TEST_F(RetouchQuality, StrengthOrderAndSelectivity) {
    for (const Photograph& p : kPhotographs) {
        SCOPED_TRACE(p.file);
        const Figures normal = Retouch(p, "Default", ParamIdOf("setA"));
        const Figures medium = Retouch(p, "Smoothing: Medium", ParamIdOf("setC"));
        const Figures strong = Retouch(p, "Smoothing: Strong", ParamIdOf("setE"));
        // Each step removes clearly more skin texture than the one before.
        EXPECT_LT(normal.skin, 0.85);
        EXPECT_LT(medium.skin, normal.skin - 0.03);
        EXPECT_LT(strong.skin, medium.skin - 0.03);
        for (const Figures& f : {normal, medium, strong}) {
            // Eyes, brows and lips and the strongest edges keep more of their detail than skin
            // keeps of its texture; the background changes by no more than rounding.
            EXPECT_GT(f.eyes, f.skin + 0.03);
            if (!p.browsLips.empty()) {
                EXPECT_GT(f.browsLips, f.skin);
            }
            EXPECT_GT(f.edges, f.skin + 0.05);
            EXPECT_LT(f.background, 0.5);
        }
    }
}

namespace {

// A picture before and after a retouch, with its measures.
struct Retouched {
    std::unique_ptr<Measured> before, after;

    double Kept(const std::vector<Box>& boxes) const { return BandKept(*before, *after, boxes); }
};

class RetouchPlacement : public ProgramFixture {
  protected:
    void SetUp() override {
        SK_REQUIRE_PHOTOS("group_face-api_sample1.jpg", "group_face-api_sample3.jpg");
        ProgramFixture::SetUp();
    }

    // Retouches a lossless copy of the photograph with the factory preset.
    Retouched Retouch(const char* name, ParamId preset) {
        const std::string source = dir_ + "/source";
        sk::test::CopyPhotoTo(name, source);
        img::PixelBuffer pixels;
        const img::DecodeResult decoded =
            img::DecodeFile(source, {0, true}, [&](int w, int h, img::PixelLayout layout) {
                return pixels.Allocate(w, h, layout) ? pixels.View() : img::PixelView{};
            });
        EXPECT_TRUE(decoded.ok) << decoded.error;
        const std::string file = dir_ + "/picture.tif";
        img::SaveOptions tiff;
        tiff.format = img::SaveFormat::kTiff;
        EXPECT_TRUE(img::SaveFile(file, pixels.View(), tiff).ok);
        Retouched r;
        r.before = std::make_unique<Measured>(pixels.View());
        EXPECT_EQ(RunProgram({"-p", std::to_string(preset), "picture.tif"}), 0) << stderr_;
        img::PixelBuffer result;
        EXPECT_TRUE(img::DecodeFile(file, {0, true}, [&](int rw, int rh, img::PixelLayout layout) {
                        return result.Allocate(rw, rh, layout) ? result.View() : img::PixelView{};
                    }).ok);
        r.after = std::make_unique<Measured>(result.View());
        return r;
    }
};

}  // namespace

TEST_F(RetouchPlacement, UpperForeheadIsSmoothedLikeTheMiddleForehead) {
    // Hand-drawn: the upper forehead (between the face mesh and the hairline, where the hair
    // group used to lie) and the middle forehead below it, clear of hair and brows. Within about
    // 40 pixels of the hairline the edge maps of the coarse levels keep texture whatever the
    // masks say (no halo along the hairline), so the upper boxes start below that on the
    // first photograph; on the second the band is narrower and only the step down from what
    // the hair group kept there is asked for.
    struct Forehead {
        const char* file;
        Box upper, middle;
        double most;  // the largest difference upper - middle allowed
    };
    const Forehead foreheads[] = {
        {"group_face-api_sample1.jpg", {480, 388, 540, 400}, {470, 405, 540, 420}, 0.1},
        {"group_face-api_sample3.jpg", {1150, 216, 1240, 236}, {1150, 241, 1240, 261}, 0.25},
    };
    for (const Forehead& f : foreheads) {
        SCOPED_TRACE(f.file);
        const Retouched r = Retouch(f.file, ParamIdOf("setE"));
        const double upper = r.Kept({f.upper}), middle = r.Kept({f.middle});
        std::printf("%s, Smoothing: Strong: upper forehead %.3f, middle forehead %.3f\n", f.file,
                    upper, middle);
        EXPECT_LT(upper - middle, f.most);
        EXPECT_GT(upper - middle, -0.1);
    }
}
