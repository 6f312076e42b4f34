// TIFF decoding with libtiff: the first directory; 8- and 16-bit RGB(A) (JPEG-compressed RGB
// with extra samples among them), grey, palette and CMYK read sample by sample, 1-, 2- and 4-bit
// RGB(A) unpacked into 16-bit samples, every other kind through libtiff's RGBA reader.

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/tiff_descriptor_io.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "platform/imaging/tiff_options.h"
#include "platform/imaging/tiff_tags_reader.h"

namespace platform::imaging::detail {

namespace {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The largest single allocation libtiff may make while it reads a file.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{1} << 30;

// kRgbLow: RGB of 1, 2 or 4 bits a sample, which libtiff's RGBA reader does not take.
enum class Kind { kRgb8, kRgb16, kRgbLow, kGray8, kGray16, kPalette8, kCmyk8, kOther };

struct Directory {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t spp = 1;
    uint16_t bps = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t inkSet = INKSET_CMYK;
    Kind kind = Kind::kOther;
};

Directory ReadDirectory(TIFF* tif) {
    Directory d;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &d.inkSet);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric)) {
        d.photometric = d.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    const bool uint = d.sampleFormat == SAMPLEFORMAT_UINT;
    const bool b8 = d.bps == 8 && uint;
    const bool b16 = d.bps == 16 && uint;
    const bool ycbcrJpeg = d.compression == COMPRESSION_JPEG || d.compression == COMPRESSION_OJPEG;
    // JPEG data coded as RGB with extra samples (an alpha channel): the codec gives back the
    // samples as stored, which are read as an uncompressed picture's are, alpha and all.
    const bool rgbJpegWithExtras =
        d.compression == COMPRESSION_JPEG && d.photometric == PHOTOMETRIC_RGB && d.spp > 3 && b8;
    if (rgbJpegWithExtras) {
        d.kind = Kind::kRgb8;
    } else if (ycbcrJpeg) {
        d.kind = Kind::kOther;
    } else if (d.photometric == PHOTOMETRIC_RGB && d.spp >= 3 && (b8 || b16)) {
        d.kind = b8 ? Kind::kRgb8 : Kind::kRgb16;
    } else if (d.photometric == PHOTOMETRIC_RGB && d.spp >= 3 && uint &&
               (d.bps == 1 || d.bps == 2 || d.bps == 4)) {
        d.kind = Kind::kRgbLow;
    } else if ((d.photometric == PHOTOMETRIC_MINISBLACK ||
                d.photometric == PHOTOMETRIC_MINISWHITE) &&
               (b8 || b16)) {
        d.kind = b8 ? Kind::kGray8 : Kind::kGray16;
    } else if (d.photometric == PHOTOMETRIC_PALETTE && b8 && d.spp == 1) {
        d.kind = Kind::kPalette8;
    } else if (d.photometric == PHOTOMETRIC_SEPARATED && d.inkSet == INKSET_CMYK && d.spp >= 4 &&
               b8) {
        d.kind = Kind::kCmyk8;
    }
    return d;
}

// Why the directory's samples are of a kind the decoder does not take (neither its own readers
// nor libtiff's RGBA reader can); empty when it takes them.
std::string UnsupportedSamples(const Directory& d) {
    std::string kind;
    if (d.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        kind = "floating-point";
    } else if (d.sampleFormat == SAMPLEFORMAT_COMPLEXINT ||
               d.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP) {
        kind = "complex";
    } else if (d.bps > 16) {
        kind = d.sampleFormat == SAMPLEFORMAT_INT ? "signed integer" : "integer";
    }
    if (kind.empty() && d.photometric == PHOTOMETRIC_SEPARATED && d.inkSet == INKSET_CMYK &&
        d.bps != 8) {
        // Neither the decoder's own CMYK reader nor libtiff's RGBA reader takes these.
        return "TIFF with " + std::to_string(d.bps) +
               "-bit CMYK samples is not supported (supported are CMYK TIFFs with 8-bit samples)";
    }
    if (kind.empty()) return {};
    return "TIFF with " + std::to_string(d.bps) + "-bit " + kind +
           " samples is not supported (supported are TIFFs with 1-, 2-, 4-, 8- or 16-bit "
           "integer samples)";
}

