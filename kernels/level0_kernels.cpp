// Level-0 recombination: adds the full-size difference layer to the input image, applies the
// portrait fill light face by face (a per-face luma curve blended in through face-part masks
// and a soft horizontal falloff) and converts back to 8-bit or 16-bit RGB.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/face_map.h"
#include "kernels/float_to_int.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// One FaceMap entry as the fill light reads it.
struct FillFace {
    // Key of the FaceMap entry. For -1, the whole-image entry, FillLight uses no face-part term (F
    // is 0) and PrepareFill looks up no c7/c5/c2 masks. PrepareFill keeps -1 only when it is the
    // map's sole entry.
    int64_t id = 0;
    FaceBox box;
    // Level factor, floored at 1.5 by PrepareFill. It scales both the gain and bF in FillLight.
    float mv = 1.5f;
    // Saturation from the record's auxMap entry 0, or 50 when that entry is absent. It weights the
    // intensity terms in bF.
    int32_t p = 50;
    // Feature masks looked up under keys 7, 5 and 2. They stay empty for the -1 entry, so At reads
    // them as nothing.
    FeatureMask c7, c5, c2;
    const int32_t* table = nullptr;  // value for index -49151; null when the face has none
};

// Built once per CombineLevel0Rows call and only read by the rows of that call.
struct FillContext {
    bool hasPerson = false;
    FeatureMask person;
    bool toneTables = false;
    std::vector<FillFace> faces;  // the entries processed, in ascending id
};

// Reads the face block from argument 3. A block without a faces map yields an empty context, so
// FillLight changes no pixel. The person mask is looked up only when a -1 entry exists.
FillContext PrepareFill(const KernelArgs& args) {
    FillContext ctx;
    const FaceBlock block = ReadFaceBlock(ArgData(args, 3), ArgSize(args, 3));
    if (!block.faces) return ctx;
    ctx.toneTables = block.toneTables != nullptr;
    if (block.faces->count(-1) == 1) {
        ctx.person = FindFeatureMask(block.features, -1, kPersonMaskKey, 0, 0);
        ctx.hasPerson = static_cast<bool>(ctx.person);
    }
    // For example, a map of {-1, 0, 3} processes 0 and 3, while a map of just {-1} processes -1.
    const bool onlyWhole = block.faces->size() == 1 && block.faces->count(-1) == 1;
    for (const auto& [id, record] : *block.faces) {
        if (id == -1 && !onlyWhole) continue;
        FillFace f;
        f.id = id;
        f.box = record.box;
        // levelFactor 1.2 becomes 1.5; 2.0 stays 2.0.
        f.mv = std::max(1.5f, record.levelFactor);
        const auto settings = record.auxMap.find(0);
        f.p = settings != record.auxMap.end() ? settings->second.saturation : 50;
        if (id != -1) {
            f.c7 = FindFeatureMask(block.features, id, 7, 0, 0);
            f.c5 = FindFeatureMask(block.features, id, 5, 0, 0);
            f.c2 = FindFeatureMask(block.features, id, 2, 0, 0);
        }
        // f.table stays null when there is no table map or no entry for this id. FillLight then
        // skips the luma and colour step for this face.
        if (block.tableMap) {
            const auto t = block.tableMap->find(id);
            if (t != block.tableMap->end()) f.table = t->second;
        }
        ctx.faces.push_back(f);
    }
    return ctx;
}

// sp comes from argument 4, intensity from argument 5, and bl from argument 6 divided by 2.5.
struct FillParams {
    int32_t sp, intensity;
    float bl;
};

// Tone table value at an index clamped into the table.
inline int32_t Tone(const int32_t* table, int32_t i) {
    // Indices outside the table take its end values, because table points at the entry for
    // kToneTableFirst.
    return table[std::clamp(i, kToneTableFirst, kToneTableLast) - kToneTableFirst];
}

// Chroma through the face's curve, scaled back to the colour-difference range.
inline int32_t CurveChroma(const FillFace& f, float bF, int32_t u) {
    // Maps the colour difference into the table's index domain and back by 22479/43983. With bF
    // equal to mv, u = 22479 reads index 43983.
    const float scaled = bF * static_cast<float>(u) * 43983.0f / (f.mv * 22479.0f);
    const int32_t j = ToInt(scaled, kToneTableFirst, kToneTableLast);
    // Done in 64 bits so the table value times 22479 does not have to fit 32 bits.
    const int64_t t = static_cast<int64_t>(Tone(f.table, j)) * 22479 / 43983;
    return static_cast<int32_t>(std::clamp<int64_t>(t, -22472, 22479));
}

