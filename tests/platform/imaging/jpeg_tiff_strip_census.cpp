// Counts what the TIFF decoder makes of damaged JPEG-compressed TIFFs: refused, decoded into the
// very pixels of the intact file, or decoded into other pixels without a word (a corrupted band
// that a save would keep); and for how many the same strip or tile, as a .jpg of its tables and
// its own stream, is refused by the JPEG decoder. The kinds of damage, each in one strip or
// tile's scan data unless said otherwise:
//   scattered      16 random bytes changed, each at a random place
//   run            16 consecutive bytes changed
//   inserted       1 to 16 random bytes inserted at one place (the strip grows)
//   quantization   one value of a quantization table in JPEGTables changed (the .jpg: the first
//                  strip or tile after the changed tables)
// The TIFFs are written here from photographs, as strips of 16 to 64 rows (YCbCr or RGB) and as
// tiles, with the standard Huffman tables or each strip's own. Not a test: a measurement of the
// damage check, run by hand.
//
//   jpeg_tiff_strip_census [mutants [kind]]   (default 67 of every kind, from a fixed random
//                                              sequence)
//
// The kind "arithmetic" measures arithmetic-coded pieces instead: the same TIFFs with every strip
// or tile recoded with arithmetic coding (the tables, then the piece, as one stream of its own).
// Each such TIFF as written, and with each of its pieces in turn without its end of image or
// with it replaced by two zero bytes, should open into the pixels of the Huffman-coded TIFF
// (this takes several minutes); then `mutants` pieces (25 for the census of five damages each)
// are cut short to 10, 50, 90 or 99 % of their scan data (the byte count lowered, so without
// their end of image) or have the last 10 % of their scan data zeroed, which should be refused.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

uint32_t Get(const Bytes& b, size_t at, int size) {
    return size == 2 ? b[at] | uint32_t{b[at + 1]} << 8
                     : b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                           uint32_t{b[at + 3]} << 24;
}

void Put(Bytes& b, size_t at, int size, uint32_t v) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The file with piece `index` (strip or tile) moved to its end as `piece`, its offset and byte
// count set anew in the first directory; empty when the file is not a classic little-endian
// TIFF, as libtiff writes them here.
Bytes WithPieceAtEnd(const Bytes& file, uint32_t index, const Bytes& piece) {
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I') return {};
    Bytes out = file;
    const uint32_t newOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), piece.begin(), piece.end());
    const size_t ifd = Get(file, 4, 4);
    const uint32_t entries = Get(file, ifd, 2);
    int patched = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        const uint32_t tag = Get(file, at, 2), type = Get(file, at + 2, 2);
        const uint32_t count = Get(file, at + 4, 4);
        const bool offsets = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS;
        const bool sizes = tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS;
        if ((!offsets && !sizes) || index >= count) continue;
        const int size = type == TIFF_SHORT ? 2 : 4;
        const size_t values = count * size <= 4 ? at + 8 : Get(file, at + 8, 4);
        const uint32_t value = offsets ? newOffset : static_cast<uint32_t>(piece.size());
        if (size == 2 && value > 0xFFFF) return {};
        Put(out, values + index * size, size, value);
        ++patched;
    }
    return patched == 2 ? out : Bytes();
}

// Where the values of the quantization tables lie in a JPEG stream: offsets of 8-bit values.
std::vector<size_t> QuantizationValues(const Bytes& jpeg) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0xDB) {
            for (size_t t = i + 4; t < i + 2 + length;) {
                const bool wide = jpeg[t] >> 4 != 0;
                if (!wide)
                    for (size_t k = 0; k < 64; ++k) at.push_back(t + 1 + k);
                t += 1 + 64 * (wide ? 2 : 1);
            }
        }
        i += 2 + length;
    }
    return at;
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

const char* const kKinds[] = {"scattered", "run", "inserted", "quantization"};

// The largest difference of one sample between two decodes of the same size and layout.
int MostLevelsOff(const imaging_test::Decoded& a, const imaging_test::Decoded& b) {
    const platform::imaging::ConstPixelView va = a.pixels.View(), vb = b.pixels.View();
    if (va.width != vb.width || va.height != vb.height || va.layout != vb.layout) return 256;
    const size_t row = va.width * platform::imaging::BytesPerPixel(va.layout);
    int most = 0;
    for (int y = 0; y < va.height; ++y)
        for (size_t i = 0; i < row; ++i)
            most = std::max(most, std::abs(va.Row(y)[i] - vb.Row(y)[i]));
    return most;
}