// Reads the whole first directory as interleaved samples, row after row.
bool ReadSamples(TIFF* tif, const Directory& d, LargeBlock* out) {
    const size_t bytes = d.bps / 8;
    const size_t pixel = bytes * d.spp;
    const size_t row = pixel * d.width;
    *out = AllocateLargeBlock(row * d.height);
    if (!*out) return false;
    const bool separate = d.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? d.spp : 1;
    const size_t unit = separate ? bytes : pixel;  // bytes per pixel within one plane
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tw) * th * unit);
        for (uint16_t p = 0; p < planes; ++p) {
            for (uint32_t y = 0; y < d.height; y += th) {
                for (uint32_t x = 0; x < d.width; x += tw) {
                    if (TIFFReadTile(tif, tile.data(), x, y, 0, p) < 0) return false;
                    const uint32_t rows = std::min(th, d.height - y);
                    const uint32_t cols = std::min(tw, d.width - x);
                    for (uint32_t r = 0; r < rows; ++r) {
                        const uint8_t* src = tile.data() + static_cast<size_t>(r) * tw * unit;
                        uint8_t* dst = out->get() + (y + r) * row + x * pixel + p * bytes;
                        if (!separate) {
                            std::memcpy(dst, src, cols * unit);
                        } else {
                            for (uint32_t c = 0; c < cols; ++c)
                                std::memcpy(dst + c * pixel, src + c * bytes, bytes);
                        }
                    }
                }
            }
        }
        return true;
    }
    uint32_t rps = d.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<uint32_t>(rps, 1, d.height);
    const uint32_t stripsPerPlane = (d.height + rps - 1) / rps;
    const size_t planeRow = unit * d.width;
    std::vector<uint8_t> strip(separate ? planeRow * rps : 0);
    // Uncompressed strips that lie one after another in the file, each holding exactly its rows,
    // are read in runs straight into place: one read for many strips, not one for each (strips
    // of one row would cost a call to the system for every row).
    uint16_t compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    const bool inRuns = !separate && compression == COMPRESSION_NONE && fill == FILLORDER_MSB2LSB;
    const auto stripBytes = [&](uint32_t s) {
        return static_cast<uint64_t>(std::min(rps, d.height - s * rps)) * planeRow;
    };
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t y = s * rps;
            const uint32_t rows = std::min(rps, d.height - y);
            const tstrip_t index = static_cast<tstrip_t>(p * stripsPerPlane + s);
            uint8_t* target = separate ? strip.data() : out->get() + y * row;
            const tmsize_t want = static_cast<tmsize_t>(rows * planeRow);
            if (inRuns) {
                constexpr uint64_t kMostInARun = uint64_t{16} << 20;
                const uint64_t from = TIFFGetStrileOffset(tif, index);
                uint64_t run = 0;
                uint32_t end = s;
                while (end < stripsPerPlane && run + stripBytes(end) <= kMostInARun &&
                       TIFFGetStrileByteCount(tif, end) == stripBytes(end) &&
                       TIFFGetStrileOffset(tif, end) == from + run)
                    run += stripBytes(end++);
                if (end > s + 1) {
                    thandle_t file = TIFFClientdata(tif);
                    const auto size = static_cast<tmsize_t>(run);
                    if (TIFFGetSeekProc(tif)(file, from, SEEK_SET) != from ||
                        TIFFGetReadProc(tif)(file, target, size) != size)
                        return false;
                    // As libtiff gives them: 16-bit samples in the machine's byte order.
                    if (bytes == 2 && TIFFIsByteSwapped(tif))
                        TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(target),
                                             static_cast<tmsize_t>(run / 2));
                    s = end - 1;
                    continue;
                }
            }
            if (TIFFReadEncodedStrip(tif, index, target, want) < want) return false;
            if (!separate) continue;
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* src = strip.data() + r * planeRow;
                uint8_t* dst = out->get() + (y + r) * row + p * bytes;
                for (uint32_t c = 0; c < d.width; ++c)
                    std::memcpy(dst + c * pixel, src + c * bytes, bytes);
            }
        }
    }
    return true;
}

// Bytes of one sample as the samples are held: 1- to 4-bit ones are unpacked into 16 bits.
size_t SampleBytes(const Directory& d) {
    return d.kind == Kind::kRgbLow ? 2 : d.bps / 8;
}

