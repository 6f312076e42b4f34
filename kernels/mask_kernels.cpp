// Skin-mask, enhancement and conversion kernels: the colour-tone membership mask widened in
// the faces' skin masks, the person-mask cut and the opacities, the mask display over a matte,
// the hue/saturation/lightness tone tables and the sharpen/soften step applied through a mask,
// and the conversion of any RGB layout or YCC16 to 8-bit B, G, R.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/face_items.h"
#include "kernels/hsl_simd.h"
#include "kernels/kernel_blocks.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// Mixes new and old through a 12-bit mask weight.
inline int32_t Blend(int32_t fresh, int32_t old, int32_t w) {
    // w runs 0..4095; the 2047 rounds the shift. With w=0 and old=255 the result is
    // (1044225+2047)>>12 = 255.
    return (fresh * w + old * (4095 - w) + 2047) >> 12;
}

// Pull of a mask value toward 65535 by an opacity of 0..128.
inline int32_t Opacity(int32_t m, int32_t op) {
    // 8388480 is 65535*128. op=128 keeps m, op=0 gives 65535, and op=64 with m=0 gives 32767.
    return ((m - 65535) * op + 8388480) >> 7;
}

// --- skin mask ------------------------------------------------------------------------------

int32_t Membership(const ColorToneMaskBlock& block, const Hsl& c, bool expanded) {
    // The count is clamped so colour 0 is always read. Each colour scores the minimum of its three
    // tables, indexed by the top 8 bits of hue, saturation and lightness. The pixel takes the best
    // score over all colours. The expanded tables are one array holding hue at 0, saturation at
    // 256 and tone at 512.
    const int32_t count = std::clamp(block.count, 1, kMaskColorCount);
    int32_t best = 0;
    for (int32_t k = 0; k < count; ++k) {
        const MaskColorTables& t = block.colours[k];
        const int32_t* hue = expanded ? t.expanded : t.hueTable;
        const int32_t* sat = expanded ? t.expanded + 256 : t.saturationTable;
        const int32_t* tone = expanded ? t.expanded + 512 : t.toneTable;
        const int32_t v = std::min({hue[c.h >> 8], sat[c.s >> 8], tone[c.l >> 8]});
        best = k == 0 ? v : std::max(best, v);
    }
    return best;
}

// Built once per MaskImageProcessingRows call from the face block in argument 4.
struct SkinContext {
    std::vector<FaceItem> faces;
};

// Argument 0 is the YCC16 source (4 values per pixel), 1 the output mask, 3 an upper-limit mask
// read only in mode 1, 6 the mode, 7 the width and 8 the height.
void MaskImageRow(const KernelArgs& args, int32_t y, const SkinContext& ctx,
                  const ColorToneMaskBlock& block) {
    const int32_t mode = ArgInt(args, 6), w = ArgInt(args, 7), h = ArgInt(args, 8);
    if (y < 0 || y >= h || w <= 0) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, 4 * static_cast<int64_t>(w));
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, y, w);
    if (!src || !dst) return;
    const uint16_t* limit = mode == 1 ? ArgRowOf<uint16_t>(args, 3, y, w) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
        const Ycc p = ReadYcc(src + 4 * x);
        const Rgb c = YccToRgb48(p.y, p.cr, p.cb);
        const Hsl hsl = RgbToHsl(c.r, c.g, c.b);
        int32_t e[1];
        // The face items are sampled at twice the mask coordinates. e is the largest item value
        // there.
        MaxOverItems(ctx.faces, 2 * x, 2 * y, e);
        const int64_t k = Membership(block, hsl, false), n = Membership(block, hsl, true);
        // e shifts the score from the normal tables to the expanded ones. With e=0 and k=256 the
        // result is 256*255>>8 = 255.
        int64_t q = std::clamp<int64_t>(((255 - e[0]) * k + e[0] * n) >> 8, 0, 65535);
        if (limit) q = std::min<int64_t>(q, limit[x]);
        dst[x] = static_cast<uint16_t>(q);
    }
}

// --- enhancement ----------------------------------------------------------------------------

bool ReadToneFilter(const KernelArgs& args, size_t i, ToneFilterBlock* f) {
    // Copies the block rather than reading it in place. It fails when the data is short or when
    // any of table1, table2 or table4 is null.
    const uint8_t* data = ArgData(args, i);
    if (!data || ArgSize(args, i) < static_cast<int64_t>(sizeof(ToneFilterBlock))) return false;
    std::memcpy(f, data, sizeof *f);
    return f->table1 && f->table2 && f->table4;
}