struct ArithmeticBase {
    Bytes file;
    Pieces pieces;
    const imaging_test::Decoded* decoded;  // the Huffman-coded TIFF's pixels
};

// The file with every piece recoded with arithmetic coding as a whole stream of its own (the
// tables without their end of image, then the piece after its start of image); empty when it
// cannot be.
Bytes ArithmeticPieces(const Bytes& file, const Pieces& pieces) {
    Bytes out = file;
    for (uint32_t i = 0; i < pieces.spans.size(); ++i) {
        const auto [offset, size] = pieces.spans[i];
        const Bytes piece(file.begin() + static_cast<std::ptrdiff_t>(offset),
                          file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const Bytes recoded = sk::test::Recode(AsJpeg(pieces.tables, piece), {.arithmetic = true});
        if (recoded.empty()) return {};
        out = WithPieceAtEnd(out, i, recoded);
        if (out.empty()) return {};
    }
    return out;
}

int ArithmeticCensus(const std::vector<ArithmeticBase>& bases, int mutants,
                     const std::string& dir) {
    const platform::imaging::DecodeOptions options;
    const std::string path = dir + "/arithmetic.tif";
    const auto decode = [&](const Bytes& file) {
        imaging_test::WriteBytes(path, file);
        return imaging_test::DecodeToBuffer(path, options);
    };
    // The TIFFs as written, then with every piece of every TIFF in turn changed.
    const char* const intactForms[] = {"as written", "without its end of image",
                                       "end of image as two zero bytes"};
    for (int form = 0; form < 3; ++form) {
        int saved = 0, identical = 0, pieces = 0;
        std::string firstRefusal;
        for (const ArithmeticBase& base : bases) {
            for (uint32_t i = 0; i < base.pieces.spans.size(); ++i) {
                const auto [offset, size] = base.pieces.spans[i];
                Bytes piece(base.file.begin() + static_cast<std::ptrdiff_t>(offset),
                            base.file.begin() + static_cast<std::ptrdiff_t>(offset + size));
                if (form == 1) piece.resize(piece.size() - 2);
                if (form == 2) piece[piece.size() - 2] = piece[piece.size() - 1] = 0x00;
                const imaging_test::Decoded d = decode(WithPieceAtEnd(base.file, i, piece));
                ++pieces;
                if (!Refused(d)) {
                    ++saved;
                    identical += imaging_test::SamePixels(d, *base.decoded);
                } else if (firstRefusal.empty()) {
                    firstRefusal = d.result.ok ? d.result.damage : d.result.error;
                }
                if (form == 0) break;  // the file as written once
            }
        }
        std::printf("intact, a piece %-32s saved %3d of %3d (identical %3d)%s%s\n",
                    intactForms[form], saved, pieces, identical, firstRefusal.empty() ? "" : ": ",
                    firstRefusal.c_str());
    }
    struct Damage {
        const char* label;
        double keep;  // of the scan data; below 0: the last 10 % zeroed
    } const damages[] = {{"cut to 10 %", 0.10},
                         {"cut to 50 %", 0.50},
                         {"cut to 90 %", 0.90},
                         {"cut to 99 %", 0.99},
                         {"last 10 % zeroed", -1}};
    std::mt19937 random(4816);
    int refusedAll = 0, savedAll = 0, farAll = 0;
    for (int m = 0; m < mutants; ++m) {
        const ArithmeticBase& base = bases[random() % bases.size()];
        const auto index = static_cast<uint32_t>(random() % base.pieces.spans.size());
        const auto [offset, size] = base.pieces.spans[index];
        const Bytes piece(base.file.begin() + static_cast<std::ptrdiff_t>(offset),
                          base.file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const sk::test::ScanSpan scan = sk::test::ScanSpans(piece).front();
        const size_t data = scan.end - scan.begin;
        std::printf("piece %2d (%u of %zu, %zu bytes of scan data):", m + 1, index + 1,
                    base.pieces.spans.size(), data);
        for (const Damage& damage : damages) {
            Bytes mutant = piece;
            if (damage.keep >= 0) {
                mutant.resize(scan.begin + static_cast<size_t>(data * damage.keep));
            } else {
                std::fill(mutant.begin() + static_cast<std::ptrdiff_t>(scan.end - data / 10),
                          mutant.begin() + static_cast<std::ptrdiff_t>(scan.end), 0x00);
            }
            const imaging_test::Decoded d = decode(WithPieceAtEnd(base.file, index, mutant));
            if (Refused(d)) {
                ++refusedAll;
                std::printf("  refused");
            } else {
                const int off = MostLevelsOff(d, *base.decoded);
                ++savedAll;
                farAll += off > 16;
                std::printf("  SAVED(%d)", off);
            }
        }
        std::printf("\n");
    }
    std::printf("damaged: refused %d, saved %d (more than 16 levels off %d), of %d\n", refusedAll,
                savedAll, farAll, refusedAll + savedAll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int mutants = argc > 1 ? std::atoi(argv[1]) : 67;
    const std::string only = argc > 2 ? argv[2] : "";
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
    if (only == "arithmetic") {
        std::vector<ArithmeticBase> arithmetic;
        for (const Base& b : bases) {
            Bytes file = ArithmeticPieces(b.file, b.pieces);
            if (file.empty()) {
                std::fprintf(stderr, "%s: cannot be recoded\n", kSettings[b.setting].label);
                return 1;
            }
            const std::string path = dir.Path() + "/base.tif";
            imaging_test::WriteBytes(path, file);
            arithmetic.push_back({std::move(file), PiecesOf(path), &b.decoded});
        }
        return ArithmeticCensus(arithmetic, mutants, dir.Path());
    }
    const std::string path = dir.Path() + "/mutant.tif", jpeg = dir.Path() + "/strip.jpg";
    for (const std::string kind : kKinds) {
        if (!only.empty() && only != kind) continue;
        std::printf("%s:\n", kind.c_str());
        std::mt19937 random(4816);
        std::vector<Counts> counts(std::size(kSettings));
        Counts all;
        for (int m = 0; m < mutants; ++m) {
            const Base& base = bases[random() % bases.size()];
            const uint32_t index = kind == "quantization"
                                       ? 0
                                       : static_cast<uint32_t>(random() % base.pieces.spans.size());
            const auto [offset, size] = base.pieces.spans[index];
            Bytes piece(base.file.begin() + static_cast<std::ptrdiff_t>(offset),
                        base.file.begin() + static_cast<std::ptrdiff_t>(offset + size));
            Bytes tables = base.pieces.tables;
            const sk::test::ScanSpan scan = sk::test::ScanSpans(piece).front();
            Bytes mutant = base.file;
            if (kind == "scattered" || kind == "run") {
                const size_t start =
                    kind == "run" ? scan.begin + random() % (scan.end - scan.begin - 16) : 0;
                for (size_t i = 0; i < 16; ++i) {
                    const size_t at =
                        kind == "run" ? start + i : scan.begin + random() % (scan.end - scan.begin);
                    piece[at] = static_cast<unsigned char>(piece[at] ^ (1 + random() % 255));
                }
                std::copy(piece.begin(), piece.end(),
                          mutant.begin() + static_cast<std::ptrdiff_t>(offset));
            } else if (kind == "inserted") {
                const size_t at = scan.begin + random() % (scan.end - scan.begin);
                Bytes bytes(1 + random() % 16);
                for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() % 255);
                piece.insert(piece.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(),
                             bytes.end());
                mutant = WithPieceAtEnd(base.file, index, piece);
            } else {
                const std::vector<size_t> values = QuantizationValues(tables);
                auto where =
                    std::search(mutant.begin(), mutant.end(), tables.begin(), tables.end());
                if (values.empty() || where == mutant.end()) {
                    mutant.clear();
                } else {
                    const size_t at = values[random() % values.size()];
                    tables[at] =
                        static_cast<unsigned char>(1 + (tables[at] + random() % 254) % 255);
                    std::copy(tables.begin(), tables.end(), where);
                }
            }
            if (mutant.empty()) {
                std::fprintf(stderr, "%s: a mutant cannot be made\n", kind.c_str());
                return 1;
            }
            imaging_test::WriteBytes(path, mutant);
            imaging_test::WriteBytes(jpeg, AsJpeg(tables, piece));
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
    }
    return 0;
}