// Reads the whole first directory of 1-, 2- or 4-bit samples as interleaved 16-bit samples, row
// after row, each scaled to the full range (v x 65535 / (2^bits - 1), exact for these depths).
// libtiff hands out each strip's or tile's rows packed, every row starting on a byte, the bits
// in the order they are read (a file's other fill order reversed); with separate planes, each
// plane's rows on their own.
bool ReadLowBitSamples(TIFF* tif, const Directory& d, LargeBlock* out) {
    const size_t row = size_t{d.spp} * 2 * d.width;
    *out = AllocateLargeBlock(row * d.height);
    if (!*out) return false;
    auto* samples = reinterpret_cast<uint16_t*>(out->get());
    const bool separate = d.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? d.spp : 1;
    const uint32_t perPixel = separate ? 1 : d.spp;  // samples of a pixel within one plane
    const unsigned mask = (1u << d.bps) - 1;
    const auto scale = static_cast<uint16_t>(65535 / mask);
    // `pixels` pixels of one plane's packed row into the samples from `target` on (the plane's
    // first sample of the row's first pixel).
    const auto unpack = [&](const uint8_t* packed, uint32_t pixels, uint16_t* target) {
        size_t bit = 0;
        for (uint32_t x = 0; x < pixels; ++x, target += d.spp) {
            for (uint32_t s = 0; s < perPixel; ++s, bit += d.bps) {
                const unsigned v = packed[bit >> 3] >> (8 - d.bps - (bit & 7)) & mask;
                target[s] = static_cast<uint16_t>(v * scale);
            }
        }
    };
    // Bytes of a packed row of `pixels` pixels of one plane.
    const auto packedRow = [&](uint32_t pixels) {
        return (uint64_t{pixels} * perPixel * d.bps + 7) / 8;
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileRow = TIFFTileRowSize(tif);
        // A tile larger than libtiff may allocate is not read.
        if (tw == 0 || th == 0 || tileRow <= 0 || static_cast<uint64_t>(tileRow) < packedRow(tw) ||
            static_cast<uint64_t>(tileRow) * th > static_cast<uint64_t>(kMaxTiffAlloc))
            return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tileRow) * th);
        for (uint16_t p = 0; p < planes; ++p) {
            for (uint32_t y = 0; y < d.height; y += th) {
                for (uint32_t x = 0; x < d.width; x += tw) {
                    const uint32_t rows = std::min(th, d.height - y);
                    const auto want = static_cast<tmsize_t>(tile.size());
                    if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, p), tile.data(),
                                            want) < want)
                        return false;
                    const uint32_t cols = std::min(tw, d.width - x);
                    for (uint32_t r = 0; r < rows; ++r)
                        unpack(tile.data() + r * static_cast<size_t>(tileRow), cols,
                               samples + ((size_t{y} + r) * d.width + x) * d.spp + p);
                }
            }
        }
        return true;
    }
    uint32_t rps = d.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<uint32_t>(rps, 1, d.height);
    const uint32_t stripsPerPlane = (d.height + rps - 1) / rps;
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0 || static_cast<uint64_t>(scanline) < packedRow(d.width)) return false;
    std::vector<uint8_t> strip(static_cast<size_t>(scanline) * rps);
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t y = s * rps;
            const uint32_t rows = std::min(rps, d.height - y);
            const auto want = static_cast<tmsize_t>(size_t{rows} * static_cast<size_t>(scanline));
            const auto index = static_cast<tstrip_t>(p * stripsPerPlane + s);
            if (TIFFReadEncodedStrip(tif, index, strip.data(), want) < want) return false;
            for (uint32_t r = 0; r < rows; ++r)
                unpack(strip.data() + r * static_cast<size_t>(scanline), d.width,
                       samples + (size_t{y} + r) * d.width * d.spp + p);
        }
    }
    return true;
}

struct Converter {
    const Directory* d = nullptr;
    const uint16_t* map[3] = {nullptr, nullptr, nullptr};  // palette
    std::unique_ptr<RowsToSrgb16> toSrgb;
    std::vector<uint8_t> packed;  // grey or CMYK samples without extra channels

