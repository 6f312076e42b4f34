#pragma once
// The tags of a TIFF's first directory that describe its picture (white point, primaries,
// transfer function, levels, page number, halftone hints, clipping path, TIFF/EP tags): exiv2
// takes them from the written file, so the pixel writer writes them, and a save puts back what
// it would round.

#include <string>

#include "platform/imaging/exif_items.h"

typedef struct tiff TIFF;

namespace platform::imaging::detail {

// The first item of the first directory that exiv2 takes from the written file (beside the
// layout and storage items, which the written file has of its own or drops) and that the pixel
// writer and SetPictureTags do not write: a unit of resolution outside the three, a value of a
// count that a writer of such tags does not take, a clipping path without its units. Empty when
// every one is written. The save asks this too, before the write.
std::string NotCarried(const Exiv2::ExifData& exif);

// Why the TIFF writer cannot write back an item of `tags`: one that exiv2 takes from the written
// file rather than from the items it is given, of a shape the pixel writer and SetPictureTags do
// not write (a unit of resolution outside the three, a clipping path without its units, a white
// point of another count, ...). Empty when it writes every one. Asked when the photograph is
// opened, so that it is refused before the retouch, and again by WriteTiffTags.
std::string WhyNotWrittenAsTiff(const TiffTags& tags);

// Sets in `tif` (a TIFF being written as RGB with `bitsPerSample` bits a sample) the source's
// tags that describe its picture and that exiv2 takes from the written file, not from `tags`:
// the white point, primaries, transfer function (when it fits the written samples), black and
// white levels (of an RGB source), page number, halftone hints and clipping path.
void SetPictureTags(TIFF* tif, const TiffTags& tags, int bitsPerSample);

// Puts the bytes of the source's TIFF/EP items (`exif`) into the values of their entries in the
// first directory of the TIFF file open as `fd` (written with their type and count: libtiff
// writes a rational as the nearest of its own). False when an entry is missing or of another
// type or count, or the file cannot be written (errno then says why).
bool PutBackEpValues(int fd, const Exiv2::ExifData& exif);

// Takes the entry of `tag` out of the first directory of the TIFF file open as `fd`, which is
// rewritten in its place one entry shorter (libtiff writes both halves of a resolution, where
// the source may have one). True when the entry is gone or was not there; false when the file
// cannot be read or written (errno says why a write failed).
bool RemoveFirstDirectoryEntry(int fd, uint16_t tag);

}  // namespace platform::imaging::detail
