// BMP decoding: uncompressed 1-, 4- and 8-bit palette pictures, 16-, 24- and 32-bit colour
// (plain or with bit-field masks), stored bottom-up or top-down. Run-length and embedded JPEG or
// PNG data are refused.

#include <algorithm>
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

// Compression codes from the info header; only these two are read.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;

// One colour channel described by a bit mask: its shift and width.
struct Channel {
    int shift = 0;
    int bits = 0;
    uint32_t mask = 0;

    // shift counts the zero bits below the mask and bits the run of ones above them: 0x03E0 gives
    // shift 5, bits 5. A zero mask stays empty, which keeps the first loop from running forever,
    // and reads as 0.
    static Channel Of(uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask == 0) return c;
        while (!((mask >> c.shift) & 1u)) ++c.shift;
        while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1u)) ++c.bits;
        return c;
    }
    // The channel of `v` scaled to 8 bits.
    uint8_t Get(uint32_t v) const {
        if (bits == 0) return 0;
        const uint32_t x = (v & mask) >> shift;
        const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
        // Rounds to 8 bits: a 5-bit value 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
        return static_cast<uint8_t>((uint64_t{x} * 255u + max / 2) / max);
    }
};

struct Header {
    int64_t width = 0;
    int64_t height = 0;  // positive
    bool topDown = false;
    uint32_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t dataOffset = 0;
    size_t paletteAt = 0;
    size_t paletteEntry = 4;  // bytes per palette entry (3 in the oldest header)
    uint32_t paletteCount = 0;
    Channel r, g, b;
};

bool ReadHeader(const FileBytes& file, Header* h, std::string* error) {
    const uint8_t* d = file.data;
    // Room for the 14-byte file header plus the smallest, 12-byte, info header before any field is
    // read.
    if (file.size < 14 + 12) {
        *error = "the BMP file is truncated";
        return false;
    }
    h->dataOffset = Little32(d + 10);
    const uint32_t infoSize = Little32(d + 14);
    // The upper bound keeps the whole info header inside the file, so every field read from it
    // below is in bounds.
    if (infoSize < 12 || infoSize > file.size - 14) {
        *error = "damaged BMP file: bad header size";
        return false;
    }
    const uint8_t* info = d + 14;
    // The 12-byte header holds unsigned 16-bit width and height, so it is never top-down, and its
    // palette entries are 3 bytes.
    if (infoSize == 12) {
        h->width = Little16(info + 4);
        h->height = Little16(info + 6);
        h->bpp = Little16(info + 10);
        h->paletteEntry = 3;
    } else if (infoSize >= 40) {
        h->width = static_cast<int32_t>(Little32(info + 4));
        const int32_t height = static_cast<int32_t>(Little32(info + 8));
        h->topDown = height < 0;
        // The height is widened to 64 bits before negation, so a height of INT32_MIN cannot
        // overflow.
        h->height = height < 0 ? -int64_t{height} : int64_t{height};
        h->bpp = Little16(info + 14);
        h->compression = Little32(info + 16);
        h->paletteCount = Little32(info + 32);
    } else {
        *error = "damaged BMP file: bad header size";
        return false;
    }
    h->paletteAt = 14 + infoSize;
    if (h->compression != kRgb && h->compression != kBitFields) {
        *error = "compressed BMP files are not read";
        return false;
    }
    switch (h->bpp) {
        case 1:
        case 4:
        case 8:
            if (h->compression != kRgb) {
                *error = "damaged BMP file: bad compression";
                return false;
            }
            // A count of 0 or above 2^bpp means the full palette: 256 entries at 8 bits.
            if (h->paletteCount == 0 || h->paletteCount > (1u << h->bpp))
                h->paletteCount = 1u << h->bpp;
            break;
        case 16:
        case 24:
        case 32:
            if (h->compression == kBitFields) {
                if (h->bpp == 24) {
                    *error = "damaged BMP file: bad compression";
                    return false;
                }
                // The masks follow a 40-byte header; the larger headers hold them inside.
                const size_t at = 14 + 40;
                if (file.size < at + 12) {
                    *error = "the BMP file is truncated";
                    return false;
                }
                h->r = Channel::Of(Little32(d + at));
                h->g = Channel::Of(Little32(d + at + 4));
                h->b = Channel::Of(Little32(d + at + 8));
                // With a 40-byte header the 12 mask bytes lie between header and palette, so the
                // palette offset moves past them.
                if (infoSize == 40) h->paletteAt += 12;
            } else if (h->bpp == 16) {
                // Plain 16-bit pixels are 5-5-5 with the top bit unused; plain 24- and 32-bit
                // pixels take red, green and blue from the low three bytes.
                h->r = Channel::Of(0x7C00);
                h->g = Channel::Of(0x03E0);
                h->b = Channel::Of(0x001F);
            } else {
                h->r = Channel::Of(0xFF0000);
                h->g = Channel::Of(0x00FF00);
                h->b = Channel::Of(0x0000FF);
            }
            break;
        default:
            *error = "damaged BMP file: bad bit depth";
            return false;
    }
    if (!SizeAllowed(h->width, h->height)) {
        *error = SizeRefusal(h->width, h->height, "BMP file without a usable picture size");
        return false;
    }
    // The count is compared with the remaining bytes divided by the entry size, not multiplied, so
    // a large count cannot overflow.
    if (h->bpp <= 8 && (h->paletteAt > file.size ||
                        h->paletteCount > (file.size - h->paletteAt) / h->paletteEntry)) {
        *error = "the BMP file is truncated";
        return false;
    }
    return true;
}

}  // namespace