    // One row of samples into 16-bit red-green-blue.
    void ToRgb16(const uint8_t* in, uint16_t* rgb) {
        const uint32_t w = d->width;
        const uint16_t spp = d->spp;
        switch (d->kind) {
            case Kind::kRgb16:
            case Kind::kRgbLow: {
                const auto* s = reinterpret_cast<const uint16_t*>(in);
                for (uint32_t x = 0; x < w; ++x, s += spp, rgb += 3) std::memcpy(rgb, s, 6);
                return;
            }
            case Kind::kRgb8:
                for (uint32_t x = 0; x < w; ++x, in += spp, rgb += 3) {
                    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint16_t>(in[c] * 257);
                }
                return;
            case Kind::kGray8:
            case Kind::kGray16: {
                const bool wide = d->kind == Kind::kGray16;
                const bool invert = d->photometric == PHOTOMETRIC_MINISWHITE;
                packed.resize(static_cast<size_t>(w) * (wide ? 2 : 1));
                auto* g8 = packed.data();
                auto* g16 = reinterpret_cast<uint16_t*>(packed.data());
                for (uint32_t x = 0; x < w; ++x) {
                    if (wide) {
                        const uint16_t v = reinterpret_cast<const uint16_t*>(in)[x * spp];
                        g16[x] = invert ? static_cast<uint16_t>(65535 - v) : v;
                    } else {
                        const uint8_t v = in[x * spp];
                        g8[x] = invert ? static_cast<uint8_t>(255 - v) : v;
                    }
                }
                if (toSrgb) {
                    toSrgb->Convert(static_cast<int>(w), packed.data(), rgb);
                } else if (wide) {
                    Gray16ToRgb16(g16, static_cast<int>(w), rgb);
                } else {
                    GrayToRgb16(g8, static_cast<int>(w), rgb);
                }
                return;
            }
            case Kind::kPalette8:
                for (uint32_t x = 0; x < w; ++x, rgb += 3) {
                    for (int c = 0; c < 3; ++c) rgb[c] = map[c][in[x]];
                }
                return;
            case Kind::kCmyk8:
                packed.resize(static_cast<size_t>(w) * 4);
                for (uint32_t x = 0; x < w; ++x) std::memcpy(&packed[x * 4], in + x * spp, 4);
                if (toSrgb) {
                    toSrgb->Convert(static_cast<int>(w), packed.data(), rgb);
                } else {
                    CmykToRgb16(packed.data(), static_cast<int>(w), false, rgb);
                }
                return;
            case Kind::kOther: {
                // Rows from the RGBA reader: 8-bit red, green, blue, alpha; grey ones, whose
                // three are alike, through their profile.
                if (toSrgb) {
                    packed.resize(w);
                    for (uint32_t x = 0; x < w; ++x) packed[x] = in[x * 4];
                    toSrgb->Convert(static_cast<int>(w), packed.data(), rgb);
                    return;
                }
                for (uint32_t x = 0; x < w; ++x, in += 4, rgb += 3) {
                    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint16_t>(in[c] * 257);
                }
                return;
            }
        }
    }
};

void WriteRow(Converter& conv, const uint8_t* in, PixelLayout layout, uint8_t* out,
              std::vector<uint16_t>& rgb) {
    const Directory& d = *conv.d;
    if (layout == PixelLayout::kBgr8 && d.kind == Kind::kRgb8) {
        Rgb8ToBgr8(in, static_cast<int>(d.width), d.spp, out);
        return;
    }
    if (layout == PixelLayout::kRgb16) {
        conv.ToRgb16(in, reinterpret_cast<uint16_t*>(out));
        return;
    }
    conv.ToRgb16(in, rgb.data());
    Rgb16ToBgr8(rgb.data(), static_cast<int>(d.width), out);
}

// Reads the pixels; false when a strip or tile could not be read whole. The RGBA reader stops at
// the first strip or tile it cannot read, and a JPEG strip or tile whose codec warned that it
// made up part of the picture counts as unread, as a damaged LZW or Deflate strip does.
bool ReadPixels(TIFF* tif, Directory& d, JpegStripWarnings& warnings, LargeBlock* samples) {
    if (d.kind != Kind::kOther) {
        warnings.watching = true;
        const bool read = d.kind == Kind::kRgbLow ? ReadLowBitSamples(tif, d, samples)
                                                  : ReadSamples(tif, d, samples);
        warnings.watching = false;
        return read && warnings.lost.empty();
    }
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return false;
    *samples = AllocateLargeBlock(static_cast<size_t>(d.width) * d.height * 4);
    if (!*samples) return false;
    warnings.watching = true;
    const bool read = TIFFReadRGBAImageOriented(tif, d.width, d.height,
                                                reinterpret_cast<uint32_t*>(samples->get()),
                                                ORIENTATION_TOPLEFT, 1) == 1;
    warnings.watching = false;
    return read && warnings.lost.empty();
}

