#pragma once
// A photograph as a TIFF whose Exif holds a camera's maker note of many entries, for the tests
// that run the program on one and the benchmarks.
#include <tiffio.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imaging/pixels.h"
#include "tests/support/tiff_fields.h"

namespace sk::test {

// Writes the 8-bit BGR `picture` as a little-endian RGB TIFF of a Canon camera whose Exif holds
// the maker note `note`. False when it cannot be written.
inline bool WriteCanonTiff(const std::string& path,
                           const platform::imaging::ConstPixelView& picture,
                           const std::vector<uint8_t>& note) {
    if (!picture.Valid() || picture.layout != platform::imaging::PixelLayout::kBgr8) return false;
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

// Writes the 8-bit BGR `picture` as a little-endian RGB TIFF of a Canon camera whose Exif holds a
// maker note of `entries` SHORT entries (tags 0x8000 on, values 0, 1, 2...), in the file's byte
// order. exiv2 reads no directory of more than 256 entries, so a larger note is refused when the
// photograph is opened. False when it cannot be written.
inline bool WriteTiffWithMakerNote(const std::string& path,
                                   const platform::imaging::ConstPixelView& picture,
                                   uint32_t entries) {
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
    return WriteCanonTiff(path, picture, note);
}

// Writes the 8-bit BGR `picture` as a little-endian RGB TIFF of a Canon camera whose maker note of
// `size` bytes is a directory of an UNDEFINED entry (tag 0x7fff) whose value of zero bytes fills
// the note after it, and `pointers` LONG entries (tags 0x8000 on) that point into that value at
// even steps, their offsets counting from the TIFF header as a Canon camera's do. False when it
// cannot be written.
inline bool WriteTiffWithLargeMakerNote(const std::string& path,
                                        const platform::imaging::ConstPixelView& picture,
                                        uint32_t size, uint32_t pointers) {
    const uint32_t values = 2 + 12 * (pointers + 1) + 4;
    if (size <= values) return false;
    std::vector<uint8_t> note(size, 0);
    const auto put = [&note](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) note[at + i] = uint8_t(v >> 8 * i);
    };
    // Offsets from the note's start first, moved by its place once that is known.
    put(0, pointers + 1, 2);
    const uint32_t block = size - values;
    const auto entry = [&](uint32_t i, uint32_t tag, uint32_t type, uint32_t count, uint32_t v) {
        put(2 + 12 * i, tag, 2);
        put(2 + 12 * i + 2, type, 2);
        put(2 + 12 * i + 4, count, 4);
        put(2 + 12 * i + 8, v, 4);
    };
    entry(0, 0x7fff, 7, block, values);
    for (uint32_t i = 0; i < pointers; ++i)
        entry(i + 1, 0x8000 + i, 4, 1, values + uint32_t(uint64_t{block} * i / pointers));
    if (!WriteCanonTiff(path, picture, note)) return false;
    // The note's place: the first directory's Exif pointer, and the Exif directory's MakerNote.
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < 8) return false;
    TiffBytes file(std::move(bytes));
    const size_t exif = file.Entry(0x8769);
    const size_t noteEntry = exif == 0 ? 0 : file.EntryIn(file.Get(exif + 8, 4), 0x927C);
    if (noteEntry == 0) return false;
    const size_t at = file.Get(noteEntry + 8, 4);
    for (uint32_t i = 0; i <= pointers; ++i)
        file.Put(at + 2 + 12 * i + 8, file.Get(at + 2 + 12 * i + 8, 4) + uint32_t(at), 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.write(reinterpret_cast<const char*>(file.b.data()),
                                       static_cast<std::streamsize>(file.b.size())));
}

}  // namespace sk::test
