// Counts what the JPEG decoder makes of single-byte mutants of photographs' scan data: refused
// (not decoded, or decoded with damage noted, so never written back), decoded into the very
// pixels of the photograph, or decoded into other pixels without a word (damage that no check
// saw; "over a stretch" counts those that changed more than a few bands of rows: read out of
// step for a while, or a changed DC difference carried on). Not a test: a measurement of the
// damage check, run by hand.
//
//   jpeg_mutant_census [mutants-per-photograph]   (default 256, from a fixed random sequence)

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"

namespace {

using platform::imaging::ConstPixelView;
using Bytes = std::vector<unsigned char>;

struct Photo {
    const char* file;
    sk::test::Recoding recoding;  // as it is when all false
    const char* label;
};

// 4:2:2 and 4:4:4 sampling, progressive and restart markers.
const Photo kPhotos[] = {
    {"group_face-api_sample1.jpg", {}, "4:2:2 baseline"},
    {"meta_adobergb_xmp_iptc_pillow.jpg", {}, "4:4:4 baseline"},
    {"group_face-api_sample3.jpg", {.progressive = true}, "4:2:2 progressive"},
    {"group_face-api_sample5.jpg", {.restartRows = 1}, "4:2:2 restart markers"},
};

// The share of the picture's rows of 8 pixels that differ between the two: 0 for the same
// pixels, 1 when the sizes differ.
double ChangedShare(const imaging_test::Decoded& a, const imaging_test::Decoded& b) {
    if (a.result.layout != b.result.layout || a.result.width != b.result.width ||
        a.result.height != b.result.height)
        return 1;
    const ConstPixelView va = a.pixels.View(), vb = b.pixels.View();
    const size_t row = static_cast<size_t>(va.width) * BytesPerPixel(va.layout);
    int changed = 0, bands = 0;
    for (int y0 = 0; y0 < va.height; y0 += 8, ++bands) {
        for (int y = y0; y < std::min(va.height, y0 + 8); ++y) {
            if (std::memcmp(va.Row(y), vb.Row(y), row) != 0) {
                ++changed;
                break;
            }
        }
    }
    return static_cast<double>(changed) / bands;
}

// Changed pixels in more than this share of the picture's bands of rows: more than one wrong
// coefficient.
constexpr double kStretch = 0.05;

struct Counts {
    int refused = 0, identical = 0, changed = 0, stretches = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int perPhoto = argc > 1 ? std::atoi(argv[1]) : 256;
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/mutant.jpg";
    platform::imaging::DecodeOptions options;
    options.readMetadata = true;
    std::mt19937 random(1024);
    Counts all;
    for (const Photo& photo : kPhotos) {
        const std::string source = imaging_test::TestDataPath(photo.file);
        if (source.empty()) {
            std::fprintf(stderr, "%s is absent\n", photo.file);
            return 1;
        }
        Bytes jpeg = imaging_test::ReadBytes(source);
        const sk::test::Recoding& r = photo.recoding;
        if (r.arithmetic || r.progressive || r.restartRows) jpeg = sk::test::Recode(jpeg, r);
        imaging_test::WriteBytes(path, jpeg);
        const imaging_test::Decoded original = imaging_test::DecodeToBuffer(path, options);
        if (!original.result.ok || !original.result.damage.empty()) {
            std::fprintf(stderr, "%s does not decode cleanly\n", photo.file);
            return 1;
        }
        std::vector<size_t> offsets;  // every byte of entropy-coded data
        for (const sk::test::ScanSpan& span : sk::test::ScanSpans(jpeg))
            for (size_t i = span.begin; i < span.end; ++i) offsets.push_back(i);
        Counts counts;
        for (int m = 0; m < perPhoto; ++m) {
            Bytes mutant = jpeg;
            const size_t at = offsets[random() % offsets.size()];
            mutant[at] = static_cast<unsigned char>(mutant[at] ^ (1 + random() % 255));
            imaging_test::WriteBytes(path, mutant);
            const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
            if (!d.result.ok || !d.result.damage.empty()) {
                ++counts.refused;
            } else if (const double share = ChangedShare(d, original); share == 0) {
                ++counts.identical;
            } else {
                ++counts.changed;
                if (share > kStretch) ++counts.stretches;
            }
        }
        std::printf(
            "%-36s %-22s refused %4d  identical %4d  changed pixels %4d (%d over a "
            "stretch)\n",
            photo.file, photo.label, counts.refused, counts.identical, counts.changed,
            counts.stretches);
        all.refused += counts.refused;
        all.identical += counts.identical;
        all.changed += counts.changed;
        all.stretches += counts.stretches;
    }
    std::printf("%-59s refused %4d  identical %4d  changed pixels %4d (%d over a stretch)\n", "all",
                all.refused, all.identical, all.changed, all.stretches);
    return 0;
}
