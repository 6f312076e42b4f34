// Edge kernels on YCC16 pyramid levels: the edge detector (luma and red-difference responses
// against brightness-dependent thresholds), the spread of edge strength into weaker
// neighbours, the direction of least variation per edge pixel and its majority correction,
// smoothing along that direction, and the border copy of a four-byte map.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// Each level has 23 luma bands of 2048 values each, found as luma >> 11.
constexpr int32_t kEntriesPerLevel = 23;
// This cost is added for each side whose sample lies outside the image, in a missing row, or has
// zero alpha bits.
constexpr int64_t kOutsideCost = 134217727;
// The cost of code 1 is capped at this value to seed `best`. Code 1 is chosen only if its cost is
// below the cap.
constexpr int64_t kNoCost = 2147483647;

// Offsets of the eight direction codes: code k joins kOffsets[k - 1][0] and kOffsets[k - 1][1].
constexpr int32_t kOffsets[8][2][2] = {
    {{-2, 0}, {2, 0}}, {{-2, -1}, {2, 1}}, {{-2, -2}, {2, 2}}, {{-1, -2}, {1, 2}},
    {{0, -2}, {0, 2}}, {{1, -2}, {-1, 2}}, {{2, -2}, {-2, 2}}, {{2, -1}, {-2, 1}},
};

// An entry of a level table (four int32), the luma band and the index clamped into the table.
const int32_t* LevelEntry(const KernelArgs& args, size_t i, int32_t level, int32_t luma) {
    // The table has four int32 (16 bytes) per entry, so the entry count is the byte size divided
    // by 16.
    const int32_t* table = reinterpret_cast<const int32_t*>(ArgData(args, i));
    const int64_t count = ArgSize(args, i) / 16;
    if (!table || count <= 0) return nullptr;
    // For example, luma 30000 gives band 14 (30000 >> 11), and index = level * 23 + 14, clamped to
    // the last entry.
    const int32_t band = std::clamp(luma >> 11, 0, kEntriesPerLevel - 1);
    const int64_t index =
        std::clamp<int64_t>(static_cast<int64_t>(level) * kEntriesPerLevel + band, 0, count - 1);
    return table + 4 * index;
}

// Edge response of a difference D against a threshold T, 0..64. The scaled difference is
// formed in 64 bits; from 94 on the response is 64.
inline int32_t Response(int32_t d, int32_t t) {
    if (t <= 0) return d > t ? 40 : 0;
    // For example, d = 20 and t = 30 give x = 42, then (42 + (1764 >> 8)) >> 1 = 24. At x = 93 the
    // formula gives 63 and at x = 94 it gives 64.
    const int64_t x = static_cast<int64_t>(d) * 63 / t;
    if (x >= 94) return 64;
    return std::min<int32_t>(64, static_cast<int32_t>((x + ((x * x) >> 8)) >> 1));
}

// Zero alpha bits mark a pixel that every kernel here skips or treats as outside.
inline int32_t AlphaBits(const uint16_t* p) {
    return p[1] & 0x7FFF;
}

// Level rows r-2..r+2 with the detector's substitution of missing rows.
bool DetectorRows(const KernelArgs& args, int32_t r, int32_t w, const uint16_t* (&rows)[5]) {
    // A missing row r±1 falls back to row r, and a missing row r±2 falls back to the row chosen
    // for r±1. At r = 0, rows[0] and rows[1] are both row 0.
    const int64_t n = 4 * static_cast<int64_t>(w);
    rows[2] = ArgRowOf<uint16_t>(args, 0, r, n);
    if (!rows[2]) return false;
    const uint16_t* down = ArgRowOf<uint16_t>(args, 0, r + 1, n);
    const uint16_t* up = ArgRowOf<uint16_t>(args, 0, r - 1, n);
    rows[3] = down ? down : rows[2];
    rows[1] = up ? up : rows[2];
    const uint16_t* down2 = ArgRowOf<uint16_t>(args, 0, r + 2, n);
    const uint16_t* up2 = ArgRowOf<uint16_t>(args, 0, r - 2, n);
    rows[4] = down2 ? down2 : rows[3];
    rows[0] = up2 ? up2 : rows[1];
    return true;
}

// Cost of one position for the direction choice.
inline int64_t PositionCost(int32_t c, int32_t cn) {
    // The difference is halved with an arithmetic shift before squaring. A difference of -3
    // becomes -2, which gives a cost of 4.
    const int64_t d = (c - cn) >> 1;
    return d * d;
}

