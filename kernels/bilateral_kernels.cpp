// Bilateral grid over a YCC16 image: clear the grids, splat every pixel into its nearest cell
// over (x, y, red-weighted brightness), blur the grid along each axis, normalise, and slice it
// back with tricubic interpolation, weakened inside the faces' feature masks. Also the
// per-pixel blend of two YCC16 images.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/face_items.h"
#include "kernels/float_to_int.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// Four running sums per grid cell: luma/16, cr/16, cb/16 and the number of pixels splatted into
// it. Step 3 later divides the first three by the fourth.
struct Cell {
    float v[4];
};
// Step 1 gets a row's cell count by dividing the row pitch by sizeof(Cell), so the cell must stay
// exactly four packed floats.
static_assert(sizeof(Cell) == 16);

// A grid row of gw x gd cells, or null when the row is missing or too short.
Cell* GridRow(const KernelArgs& args, size_t i, int32_t row, int64_t cells) {
    return ArgRowOf<Cell>(args, i, row, cells);
}

// Cell sizes that keep every grid index within 32 bits: s at least 1, r at least 1/1024.
bool ValidCellSizes(float s, float r) {
    return s >= 1.0f && r >= 0.0009765625f && std::isfinite(s) && std::isfinite(r);
}

// Rounds y/s to the nearest cell and adds 2 margin rows. With s = 8, y = 11 gives int(1.875) + 2 =
// 3 and y = 12 gives int(2.0) + 2 = 4. The result never falls as y grows, so the image rows that
// share a grid row are consecutive, which step 1 relies on.
int32_t GridRowOfImageRow(int32_t y, float s) {
    return static_cast<int32_t>(static_cast<float>(y) / s + 0.5f) + 2;
}

// Adds one image row to its grid row.
void SplatRow(const KernelArgs& args, int32_t y, Cell* grid, int64_t cells, int32_t w, int32_t gd,
              float s, float r) {
    // A missing or short source row adds nothing to the grid.
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, 4 * static_cast<int64_t>(w));
    if (!src) return;
    for (int32_t x = 0; x < w; ++x) {
        const uint16_t* p = src + 4 * x;
        const int32_t luma = YccLuma(p), cr = static_cast<int16_t>(p[2]);
        const int32_t cb = static_cast<int16_t>(p[3]);
        const int32_t range = RangeValue(YccToRgb48(luma, cr, cb));
        // x and the range value are rounded to their nearest cell with the same +2 margin as the
        // rows; the quotient is taken in float and then widened to double.
        const double fx = static_cast<double>(static_cast<float>(x) / s) + 0.5;
        const double fz = static_cast<double>(static_cast<float>(range) / r) + 0.5;
        const int64_t gx = static_cast<int64_t>(fx) + 2, gz = static_cast<int64_t>(fz) + 2;
        const int64_t index = gx * gd + gz;
        // gx is not tested on its own: with gz < gd, index < cells already implies gx < cells /
        // gd. Pixels landing outside the grid are dropped.
        if (gz >= gd || index >= cells) continue;
        float* c = grid[index].v;
        // Sums are kept at 1/16 scale, and SliceRow multiplies back by 16. The integer division
        // truncates toward zero, so negative chroma loses its remainder toward zero.
        c[0] += static_cast<float>(luma / 16);
        c[1] += static_cast<float>(cr / 16);
        c[2] += static_cast<float>(cb / 16);
        c[3] += 1.0f;
    }
}

// Catmull-Rom weights of a fraction, from single-precision powers evaluated in double.
void CubicWeights(float t, float (&w)[4]) {
    // The four weights always sum to 1. At t = 0 they are (0, 1, 0, 0), so a whole-cell position
    // reads only its own cell.
    const float t2 = t * t;
    const float t3 = t2 * t;
    const double d = t, d2 = t2, d3 = t3;
    w[0] = static_cast<float>(d2 - 0.5 * d3 - 0.5 * d);
    w[1] = static_cast<float>(1.5 * d3 - 2.5 * d2 + 1.0);
    w[2] = static_cast<float>(2.0 * d2 - 1.5 * d3 + 0.5 * d);
    w[3] = static_cast<float>(0.5 * d3 - 0.5 * d2);
}

