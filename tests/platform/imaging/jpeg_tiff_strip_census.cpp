// Counts what the TIFF decoder makes of JPEG-compressed TIFFs with 16 random bytes changed in the
// scan data of one strip or tile: refused, decoded into the very pixels of the intact file, or
// decoded into other pixels without a word (a corrupted band that a save would keep); and for
// how many the same strip or tile, as a .jpg of its tables and its own stream, is refused by the
// JPEG decoder. The TIFFs are written here from photographs, as strips of 16 to 64 rows (YCbCr
// or RGB) and as tiles, with the standard Huffman tables or each strip's own. Not a test: a
// measurement of the damage check, run by hand.
//
//   jpeg_tiff_strip_census [mutants]   (default 67, from a fixed random sequence)

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/tiff_fields.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kPhotos[] = {
    "group_face-api_sample1.jpg",        "group_face-api_sample3.jpg",
    "group_face-api_sample5.jpg",        "group_face-api_sample6.jpg",
    "meta_adobergb_xmp_iptc_pillow.jpg", "portrait_grace_hopper_matplotlib.jpg",
};

struct Setting {
    const char* label;
    uint16_t photometric;
    uint32_t rows;  // rows per strip; 0 for tiles
    uint32_t tile;
    int quality;
    // Huffman tables in JPEGTables (the standard ones), or each strip's own made for its data.
    bool sharedHuffman = true;
};

const Setting kSettings[] = {
    {"YCbCr, strips of 16 rows", PHOTOMETRIC_YCBCR, 16, 0, 90},
    {"YCbCr, strips of 64 rows", PHOTOMETRIC_YCBCR, 64, 0, 75},
    {"RGB, strips of 32 rows", PHOTOMETRIC_RGB, 32, 0, 90},
    {"YCbCr, tiles of 128", PHOTOMETRIC_YCBCR, 0, 128, 85},
    {"YCbCr, 16 rows, own tables", PHOTOMETRIC_YCBCR, 16, 0, 90, false},
    {"RGB, 64 rows, own tables", PHOTOMETRIC_RGB, 64, 0, 80, false},
    {"YCbCr, tiles, own tables", PHOTOMETRIC_YCBCR, 0, 256, 90, false},
};

// Writes the decoded 8-bit picture as a JPEG-compressed TIFF; false when it cannot.
bool WriteJpegTiff(const std::string& path, const imaging_test::Decoded& d, const Setting& s) {
    const platform::imaging::ConstPixelView v = d.pixels.View();
    if (v.layout != platform::imaging::PixelLayout::kBgr8) return false;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const auto w = static_cast<uint32_t>(v.width), h = static_cast<uint32_t>(v.height);
    sk::test::SetRgbTiffFields(tif, w, h, COMPRESSION_JPEG, s.photometric);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, s.quality);
    if (!s.sharedHuffman) TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, JPEGTABLESMODE_QUANT);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = v.Row(static_cast<int>(y));
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = row[x * 3 + 2 - c];
    }
    bool ok = true;
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        std::vector<uint8_t> tile(size_t{s.tile} * s.tile * 3);
        for (uint32_t ty = 0; ty < h; ty += s.tile) {
            for (uint32_t tx = 0; tx < w; tx += s.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < std::min(h, ty + s.tile); ++y)
                    std::copy_n(&rgb[(y * w + tx) * 3], std::min(s.tile, w - tx) * 3,
                                &tile[(y - ty) * s.tile * 3]);
                ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows);
        for (uint32_t y = 0; y < h; ++y) ok = ok && TIFFWriteScanline(tif, &rgb[y * w * 3], y) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// Where each strip or tile lies in the file, with the JPEGTables.
struct Pieces {
    Bytes tables;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // offset, size
};

Pieces PiecesOf(const std::string& path) {
    Pieces p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return p;
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        p.tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i)
        p.spans.emplace_back(TIFFGetStrileOffset(tif, i), TIFFGetStrileByteCount(tif, i));
    TIFFClose(tif);
    return p;
}