// Works on v (luma) and on u and wc (colour differences) in place. Each face starts from the
// previous face's result.
void FillLight(const FillContext& ctx, const FillParams& fp, int32_t x, int32_t r, int32_t& v,
               int32_t& u, int32_t& wc) {
    const int32_t I = fp.intensity;
    const float bl = fp.bl;
    const int32_t person = ctx.hasPerson ? ctx.person.At(x, r) : 0;
    for (const FillFace& f : ctx.faces) {
        // I / 128 is integer division. Example: I=256, bl=0, p=50, mv=1.5 gives 150 / (2*50 + 100)
        // = 0.75.
        const float bF =
            f.mv * 100.0f /
            ((static_cast<float>(I / 128) + bl / 128.0f) * static_cast<float>(f.p) + 100.0f);
        const int32_t c7 = f.c7.At(x, r), c5 = f.c5.At(x, r), c2 = f.c2.At(x, r);
        const int32_t F = f.id == -1 ? 0 : c2 - c7 / 2 - c5 / 8;
        // Only ids below 1 get the background term, scaled by sp. A pixel where both F and G are
        // at most 0 is left to the next face.
        const int64_t G = f.id < 1 ? static_cast<int64_t>(255 - (c7 >> 2) - person) * fp.sp : 0;
        if (F <= 0 && G <= 0) continue;
        float b6 = static_cast<float>(F);
        // t is the distance from the box centre in half-widths, positive on both sides. q is about
        // 0.998 at t=0, 0.5 at t=0.5 and about 0.0025 at t=1. So b6 runs from about F at the
        // centre to about F/2 at the box edge.
        if (F >= 1) {
            const int32_t cx = (f.box.x1 + f.box.x2) / 2;
            const float t = x > cx ? static_cast<float>(x - cx) / static_cast<float>(f.box.x2 - cx)
                                   : static_cast<float>(x - cx) / static_cast<float>(f.box.x1 - cx);
            const float q = 1.0f - 1.0f / (std::exp(-(2.0f * t - 1.0f) * 6.0f) + 1.0f);
            const int32_t fall = std::max(0, ToInt(q * static_cast<float>(F)));
            b6 = static_cast<float>(F + fall) * 0.5f;
        }
        // b7 weights the luma change and b8 weights the colour change, both out of 255.
        const float b7 = std::max(static_cast<float>(G / 256), b6) * 0.5f;
        const float b8 = (static_cast<float>(F) + b7) * 0.25f;
        if (!ctx.toneTables || !f.table) continue;
        // Luma through the face's curve, never darker, brightened by the gain.
        const int32_t c = std::clamp(v, 0, 43983);
        const int32_t tv = Tone(f.table, c);
        // The curve never darkens: yt is at least the clamped luma c and at most 43983.
        const int32_t yt = tv > 43983 ? 43983 : std::max(tv, c);
        const float gain = f.mv * bl * static_cast<float>(I) / 65536.0f + 1.0f;
        // bl/2 parts out of 128 keep the original luma, and gain brightens the mix. With bl=0, m
        // is yt unchanged.
        const int32_t m = ToInt(
            ((128.0f - bl / 2.0f) * static_cast<float>(yt) + static_cast<float>(c) * bl / 2.0f) *
            gain / 128.0f);
        v = ToInt(((255.0f - b7) * static_cast<float>(c) + static_cast<float>(m) * b7) / 255.0f);
        // Colour through the same curve, damped by the intensity and the harshness.
        const int32_t tr = CurveChroma(f, bF, u), tb = CurveChroma(f, bF, wc);
        // Integer division: keep is 1 for intensities below 2048 and 0 from 2048 to 4095.
        const int64_t keep = 1 - I / 2048;
        const float damp = 1.0f - static_cast<float>(I) * bl / 32768.0f;
        const int32_t kr = ToInt(static_cast<float>(static_cast<int64_t>(tr) * keep) * damp);
        const int32_t kb = ToInt(static_cast<float>(static_cast<int64_t>(tb) * keep) * damp);
        u = ToInt((static_cast<float>(kr) * b8 + static_cast<float>(u) * (255.0f - b8)) / 255.0f);
        wc = ToInt((static_cast<float>(kb) * b8 + static_cast<float>(wc) * (255.0f - b8)) / 255.0f);
    }
}