// Hue, saturation and lightness after the tone tables.
Hsl ApplyToneTables(const ToneFilterBlock& f, const Hsl& c) {
    // Lightness is offset by table4 and saturation scaled by (table2>>3 + 1024)/1024, so a table2
    // value of 8192 doubles it. Hue is offset by table1 and wrapped by 65535.
    const int32_t l = std::clamp(c.l + f.table4[c.l], 0, 65535);
    const int64_t sf = static_cast<int64_t>(c.s) * ((f.table2[c.h] >> 3) + 1024);
    const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(sf >> 10, 0, 65535));
    int32_t h = c.h + f.table1[c.h];
    if (h > 65535) h -= 65535;
    if (h < 0) h += 65535;
    return {h, s, l};
}

template <class T>
void EnhancementRow(const KernelArgs& args, int32_t y) {
    // Argument 0 is the source, 1 the destination, 2 the 16-bit mask, 3 the tone filter, 4 the
    // width and 5 the height. Source and destination must have equal steps.
    if (args.size() != 6) return;
    const int32_t w = ArgInt(args, 4), h = ArgInt(args, 5);
    ToneFilterBlock f;
    if (y < 0 || y >= h || w <= 0 || !ReadToneFilter(args, 3, &f)) return;
    const ChannelRow<T> src = ArgChannels<T>(args, 0, y);
    const ChannelRow<T> dst = ArgChannels<T>(args, 1, y);
    const uint16_t* mask = ArgRowOf<uint16_t>(args, 2, y, w);
    if (!src || !dst || !mask || src.step != dst.step) return;
    // 8-bit samples are raised to the 16-bit range for the HSL conversion. The results come back
    // by (v+128)>>8, capped at 255.
    constexpr int shift = sizeof(T) == 1 ? 8 : 0;
    const int32_t s = src.step;
    // Runs of pixels: the tone tables per pixel, the colours back from them for the whole run.
    constexpr int32_t kRun = 256;
    // Stack buffers for one run of up to 256 pixels per channel.
    int32_t rgb[3][kRun], hsl[3][kRun], full[3][kRun];
    for (int32_t x0 = 0; x0 < w; x0 += kRun) {
        const int32_t n = std::min(kRun, w - x0);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            rgb[0][i] = src.r[x * s] << shift;
            rgb[1][i] = src.g[x * s] << shift;
            rgb[2][i] = src.b[x * s] << shift;
        }
        RgbRowToHsl(rgb[0], rgb[1], rgb[2], n, hsl[0], hsl[1], hsl[2]);
        for (int32_t i = 0; i < n; ++i) {
            // A zero weight takes nothing of the new colour: its tone tables are skipped.
            Hsl c{0, 0, 0};
            if ((mask[x0 + i] >> 4) != 0) c = ApplyToneTables(f, {hsl[0][i], hsl[1][i], hsl[2][i]});
            hsl[0][i] = c.h;
            hsl[1][i] = c.s;
            hsl[2][i] = c.l;
        }
        HslRowToRgb(hsl[0], hsl[1], hsl[2], n, full[0], full[1], full[2]);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            const int32_t r = src.r[x * s], g = src.g[x * s], b = src.b[x * s];
            int32_t v[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = sizeof(T) == 1 ? std::min((full[k][i] + 128) >> 8, 255)
                                      : std::min(full[k][i], 65535);
            }
            // The top 12 bits of the mask are the blend weight.
            const int32_t wt = mask[x] >> 4;
            dst.r[x * s] = static_cast<T>(Blend(v[0], r, wt));
            dst.g[x * s] = static_cast<T>(Blend(v[1], g, wt));
            dst.b[x * s] = static_cast<T>(Blend(v[2], b, wt));
            if (src.a && dst.a) dst.a[x * s] = src.a[x * s];
        }
    }
}

// --- sharpen and soften ---------------------------------------------------------------------