// Why a strip or tile of a JPEG-compressed picture fails the checks a JPEG file's data gets;
// empty when none does. Each is checked as the codec reads it: the tables of JPEGTables as a
// stream of their own, then the strip's or tile's own stream (which may carry tables of its
// own) from its start of image, which resets the restart interval and the rest of a picture's
// state. libtiff's decode of the same data only reports what the JPEG library warns of: blocks
// out of range, scans that end out of step, data lost to zeros and corrupt tables pass it in
// silence.
std::string JpegStripDamage(TIFF* tif) {
    FileBytes tables;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &data) && data && count > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Tables that are no JPEG stream are the codec's to refuse.
        if (count < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return {};
        tables = {bytes, count};
    }
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<uint8_t> piece;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint64_t size = TIFFGetStrileByteCount(tif, i);
        if (size < 4 || size > static_cast<uint64_t>(kMaxFileBytes))
            continue;  // the codec's read refuses it
        piece.resize(size);
        const tmsize_t want = static_cast<tmsize_t>(size);
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, piece.data(), want)
                                   : TIFFReadRawStrip(tif, i, piece.data(), want);
        if (got != want || piece[0] != 0xFF || piece[1] != 0xD8) continue;  // as above
        std::string why = JpegStreamDamage(tables, {piece.data(), piece.size()});
        if (!why.empty()) {
            return why + " (" + (tiled ? "tile " : "strip ") + std::to_string(i + 1) + " of " +
                   std::to_string(pieces) + ")";
        }
    }
    return {};
}

// Why a strip or tile holds fewer bytes than its rows need (uncompressed samples), or runs past
// the end of the file (cut short) of `fileSize` bytes, its size when libtiff opened it (a file
// cut after that cannot be read); empty when none does. libtiff reading a file through its
// descriptor reads an uncompressed piece's rows from its start on, past its end (into the next
// piece's bytes); from a mapping of the file it refuses it, as it is refused here. A piece past
// the end is named with how many of its bytes the file holds: a read that comes short would not
// tell which piece it read (the reads in runs say nothing, and libtiff names a row, not a strip).
// A compressed piece (`compressed`) needs the bytes its count gives.
std::string ShortPiece(TIFF* tif, bool compressed, uint64_t fileSize) {
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint32_t height = 0, rps = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<uint32_t>(rps, 1, std::max<uint32_t>(height, 1));
    const uint32_t perPlane = (height + rps - 1) / rps;
    const tmsize_t tile = tiled ? TIFFTileSize(tif) : 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint64_t count = TIFFGetStrileByteCount(tif, i);
        tmsize_t need = compressed ? static_cast<tmsize_t>(count) : tile;
        if (!tiled && !compressed) {
            const uint32_t y = perPlane == 0 ? 0 : i % perPlane * rps;
            need = TIFFVStripSize(tif, y < height ? std::min(rps, height - y) : rps);
        }
        if (need <= 0) continue;
        const auto bytes = static_cast<uint64_t>(need);
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t held = offset < fileSize ? std::min(fileSize - offset, bytes) : 0;
        const bool shortCount = count < bytes;
        if (!shortCount && held == bytes) continue;
        const std::string piece = std::string(tiled ? "tile " : "strip ") + std::to_string(i + 1) +
                                  " of " + std::to_string(pieces);
        if (shortCount) return "not enough data in " + piece;
        return piece + " runs past the end of the file, which holds " + std::to_string(held) +
               " of its " + std::to_string(bytes) + " bytes";
    }
    return {};
}

std::vector<uint8_t> ReadIcc(TIFF* tif) {
    uint32_t count = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) || !data || count == 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + count};
}

// Colour read through libtiff's RGBA reader (YCbCr, JPEG-compressed): it comes out as the file's
// own RGB values.
bool RgbaReaderColour(const Directory& d) {
    return d.kind == Kind::kOther &&
           (d.photometric == PHOTOMETRIC_RGB || d.photometric == PHOTOMETRIC_YCBCR);
}

// The kinds of colours a picture's samples hold, as far as a profile describes them.
enum class Colours { kRgb, kGrey, kCmyk, kLab, kOther };