// Direction code of least variation of one channel around x, 0 when none is usable.
template <class Channel>
int32_t ChooseDirection(const uint16_t* const (&rows)[5], int32_t x, int32_t r, int32_t w,
                        int32_t h, Channel channel) {
    const int32_t c = channel(rows[2] + 4 * x);
    int64_t best = 0;
    int32_t result = 0;
    for (int32_t code = 1; code <= 8; ++code) {
        int64_t cost = 0;
        for (int side = 0; side < 2; ++side) {
            const int32_t px = x + kOffsets[code - 1][side][0];
            const int32_t dy = kOffsets[code - 1][side][1];
            const uint16_t* row = rows[2 + dy];
            // An invalid side adds kOutsideCost but does not rule the direction out. A direction
            // with one invalid side can still win over others that are worse.
            if (r + dy < 0 || r + dy >= h || px < 0 || px >= w || !row ||
                AlphaBits(row + 4 * px) == 0) {
                cost += kOutsideCost;
            } else {
                cost += PositionCost(c, channel(row + 4 * px));
            }
        }
        // Later codes replace the best only with a strictly lower cost, so a tie keeps the lowest
        // code.
        if (code == 1) {
            best = std::min(cost, kNoCost);
            result = cost < kNoCost ? 1 : 0;
        } else if (cost < best) {
            best = cost;
            result = code;
        }
    }
    return result;
}

inline int32_t LumaOf(const uint16_t* p) {
    return YccLuma(p);
}
inline int32_t CrOf(const uint16_t* p) {
    // Cr and Cb are the third and fourth words read as signed 16-bit values.
    return static_cast<int16_t>(p[2]);
}
inline int32_t CbOf(const uint16_t* p) {
    return static_cast<int16_t>(p[3]);
}

// Smooths one channel along direction `code`: 2c plus four samples per side, each side
// stopping at its first invalid sample or where the edge mode cuts it, padded with c.
struct SmoothInput {
    // Rows are indexed 6 + dy, so an offset of up to ±6 rows is reachable.
    const uint16_t* const* rows;  // rows r-6..r+6, null outside the image
    int32_t x, w, mode;
};

template <class Channel>
int32_t SmoothChannel(const SmoothInput& in, int32_t c, int32_t t, int32_t code, Channel channel) {
    const int32_t th = t >> 1;
    // The number of samples taken per side is 4 for mode 0 or below, 3 for mode 1, 2 for mode 2
    // and 1 for mode 3 or above.
    const int32_t taken = in.mode >= 3 ? 1 : in.mode == 2 ? 2 : in.mode == 1 ? 3 : 4;
    int64_t sum = 2 * static_cast<int64_t>(c);
    for (int side = 0; side < 2; ++side) {
        const int32_t ox = kOffsets[code - 1][side][0], oy = kOffsets[code - 1][side][1];
        // The steps are half the direction offset, then one, two and three times it. For code 1
        // they are -1, -2, -4 and -6 columns. Integer halving truncates, so code 2's first step is
        // (-1, 0).
        const int32_t steps[4][2] = {
            {ox / 2, oy / 2}, {ox, oy}, {2 * ox, 2 * oy}, {3 * ox, 3 * oy}};
        int k = 0;
        for (; k < taken; ++k) {
            const int32_t px = in.x + steps[k][0];
            const uint16_t* row = in.rows[6 + steps[k][1]];
            if (px < 0 || px >= in.w || !row || AlphaBits(row + 4 * px) == 0) break;
            const int32_t v = channel(row + 4 * px);
            const int32_t d = std::abs(v - c);
            // The first two samples are compared against t, and the later ones against t/2.
            const int32_t limit = k < 2 ? t : th;
            if (d >= limit) break;
            if (k == 0) {
                sum += v;
            } else {
                // A sample further from c counts more like c. For c = 100, v = 110 and limit = 40,
                // (110 * 30 + 10 * 100) / 40 adds 107.
                sum +=
                    (static_cast<int64_t>(v) * (limit - d) + static_cast<int64_t>(d) * c) / limit;
            }
        }
        // Samples not taken are padded with c, so the weight is always 2 + 4 + 4 = 10, which
        // matches the division by 10.
        sum += static_cast<int64_t>(4 - k) * c;
    }
    return static_cast<int32_t>(sum / 10);
}

}  // namespace

