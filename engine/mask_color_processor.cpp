/*
 * Measures each face's skin colour on the statistics image and turns it into mask-colour settings.
 * Process picks the faces to measure and BuildFaceSamples gathers each face's class-1 mask.
 * MeasureFaces then splits every face box's sampled rows into bands, run as parallel jobs that
 * each fill their own histogram through AddFaceRows and AddHistogramSample. A face's band
 * histograms are summed and reduced by AnalyseColorHistogram into that face's entry of the shared
 * stats map. Process then copies each entry into its face record's auxMap and copies the main
 * face's entry into the -1 entry.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>

#include "compute/thread_controller.h"
#include "engine/mask_color_stats.h"
#include "engine/processors.h"
#include "kernels/kernel_args.h"
#include "platform/system/system.h"

namespace sk {

namespace {

using parallel_sdk::KernelArg;

// Face id -> the face's class-1 masks (its skin samples).
using FaceSamples = std::map<int64_t, std::vector<FeatureMask>>;

// Each face with a class-1 feature gets one mask, for which FindFeatureMask is given the margin
// box's top-left corner (0, 0 when the face has no record). Faces without class 1 get no samples,
// so all their pixels count as outside the mask, at half weight in AddHistogramSample.
FaceSamples BuildFaceSamples(const FaceMap* faces, const FaceFeatureMap* features) {
    FaceSamples samples;
    if (!features) return samples;
    for (const auto& [id, classes] : *features) {
        if (classes.find(1) == classes.end()) continue;
        int32_t x1 = 0, y1 = 0;
        if (faces) {
            auto it = faces->find(id);
            if (it != faces->end()) {
                x1 = it->second.marginBox.x1;
                y1 = it->second.marginBox.y1;
            }
        }
        FeatureMask m = FindFeatureMask(features, id, 1, x1, y1);
        samples[id].push_back(m);
    }
    return samples;
}

// The largest mask byte at mask pixel (x, y) over the face's samples; 0 outside every mask and
// for a face without samples.
int32_t MaxFaceSampleAt(int64_t id, const FaceSamples& samples, int32_t x, int32_t y) {
    auto it = samples.find(id);
    if (it == samples.end()) return 0;
    int32_t best = 0;
    for (const FeatureMask& m : it->second) {
        if (!m || x < 0 || y < 0 || x >= m.width || y >= m.height) continue;
        best = std::max<int32_t>(best, m.data[int64_t(y) * m.stride + x]);
    }
    return best;
}

// The rows of a face's box that its colour histogram samples: first, first + step, ... < end.
struct SampledRows {
    int64_t first = 0, end = 0;
    int32_t step = 2;
    // Rounds up: first 10, end 15, step 2 gives 3 rows (10, 12, 14); an empty or inverted range
    // gives 0.
    int64_t Count() const { return end > first ? (end - first + step - 1) / step : 0; }
};

SampledRows FaceRows(const xImage& image, const FaceBox& box) {
    SampledRows rows;
    rows.first = std::max<int64_t>(0, box.y1);
    rows.end = std::min<int64_t>(int64_t(image.height), box.y2);
    rows.step =
        SampleStep(int64_t(box.x2 - box.x1) * int64_t(box.y2 - box.y1), image.width, image.height);
    return rows;
}

// Adds the samples of the sampled rows `from` to `to` - 1 (counted from the first) of a face's
// box to its colour histogram. The counts are integers, so rows added in any order and split
// between histograms that are summed give the same histogram.
void AddFaceRows(std::vector<int64_t>& histogram, const xImage& image, int64_t id,
                 const FaceBox& box, const FaceSamples& samples, const SampledRows& rows,
                 int64_t from, int64_t to) {
    const int64_t width = int64_t(image.width);
    // The radius is the larger half side and the centre the box midpoint; pixels at the radius or
    // beyond get the smallest radial weight.
    const int32_t hw = (box.x2 - box.x1) / 2, hh = (box.y2 - box.y1) / 2;
    const int32_t radius = std::max(hw, hh);
    const int64_t cx = int64_t(box.x1) + hw, cy = int64_t(box.y1) + hh;
    const int32_t step = rows.step;
    const bool wide = image.bytesPerChannel == 2;
    const std::vector<KernelArg> args = {KernelArg::FromBuffer(image.buffer)};
    for (int64_t k = from; k < to; ++k) {
        const int64_t y = rows.first + k * step;
        ChannelRow<uint8_t> row8;
        ChannelRow<uint16_t> row16;
        if (wide)
            row16 = ArgChannels<uint16_t>(args, 0, int32_t(y), true);
        else
            row8 = ArgChannels<uint8_t>(args, 0, int32_t(y), true);
        if (wide ? !row16 : !row8) continue;
        for (int64_t x = std::max<int64_t>(0, box.x1); x < std::min<int64_t>(width, box.x2);
             x += step) {
            int32_t r, g, b;
            if (wide) {
                const int64_t o = x * row16.step;
                r = row16.r[o], g = row16.g[o], b = row16.b[o];
            } else {
                const int64_t o = x * row8.step;
                // 8-bit channels are scaled by 256 onto the 16-bit range, so 255 becomes 65280.
                r = row8.r[o] * 256, g = row8.g[o] * 256, b = row8.b[o] * 256;
            }
            // The mask is read at half the image's resolution from the box corner: pixel (x1 + 10,
            // y1 + 7) reads mask pixel (5, 3). x and y start at or past the box corner, so the
            // offsets are not negative.
            const int32_t m = MaxFaceSampleAt(id, samples, int32_t((x - box.x1) >> 1),
                                              int32_t((y - box.y1) >> 1));
            const double dx = double(x - cx), dy = double(y - cy);
            AddHistogramSample(histogram, r, g, b, m, std::sqrt(dx * dx + dy * dy), radius);
        }
    }
}

struct FaceToMeasure {
    int64_t id;
    const FaceBox* box;
    MASK_HSLL* entry;
};

// Measures the faces' skin colours into their entries, each face's rows shared out in bands
// between jobs that run side by side.
void MeasureFaces(const std::vector<FaceToMeasure>& faces, const xImage& image,
                  const FaceSamples& samples) {
    // faces must not be empty, since the band count divides by its size. With 8 threads and 3
    // faces, each face may use up to (8 + 2) / 3 = 3 bands.
    const int32_t threads = int32_t(platform::HardwareThreads());
    const int64_t bandsPerFace =
        std::max<int64_t>(1, (threads + int64_t(faces.size()) - 1) / int64_t(faces.size()));
    std::vector<std::vector<std::vector<int64_t>>> partial(faces.size());
    std::vector<std::function<void()>> jobs;
    for (size_t f = 0; f < faces.size(); ++f) {
        const SampledRows rows = FaceRows(image, *faces[f].box);
        // A band of at least 32 sampled rows: smaller ones cost more to start than they save.
        const int64_t bands = std::clamp<int64_t>(rows.Count() / 32, 1, bandsPerFace);
        partial[f].assign(size_t(bands), std::vector<int64_t>());
        for (int64_t b = 0; b < bands; ++b) {
            // Each job writes only its own histogram slot, sized before any job runs. The rest is
            // captured by reference, and the summing below relies on every job having finished
            // when RunJobs returns. A face of 100 sampled rows in 3 bands splits at 33 and 66.
            jobs.emplace_back([&, f, b, bands, rows] {
                std::vector<int64_t>& histogram = partial[f][size_t(b)];
                histogram.assign(kHistogramBins, 0);
                AddFaceRows(histogram, image, faces[f].id, *faces[f].box, samples, rows,
                            rows.Count() * b / bands, rows.Count() * (b + 1) / bands);
            });
        }
    }
    RunJobs(jobs, threads);
    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<int64_t> histogram(kHistogramBins, 0);
        for (const std::vector<int64_t>& band : partial[f])
            for (size_t i = 0; i < band.size(); ++i) histogram[i] += band[i];
        // Each face's result goes to mask id 0 of its entry, with a minimum latitude of 60 and a
        // latitude factor of 2.
        AnalyseColorHistogram(*faces[f].entry, 0, histogram, 60, 2.0);
    }
}

}  // namespace

// A full-image box in a 4000 x 3000 image gives 1 x 1.5 x 4 = 6, and a quarter-image box gives
// 1.5, rounded to 2. The result is never below 2, and an image with no rows or columns gives 2.
int32_t SampleStep(int64_t boxArea, size_t width, size_t height) {
    if (width == 0 || height == 0) return 2;
    const float share = float(boxArea) / (float(width) * float(height));
    const float side = float(std::min(width, height)) / 2000.0f;
    const int32_t s = int32_t(share * 100.0f * side * 4.0f / 100.0f + 0.5f);
    return std::max(2, s);
}

void AddHistogramSample(std::vector<int64_t>& histogram, int32_t r, int32_t g, int32_t b, int32_t m,
                        double dist, int32_t radius) {
    // HSL on the 16-bit scale, with hue sectors of 10922. 8-bit red (65280, 0, 0) gives hue 0,
    // saturation capped at 65535 and lightness 32640.
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int32_t l = (mx + mn) >> 1;
    int64_t s = 0, h = 0;
    if (l != 0 && mx != mn) s = int64_t(mx - mn) * 32768 / (l >= 32768 ? 65535 - l : l);
    if (mx != mn) {
        const int64_t d = mx - mn;
        if (mx == r) {
            h = int64_t(g - b) * 10922 / d;
            if (g < b) h += 65535;
        } else if (mx == g) {
            h = int64_t(b - r) * 10922 / d + 21845;
        } else {
            h = int64_t(r - g) * 10922 / d + 43690;
        }
    }
    h = std::min<int64_t>(h, 65535);
    s = std::min<int64_t>(s, 65535);
    // Lightness goes to 0..255, is raised by a fifth and capped: 32640 gives 128, then 153, which
    // is luminance bin 19.
    int32_t l8 = int32_t(l / 255.0 + 0.5);
    l8 = std::min(255, int32_t(l8 * 1.2));
    // Hue bins from 252 wrap to 0, and only bins 0..31 are counted; any other pixel adds nothing.
    int32_t hueBin = int32_t(h >> 8);
    if (hueBin >= 252) hueBin = 0;
    if (hueBin > 31) return;
    m = std::clamp(m, 0, 255);
    // Skin samples of the face mask count fully, the rest of the box (hair, background) half.
    const double a1 = 1.0 - (255 - m) / 255.0 * 0.5;
    double a = 1.0;
    // The radial weight falls from 1 at the centre to 1/3 at the radius and stays there beyond it.
    if (radius > 0) a = 1.0 - 2.0 * std::clamp(dist, 0.0, double(radius)) / (3.0 * radius);
    if (hueBin == 31) a *= (32.0 - 31.0) / 30.0;
    const double f = (l8 >> 3) * 0.03125;
    // The weight is quadratic in the luminance bin, so bin 0 adds nothing. A full-mask centre
    // pixel in luminance bin 16 adds 0.5 x 0.5 x 10^6 = 250000.
    const double w = f * a * f;
    // Hue, saturation and luminance bins take 5 bits each, so the index stays below 32768 =
    // kHistogramBins.
    const int idx = (hueBin * 32 + int32_t(s >> 11)) * 32 + (l8 >> 3);
    histogram[size_t(idx)] += int64_t(a1 * w * 100 * 100 * 100);
}

void AnalyseColorHistogram(MASK_HSLL& settings, int32_t maskId,
                           const std::vector<int64_t>& histogram, int32_t minLat, double factor) {
    // The settings are left untouched on a short histogram, a minLat below 1, or a factor that is
    // not positive (NaN included).
    if (minLat < 1 || !(factor > 0) || histogram.size() < size_t(kHistogramBins)) return;
    std::vector<int32_t> order(kHistogramBins);
    std::iota(order.begin(), order.end(), 0);
    // Bins are ranked by count, ties keeping the lower index first. Only the top 10000 bins feed
    // the means, and the ranges come from the top 5000 whatever their counts.
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return histogram[size_t(x)] > histogram[size_t(y)];
    });
    int64_t total = 0, sumH = 0, sumS = 0, sumL = 0;
    int32_t minH = 31, maxH = 0, minS = 31, maxS = 0, minL = 31, maxL = 0;
    for (int k = 0; k < 10000; ++k) {
        const int32_t index = order[size_t(k)];
        const int64_t hb = index >> 10, sb = (index >> 5) & 31, lb = index & 31;
        int64_t c = histogram[size_t(index)];
        // a is about 76% to 100% of the count, since lb is at most 31, and hue bins near either
        // end are pulled toward it. The (16 - hb)^2 / 256 term then lets bin 16 keep its count,
        // brings bin 0 to 0 and leaves bin 31 with 31/256.
        const int64_t a = c * std::llabs(128 - lb) / 128;
        if (hb < 6)
            c = (c - a) * hb / 6 + a;
        else if (hb > 26)
            c = (c - a) * (32 - hb) / 6 + a;
        c -= (16 - hb) * (16 - hb) * c / 256;
        if (k < 5000) {
            minH = std::min<int32_t>(minH, int32_t(hb)),
            maxH = std::max<int32_t>(maxH, int32_t(hb));
            minS = std::min<int32_t>(minS, int32_t(sb)),
            maxS = std::max<int32_t>(maxS, int32_t(sb));
            minL = std::min<int32_t>(minL, int32_t(lb)),
            maxL = std::max<int32_t>(maxL, int32_t(lb));
        }
        total += c;
        sumH += c * hb;
        sumS += c * sb;
        sumL += c * lb;
    }
    double mh = double(sumH), ms = double(sumS), ml = double(sumL);
    if (total > 0) {
        mh /= double(total);
        ms /= double(total);
        ml /= double(total);
    }
    // Ranges of 10 (saturation), 6 (hue) and 12 (luminance) give max(5, 8, 12) = 12. Times the
    // truncated factor 2 this is 24, moved a quarter of the way to 100 it is 43, and it is then
    // raised to the minimum of 60.
    int32_t lat = std::max({(maxS - minS) / 2, (maxH - minH) * 25600 / 19200, maxL - minL});
    lat = std::min(100, lat * int32_t(factor));
    lat += (100 - lat) / 4;
    lat = std::max(minLat, lat);
    MaskColorSettings& out = settings[maskId];
    // The hue on the setting's own scale (Mask Hue x 76.8 - 4608 on the 16-bit hue circle), so
    // that the mask centres on the measured hue bin.
    out.hue = total > 0 ? int32_t(((mh + 0.5) * 256 + 4608) * 100 / 7680) : 0;
    out.saturation = int32_t(ms * 8 * 100 / 255);
    out.tone = std::min(100, int32_t((ml + 0.5) * 8 * 100 / 255));
    out.latitude = lat;
    out.hueSpread = 100;
    out.tonalSpread = 50;
}

bool MaskColorProcessor::Process(ProcessorInput* input, ProcessorOutput* output) {
    if (!input || !output) return false;
    input_ = input;
    output_ = output;
    xImage* image = input->statisticsImage;
    if (!image) return false;
    FaceMap* faces = input->faces;
    // The main face is the last face in map order, other than -1, whose margin box has an area of
    // at least 1.
    int64_t mainFace = -1;
    if (faces) {
        for (const auto& [id, record] : *faces) {
            const FaceBox& b = record.marginBox;
            if (id != -1 && int64_t(b.y2 - b.y1) * int64_t(b.x2 - b.x1) >= 1) mainFace = id;
        }
    }
    auto stats = std::make_shared<MaskColorStatsMap>();
    output->stats = stats;
    const FaceSamples samples = BuildFaceSamples(faces, input->features);
    const int32_t format = image->format;
    // For other formats nothing is measured, and the stats hold only the main-face entries made
    // below.
    const bool measurable =
        format == 1 || format == 2 || format == 3 || format == 5 || format == 6 || format == 7;
    if (faces && measurable) {
        std::vector<FaceToMeasure> measured;
        for (auto& [id, record] : *faces) {
            // The -1 record is skipped whenever other faces are present.
            if (id == -1 && faces->size() >= 2) continue;
            // A face without skin samples (and the whole image when no face was found) is
            // measured all the same, every pixel counting as outside the face mask: its
            // settings are then this image's, never those of the image measured before it.
            MASK_HSLL& entry = (*stats)[id];
            // The entry is created even when the image has no pixel buffer, so every face not
            // skipped ends with a stats entry.
            if (image->buffer) measured.push_back({id, &record.marginBox, &entry});
        }
        if (!measured.empty()) MeasureFaces(measured, *image, samples);
        for (auto& [id, record] : *faces)
            if (auto it = stats->find(id); it != stats->end()) record.auxMap = it->second;
    }
    if (mainFace != -1) {
        // The -1 entry mirrors the main face, overwriting anything measured for it. With no main
        // face, -1 keeps its own measurement. When nothing was measured, both entries are
        // default-constructed.
        MASK_HSLL copy = (*stats)[mainFace];
        (*stats)[-1] = copy;
    }
    return true;
}

}  // namespace sk
