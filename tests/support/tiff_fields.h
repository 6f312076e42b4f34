#pragma once
// The fields every RGB TIFF that the tests and benchmarks write starts with.
#include <tiffio.h>

#include <cstdint>
#include <string>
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

// Writes an uncompressed 8-bit RGB TIFF of `width` x `height` whose samples ramp across it, with
// `packet` as its XMP when not empty. False when it cannot be written.
inline bool WriteRampTiff(const std::string& path, uint32_t width, uint32_t height,
                          const std::string& packet = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    SetRgbTiffFields(tif, width, height, COMPRESSION_NONE, PHOTOMETRIC_RGB);
    if (!packet.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    std::vector<uint8_t> row(size_t(width) * 3);
    bool written = true;
    for (uint32_t y = 0; y < height && written; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i / 3 + y) * (i % 3 + 1));
        written = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

}  // namespace sk::test
