// Pyramid resampling: 2x down-scale by a 3 x 3 box average into YCC16 (from 8-bit RGB, 16-bit
// RGB or YCC16), 2x cubic or linear up-scale of YCC16, and 2x bilinear up-scale of 16-bit masks.
// Each is a horizontal stage into 32-bit intermediate rows and a vertical stage out of them.
#include <cstring>
#include <memory>

#include "kernels/resample_simd.h"
#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// --- down-scale -----------------------------------------------------------------------------

// The intermediate row of source row r and the number of sum columns to write: n, or only the
// w2 columns that are read when the row has no room for the extra column of an odd width.
int32_t* SumsRow(const KernelArgs& args, int32_t r, int32_t w2, int32_t* n) {
    uint8_t* p = ArgRow(args, 1, r);
    if (!p) return nullptr;
    const int64_t pitch = ArgLayout(args, 1, r).pitch;
    if (pitch != 0 && pitch < 16 * static_cast<int64_t>(*n)) *n = w2;
    if (pitch != 0 && pitch < 16 * static_cast<int64_t>(*n)) return nullptr;
    return reinterpret_cast<int32_t*>(p);
}

// Horizontal 3-tap sums of one source row, four channels per destination column, for the
// destination columns first..end-1.
template <class ReadPixel>
void SumRow(int32_t* out, int32_t w, int32_t first, int32_t end, ReadPixel read) {
    for (int32_t g = first; g < end; ++g) {
        const int32_t p = std::min(2 * g, w - 1);
        int32_t c[4], l[4], r[4];
        read(p, c);
        if (p > 0) {
            read(p - 1, l);
        } else {
            std::memcpy(l, c, sizeof c);
        }
        if (p < w - 1) {
            read(p + 1, r);
        } else {
            std::memcpy(r, c, sizeof c);
        }
        for (int k = 0; k < 4; ++k) out[4 * g + k] = l[k] + c[k] + r[k];
    }
}

// The destination columns whose three source pixels are all inside the row: 1 up to the
// returned end (at most n). The others repeat an edge pixel.
int32_t InteriorEnd(int32_t w, int32_t n) {
    return w < 3 ? 1 : std::max(1, std::min(n, (w - 2) / 2 + 1));
}

// SumRow of the interior columns of an RGB row with a pixel step of S (0: the row's own).
template <int S, class T>
void SumRgbInterior(int32_t* out, const ChannelRow<T>& src, int32_t end, int32_t fullAlpha) {
    const int32_t s = S != 0 ? S : src.step;
    const T *r = src.r, *g = src.g, *b = src.b;
    for (int32_t x = 1; x < end; ++x) {
        const int32_t i = (2 * x - 1) * s;
        int32_t* o = out + 4 * x;
        o[0] = r[i] + r[i + s] + r[i + 2 * s];
        o[1] = g[i] + g[i + s] + g[i + 2 * s];
        o[2] = b[i] + b[i + s] + b[i + 2 * s];
        o[3] = src.a ? src.a[i] + src.a[i + s] + src.a[i + 2 * s] : 3 * fullAlpha;
    }
}

template <class T>
void ScaleDownRgbStage1(const KernelArgs& args, int32_t row, int32_t fullAlpha) {
    if (args.size() != 6) return;
    const int32_t h = ArgInt(args, 2), w = ArgInt(args, 3), w2 = ArgInt(args, 4);
    int32_t n = ArgInt(args, 5) == 1 ? w2 : w2 + 1;
    if (row >= h || w <= 0 || w2 <= 0) return;
    const ChannelRow<T> src = ArgChannels<T>(args, 0, row);
    int32_t* out = SumsRow(args, row, w2, &n);
    if (!src || !out) return;
    const int32_t s = src.step;
    auto read = [&](int32_t i, int32_t* v) {
        v[0] = src.r[i * s];
        v[1] = src.g[i * s];
        v[2] = src.b[i * s];
        v[3] = src.a ? src.a[i * s] : fullAlpha;
    };
    // The edge columns take the general path; the interior is the same sums without the edge
    // tests, for the common pixel steps with a fixed step.
    const int32_t inner = std::min(InteriorEnd(w, n), n);
    SumRow(out, w, 0, std::min(1, n), read);
    if (s == 3) {
        SumRgbInterior<3>(out, src, inner, fullAlpha);
    } else if (s == 4) {
        SumRgbInterior<4>(out, src, inner, fullAlpha);
    } else {
        SumRgbInterior<0>(out, src, inner, fullAlpha);
    }
    SumRow(out, w, std::max(1, inner), n, read);
}