// The tables, then the piece without its start of image: the JPEG stream the codec reads.
Bytes AsJpeg(const Bytes& tables, const Bytes& piece) {
    Bytes out(tables.begin(), tables.end() - (tables.size() >= 2 ? 2 : 0));
    out.insert(out.end(), piece.begin() + (tables.empty() ? 0 : 2), piece.end());
    return out;
}

bool Refused(const imaging_test::Decoded& d) {
    return !d.result.ok || !d.result.damage.empty();
}

struct Counts {
    int refused = 0, identical = 0, band = 0, bandJpegRefused = 0, jpegRefused = 0;
};

void Print(const char* label, const Counts& c) {
    std::printf(
        "%-28s refused %3d  identical %3d  corrupted band %3d (as .jpg refused %3d)  "
        "as .jpg refused %3d\n",
        label, c.refused, c.identical, c.band, c.bandJpegRefused, c.jpegRefused);
}

}  // namespace

int main(int argc, char** argv) {
    const int mutants = argc > 1 ? std::atoi(argv[1]) : 67;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    imaging_test::ScratchDir dir;
    platform::imaging::DecodeOptions options;
    struct Base {
        size_t setting;
        Bytes file;
        Pieces pieces;
        imaging_test::Decoded decoded;
    };
    std::vector<Base> bases;
    for (const char* photo : kPhotos) {
        const std::string source = imaging_test::CopySample(dir, photo);
        const imaging_test::Decoded picture = imaging_test::DecodeToBuffer(source, options);
        if (Refused(picture)) {
            std::fprintf(stderr, "%s does not decode\n", photo);
            return 1;
        }
        for (size_t s = 0; s < std::size(kSettings); ++s) {
            const std::string path = dir.Path() + "/base.tif";
            if (!WriteJpegTiff(path, picture, kSettings[s])) {
                std::fprintf(stderr, "%s cannot be written as a JPEG TIFF\n", photo);
                return 1;
            }
            Base b{s, imaging_test::ReadBytes(path), PiecesOf(path),
                   imaging_test::DecodeToBuffer(path, options)};
            if (Refused(b.decoded)) {
                std::fprintf(stderr, "%s, %s: the intact TIFF does not decode: %s\n", photo,
                             kSettings[s].label, b.decoded.result.error.c_str());
                return 1;
            }
            bases.push_back(std::move(b));
        }
    }
    std::mt19937 random(4816);
    std::vector<Counts> counts(std::size(kSettings));
    Counts all;
    const std::string path = dir.Path() + "/mutant.tif", jpeg = dir.Path() + "/strip.jpg";
    for (int m = 0; m < mutants; ++m) {
        const Base& base = bases[random() % bases.size()];
        const auto [offset, size] = base.pieces.spans[random() % base.pieces.spans.size()];
        Bytes piece(base.file.begin() + static_cast<std::ptrdiff_t>(offset),
                    base.file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const sk::test::ScanSpan scan = sk::test::ScanSpans(piece).front();
        for (int i = 0; i < 16; ++i) {
            const size_t at = scan.begin + random() % (scan.end - scan.begin);
            piece[at] = static_cast<unsigned char>(piece[at] ^ (1 + random() % 255));
        }
        Bytes mutant = base.file;
        std::copy(piece.begin(), piece.end(), mutant.begin() + static_cast<std::ptrdiff_t>(offset));
        imaging_test::WriteBytes(path, mutant);
        imaging_test::WriteBytes(jpeg, AsJpeg(base.pieces.tables, piece));
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        const bool jpegRefused = Refused(imaging_test::DecodeToBuffer(jpeg, options));
        for (Counts* c : {&counts[base.setting], &all}) {
            c->jpegRefused += jpegRefused;
            if (Refused(d)) {
                ++c->refused;
            } else if (imaging_test::SamePixels(d, base.decoded)) {
                ++c->identical;
            } else {
                ++c->band;
                c->bandJpegRefused += jpegRefused;
            }
        }
    }
    for (size_t s = 0; s < std::size(kSettings); ++s) Print(kSettings[s].label, counts[s]);
    Print("all", all);
    return 0;
}