// Feature classes of the slicing step, in the order of the maxima m6, m8, m4, m9, m1, m3.
enum { kM6, kM8, kM4, kM9, kM1, kM3, kMaskCount };

// The faces and their feature masks, built once for each call of step 4 and shared by every row of
// that chunk.
struct SliceContext {
    std::vector<FaceItem> items;
};

SliceContext PrepareSlice(const KernelArgs& args) {
    SliceContext ctx;
    const FaceBlock block = ReadFaceBlock(ArgData(args, 11), ArgSize(args, 11));
    if (!block.faces) return ctx;
    for (const auto& [id, record] : *block.faces) {
        FaceItem item;
        item.id = id;
        item.box = record.marginBox;
        const int32_t ox = record.marginBox.x1, oy = record.marginBox.y1;
        // An item with id -1 looks up only the class-9 mask and is kept only when that mask is
        // found. Every other face is kept even when all of its masks are null.
        if (id == -1) {
            item.masks[kM9] = FindFeatureMask(block.features, id, 9, ox, oy);
            if (item.masks[kM9]) ctx.items.push_back(item);
            continue;
        }
        // The 0 at kM9's slot is never looked up, because the loop skips kM9; id -1 fills that
        // slot with class 9 instead.
        const int32_t classes[kMaskCount] = {6, 8, 4, 0, 1, 3};
        for (int k = 0; k < kMaskCount; ++k) {
            if (k != kM9) item.masks[k] = FindFeatureMask(block.features, id, classes[k], ox, oy);
        }
        ctx.items.push_back(item);
    }
    return ctx;
}

struct SliceGeometry {
    int32_t w, h, gw, gh, gd;
    float s, r;
    int32_t strength, level;
    bool luma;
};