bool DecodeBmp(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result) {
    Header h;
    if (!ReadHeader(file, &h, &result->error)) return false;
    const bool palette = h.bpp <= 8;
    // Palette pictures take the route of other palette files (16-bit), colour stays 8-bit.
    const PixelLayout layout =
        palette && options.bound == 0 ? PixelLayout::kRgb16 : PixelLayout::kBgr8;
    if (!stage.Affordable(h.width, h.height, layout, &result->error)) return false;
    // Rows are padded to 4 bytes: width 5 at 24 bpp gives (120 + 31) / 32 * 4 = 16 bytes.
    const size_t stride = ((static_cast<size_t>(h.width) * h.bpp + 31) / 32) * 4;
    // dataOffset is checked first so the subtraction cannot wrap, and the product is taken in 64
    // bits.
    if (h.dataOffset > file.size ||
        static_cast<uint64_t>(stride) * static_cast<uint64_t>(h.height) >
            file.size - h.dataOffset) {
        result->error = "the BMP file is truncated";
        return false;
    }
    const int w = static_cast<int>(h.width), height = static_cast<int>(h.height);
    PixelView view = stage.Begin(w, height, w, height, layout);
    if (!view.Valid()) {
        result->error = "no memory for the picture";
        return false;
    }
    // Zeroed, so an index at or past paletteCount reads black.
    uint8_t colours[256][3] = {};  // blue, green, red
    for (uint32_t i = 0; palette && i < h.paletteCount; ++i) {
        const uint8_t* e = file.data + h.paletteAt + i * h.paletteEntry;
        std::memcpy(colours[i], e, 3);
    }
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the last picture row first: with height 10, output row 0 comes
        // from stored row 9.
        const int stored = h.topDown ? y : height - 1 - y;
        const uint8_t* in = file.data + h.dataOffset + static_cast<size_t>(stored) * stride;
        uint8_t* out = view.Row(y);
        for (int x = 0; x < w; ++x) {
            uint8_t bgr[3];
            if (palette) {
                const uint32_t bit = static_cast<uint32_t>(x) * h.bpp;
                // Pixels are packed from the high bit: at 4 bpp x = 0 takes the high nibble (shift
                // 4) and x = 1 the low one (shift 0); at 1 bpp x = 3 shifts by 4.
                const uint32_t index =
                    (in[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1u);
                std::memcpy(bgr, colours[index], 3);  // outside the palette: black
            } else {
                const uint8_t* p = in + static_cast<size_t>(x) * (h.bpp / 8);
                const uint32_t v = h.bpp == 16   ? Little16(p)
                                   : h.bpp == 24 ? Little32(p) & 0xFFFFFFu
                                                 : Little32(p);
                bgr[0] = h.b.Get(v);
                bgr[1] = h.g.Get(v);
                bgr[2] = h.r.Get(v);
            }
            if (layout == PixelLayout::kRgb16) {
                auto* rgb = reinterpret_cast<uint16_t*>(out) + 3 * x;
                // Multiplying by 257 spreads 0..255 over 0..65535 exactly (255 * 257 = 65535); the
                // order becomes red, green, blue.
                rgb[0] = static_cast<uint16_t>(bgr[2] * 257);
                rgb[1] = static_cast<uint16_t>(bgr[1] * 257);
                rgb[2] = static_cast<uint16_t>(bgr[0] * 257);
            } else {
                std::memcpy(out + 3 * x, bgr, 3);
            }
        }
    }
    // Orientation 1 marks rows as stored upright after the bottom-up flip; the metadata records
    // only the format.
    result->orientation = 1;
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kBmp;
        result->metadata = std::move(metadata);
    }
    return stage.Finish(result);
}

}  // namespace platform::imaging::detail