void EdgeDetectorMultiFace(const KernelArgs& args, int32_t r) {
    // A call with any other argument count does nothing.
    if (args.size() != 13) return;
    const int32_t level = ArgInt(args, 6), offset = ArgInt(args, 12);
    const bool wide = ArgInt(args, 7) != 0, colour = ArgInt(args, 9) != 0;
    const int32_t w = ArgInt(args, 10), h = ArgInt(args, 11);
    if (r < 0 || r >= h || w <= 0) return;
    const uint16_t* rows[5];
    const int64_t n = 4 * static_cast<int64_t>(w);
    uint8_t* edge = ArgRowOf<uint8_t>(args, 4, r, n);
    uint8_t* copy = ArgRowOf<uint8_t>(args, 5, r, n);
    if (!DetectorRows(args, r, w, rows) || !edge || !copy) return;
    // Below level 1 - offset, the first three bytes of both maps are zeroed only when the level is
    // positive. The fourth byte is never written.
    if (level < 1 - offset) {
        if (level > 0) {
            for (int32_t x = 0; x < w; ++x) {
                std::memset(edge + 4 * x, 0, 3);
                std::memset(copy + 4 * x, 0, 3);
            }
        }
        return;
    }
    // Levels above 8 leave both maps unchanged.
    if (level > 8) return;
    const int32_t reach = wide ? 2 : 1;
    for (int32_t x = 0; x < w; ++x) {
        const uint16_t* centre = rows[2] + 4 * x;
        const int32_t yc = YccLuma(centre), crc = static_cast<int16_t>(centre[2]);
        const int32_t* entry = LevelEntry(args, 2, level, yc);
        // When no table is found, the row stops and its remaining pixels are left unwritten.
        if (!entry) return;
        // The response grows with the difference, so the largest response over the
        // neighbours is the response of the largest difference.
        int32_t dyMax = -1, dcMax = -1;
        for (int32_t dy = -reach; dy <= reach; ++dy) {
            for (int32_t dx = -reach; dx <= reach; ++dx) {
                const int32_t px = x + dx;
                // Only columns need a bounds check here, because DetectorRows has already
                // substituted every row.
                if ((dx == 0 && dy == 0) || px < 0 || px >= w) continue;
                const uint16_t* p = rows[2 + dy] + 4 * px;
                if (AlphaBits(p) == 0) continue;
                dyMax = std::max(dyMax, std::abs(YccLuma(p) - yc));
                dcMax = std::max(dcMax, std::abs(static_cast<int16_t>(p[2]) - crc));
            }
        }
        int32_t b0 = 0, b1 = 0, b2 = 0;
        // With no valid neighbour, dyMax stays -1 and all three responses are 0.
        if (dyMax >= 0) {
            b0 = std::max(0, Response(dyMax, entry[0]));
            if (colour) {
                b1 = std::max(0, Response(dcMax, entry[1]));
                b2 = std::max(0, Response(dcMax, entry[2]));
            }
        }
        // Without colour, both chroma bytes repeat the luma response.
        if (!colour) b1 = b2 = b0;
        edge[4 * x] = static_cast<uint8_t>(b0);
        edge[4 * x + 1] = static_cast<uint8_t>(b1);
        edge[4 * x + 2] = static_cast<uint8_t>(b2);
        // All four bytes are copied, including a fourth byte of `edge` that this loop never
        // writes.
        std::memcpy(copy + 4 * x, edge + 4 * x, 4);
    }
}