void SliceRow(const KernelArgs& args, int32_t y, const SliceGeometry& g, const SliceContext& ctx) {
    const int64_t n = 4 * static_cast<int64_t>(g.w);
    const int64_t cells = static_cast<int64_t>(g.gw) * g.gd;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, n);
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, y, n);
    if (!src || !dst) return;
    // The same +2 margin as the splat, but without rounding: the grid row G holds coordinate G -
    // 2, so the integer part of ty names the second of the four rows.
    const float ty = static_cast<float>(y) / g.s + 2.0f;
    const int32_t G = static_cast<int32_t>(ty);
    float wy[4];
    CubicWeights(ty - static_cast<float>(G), wy);
    // The four rows are G-1 to G+2, and the lower two are held at G near the bottom. With gh = 10
    // and G = 8 they are {7, 8, 8, 8}. The clamp below also keeps G-1 at or above 0.
    int32_t rows[4] = {G - 1, G, G < g.gh - 2 ? G + 1 : G, 0};
    rows[3] = G < g.gh - 3 ? G + 2 : rows[2];
    const Cell* grid[4];
    for (int j = 0; j < 4; ++j) {
        grid[j] = GridRow(args, 2, std::clamp(rows[j], 0, g.gh - 1), cells);
        // If any of the four grid rows is missing, the whole image row is left unwritten.
        if (!grid[j]) return;
    }
    // Mask coordinates are at full resolution, so slice coordinates are shifted up by the pyramid
    // level (clamped to 0..16 in step 4).
    const int32_t fyFull = y << g.level;
    for (int32_t x = 0; x < g.w; ++x) {
        const uint16_t* p = src + 4 * x;
        const int32_t luma = YccLuma(p), cr = static_cast<int16_t>(p[2]);
        const int32_t cb = static_cast<int16_t>(p[3]);
        const int32_t range = RangeValue(YccToRgb48(luma, cr, cb));
        const float tx = static_cast<float>(x) / g.s + 2.0f;
        const int32_t i0 = static_cast<int32_t>(tx);
        const float tz = static_cast<float>(range) / g.r + 2.0f;
        const int32_t k0 = static_cast<int32_t>(tz);
        float wx[4], wz[4];
        CubicWeights(tx - static_cast<float>(i0), wx);
        CubicWeights(tz - static_cast<float>(k0), wz);
        int32_t kz[4];
        for (int q = 0; q < 4; ++q) kz[q] = std::clamp(k0 - 1 + q, 0, g.gd - 1);
        int32_t ix[4];
        // x indices are capped at gw-2 before the clamp, so the last column is never read. With gw
        // = 10 and i0 = 9 the four indices are all 8.
        for (int m = 0; m < 4; ++m) ix[m] = std::clamp(std::min(i0 - 1 + m, g.gw - 2), 0, g.gw - 1);
        // Each channel's sums run in the written order; the channels a mode does not write
        // are skipped.
        float V[3] = {0.0f, 0.0f, 0.0f};
        // Luma mode sums channel 0 only; chroma mode sums channels 1 and 2.
        const int c0 = g.luma ? 0 : 1, c1 = g.luma ? 1 : 3;
        for (int j = 0; j < 4; ++j) {
            float col[3] = {0.0f, 0.0f, 0.0f};
            for (int m = 0; m < 4; ++m) {
                const Cell* c = grid[j] + static_cast<int64_t>(ix[m]) * g.gd;
                const Cell &z0 = c[kz[0]], &z1 = c[kz[1]], &z2 = c[kz[2]], &z3 = c[kz[3]];
                for (int ch = c0; ch < c1; ++ch) {
                    float depth = 0.0f;
                    depth += wz[0] * z0.v[ch];
                    depth += wz[1] * z1.v[ch];
                    depth += wz[2] * z2.v[ch];
                    depth += wz[3] * z3.v[ch];
                    col[ch] += wx[m] * depth;
                }
            }
            for (int ch = c0; ch < c1; ++ch) V[ch] += wy[j] * col[ch];
        }
        int32_t m[kMaskCount];
        MaxOverItems(ctx.items, x << g.level, fyFull, m);
        const int32_t m3 = m[kM3];
        // The strength is reduced by each mask's maximum at this pixel, with weights 32, 16, 32
        // and 12.
        const int64_t N = static_cast<int64_t>(g.strength) - 32 * m[kM8] - 16 * m[kM4] -
                          32 * m[kM6] - 12 * m[kM9];
        // Only when m3 lies in 65..125 is the luma strength lowered further, most at 96. With m3 =
        // 96 the cut is 32 * 32 = 1024; with m3 = 70 it is 32 * 6 = 192.
        const int64_t S =
            (m3 > 64 && m3 < 126) ? N - 32 * std::max(0, 64 - std::max(128 - m3, m3 - 64)) : N;
        // (m3 - 256) * 8: zero at m3 = 256 and -2048 at m3 = 0. The division is exact, since the
        // product is a multiple of 32.
        const int32_t shift = ((m3 - 256) * 32) / 4;
        // A (luma, from S) and C (chroma, from N) are floored at 0; neither is capped above.
        int64_t A = std::max<int64_t>(S + shift, 0);
        const int64_t C = std::max<int64_t>(N + shift, 0);
        int32_t yOut = luma, crOut = cr, cbOut = cb;
        if (g.luma) {
            // Luma takes 7/8 of its weight, so A = 4095 becomes 3583.
            A = A * 7 / 8;
            float v = (static_cast<float>(luma) * 0.0625f * static_cast<float>(4095 - A) +
                       static_cast<float>(A) * V[0]) /
                      4095.0f;
            // A NaN result maps to 0. The value is clamped on the 1/16 scale, and the written word
            // is then capped at 43983.
            v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 4095.0f);
            yOut = std::min(static_cast<int32_t>(v * 16.0f), 43983);
        } else {
            const float c1 = (static_cast<float>(cr) * 0.0625f * static_cast<float>(4095 - C) +
                              static_cast<float>(C) * V[1]) /
                             4095.0f;
            const float c2 = (static_cast<float>(cb) * 0.0625f * static_cast<float>(4095 - C) +
                              static_cast<float>(C) * V[2]) /
                             4095.0f;
            const int32_t crNew = ToInt(c1 * 16.0f, -22472, 22479);
            const int32_t cbNew = ToInt(c2 * 16.0f, -22472, 22479);
            // A rise in positive cr, or a growth in the magnitude of cb, is taken only a quarter
            // of the way. For example, cr = 100 with crNew = 200 gives (200 + 300) / 4 = 125.
            crOut = (crNew > 0 && crNew > cr) ? (crNew + 3 * cr) / 4 : crNew;
            cbOut = std::abs(cbNew) > std::abs(cb) ? (cbNew + 3 * cb) / 4 : cbNew;
        }
        // Bit 15 of the source's second word is cleared and the other bits are carried over.
        const uint16_t word1 = p[1];
        WriteYccBits(dst + 4 * x, yOut, word1 & 0x7FFF, crOut, cbOut);
    }
}

}  // namespace