// The three intermediate rows of destination row i, or false when one is missing.
bool VerticalTaps(const KernelArgs& args, int32_t i, int32_t h, int64_t len, const int32_t** t,
                  const int32_t** c, const int32_t** b) {
    const int32_t cr = 2 * i < h ? 2 * i : 2 * i - 1;
    *c = ArgRowOf<int32_t>(args, 1, cr, len);
    *b = 2 * i < h - 1 ? ArgRowOf<int32_t>(args, 1, 2 * i + 1, len) : *c;
    *t = i > 0 ? ArgRowOf<int32_t>(args, 1, 2 * i - 1, len) : *c;
    return *t && *c && *b;
}

template <class Store>
void ScaleDownStage2(const KernelArgs& args, int32_t i, Store store) {
    const int32_t h = ArgInt(args, 2), w2 = ArgInt(args, 3), h2 = ArgInt(args, 4);
    if (i >= h2 || w2 <= 0) return;
    const int64_t len = 4 * static_cast<int64_t>(w2);
    const int32_t *t, *c, *b;
    uint16_t* dst = ArgRowOf<uint16_t>(args, 0, i, len);
    if (!dst || !VerticalTaps(args, i, h, len, &t, &c, &b)) return;
    // The first row has no row above (t is c: 2c + b), the last row none below (c + 2t).
    if (i > 0 && i == h2 - 1) b = t;
    // Scratch of the call's own: a thread_local would register a destructor on each thread's
    // first use, which needs memory the process may not have (it then aborts); a failed
    // allocation here fails the launch instead.
    const auto averages = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(len));
    Average9Row(t, c, b, static_cast<int32_t>(len), averages.get());
    store(dst, averages.get(), w2);
}

// A Stage2 store that converts each pixel's averages on its own.
template <class Pixel>
auto EachPixel(Pixel pixel) {
    return [pixel](uint16_t* dst, const int32_t* v, int32_t n) {
        for (int32_t x = 0; x < n; ++x) pixel(dst + 4 * x, v + 4 * x);
    };
}

void ScaleDownYccRow(const KernelArgs& args, int32_t row) {
    const int32_t w = ArgInt(args, 2), h = ArgInt(args, 3), w2 = ArgInt(args, 4);
    int32_t n = ArgInt(args, 5) == 1 ? w2 : w2 + 1;
    if (row < 0 || row >= h || w <= 0 || w2 <= 0) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, row, 4 * static_cast<int64_t>(w));
    int32_t* out = SumsRow(args, row, w2, &n);
    if (!src || !out) return;
    SumRow(out, w, 0, n, [&](int32_t i, int32_t* v) {
        const Ycc p = ReadYcc(src + 4 * i);
        v[0] = p.y;
        v[1] = p.cr;
        v[2] = p.cb;
        v[3] = p.alpha;
    });
}

// --- cubic up-scale -------------------------------------------------------------------------

// Value / 64 truncated toward zero, and the matching alpha bits (value / 128).
inline int32_t Div64(int32_t v) {
    return (v < 0 ? v + 63 : v) >> 6;
}
inline int32_t AlphaBits64(int32_t v) {
    return ((v < 0 ? v + 63 : v) >> 7) & 0x7FFF;
}

void StoreUpscaled(uint16_t* p, const int32_t* v) {
    WriteYccBits(p, Div64(v[0]), AlphaBits64(v[3]), Div64(v[1]), Div64(v[2]));
}

// One channel of an odd destination column at 64 times scale.
inline int32_t OddColumn(const int32_t* s, int32_t i, int32_t w, int k, bool linear) {
    const int32_t p0 = 64 * s[4 * i + k];
    if (i + 1 >= w) return p0;
    const int32_t p1 = 64 * s[4 * (i + 1) + k];
    if (linear || i == 0 || i >= w - 2) {
        if (k == 3) return static_cast<int32_t>(static_cast<uint32_t>(p0 + p1) >> 1);
        return (p0 + p1) / 2;
    }
    return 4 * (9 * (s[4 * i + k] + s[4 * (i + 1) + k]) - s[4 * (i - 1) + k] - s[4 * (i + 2) + k]);
}

// The columns first..end-1 of ScaleUpYccRow with every tap inside the row; dst may be null.
template <bool Linear>
void ScaleUpInterior(const int32_t* s, const uint16_t* src, int32_t* inter, uint16_t* dst,
                     int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        const int32_t* p = s + 4 * i;
        int32_t* o = inter + 8 * i;
        int32_t v[4];
        for (int k = 0; k < 4; ++k) {
            o[k] = 64 * p[k];
            if constexpr (Linear) {
                const int32_t sum = 64 * p[k] + 64 * p[4 + k];
                v[k] = k == 3 ? static_cast<int32_t>(static_cast<uint32_t>(sum) >> 1) : sum / 2;
            } else {
                v[k] = 4 * (9 * (p[k] + p[4 + k]) - p[k - 4] - p[8 + k]);
            }
            o[4 + k] = v[k];
        }
        if (dst) {
            std::memcpy(dst + 8 * i, src + 4 * i, 8);
            StoreUpscaled(dst + 8 * i + 4, v);
        }
    }
}