// What the decoded samples are: the RGBA reader keeps the file's RGB and palette colours and
// grey values (of 1, 2 or 4 bits, or JPEG-compressed) as they are, and converts CMYK, Lab and
// LogLuv colours with its own fixed formulas.
Colours ColoursOf(const Directory& d) {
    switch (d.kind) {
        case Kind::kRgb8:
        case Kind::kRgb16:
        case Kind::kRgbLow:
        case Kind::kPalette8:
            return Colours::kRgb;
        case Kind::kGray8:
        case Kind::kGray16:
            return Colours::kGrey;
        case Kind::kCmyk8:
            return Colours::kCmyk;
        case Kind::kOther:
            break;
    }
    switch (d.photometric) {
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_YCBCR:
        case PHOTOMETRIC_PALETTE:
            return Colours::kRgb;
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return Colours::kGrey;
        case PHOTOMETRIC_SEPARATED:
            return Colours::kCmyk;
        case PHOTOMETRIC_CIELAB:
            return Colours::kLab;
        default:
            return Colours::kOther;
    }
}

const char* ColoursName(const Directory& d, Colours colours) {
    switch (colours) {
        case Colours::kRgb:
            return "RGB";
        case Colours::kGrey:
            return "grey";
        case Colours::kCmyk:
            return "CMYK";
        case Colours::kLab:
            return "Lab";
        case Colours::kOther:
            break;
    }
    return d.photometric == PHOTOMETRIC_LOGL || d.photometric == PHOTOMETRIC_LOGLUV ? "LogLuv"
                                                                                    : "unknown";
}

// 8-bit CMYK in new-style JPEG strips or tiles: the codec gives back the samples as stored.
bool JpegCmyk(const Directory& d) {
    return d.kind == Kind::kOther && d.compression == COMPRESSION_JPEG &&
           d.photometric == PHOTOMETRIC_SEPARATED && d.inkSet == INKSET_CMYK && d.spp >= 4 &&
           d.bps == 8 && d.sampleFormat == SAMPLEFORMAT_UINT;
}

// Takes the profile as the picture's or converts its colours through it; why a save would lose
// the profile, in `refusal`: it cannot be read, or it is made for another kind of colours. A
// grey picture is saved as RGB, which its RGB profile then describes.
void SettleProfile(TIFF* tif, Directory& d, Converter& conv, DecodeResult* result,
                   std::string* refusal) {
    std::vector<uint8_t> icc = ReadIcc(tif);
    if (icc.empty()) return;
    const ProfileColorSpace space = ProfileSpaceOf(icc);
    if (space == ProfileColorSpace::kUnknown) {
        *refusal = kProfileUnreadable;
        return;
    }
    const Colours colours = ColoursOf(d);
    if (space == ProfileColorSpace::kRgb &&
        (colours == Colours::kRgb || colours == Colours::kGrey)) {
        result->profile = std::make_shared<ColorProfile>(std::move(icc));
        return;
    }
    // Lab values need no profile: the RGBA reader's conversion is the profile's.
    if (space == ProfileColorSpace::kLab && colours == Colours::kLab) return;
    const bool grey = space == ProfileColorSpace::kGray && colours == Colours::kGrey;
    const bool cmyk = space == ProfileColorSpace::kCmyk && colours == Colours::kCmyk;
    if (!grey && !cmyk) {
        *refusal = ProfileMismatch(icc, ColoursName(d, colours));
        return;
    }
    // CMYK through the profile needs the samples as stored, not the RGBA reader's colours.
    if (JpegCmyk(d)) d.kind = Kind::kCmyk8;
    if (d.kind == Kind::kOther && cmyk) {
        // Old-style JPEG: only the RGBA reader's colours can be had.
        *refusal = "its colour profile cannot be used for CMYK colours in old-style JPEG";
        return;
    }
    conv.toSrgb =
        std::make_unique<RowsToSrgb16>(icc, space, d.kind == Kind::kGray16 ? 2 : 1, false);
    if (!conv.toSrgb->Valid()) {
        conv.toSrgb.reset();
        *refusal = kProfileUnreadable;
    }
}

