#pragma once
// The fields every RGB TIFF that the tests and benchmarks write starts with.
#include <tiffio.h>

#include <cstdint>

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

}  // namespace sk::test