void ScaleUpYccRow(const KernelArgs& args, int32_t r) {
    const bool linear = ArgInt(args, 3) == 1;
    const int32_t w = ArgInt(args, 4), w2 = ArgInt(args, 6), h2 = ArgInt(args, 7);
    if (w <= 0 || w2 <= 0) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, r, 4 * static_cast<int64_t>(w));
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, 2 * r, 4 * static_cast<int64_t>(w2));
    int32_t* inter = ArgRowOf<int32_t>(args, 2, 2 * r, 4 * static_cast<int64_t>(w2));
    if (!src || !dst || !inter) return;
    const bool writeDst = 2 * r < h2;
    // The call's own scratch, as ScaleDownStage2's.
    const auto decoded = std::make_unique_for_overwrite<int32_t[]>(4 * static_cast<size_t>(w));
    for (int32_t i = 0; i < w; ++i) {
        const Ycc p = ReadYcc(src + 4 * i);
        decoded[4 * i] = p.y;
        decoded[4 * i + 1] = p.cr;
        decoded[4 * i + 2] = p.cb;
        decoded[4 * i + 3] = p.alpha;
    }
    const int32_t* s = decoded.get();
    auto column = [&](int32_t i) {
        for (int k = 0; k < 4; ++k) inter[8 * i + k] = 64 * s[4 * i + k];
        if (writeDst) std::memcpy(dst + 8 * i, src + 4 * i, 8);
        if (2 * i + 1 >= w2) return;
        int32_t v[4];
        for (int k = 0; k < 4; ++k) v[k] = OddColumn(s, i, w, k, linear);
        std::memcpy(inter + 8 * i + 4, v, sizeof v);
        if (writeDst) StoreUpscaled(dst + 8 * i + 4, v);
    };
    // The columns whose odd neighbour is inside both rows and, for the cubic, has all four taps
    // inside the source row take the same arithmetic without the edge tests; the others the
    // general path.
    const int32_t first = linear ? 0 : 1;
    const int32_t inner = std::max(first, std::min(linear ? w - 1 : w - 2, w2 / 2));
    const int32_t end = std::min(w, (w2 + 1) / 2);
    for (int32_t i = 0; i < std::min(first, end); ++i) column(i);
    if (linear) {
        ScaleUpInterior<true>(s, src, inter, writeDst ? dst : nullptr, first, inner);
    } else {
        ScaleUpInterior<false>(s, src, inter, writeDst ? dst : nullptr, first, inner);
    }
    for (int32_t i = std::max(first, inner); i < end; ++i) column(i);
}

// --- mask up-scale --------------------------------------------------------------------------

}  // namespace

void ScaleDownRgb24Stage1(const KernelArgs& args, int32_t row, int32_t, int32_t) {
    ScaleDownRgbStage1<uint8_t>(args, row, 255);
}

void ScaleDownRgb48Stage1(const KernelArgs& args, int32_t row, int32_t, int32_t) {
    ScaleDownRgbStage1<uint16_t>(args, row, 65535);
}

void ScaleDownRgb24Stage2(const KernelArgs& args, int32_t row, int32_t, int32_t) {
    if (args.size() != 6) return;
    ScaleDownStage2(args, row, [](uint16_t* p, const int32_t* v, int32_t n) { Ycc24Row(v, n, p); });
}

void ScaleDownRgb48Stage2(const KernelArgs& args, int32_t row, int32_t, int32_t) {
    if (args.size() != 6) return;
    ScaleDownStage2(args, row, EachPixel([](uint16_t* p, const int32_t* v) {
                        const Ycc c = RgbToYcc48(v[0], v[1], v[2]);
                        WriteYccBits(p, c.y, AlphaBits16(v[3]), c.cr, c.cb);
                    }));
}

RowRange ScaleDownYccStage1(const KernelArgs& args, int32_t first, int32_t end, int32_t band) {
    const RowRange rows = WidenedRows(first, end, band);
    for (int32_t r = rows.first; r < rows.end; ++r) {
        if (args.size() != 6) break;
        ScaleDownYccRow(args, r);
    }
    return {first >> 1, (end >> 1) + 1};
}

RowRange ScaleDownYccStage2(const KernelArgs& args, int32_t first, int32_t end, int32_t) {
    for (int32_t r = first; r < end; ++r) {
        if (args.size() != 5) break;
        ScaleDownStage2(args, r, EachPixel([](uint16_t* p, const int32_t* v) {
                            WriteYcc(p, v[0], v[3], v[1], v[2]);
                        }));
    }
    return {first, end};
}

void ScaleUpYccStage1(const KernelArgs& args, int32_t row, int32_t, int32_t) {
    if (args.size() != 8 || row < 0 || row >= ArgInt(args, 5)) return;
    ScaleUpYccRow(args, row);
}