// An 8-bit row without sharpening, in runs: the colours gathered, the luma round trip
// vectorised, the colours put back.
void SoftRow24(const ChannelRow<uint8_t>& src, const ChannelRow<uint8_t>& dst, const uint16_t* soft,
               const uint16_t* mask, int32_t w) {
    // Luma and weight are gathered only when their rows exist; otherwise LumaRoundTrip24 is given
    // null for them.
    constexpr int32_t kRun = 256;
    int32_t in[3][kRun], out[3][kRun], luma[kRun], weight[kRun];
    const int32_t s = src.step;
    for (int32_t x0 = 0; x0 < w; x0 += kRun) {
        const int32_t n = std::min(kRun, w - x0);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            in[0][i] = src.r[x * s];
            in[1][i] = src.g[x * s];
            in[2][i] = src.b[x * s];
            if (soft) luma[i] = soft[x];
            if (mask) weight[i] = mask[x] >> 4;
        }
        LumaRoundTrip24(in[0], in[1], in[2], soft ? luma : nullptr, mask ? weight : nullptr, n,
                        out[0], out[1], out[2]);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            dst.r[x * s] = static_cast<uint8_t>(out[0][i]);
            dst.g[x * s] = static_cast<uint8_t>(out[1][i]);
            dst.b[x * s] = static_cast<uint8_t>(out[2][i]);
            if (src.a && dst.a) dst.a[x * s] = src.a[x * s];
        }
    }
}

template <class T>
void SharpAndSoftRow(const KernelArgs& args, int32_t y) {
    // Argument 0 is the source, 1 the destination, 2 the blurred luma for sharpening, 3 the soft
    // luma, 4 the mask, 5 the amount, 6 the width and 7 the height. Arguments 8 and 9 switch the
    // sharp and soft rows on.
    if (args.size() != 10) return;
    const int32_t amount = ArgInt(args, 5), w = ArgInt(args, 6), h = ArgInt(args, 7);
    if (y < 0 || y >= h || w <= 0) return;
    const ChannelRow<T> src = ArgChannels<T>(args, 0, y);
    const ChannelRow<T> dst = ArgChannels<T>(args, 1, y);
    if (!src || !dst || src.step != dst.step) return;
    const uint16_t* sharp = ArgInt(args, 8) != 0 ? ArgRowOf<uint16_t>(args, 2, y, w) : nullptr;
    const uint16_t* soft = ArgInt(args, 9) != 0 ? ArgRowOf<uint16_t>(args, 3, y, w) : nullptr;
    // The mask is optional. Without it the new colour is written unblended.
    const uint16_t* mask = ArgRowOf<uint16_t>(args, 4, y, w);
    constexpr bool eight = sizeof(T) == 1;
    constexpr int32_t top = eight ? 255 : 65535;
    const int32_t s = src.step;
    // 8-bit rows without sharpening take the run-based SoftRow24 path instead of the per-pixel
    // loop.
    if constexpr (eight) {
        if (!sharp) {
            SoftRow24(src, dst, soft, mask, w);
            return;
        }
    }
    for (int32_t x = 0; x < w; ++x) {
        const int32_t r = src.r[x * s], g = src.g[x * s], b = src.b[x * s];
        if (mask && (mask[x] >> 4) == 0) {
            // A zero weight takes nothing of the new luma: the round trip is skipped.
            dst.r[x * s] = static_cast<T>(std::min(Blend(0, r, 0), top));
            dst.g[x * s] = static_cast<T>(std::min(Blend(0, g, 0), top));
            dst.b[x * s] = static_cast<T>(std::min(Blend(0, b, 0), top));
            if (src.a && dst.a) dst.a[x * s] = src.a[x * s];
            continue;
        }
        const Ycc c = eight ? RgbToYcc24(r, g, b) : RgbToYcc48(r, g, b);
        int32_t luma = c.y;
        if (sharp) {
            // With amount 256, k equals delta. The 2/3 power around 2000 boosts small differences
            // and damps large ones: k=250 gives a=500, k=2000 gives 2000, k=16000 gives 8000. The
            // sign of delta chooses brighten or darken.
            const int32_t delta = luma - sharp[x];
            const int32_t k = static_cast<int32_t>((static_cast<int64_t>(delta) * amount * 2) >> 9);
            const float mag = static_cast<float>(std::abs(k)) / 2000.0f;
            const int32_t a = static_cast<int32_t>(std::pow(mag, 0.6666667f) * 2000.0f);
            luma = std::clamp(delta >= 0 ? luma + a : luma - a, 0, 65535);
        }
        // Nearly an even mix. Luma and soft both 1000 give (128000+127000)>>8 = 996.
        if (soft) luma = std::max((luma * 128 + soft[x] * 127) >> 8, 0);
        const Rgb n = eight ? YccToRgb24(luma, c.cr, c.cb) : YccToRgb48(luma, c.cr, c.cb);
        int32_t v[3] = {n.r, n.g, n.b};
        if (mask) {
            const int32_t wt = mask[x] >> 4;
            v[0] = Blend(v[0], r, wt);
            v[1] = Blend(v[1], g, wt);
            v[2] = Blend(v[2], b, wt);
        }
        // Capped at the sample maximum before the store.
        dst.r[x * s] = static_cast<T>(std::min(v[0], top));
        dst.g[x * s] = static_cast<T>(std::min(v[1], top));
        dst.b[x * s] = static_cast<T>(std::min(v[2], top));
        if (src.a && dst.a) dst.a[x * s] = src.a[x * s];
    }
}

}  // namespace