// Channel pointers of a row laid out as another buffer's row says.
template <class T>
ChannelRow<T> ChannelsLike(uint8_t* raw, const RowLayout& l) {
    // The output row is read with the input row's layout, so both buffers must share it.
    // Interleaved 8-bit rows hold B, G, R; 16-bit rows hold R, G, B.
    ChannelRow<T> c;
    if (!raw) return c;
    T* p = reinterpret_cast<T*>(raw);
    if (l.planar) {
        const int64_t plane = l.planeBytes / static_cast<int64_t>(sizeof(T));
        return {p, p + plane, p + 2 * plane, l.alpha ? p + 3 * plane : nullptr, 1};
    }
    const int32_t step = l.alpha ? 4 : 3;
    if constexpr (sizeof(T) == 1) return {p + 2, p + 1, p, l.alpha ? p + 3 : nullptr, step};
    return {p, p + 1, p + 2, l.alpha ? p + 3 : nullptr, step};
}

template <class T>
void CombineLevel0Row(const KernelArgs& args, int32_t r, const FillContext& ctx) {
    // Argument 0 is the input, 1 the difference layer (4 uint16 per pixel), 2 the output, 3 the
    // face block, 4 to 6 the fill parameters, 7 the width and 8 the height.
    const int32_t w = ArgInt(args, 7), h = ArgInt(args, 8);
    if (r < 0 || r >= h || w <= 0) return;
    uint8_t* inRaw = ArgRow(args, 0, r);
    const uint16_t* diff = ArgRowOf<uint16_t>(args, 1, r, 4 * static_cast<int64_t>(w));
    if (!inRaw || !diff) return;
    const RowLayout layout = ArgLayout(args, 0, r);
    const ChannelRow<T> in = ChannelsLike<T>(inRaw, layout);
    const ChannelRow<T> out = ChannelsLike<T>(ArgRow(args, 2, r), layout);
    if (!out) return;
    const FillParams fp{ArgInt(args, 4), ArgInt(args, 5),
                        static_cast<float>(ArgInt(args, 6)) / 2.5f};
    constexpr bool eight = sizeof(T) == 1;
    const int32_t s = in.step;
    for (int32_t x = 0; x < w; ++x) {
        const int32_t R = in.r[x * s], G = in.g[x * s], B = in.b[x * s];
        const Ycc c = eight ? RgbToYcc24(R, G, B) : RgbToYcc48(R, G, B);
        const Ycc d = ReadYcc(diff + 4 * x);
        // Input colour plus difference layer, before the fill light and the conversion back to
        // RGB.
        int32_t v = c.y + d.y, u = c.cr + d.cr, wc = c.cb + d.cb;
        // Runs only when intensity is positive, the same test that decides whether PrepareFill
        // ran.
        if (fp.intensity > 0) FillLight(ctx, fp, x, r, v, u, wc);
        if constexpr (eight) {
            // 8-bit output goes through the 15-bit sums and Descale15To8. 16-bit output goes
            // through YccToRgb48.
            const RgbSums sums = YccSums(v, u, wc);
            out.r[x * s] = static_cast<T>(Descale15To8(sums.r));
            out.g[x * s] = static_cast<T>(Descale15To8(sums.g));
            out.b[x * s] = static_cast<T>(Descale15To8(sums.b));
        } else {
            const Rgb o = YccToRgb48(v, u, wc);
            out.r[x * s] = static_cast<T>(o.r);
            out.g[x * s] = static_cast<T>(o.g);
            out.b[x * s] = static_cast<T>(o.b);
        }
        if (in.a && out.a) out.a[x * s] = in.a[x * s];
    }
}

template <class T>
void CombineLevel0Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    if (args.size() != 9) return;
    // The context is built once for the whole chunk, not once per row.
    const FillContext ctx = ArgInt(args, 5) > 0 ? PrepareFill(args) : FillContext{};
    for (int32_t r = first; r < end; ++r) {
        // The gate is asked before each row; true stops this call's remaining rows.
        if (gate(r)) break;
        CombineLevel0Row<T>(args, r, ctx);
    }
}

}  // namespace

void CombineLevel0Rgb24Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    CombineLevel0Rows<uint8_t>(args, first, end, gate);
}

void CombineLevel0Rgb48Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    CombineLevel0Rows<uint16_t>(args, first, end, gate);
}

// Single-row entry point that passes a default gate.
void CombineLevel0Rgb24(const KernelArgs& args, int32_t row) {
    CombineLevel0Rgb24Rows(args, row, row + 1, {});
}

void CombineLevel0Rgb48(const KernelArgs& args, int32_t row) {
    CombineLevel0Rgb48Rows(args, row, row + 1, {});
}

}  // namespace sk