// The extra channel of an 8- or 16-bit RGB picture with exactly one extra sample, copied out of
// the interleaved samples for the save; for any other picture with extra channels, the reason
// a save would lose them.
std::shared_ptr<TiffExtraChannel> KeepExtraChannel(TIFF* tif, const Directory& d,
                                                   const uint8_t* samples, std::string* refusal) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds)) count = 0;
    const bool rgb = d.kind == Kind::kRgb8 || d.kind == Kind::kRgb16;
    const uint16_t colour =
        rgb || d.kind == Kind::kRgbLow                                                   ? 3
        : d.kind == Kind::kCmyk8                                                         ? 4
        : d.kind == Kind::kGray8 || d.kind == Kind::kGray16 || d.kind == Kind::kPalette8 ? 1
                                                                                         : d.spp;
    if (count == 0 && d.spp <= colour) return nullptr;
    if (d.kind == Kind::kOther && d.photometric == PHOTOMETRIC_YCBCR) {
        *refusal =
            "its alpha or extra channels would be lost (an alpha channel is written back "
            "beside 8- or 16-bit RGB samples, not beside YCbCr samples)";
        return nullptr;
    }
    if (!rgb || d.spp != 4 || d.kind == Kind::kOther) {
        *refusal =
            "its alpha or extra channels would be lost (only one alpha channel beside "
            "8- or 16-bit RGB is written back)";
        return nullptr;
    }
    auto extra = std::make_shared<TiffExtraChannel>();
    const size_t bytes = d.bps / 8;
    extra->bitsPerSample = d.bps;
    extra->extraSampleKind = count > 0 && kinds ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
    extra->width = static_cast<int>(d.width);
    extra->height = static_cast<int>(d.height);
    const size_t pixels = static_cast<size_t>(d.width) * d.height;
    extra->samples.resize(pixels * bytes);
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(&extra->samples[i * bytes], samples + (i * 4 + 3) * bytes, bytes);
    return extra;
}

// Tells `stage` the size of the metadata a save writes and reads back: the entries and values
// of the first directory (but those of its strips and tiles) and of the Exif, GPS and
// interoperability directories, and of its XMP packet, each no more than the file holds. Reads
// the entries in pieces on the stack: the decode's allocations stay as they were.
void CountTiffMetadata(int fd, OutputStage& stage) {
    const FileDirectories dirs(fd);
    if (!dirs.Ok()) return;
    const auto file = static_cast<int64_t>(dirs.Size());
    int64_t bytes = 0, xmp = 0;
    // The first directory, then those it points at, each once.
    uint64_t todo[4] = {dirs.First()};
    size_t found = 1;
    for (size_t d = 0; d < found; ++d) {
        dirs.EachEntry(todo[d], [&](const uint8_t* e) {
            const uint32_t tag = dirs.U16(e), items = dirs.U32(e + 4);
            if (d == 0 && (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
                           tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS))
                return;
            const int64_t size = std::min<int64_t>(
                file, int64_t{items} * static_cast<int64_t>(TypeBytes(dirs.U16(e + 2))));
            bytes += 12 + (size > 4 ? size : 0);
            if (d == 0 && tag == TIFFTAG_XMLPACKET) xmp = size;
            const bool points = (d == 0 && (tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD)) ||
                                (d > 0 && tag == 40965);  // the interoperability directory
            const uint64_t target = dirs.U32(e + 8);
            if (points && items == 1 && found < 4 &&
                std::find(todo, todo + found, target) == todo + found)
                todo[found++] = target;
        });
    }
    stage.SetMetadataSize(std::min(bytes, file), std::min(xmp, file));
}