// The colour tone block in argument 2 is read in place once it is at least one block long. The
// face items are built once per call.
void MaskImageProcessingRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    if (args.size() != 9) return;
    const uint8_t* data = ArgData(args, 2);
    if (!data || ArgSize(args, 2) < static_cast<int64_t>(sizeof(ColorToneMaskBlock))) return;
    const ColorToneMaskBlock& block = *reinterpret_cast<const ColorToneMaskBlock*>(data);
    SkinContext ctx;
    ctx.faces = BuildFaceItems(ReadFaceBlock(ArgData(args, 4), ArgSize(args, 4)), {1});
    for (int32_t y = first; y < end; ++y) {
        if (gate(y)) break;
        MaskImageRow(args, y, ctx, block);
    }
}

void MaskImageProcessing(const KernelArgs& args, int32_t row) {
    MaskImageProcessingRows(args, row, row + 1, {});
}

// Argument 0 is the skin mask, 1 the output, 2 the width, 3 the height, 4 the skin opacity, 5 the
// people level and 6 the face block.
void CombineSubjectMaskRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate) {
    if (args.size() != 7) return;
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3);
    const int32_t skin = ArgInt(args, 4), people = ArgInt(args, 5);
    if (w <= 0) return;
    const FaceBlock block = ReadFaceBlock(ArgData(args, 6), ArgSize(args, 6));
    FaceBox box;
    FeatureMask person;
    if (block.faces) {
        const auto whole = block.faces->find(-1);
        if (whole != block.faces->end()) {
            box = whole->second.marginBox;
            // The person mask is looked up at the -1 entry's margin-box origin. The cut below
            // applies only inside that box.
            person = FindFeatureMask(block.features, -1, kPersonMaskKey, box.x1, box.y1);
        }
    }
    // Example: people=128 gives t=41120, so m stays 65535 only where 256*l is at most 24415, that
    // is l up to 95.
    const int64_t t = static_cast<int64_t>(std::max(people, 0)) * 81920 / 255;
    for (int32_t y = first; y < end; ++y) {
        if (gate(y)) break;
        if (y < 0 || y >= h) continue;
        const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, w);
        uint16_t* dst = ArgRowOf<uint16_t>(args, 1, y, w);
        if (!src || !dst) continue;
        for (int32_t x = 0; x < w; ++x) {
            // The person mask is high on the people, and the skin mask is kept on them: what is
            // cut is the background, 255 minus the person mask. Without a person mask (or
            // outside its box) nothing is cut.
            const int32_t l = person && box.Contains(2 * x, 2 * y)
                                  ? 255 - std::clamp(person.At(2 * x, 2 * y), 0, 255)
                                  : 0;
            int64_t m = 65535 - 256 * l >= t ? 65535 : 0;
            // Levels below 16 pull m toward 65535; 1048560 is 65535*16. people=0 gives 65535;
            // people=8 with m=0 gives 32767.
            if (people < 16) m = ((m - 65535) * people + 1048560) / 16;
            // The output is the lower of the opacity-scaled skin mask and the cut.
            const int64_t v = Opacity(src[x], skin);
            dst[x] = static_cast<uint16_t>(std::clamp<int64_t>(std::min(v, m), 0, 65535));
        }
    }
}

void CombineSubjectMask(const KernelArgs& args, int32_t row) {
    CombineSubjectMaskRows(args, row, row + 1, {});
}

// Argument 0 is the source, 1 the destination, 2 the mask, 3 the white-matte flag, 4 the width and
// 5 the height. e is the mask's top 8 bits. Over white, e=0 gives 255 and e=255 with input 200
// gives 199; over black the output is input*e>>8.
void ShowMaskPixel24(const KernelArgs& args, int32_t y) {
    if (args.size() != 6) return;
    const bool white = ArgInt(args, 3) == 1;
    const int32_t w = ArgInt(args, 4), h = ArgInt(args, 5);
    if (y < 0 || y >= h || w <= 0) return;
    const ChannelRow<uint8_t> src = ArgChannels<uint8_t>(args, 0, y);
    const ChannelRow<uint8_t> dst = ArgChannels<uint8_t>(args, 1, y);
    const uint16_t* mask = ArgRowOf<uint16_t>(args, 2, y, w);
    if (!src || !dst || !mask || src.step != dst.step) return;
    const int32_t s = src.step;
    for (int32_t x = 0; x < w; ++x) {
        const int32_t e = mask[x] >> 8;
        uint8_t* out[3] = {dst.r + x * s, dst.g + x * s, dst.b + x * s};
        const int32_t in[3] = {src.r[x * s], src.g[x * s], src.b[x * s]};
        for (int k = 0; k < 3; ++k) {
            *out[k] =
                static_cast<uint8_t>(white ? (255 - e) + (in[k] * e) / 256 : (in[k] * e) >> 8);
        }
        if (src.a && dst.a) dst.a[x * s] = src.a[x * s];
    }
}

