// Level recombination of the pyramid climb: blends a level's smoothed image with the scaled-up
// coarser result by the level's edge map, restores a luma-dependent share of the level's own
// detail and, at level 1, turns the result into a difference layer weighted by the skin mask
// and the faces' feature masks. All pixels are YCC16.
#include <algorithm>
#include <cstdint>

#include "kernels/face_items.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

constexpr int kArgs = 17;
constexpr int32_t kTableEntriesPerLevel = 23;

// Truncating divisions of the blends: value / 64 and value / 128 toward zero.
inline int32_t Div64(int32_t v) {
    return (v < 0 ? v + 63 : v) >> 6;
}
inline int32_t Div128(int64_t v) {
    return static_cast<int32_t>((v < 0 ? v + 127 : v) >> 7);
}

struct DetailTable {
    const int32_t* entries = nullptr;  // four int32 per entry
    int64_t count = 0;

    // Entry of a level and a luma band, both clamped into the table.
    const int32_t* At(int32_t level, int32_t luma) const {
        const int32_t band = std::clamp(luma >> 11, 0, kTableEntriesPerLevel - 1);
        const int64_t index = std::clamp<int64_t>(
            static_cast<int64_t>(level) * kTableEntriesPerLevel + band, 0, count - 1);
        return entries + 4 * index;
    }
};

// The level-1 weight u of a pixel from the skin mask and the faces' masks of classes 6, 8, 1, 3.
int32_t MaskWeight(const std::vector<FaceItem>& faces, int32_t skin, int32_t fx, int32_t fy) {
    const int32_t m = skin >> 4;
    int32_t f[4];
    MaxOverItems(faces, fx, fy, f);
    const int32_t m6 = f[0], m8 = f[1], m3 = f[3];
    int32_t v = 4096 - 16 * m6 - 8 * m8;
    if (m3 >= 65 && m3 <= 125) v -= 64 * std::max(0, 64 - std::max(128 - m3, m3 - 64));
    return std::min(std::max(v, 0), m);
}

// (X - XL) scaled by (s + 4096) / 4096, rounded down.
inline int32_t Difference(int32_t x, int32_t xl, int32_t s) {
    return x + static_cast<int32_t>((static_cast<int64_t>(x - xl) * s) >> 12) - xl;
}

struct CombineContext {
    std::vector<FaceItem> faces;
};

void CombineRow(const KernelArgs& args, int32_t r, const CombineContext& ctx) {
    const int32_t level = ArgInt(args, 11), offset = ArgInt(args, 12), h = ArgInt(args, 13);
    const int32_t w = ArgInt(args, 15), height = ArgInt(args, 16);
    if (r < 0 || r >= height || w <= 0 || level <= 0) return;
    const int64_t n = 4 * static_cast<int64_t>(w);
    const uint16_t* pl = ArgRowOf<uint16_t>(args, 0, r, n);
    const uint16_t* pe = ArgRowOf<uint16_t>(args, 1, r, n);
    const uint16_t* ps = ArgRowOf<uint16_t>(args, 2, r, n);
    const uint16_t* pp = ArgRowOf<uint16_t>(args, 3, r, n);
    uint16_t* pd = ArgRowOf<uint16_t>(args, 4, r, n);
    const uint8_t* edge = ArgRowOf<uint8_t>(args, 9, r, n);
    const uint16_t* skin = ArgRowOf<uint16_t>(args, 5, r, w);
    DetailTable table{reinterpret_cast<const int32_t*>(ArgData(args, 6)), ArgSize(args, 6) / 16};
    if (!pl || !pe || !ps || !pp || !pd || !edge || !table.entries || table.count <= 0) return;
    const bool edgeBlend = level > 1 - offset || level > 1;
    const int32_t gain = offset > 1 ? 2 : 1;
    for (int32_t x = 0; x < w; ++x) {
        const Ycc P = ReadYcc(pp + 4 * x), S = ReadYcc(ps + 4 * x);
        const Ycc E = ReadYcc(pe + 4 * x), L = ReadYcc(pl + 4 * x);
        int32_t c[3] = {P.y, P.cr, P.cb};
        int32_t a = P.alpha;
        if (edgeBlend) {
            const uint8_t* e = edge + 4 * x;
            a = S.alpha;
            if (e[0] != 0) c[0] = S.y + Div64((P.y - S.y) * (64 - e[0]));
            if (e[1] > 4) c[1] = S.cr + Div64((P.cr - S.cr) * (64 - e[1]));
            if (e[2] > 4) c[2] = S.cb + Div64((P.cb - S.cb) * (64 - e[2]));
        }
        const int32_t* entry = table.At(level + offset, P.y);
        int32_t wt[3] = {entry[0] * gain, entry[1] * gain, entry[2] * gain};
        if (level < 3 && P.alpha < 0xFFFE) wt[0] = wt[1] = wt[2] = 0;
        const int32_t cp[3] = {P.y, P.cr, P.cb}, ce[3] = {E.y, E.cr, E.cb};
        const int32_t cl[3] = {L.y, L.cr, L.cb};
        for (int k = 0; k < 3; ++k) {
            const int64_t d = static_cast<int64_t>(cp[k]) - ce[k] - c[k] + cl[k];
            c[k] = c[k] - Div128((static_cast<int64_t>(wt[k]) - 128) * d);
        }
        a = P.alpha - E.alpha + L.alpha;
        if (level == 1) {
            const int32_t u = skin ? MaskWeight(ctx.faces, skin[x], 2 * x, 2 * r) : 4096;
            const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(
                ((static_cast<int64_t>(u) * h * 32) >> 12) - 4095, -65536, 65536));
            c[0] = Difference(c[0], L.y, s);
            c[1] = Difference(c[1], L.cr, s);
            c[2] = Difference(c[2], L.cb, s);
            a = Difference(a, L.alpha, s);
        }
        WriteYcc(pd + 4 * x, c[0], a, c[1], c[2]);
    }
}

CombineContext PrepareCombine(const KernelArgs& args) {
    CombineContext ctx;
    if (ArgInt(args, 11) == 1) {
        ctx.faces =
            BuildFaceItems(ReadFaceBlock(ArgData(args, 10), ArgSize(args, 10)), {6, 8, 1, 3});
    }
    return ctx;
}

}  // namespace

void CombineLevelsMultiFaceXRows(const KernelArgs& args, int32_t first, int32_t end,
                                 ChunkGate gate) {
    if (args.size() != kArgs) return;
    const CombineContext ctx = PrepareCombine(args);
    for (int32_t r = first; r < end; ++r) {
        if (gate(r)) break;
        CombineRow(args, r, ctx);
    }
}

void CombineLevelsMultiFaceX(const KernelArgs& args, int32_t row) {
    CombineLevelsMultiFaceXRows(args, row, row + 1, {});
}

}  // namespace sk
