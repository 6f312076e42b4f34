#pragma once
// The fields every RGB TIFF that the tests and benchmarks write starts with.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sk::test {

// A picture of contiguous RGB samples of `bits` bits. With JPEG compression into YCbCr the codec
// takes RGB rows and converts them.
inline void SetRgbTiffFields(TIFF* tif, uint32_t width, uint32_t height, uint16_t compression,
                             uint16_t photometric, int bits = 8) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

// The picture tags of a photographer's TIFF that a save must keep: artist, orientation, page
// number, white point and primaries.
inline void SetPortraitTags(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Roe");
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(0), uint16_t(1));
    float white[2] = {0.3127f, 0.329f};
    float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
}

// TIFF/EP tags of a camera's first directory (spectral sensitivity, OECF, compressed bits per
// pixel, sensing method), with libtiff's own definitions of them. False when libtiff does not
// take the definitions.
inline bool SetEpTags(TIFF* tif) {
    static char name[] = "TIFF/EP";
    static const TIFFFieldInfo fields[] = {
        {0x8824, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, name},
        {0x8828, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, name},
        {0x9102, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, name},
        {0x9217, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1, name},
    };
    if (TIFFMergeFieldInfo(tif, fields, 4) != 0) return false;
    const char sensitivity[] = "400-700 nm";
    TIFFSetField(tif, 0x8824, uint32_t(sizeof sensitivity), sensitivity);
    const uint8_t oecf[] = {0, 2, 0, 1, 'I', 'S', 'O', 0, 'L', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    TIFFSetField(tif, 0x8828, uint32_t(sizeof oecf), oecf);
    const float bits[] = {2.5f};
    TIFFSetField(tif, 0x9102, uint32_t(1), bits);
    const uint16_t sensing[] = {2};
    TIFFSetField(tif, 0x9217, uint32_t(1), sensing);
    return true;
}

// Writes an uncompressed 8-bit RGB TIFF of `width` x `height` whose samples ramp across it, with
// `packet` as its XMP when not empty, and what `more` sets (when given; false from it: not
// written). False when it cannot be written.
inline bool WriteRampTiff(const std::string& path, uint32_t width, uint32_t height,
                          const std::string& packet = {},
                          const std::function<bool(TIFF*)>& more = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    SetRgbTiffFields(tif, width, height, COMPRESSION_NONE, PHOTOMETRIC_RGB);
    if (!packet.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    bool written = !more || more(tif);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height && written; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i / 3 + y) * (i % 3 + 1));
        written = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

// The bytes of a classic TIFF file, read and changed in the file's byte order.
struct TiffBytes {
    explicit TiffBytes(std::vector<uint8_t> bytes) : b(std::move(bytes)), little(b.at(0) == 'I') {}
    uint32_t Get(size_t at, int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(b[at + (little ? i : n - 1 - i)]) << (8 * i);
        return v;
    }
    void Put(size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + (little ? i : n - 1 - i)] = uint8_t(v >> (8 * i));
    }
    size_t FirstDirectory() const { return Get(4, 4); }
    // Where the entry of `tag` lies in the directory at `dir`; 0 when it has none.
    size_t EntryIn(size_t dir, uint16_t tag) const {
        for (size_t i = 0, n = dir == 0 ? 0 : Get(dir, 2); i < n; ++i) {
            if (Get(dir + 2 + 12 * i, 2) == tag) return dir + 2 + 12 * i;
        }
        return 0;
    }
    // Where the entry of `tag` lies in the first directory; 0 when it has none.
    size_t Entry(uint16_t tag) const { return EntryIn(FirstDirectory(), tag); }
    // Removes the entry of `tag` from the first directory, as a writer leaves a resolution of one
    // half: the entries after it and the next directory's offset move up. False when it has none.
    bool RemoveEntry(uint16_t tag) {
        const size_t e = Entry(tag);
        if (e == 0) return false;
        const size_t dir = FirstDirectory();
        const size_t end = dir + 2 + 12 * Get(dir, 2) + 4;
        Put(dir, Get(dir, 2) - 1, 2);
        std::copy(b.begin() + std::ptrdiff_t(e + 12), b.begin() + std::ptrdiff_t(end),
                  b.begin() + std::ptrdiff_t(e));
        std::fill(b.begin() + std::ptrdiff_t(end - 12), b.begin() + std::ptrdiff_t(end), 0);
        return true;
    }
    std::vector<uint8_t> b;
    bool little;
};

}  // namespace sk::test