// Argument 0 is the source mask, 1 the destination, 2 the opacity, 3 the width and 4 the height.
// The result is written without a clamp.
void UseMask16(const KernelArgs& args, int32_t y) {
    if (args.size() != 5) return;
    const int32_t op = ArgInt(args, 2), w = ArgInt(args, 3), h = ArgInt(args, 4);
    if (y < 0 || y >= h || w <= 0) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, w);
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, y, w);
    if (!src || !dst) return;
    for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>(Opacity(src[x], op));
}

// In place, clamped to 0..65535.
void ApplyMaskOpacity(const KernelArgs& args, int32_t y) {
    if (args.size() != 4) return;
    const int32_t op = ArgInt(args, 1), w = ArgInt(args, 2), h = ArgInt(args, 3);
    if (y < 0 || y >= h || w <= 0) return;
    uint16_t* m = ArgRowOf<uint16_t>(args, 0, y, w);
    if (!m) return;
    for (int32_t x = 0; x < w; ++x) {
        m[x] = static_cast<uint16_t>(std::clamp<int64_t>(Opacity(m[x], op), 0, 65535));
    }
}

void EnhancementMultiFace24(const KernelArgs& args, int32_t row) {
    EnhancementRow<uint8_t>(args, row);
}

void EnhancementMultiFace48(const KernelArgs& args, int32_t row) {
    EnhancementRow<uint16_t>(args, row);
}

void ApplySharpAndSoftY24(const KernelArgs& args, int32_t row) {
    SharpAndSoftRow<uint8_t>(args, row);
}

void ApplySharpAndSoftY48(const KernelArgs& args, int32_t row) {
    SharpAndSoftRow<uint16_t>(args, row);
}

// Argument 0 is the source, 1 the packed B, G, R output at 3 bytes per pixel, 2 the 16-bit flag, 3
// the YCC flag, 4 the width and 5 the height. The YCC path runs only for interleaved rows; a
// planar row with the YCC flag is read as RGB channels.
void ConvertAllToBgr24(const KernelArgs& args, int32_t y) {
    if (args.size() != 6) return;
    const bool wide = ArgInt(args, 2) == 1, ycc = ArgInt(args, 3) == 1;
    const int32_t w = ArgInt(args, 4), h = ArgInt(args, 5);
    if (w <= 0 || y < 0 || y >= h) return;
    uint8_t* dst = ArgRowOf<uint8_t>(args, 1, y, 3 * static_cast<int64_t>(w));
    if (!dst || !ArgRow(args, 0, y)) return;
    const RowLayout layout = ArgLayout(args, 0, y);
    if (ycc && !layout.planar) {
        const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, 4 * static_cast<int64_t>(w));
        if (!src) return;
        for (int32_t x = 0; x < w; ++x) {
            const Ycc p = ReadYcc(src + 4 * x);
            const Rgb c = YccToRgb24(p.y, p.cr, p.cb);
            dst[3 * x] = static_cast<uint8_t>(c.b);
            dst[3 * x + 1] = static_cast<uint8_t>(c.g);
            dst[3 * x + 2] = static_cast<uint8_t>(c.r);
        }
        return;
    }
    auto put = [&](const auto& c) {
        const int32_t s = c.step;
        for (int32_t x = 0; x < w; ++x) {
            // 16-bit samples keep their top 8 bits.
            dst[3 * x] = static_cast<uint8_t>(c.b[x * s] >> (wide ? 8 : 0));
            dst[3 * x + 1] = static_cast<uint8_t>(c.g[x * s] >> (wide ? 8 : 0));
            dst[3 * x + 2] = static_cast<uint8_t>(c.r[x * s] >> (wide ? 8 : 0));
        }
    };
    if (wide) {
        put(ArgChannels<uint16_t>(args, 0, y));
    } else {
        put(ArgChannels<uint8_t>(args, 0, y));
    }
}

}  // namespace sk
