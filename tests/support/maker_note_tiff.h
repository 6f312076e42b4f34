#pragma once
// A photograph as a TIFF whose Exif holds a camera's maker note of many entries, for the tests
// that run the program on one.
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/pixels.h"
#include "tests/support/tiff_fields.h"

namespace sk::test {

// Writes the 8-bit BGR `picture` as a little-endian RGB TIFF of a Canon camera whose Exif holds a
// maker note of `entries` SHORT entries (tags 0x8000 on, values 0, 1, 2...), in the file's byte
// order. exiv2 reads no directory of more than 256 entries, so a larger note is refused when the
// photograph is opened. False when it cannot be written.
inline bool WriteTiffWithMakerNote(const std::string& path,
                                   const platform::imaging::ConstPixelView& picture,
                                   uint32_t entries) {
    if (!picture.Valid() || picture.layout != platform::imaging::PixelLayout::kBgr8) return false;
    std::vector<uint8_t> note;
    const auto put = [&note](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) note.push_back(uint8_t(v >> 8 * i));
    };
    put(entries, 2);
    for (uint32_t i = 0; i < entries; ++i) {
        put(0x8000 + i, 2);
        put(3, 2);
        put(1, 4);
        put(i & 0xFFFF, 4);
    }
    put(0, 4);
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    const auto width = static_cast<uint32_t>(picture.width);
    SetRgbTiffFields(tif, width, static_cast<uint32_t>(picture.height), COMPRESSION_NONE,
                     PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_MAKE, "Canon");
    TIFFSetField(tif, TIFFTAG_MODEL, "Canon EOS 6D");
    TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t{0});  // set once the Exif directory is written
    std::vector<uint8_t> row(size_t{width} * 3);
    bool written = true;
    for (int y = 0; y < picture.height && written; ++y) {
        const uint8_t* bgr = picture.Row(y);
        for (size_t i = 0; i < row.size(); i += 3) {
            row[i] = bgr[i + 2];
            row[i + 1] = bgr[i + 1];
            row[i + 2] = bgr[i];
        }
        written = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // The first directory is written, then the Exif directory after it, then the first again
    // with the place of the Exif directory.
    uint64_t exif = 0;
    written = written && TIFFWriteDirectory(tif) && TIFFCreateEXIFDirectory(tif) == 0 &&
              TIFFSetField(tif, EXIFTAG_MAKERNOTE, uint32_t(note.size()), note.data()) &&
              TIFFWriteCustomDirectory(tif, &exif) && TIFFSetDirectory(tif, 0) &&
              TIFFSetField(tif, TIFFTAG_EXIFIFD, exif) && TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    return written;
}

}  // namespace sk::test