// The 59 passes v = 64 .. 6 leave, per pixel and channel, the value of the lowest qualifying v
// (an orthogonal neighbour equal to v with the pixel below v - 4 gives v - 3, else a diagonal
// one with the pixel below v - 7 gives v - 6); that value is found directly here.
RowRange BlurEdges(const KernelArgs& args, int32_t first, int32_t end, int32_t) {
    // With a wrong argument count the range is returned with nothing written.
    if (args.size() != 7) return {first, end};
    const int32_t level = ArgInt(args, 3), w = ArgInt(args, 5), h = ArgInt(args, 6);
    // Levels below 2 and widths under 3 do nothing, and level 2 handles only the luma byte.
    if (level < 2 || w < 3) return {first, end};
    const int channels = level > 2 ? 3 : 1;
    const int64_t n = 4 * static_cast<int64_t>(w);
    // The first and last rows are skipped here, and the first and last columns in the inner loop.
    for (int32_t j = std::max(first, 1); j < end && j < h - 1; ++j) {
        const uint8_t* mid = ArgRowOf<uint8_t>(args, 0, j, n);
        uint8_t* dst = ArgRowOf<uint8_t>(args, 1, j, n);
        if (!mid || !dst) continue;
        const uint8_t* up = ArgRowOf<uint8_t>(args, 0, j - 1, n);
        const uint8_t* down = ArgRowOf<uint8_t>(args, 0, j + 1, n);
        if (!up) up = mid;
        if (!down) down = mid;
        for (int32_t x = 1; x <= w - 2; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                const int32_t at = 4 * x + ch;
                const int32_t s = mid[at];
                const int32_t ortho[4] = {mid[at - 4], mid[at + 4], up[at], down[at]};
                const int32_t diag[4] = {up[at - 4], up[at + 4], down[at - 4], down[at + 4]};
                // The value 65 means that no neighbour qualified.
                int32_t vo = 65, vd = 65;
                for (int k = 0; k < 4; ++k) {
                    if (ortho[k] >= 6 && ortho[k] <= 64 && s < ortho[k] - 4)
                        vo = std::min(vo, ortho[k]);
                    if (diag[k] >= 6 && diag[k] <= 64 && s < diag[k] - 7)
                        vd = std::min(vd, diag[k]);
                }
                // A pixel with no qualifying neighbour keeps whatever `dst` already holds.
                if (vo == 65 && vd == 65) continue;
                // The lowest qualifying v wins, and orthogonal wins a tie. For s = 2, orthogonal
                // 20 and diagonal 12, vd = 12 is lower, so the result is 6.
                dst[at] = static_cast<uint8_t>(vo <= vd ? vo - 3 : vd - 6);
            }
        }
    }
    return {first, end};
}

void GetGradientTempBuffer(const KernelArgs& args, int32_t r) {
    if (args.size() != 10) return;
    const int32_t w = ArgInt(args, 7), h = ArgInt(args, 8);
    if (r < 0 || r >= h || w <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    const uint16_t* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = ArgRowOf<uint16_t>(args, 0, r - 2 + k, n);
    const uint8_t* edge = ArgRowOf<uint8_t>(args, 2, r, n);
    uint8_t* out = ArgRowOf<uint8_t>(args, 4, r, n);
    // The row of argument 3 must be present, although it is not read.
    if (!rows[2] || !edge || !out || !ArgRowOf<uint8_t>(args, 3, r, n)) return;
    for (int32_t x = 0; x < w; ++x) {
        uint8_t* o = out + 4 * x;
        const uint8_t* e = edge + 4 * x;
        o[1] = o[2] = 0;
        // A luma edge with a usable direction writes that code into all three bytes. Otherwise
        // each chroma byte gets its own direction, or 0 where there is no edge.
        if (e[0] != 0) {
            const int32_t code = ChooseDirection(rows, x, r, w, h, LumaOf);
            if (code != 0) {
                o[0] = o[1] = o[2] = static_cast<uint8_t>(code);
                continue;
            }
        }
        o[0] = 0;
        o[1] = static_cast<uint8_t>(e[1] != 0 ? ChooseDirection(rows, x, r, w, h, CrOf) : 0);
        o[2] = static_cast<uint8_t>(e[2] != 0 ? ChooseDirection(rows, x, r, w, h, CbOf) : 0);
    }
}

void GradientCorrection(const KernelArgs& args, int32_t r) {
    if (args.size() != 6) return;
    const int32_t w = ArgInt(args, 3), h = ArgInt(args, 4);
    if (r < 0 || r >= h || w <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    uint8_t* out = ArgRowOf<uint8_t>(args, 0, r, n);
    const uint8_t* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = ArgRowOf<uint8_t>(args, 1, r - 2 + k, n);
    if (!out || !rows[2]) return;
    // The 5×5 vote runs only for rows at least two from both edges with all five rows present.
    const bool innerRow = r >= 2 && r <= h - 3 && rows[0] && rows[1] && rows[3] && rows[4];
    for (int32_t x = 0; x < w; ++x) {
        // Pixels at the border copy their three codes unchanged.
        if (!innerRow || x < 2 || x > w - 3) {
            std::memcpy(out + 4 * x, rows[2] + 4 * x, 3);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const int32_t c = rows[2][4 * x + k];
            if (c == 0) {
                out[4 * x + k] = 0;
                continue;
            }
            int32_t counts[9] = {};
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    // Codes above 8 are not counted. The inner 3×3 block, centre included, weighs
                    // 2 and the outer ring weighs 1. Code 0 is counted but can never become
                    // `best`.
                    const int32_t code = rows[2 + dy][4 * (x + dx) + k];
                    if (code > 8) continue;
                    counts[code] += (std::abs(dx) <= 1 && std::abs(dy) <= 1) ? 2 : 1;
                }
            }
            int32_t best = 1;
            for (int32_t code = 2; code <= 8; ++code) {
                // The comparison is strict, so a tie keeps the lower code.
                if (counts[code] > counts[best]) best = code;
            }
            const int32_t own = c <= 8 ? counts[c] : 0;
            // The code changes only when the majority strictly outweighs the pixel's own code. A
            // code above 8 has an own count of 0.
            out[4 * x + k] = static_cast<uint8_t>(counts[best] > own ? best : c);
        }
    }
}