// Zeroes one grid row in both grid arguments (0 and 1). Rows outside 0..gh-1 are ignored.
void BilateralStep0BufferZero(const KernelArgs& args, int32_t row) {
    if (args.size() != 5) return;
    const int32_t gw = ArgInt(args, 2), gh = ArgInt(args, 3), gd = ArgInt(args, 4);
    if (row < 0 || row >= gh || gw <= 0 || gd <= 0) return;
    const int64_t cells = static_cast<int64_t>(gw) * gd;
    for (size_t i = 0; i < 2; ++i) {
        if (Cell* c = GridRow(args, i, row, cells)) std::memset(c, 0, cells * sizeof(Cell));
    }
}

// Every grid row is accumulated by one call only: the call of the first image row that lands
// on it adds all image rows of that grid row in ascending order, so the sums do not depend on
// how rows are cut into chunks or spread over workers.
void BilateralStep1Downsample(const KernelArgs& args, int32_t y) {
    if (args.size() != 7) return;
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3), gd = ArgInt(args, 4);
    const float s = ArgFloat(args, 5), r = ArgFloat(args, 6);
    if (y < 0 || y >= h || w <= 0 || gd <= 0 || !ValidCellSizes(s, r)) return;
    const int32_t gy = GridRowOfImageRow(y, s);
    if (y > 0 && GridRowOfImageRow(y - 1, s) == gy) return;
    uint8_t* raw = ArgRow(args, 1, gy);
    if (!raw) return;
    // The cell count comes from the row's pitch rather than gw * gd, so the splat is bounded by
    // the memory the row actually has.
    const int64_t cells = ArgLayout(args, 1, gy).pitch / static_cast<int64_t>(sizeof(Cell));
    Cell* grid = reinterpret_cast<Cell*>(raw);
    for (int32_t yy = y; yy < h && GridRowOfImageRow(yy, s) == gy; ++yy) {
        SplatRow(args, yy, grid, cells, w, gd, s, r);
    }
}

// One [1, 2, 1] / 4 pass. Axis 0 runs across grid rows (a-1 and a+1), axis 1 along gx (stride gd),
// and any other value along depth (stride 1). The first and last index of each axis are never
// written in the destination.
void BilateralStep2ConvolutionIter(const KernelArgs& args, int32_t a) {
    if (args.size() != 6) return;
    const int32_t gw = ArgInt(args, 2), gh = ArgInt(args, 3), gd = ArgInt(args, 4);
    const int32_t axis = ArgInt(args, 5);
    // Every axis needs at least three cells; grid rows 0 and gh-1 are skipped.
    if (a <= 0 || a >= gh - 1 || gw <= 2 || gd <= 2) return;
    const int64_t cells = static_cast<int64_t>(gw) * gd;
    const Cell* src = GridRow(args, 0, a, cells);
    Cell* dst = GridRow(args, 1, a, cells);
    if (!src || !dst) return;
    const Cell* up = axis == 0 ? GridRow(args, 0, a - 1, cells) : nullptr;
    const Cell* down = axis == 0 ? GridRow(args, 0, a + 1, cells) : nullptr;
    if (axis == 0 && (!up || !down)) return;
    const int64_t step = axis == 1 ? gd : 1;
    for (int32_t gx = 1; gx <= gw - 2; ++gx) {
        for (int32_t gz = 1; gz <= gd - 2; ++gz) {
            const int64_t i = static_cast<int64_t>(gx) * gd + gz;
            const Cell& prev = axis == 0 ? up[i] : src[i - step];
            const Cell& next = axis == 0 ? down[i] : src[i + step];
            for (int k = 0; k < 4; ++k) {
                // For example, a centre of 4 between neighbours 0 and 8 stays (8 + 8) / 4 = 4.
                dst[i].v[k] = (2.0f * src[i].v[k] + (prev.v[k] + next.v[k])) * 0.25f;
            }
        }
    }
}