// The decode of the TIFF file open as `fd`, read by libtiff through `io`.
bool DecodeTiffThrough(TiffOnDescriptor& io, int fd, const std::string& name,
                       const DecodeOptions& options, OutputStage& stage, DecodeResult* result) {
    std::string message;
    JpegStripWarnings warnings;
    TIFFOpenOptions* opts = QuietTiffOptions(&message, &warnings);
    if (!opts) return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxTiffAlloc);
    TiffPtr tif(io.Open(name.c_str(), "rm", opts));
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        result->error = "damaged TIFF file: " + message;
        return false;
    }
    // Neither its metadata nor a save in its own format could be had.
    if (TIFFIsBigTIFF(tif.get())) {
        result->error = kBigTiffRefusal;
        return false;
    }
    Directory d = ReadDirectory(tif.get());
    if (!SizeAllowed(d.width, d.height) || d.spp == 0 || d.spp > 16) {
        result->error = SizeRefusal(d.width, d.height, "TIFF file without a usable picture size");
        return false;
    }
    if (std::string why = UnsupportedSamples(d); !why.empty()) {
        result->error = std::move(why);
        return false;
    }
    // 8-bit colour stays 8-bit, also when it is stored as YCbCr or JPEG.
    const bool colour8 = d.kind == Kind::kRgb8 || (RgbaReaderColour(d) && d.bps == 8);
    const bool eightBit = options.bound > 0 || colour8;
    const PixelLayout layout = eightBit ? PixelLayout::kBgr8 : PixelLayout::kRgb16;
    if (options.readMetadata) CountTiffMetadata(fd, stage);
    if (!stage.Affordable(d.width, d.height, layout, &result->error)) return false;
    Converter conv;
    conv.d = &d;
    if (d.kind == Kind::kPalette8 &&
        !TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &conv.map[0], &conv.map[1], &conv.map[2])) {
        d.kind = Kind::kOther;
    }
    std::string profileRefusal;
    SettleProfile(tif.get(), d, conv, result, &profileRefusal);
    // Old-style JPEG data is found by its codec, from offsets of its own.
    if (d.compression != COMPRESSION_OJPEG) {
        const bool compressed = d.compression != COMPRESSION_NONE;
        if (std::string why = ShortPiece(tif.get(), compressed, io.OpenedSize()); !why.empty()) {
            result->error = "damaged TIFF file: " + why;
            return false;
        }
    }
    // Before the codec's decode, which would name only what the JPEG library warns of, and
    // before the picture's memory is taken.
    if (d.compression == COMPRESSION_JPEG && d.bps == 8) {
        if (std::string why = JpegStripDamage(tif.get()); !why.empty()) {
            result->error = "damaged TIFF file: " + why;
            return false;
        }
        warnings.dataComplete = true;
    }
    LargeBlock samples;
    message.clear();  // what reading the directory said is no reason for unreadable pixels
    if (!ReadPixels(tif.get(), d, warnings, &samples)) {
        const std::string& why = !message.empty() ? message : warnings.lost;
        result->error =
            "damaged TIFF file: " + (why.empty() ? std::string("unreadable pixels") : why);
        return false;
    }
    const int w = static_cast<int>(d.width), h = static_cast<int>(d.height);
    PixelView view = stage.Begin(w, h, w, h, layout);
    if (!view.Valid()) {
        result->error = "no memory for the picture";
        return false;
    }
    const size_t rowBytes =
        d.kind == Kind::kOther ? d.width * size_t{4} : d.width * size_t{d.spp} * SampleBytes(d);
    std::shared_ptr<TiffExtraChannel> extra;
    std::string extraRefusal;
    std::vector<uint16_t> rgb(static_cast<size_t>(d.width) * 3);
    for (int y = 0; y < h; ++y)
        WriteRow(conv, samples.get() + y * rowBytes, layout, view.Row(y), rgb);
    if (options.readMetadata) extra = KeepExtraChannel(tif.get(), d, samples.get(), &extraRefusal);
    samples.reset();
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kTiff;
        metadata->tiffCompression = d.compression;
        metadata->tiffPages = TIFFNumberOfDirectories(tif.get());
        std::string tagsRefusal;
        bool unreadable = false;
        metadata->tiffTags = ReadTiffTags(fd, &tagsRefusal, &unreadable);
        if (unreadable) {
            result->error = kFileUnreadable;
            return false;
        }
        metadata->metadataRefusal =
            !tagsRefusal.empty() ? std::move(tagsRefusal) : std::move(profileRefusal);
        uint16_t unit = RESUNIT_INCH;
        // libtiff keeps both halves of a resolution under one field and answers 0 for a missing
        // one: the halves the file holds are those of its items.
        if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &metadata->tiffXResolution) &&
            TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &metadata->tiffYResolution) &&
            metadata->tiffTags) {
            ResolutionHalves(*metadata->tiffTags, &metadata->tiffHasXResolution,
                             &metadata->tiffHasYResolution);
        }
        metadata->tiffHasResolutionUnit = TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata->tiffResolutionUnit = unit;
        metadata->tiffExtra = std::move(extra);
        metadata->tiffExtraRefusal = std::move(extraRefusal);
        result->metadata = std::move(metadata);
    }
    result->orientation = 1;
    return stage.Finish(result);
}

}  // namespace

bool DecodeTiff(int fd, const std::string& name, const DecodeOptions& options, OutputStage& stage,
                DecodeResult* result) {
    // libtiff reads the file through the descriptor, not through a mapping of it, whose first
    // touch of a page that cannot be read (a read error of the medium or of a FUSE file system,
    // a file cut by another program) would end the process with SIGBUS. A read that came short
    // inside the file (libtiff may go on without what it read) means the file cannot be read.
    TiffOnDescriptor io(fd);
    const bool decoded = DecodeTiffThrough(io, fd, name, options, stage, result);
    if (io.ReadError() == 0) return decoded;
    result->error = kFileUnreadable;
    return false;
}

}  // namespace platform::imaging::detail