void SmoothEdges(const KernelArgs& args, int32_t r) {
    if (args.size() != 9) return;
    const int32_t mode = ArgInt(args, 4), offset = ArgInt(args, 5), level = ArgInt(args, 6);
    const int32_t w = ArgInt(args, 7), h = ArgInt(args, 8);
    if (r < 0 || r >= h || w <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    const uint16_t* rows[13];
    for (int k = 0; k < 13; ++k) {
        const int32_t y = r - 6 + k;
        // Rows outside the image are null, and SmoothChannel stops at null rows.
        rows[k] = (y >= 0 && y < h) ? ArgRowOf<uint16_t>(args, 0, y, n) : nullptr;
    }
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, r, n);
    const uint8_t* grad = ArgRowOf<uint8_t>(args, 3, r, n);
    if (!rows[6] || !dst || !grad || !ArgData(args, 2)) return;
    // The factor g doubles every threshold when offset > 1.
    const int32_t g = offset > 1 ? 2 : 1;
    const SmoothInput in0{rows, 0, w, mode};
    for (int32_t x = 0; x < w; ++x) {
        const uint16_t* p = rows[6] + 4 * x;
        const int32_t yc = YccLuma(p), crc = CrOf(p), cbc = CbOf(p);
        const int32_t* entry = LevelEntry(args, 2, offset + level, yc);
        if (!entry) return;
        int32_t t[3];
        for (int k = 0; k < 3; ++k) {
            t[k] = 2 * g * entry[k];
            // A zero threshold is raised to 1. Then th = 0, so every later sample is cut before
            // any division by a limit of 0.
            if (t[k] == 0) t[k] = 1;
        }
        SmoothInput in = in0;
        in.x = x;
        const uint8_t* code = grad + 4 * x;
        // Only codes 1..8 smooth a channel; any other code leaves it at the centre value.
        auto valid = [](uint8_t c) { return c >= 1 && c <= 8; };
        const int32_t yo = valid(code[0]) ? SmoothChannel(in, yc, t[0], code[0], LumaOf) : yc;
        const int32_t cro = valid(code[1]) ? SmoothChannel(in, crc, t[1], code[1], CrOf) : crc;
        const int32_t cbo = valid(code[2]) ? SmoothChannel(in, cbc, t[2], code[2], CbOf) : cbc;
        // The low 15 alpha bits are carried over from the source pixel.
        WriteYccBits(dst + 4 * x, yo, p[1] & 0x7FFF, cro, cbo);
    }
}

void GetGradBuffer(const KernelArgs& args, int32_t r) {
    if (args.size() != 6) return;
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3);
    if (r < 0 || r >= h || w <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    uint8_t* dst = ArgRowOf<uint8_t>(args, 0, r, n);
    const uint8_t* src = ArgRowOf<uint8_t>(args, 1, r, n);
    if (!dst || !src) return;
    // The top two and bottom two rows are copied whole. Other rows copy only columns 0, 1, w-2 and
    // w-1, and the bounds check drops out-of-range columns when w < 4.
    if (r < 2 || r > h - 3) {
        std::memcpy(dst, src, n);
        return;
    }
    for (int32_t x : {0, 1, w - 2, w - 1}) {
        if (x >= 0 && x < w) std::memcpy(dst + 4 * x, src + 4 * x, 4);
    }
}

}  // namespace sk