// Normalises in place: the count in v[3] is kept, and empty cells keep their zero sums.
void BilateralStep3Upsample(const KernelArgs& args, int32_t a) {
    if (args.size() != 4) return;
    const int32_t gw = ArgInt(args, 1), gh = ArgInt(args, 2), gd = ArgInt(args, 3);
    if (a < 0 || a >= gh || gw <= 0 || gd <= 0) return;
    const int64_t cells = static_cast<int64_t>(gw) * gd;
    Cell* row = GridRow(args, 0, a, cells);
    if (!row) return;
    for (int64_t i = 0; i < cells; ++i) {
        float* c = row[i].v;
        if (c[3] == 0.0f) continue;
        c[0] /= c[3];
        c[1] /= c[3];
        c[2] /= c[3];
    }
}

// Arguments 3 to 10 hold the geometry and strength, 11 the face block, 12 the level and 13 the
// mode (1 for luma). Once gate(y) is true, the rest of the chunk is left unwritten.
void BilateralStep4InterpolateRows(const KernelArgs& args, int32_t first, int32_t end,
                                   ChunkGate gate) {
    if (args.size() != 14) return;
    SliceGeometry g;
    g.w = ArgInt(args, 3);
    g.h = ArgInt(args, 4);
    g.gw = ArgInt(args, 5);
    g.gh = ArgInt(args, 6);
    g.gd = ArgInt(args, 7);
    g.s = ArgFloat(args, 8);
    g.r = ArgFloat(args, 9);
    g.strength = ArgInt(args, 10);
    g.level = std::clamp(ArgInt(args, 12), 0, 16);
    g.luma = ArgInt(args, 13) == 1;
    // Slicing needs gd > 3, one more than the convolution requires.
    if (g.w <= 0 || g.gw <= 2 || g.gh <= 0 || g.gd <= 3 || !ValidCellSizes(g.s, g.r)) return;
    const SliceContext ctx = PrepareSlice(args);
    for (int32_t y = first; y < end; ++y) {
        if (gate(y)) break;
        if (y < 0 || y >= g.h) continue;
        SliceRow(args, y, g, ctx);
    }
}

void BilateralStep4Interpolate(const KernelArgs& args, int32_t row) {
    BilateralStep4InterpolateRows(args, row, row + 1, {});
}

// Blends image A with image B into the output, row by row. Argument 7 weights chroma (and luma
// unless selA > selB); argument 8 weights luma when selA > selB.
void CombineBilateral(const KernelArgs& args, int32_t y) {
    if (args.size() != 9) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    const int32_t selA = ArgInt(args, 5), selB = ArgInt(args, 6);
    if (y < 0 || y >= h || w <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    const uint16_t* pa = ArgRowOf<uint16_t>(args, 0, y, n);
    const uint16_t* pb = ArgRowOf<uint16_t>(args, 1, y, n);
    uint16_t* out = ArgRowOf<uint16_t>(args, 2, y, n);
    if (!pa || !pb || !out) return;
    // 12-bit weights are scaled by 4095/4096, so 4096 becomes 4095 and 2048 becomes 2047.
    const int64_t f = (static_cast<int64_t>(ArgInt(args, 7)) * 4095) >> 12;
    const int64_t e = (static_cast<int64_t>(ArgInt(args, 8)) * 4095) >> 12;
    auto mix = [](int64_t k, int32_t a, int32_t b) {
        // The weights sum to 4095 but the result is shifted by 12, so even k = 4095 yields
        // slightly under b; the shift rounds down.
        return static_cast<int32_t>(((4095 - k) * a + k * b) >> 12);
    };
    for (int32_t x = 0; x < w; ++x) {
        const Ycc A = ReadYcc(pa + 4 * x), B = ReadYcc(pb + 4 * x);
        int32_t yv = A.y, cr = A.cr, cb = A.cb;
        if (f != 0) {
            cr = mix(f, A.cr, B.cr);
            cb = mix(f, A.cb, B.cb);
            if (selA <= selB) yv = mix(f, A.y, B.y);
        }
        // When both apply, e overrides the luma that f would otherwise have blended.
        if (e != 0 && selA > selB) yv = mix(e, A.y, B.y);
        // The second word comes from A with bit 15 cleared.
        WriteYccBits(out + 4 * x, yv, pa[4 * x + 1] & 0x7FFF, cr, cb);
    }
}

}  // namespace sk
