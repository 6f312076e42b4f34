// Recursive bilateral filter over a YCC16 image in three passes through one float working
// buffer: every row forward and backward (X), every column forward (Y), every column backward
// with normalisation into the output (Z). A 4096-entry range table turns the colour distance
// of two neighbours into the decay of the recursion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernels/row_functions.h"
#include "kernels/ycc16.h"

namespace sk {
namespace {

// Regions of the working buffer: A and B (n x c floats), C and D (n floats), E0 and E1
// (W x c floats), E2 and E3 (W floats).
struct Work {
    float* a;
    float* b;
    float* c;
    float* d;
    float* e0;
    float* e1;
    float* e2;
    float* e3;
    const float* table;
    int64_t w, h, ch;
    float alpha;
};

bool ReadWork(const KernelArgs& args, size_t alphaArg, size_t sizeArg, size_t workArg,
              size_t tableArg, Work* k) {
    const int64_t w = ArgInt(args, sizeArg), h = ArgInt(args, sizeArg + 1);
    const int64_t ch = ArgInt(args, sizeArg + 2);
    if (w <= 0 || h <= 0 || ch < 3) return false;
    float* base = reinterpret_cast<float*>(const_cast<uint8_t*>(ArgData(args, workArg)));
    const float* table = reinterpret_cast<const float*>(ArgData(args, tableArg));
    const int64_t n = w * h;
    const int64_t floats = 2 * n * ch + 2 * n + 2 * w * ch + 2 * w;
    if (!base || !table || ArgSize(args, workArg) < floats * 4 ||
        ArgSize(args, tableArg) < 4096 * 4) {
        return false;
    }
    k->a = base;
    k->b = k->a + n * ch;
    k->c = k->b + n * ch;
    k->d = k->c + n;
    k->e0 = k->d + n;
    k->e1 = k->e0 + w * ch;
    k->e2 = k->e1 + w * ch;
    k->e3 = k->e2 + w;
    k->table = table;
    k->w = w;
    k->h = h;
    k->ch = ch;
    k->alpha = ArgFloat(args, alphaArg);
    return true;
}

Rgb PixelRgb(const uint16_t* p) {
    const Ycc c = ReadYcc(p);
    return YccToRgb48(c.y, c.cr, c.cb);
}

// Colour distance with red doubled; the backward row pass doubles blue instead.
inline int32_t Distance(const Rgb& p, const Rgb& q) {
    return (2 * std::abs(p.r - q.r) + std::abs(p.b - q.b) + std::abs(p.g - q.g)) >> 6;
}
inline int32_t DistanceBlue(const Rgb& p, const Rgb& q) {
    return (2 * std::abs(p.b - q.b) + std::abs(p.r - q.r) + std::abs(p.g - q.g)) >> 6;
}

// The column of input pixels, converted to RGB; empty when a row is missing.
std::vector<Rgb> ColumnRgb(const KernelArgs& args, const Work& k, int32_t x) {
    std::vector<Rgb> col(k.h);
    for (int64_t i = 0; i < k.h; ++i) {
        const uint16_t* row = ArgRowOf<uint16_t>(args, 0, static_cast<int32_t>(i), 4 * k.w);
        if (!row) return {};
        col[i] = PixelRgb(row + 4 * x);
    }
    return col;
}

inline uint16_t Low16(float v) {
    if (std::isnan(v) || v <= -2147483648.0f || v >= 2147483647.0f) return 0;
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

}  // namespace

void RecursiveBfX(const KernelArgs& args, int32_t y) {
    Work k;
    if (args.size() != 9 || !ReadWork(args, 3, 4, 7, 8, &k) || y < 0 || y >= k.h) return;
    const uint16_t* src = ArgRowOf<uint16_t>(args, 0, y, 4 * k.w);
    if (!src) return;
    std::vector<Rgb> rgb(k.w);
    for (int64_t x = 0; x < k.w; ++x) rgb[x] = PixelRgb(src + 4 * x);
    const float g = 1 - k.alpha;
    float* b = k.b + y * k.w * k.ch;
    float* c = k.c + y * k.w;
    b[0] = static_cast<float>(rgb[0].r);
    b[1] = static_cast<float>(rgb[0].g);
    b[2] = static_cast<float>(rgb[0].b);
    c[0] = 1;
    for (int64_t x = 1; x < k.w; ++x) {
        const float f = k.alpha * k.table[Distance(rgb[x], rgb[x - 1])];
        const float v[3] = {static_cast<float>(rgb[x].r), static_cast<float>(rgb[x].g),
                            static_cast<float>(rgb[x].b)};
        for (int j = 0; j < 3; ++j) b[x * k.ch + j] = g * v[j] + f * b[(x - 1) * k.ch + j];
        c[x] = f * c[x - 1] + g;
    }
    const int64_t last = k.w - 1;
    float acc[3] = {static_cast<float>(rgb[last].r), static_cast<float>(rgb[last].g),
                    static_cast<float>(rgb[last].b)};
    for (int j = 0; j < 3; ++j) b[last * k.ch + j] = (acc[j] + b[last * k.ch + j]) * 0.5f;
    c[last] = (1 + c[last]) * 0.5f;
    float wacc = 1;
    for (int64_t x = k.w - 2; x >= 0; --x) {
        const float kk = k.alpha * k.table[DistanceBlue(rgb[x], rgb[x + 1])];
        const float v[3] = {static_cast<float>(rgb[x].r), static_cast<float>(rgb[x].g),
                            static_cast<float>(rgb[x].b)};
        for (int j = 0; j < 3; ++j) {
            acc[j] = g * v[j] + kk * acc[j];
            b[x * k.ch + j] = (acc[j] + b[x * k.ch + j]) * 0.5f;
        }
        wacc = kk * wacc + g;
        c[x] = (wacc + c[x]) * 0.5f;
    }
}

// The Y pass also starts its column from row 0 of the finished X pass (region B into A, C into
// D), so no X call has to copy another call's row.
void RecursiveBfY(const KernelArgs& args, int32_t x) {
    Work k;
    if (args.size() != 9 || !ReadWork(args, 3, 4, 7, 8, &k) || x < 0 || x >= k.w) return;
    const std::vector<Rgb> col = ColumnRgb(args, k, x);
    if (col.empty()) return;
    const float g = 1 - k.alpha;
    auto at = [&](int64_t i) { return (i * k.w + x) * k.ch; };
    auto px = [&](int64_t i) { return i * k.w + x; };
    for (int j = 0; j < 3; ++j) k.a[at(0) + j] = k.b[at(0) + j];
    k.d[px(0)] = k.c[px(0)];
    for (int64_t i = 1; i < k.h; ++i) {
        const float q = k.alpha * k.table[Distance(col[i], col[i - 1])];
        for (int64_t j = 0; j < k.ch; ++j)
            k.a[at(i) + j] = q * k.a[at(i - 1) + j] + g * k.b[at(i) + j];
        k.d[px(i)] = q * k.d[px(i - 1)] + g * k.c[px(i)];
    }
    const int64_t last = k.h - 1;
    k.e3[x] = k.c[px(last)];
    for (int j = 0; j < 3; ++j) k.e1[x * k.ch + j] = k.b[at(last) + j];
    k.d[px(last)] = (k.c[px(last)] + k.d[px(last)]) * 0.5f;
    for (int j = 0; j < 3; ++j) {
        k.a[at(last) + j] = (k.e1[x * k.ch + j] + k.a[at(last) + j]) * 0.5f / k.d[px(last)];
    }
}

void RecursiveBfZ(const KernelArgs& args, int32_t x) {
    Work k;
    if (args.size() != 10 || !ReadWork(args, 4, 5, 8, 9, &k) || x < 0 || x >= k.w) return;
    const std::vector<Rgb> col = ColumnRgb(args, k, x);
    if (col.empty()) return;
    auto outRow = [&](int64_t i) {
        return ArgRowOf<uint16_t>(args, 1, static_cast<int32_t>(i), 4 * k.w);
    };
    for (int64_t i : {int64_t{0}, k.h - 1}) {
        const uint16_t* in = ArgRowOf<uint16_t>(args, 0, static_cast<int32_t>(i), 4 * k.w);
        if (uint16_t* out = outRow(i)) std::copy(in + 4 * x, in + 4 * x + 4, out + 4 * x);
    }
    if (k.h <= 2) return;
    const float g = 1 - k.alpha;
    auto at = [&](int64_t i) { return (i * k.w + x) * k.ch; };
    auto px = [&](int64_t i) { return i * k.w + x; };
    float* e0 = k.e0 + x * k.ch;
    float* e1 = k.e1 + x * k.ch;
    for (int64_t i = k.h - 2; i >= 1; --i) {
        const float q = k.alpha * k.table[Distance(col[i + 1], col[i])];
        k.e2[x] = g * k.c[px(i)] + q * k.e3[x];
        k.d[px(i)] = (k.e2[x] + k.d[px(i)]) * 0.5f;
        for (int j = 0; j < 3; ++j) {
            e0[j] = q * e1[j] + g * k.b[at(i) + j];
            k.a[at(i) + j] = (e0[j] + k.a[at(i) + j]) * 0.5f / k.d[px(i)];
        }
        for (int j = 0; j < 3; ++j) e1[j] = e0[j];
        k.e3[x] = k.e2[x];
        uint16_t* out = outRow(i);
        if (!out) continue;
        const Ycc c = RgbToYcc48(Low16(k.a[at(i)]), Low16(k.a[at(i) + 1]), Low16(k.a[at(i) + 2]));
        WriteYccBits(out + 4 * x, c.y, 0, c.cr, c.cb);
    }
}

}  // namespace sk