void ScaleUpYccStage2(const KernelArgs& args, int32_t a, int32_t, int32_t) {
    if (args.size() != 7 || a < 0) return;
    const bool linear = ArgInt(args, 2) == 1;
    const int32_t w2 = ArgInt(args, 5), h2 = ArgInt(args, 6);
    const int32_t d = 2 * a + 1;
    if (d >= h2 || w2 <= 0) return;
    const int64_t len = 4 * static_cast<int64_t>(w2);
    uint16_t* dst = ArgRowOf<uint16_t>(args, 0, d, len);
    if (!dst || !ArgRow(args, 1, d)) return;
    const int32_t* c0 = ArgRowOf<int32_t>(args, 1, 2 * a, len);
    if (!c0) return;
    if (d >= h2 - 1) {
        for (int32_t x = 0; x < w2; ++x) StoreUpscaled(dst + 4 * x, c0 + 4 * x);
        return;
    }
    const int32_t* c1 = ArgRowOf<int32_t>(args, 1, 2 * a + 2, len);
    if (!c1) return;
    if (linear) {
        for (int32_t x = 0; x < w2; ++x) {
            int32_t v[4];
            for (int k = 0; k < 3; ++k) v[k] = (c0[4 * x + k] + c1[4 * x + k]) / 128;
            const int32_t sa = c0[4 * x + 3] + c1[4 * x + 3];
            WriteYccBits(dst + 4 * x, v[0], ((sa < 0 ? sa + 127 : sa) >> 8) & 0x7FFF, v[1], v[2]);
        }
        return;
    }
    const int32_t* top = ArgRowOf<int32_t>(args, 1, a >= 1 ? 2 * a - 2 : 2 * a, len);
    const int32_t* bottom = ArgRowOf<int32_t>(args, 1, d < h2 - 3 ? 2 * a + 4 : 2 * a + 2, len);
    if (!top || !bottom) return;
    for (int32_t x = 0; x < w2; ++x) {
        int64_t v[4];
        for (int k = 0; k < 4; ++k) {
            const int32_t j = 4 * x + k;
            v[k] = (9 * (static_cast<int64_t>(c0[j]) + c1[j]) - top[j] - bottom[j]) * 8;
        }
        const int64_t ab = ((v[3] < 0 ? v[3] + 8191 : v[3]) >> 14) & 0x7FFF;
        WriteYccBits(dst + 4 * x, static_cast<int32_t>(v[0] / 8192), static_cast<int32_t>(ab),
                     static_cast<int32_t>(v[1] / 8192), static_cast<int32_t>(v[2] / 8192));
    }
}

void ScaleUpMaskStage1(const KernelArgs& args, int32_t r, int32_t, int32_t) {
    if (args.size() != 8 || r < 0) return;
    const int32_t w = ArgInt(args, 4), w2 = ArgInt(args, 6), h2 = ArgInt(args, 7);
    if (w <= 0 || w2 <= 0) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, r, w);
    uint16_t* dst = ArgRowOf<uint16_t>(args, 1, 2 * r, w2);
    int32_t* inter = ArgRowOf<int32_t>(args, 2, 2 * r, w2);
    if (!src || !dst || !inter) return;
    const bool writeDst = 2 * r < h2;
    for (int32_t k = 0; k < w && 2 * k < w2; ++k) {
        const int32_t m = src[k];
        inter[2 * k] = 64 * m;
        if (writeDst) dst[2 * k] = static_cast<uint16_t>(m);
        if (2 * k + 1 >= w2) continue;  // the column past the destination is never read
        const int32_t odd = k + 1 < w ? (64 * m + 64 * src[k + 1]) >> 1 : 64 * m;
        inter[2 * k + 1] = odd;
        if (writeDst) dst[2 * k + 1] = static_cast<uint16_t>(odd >> 6);
    }
}

void ScaleUpMaskStage2(const KernelArgs& args, int32_t a, int32_t, int32_t) {
    if (args.size() != 7 || a < 0) return;
    const int32_t w2 = ArgInt(args, 5), h2 = ArgInt(args, 6);
    const int32_t d = 2 * a + 1;
    if (d >= h2 || w2 <= 0) return;
    uint16_t* dst = ArgRowOf<uint16_t>(args, 0, d, w2);
    if (!dst || !ArgRow(args, 1, d)) return;
    const int32_t* top = ArgRowOf<int32_t>(args, 1, 2 * a, w2);
    const int32_t* below = 2 * a + 2 < h2 ? ArgRowOf<int32_t>(args, 1, 2 * a + 2, w2) : top;
    if (!top || !below) return;
    for (int32_t x = 0; x < w2; ++x) dst[x] = static_cast<uint16_t>((top[x] + below[x]) >> 7);
}

}  // namespace sk
