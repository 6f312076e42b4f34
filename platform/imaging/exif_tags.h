#pragma once
// Exif, IPTC and XMP edits. The exiv2-based ones catch exiv2's exceptions and serialise its use of
// the library; a shortage of memory, also one that exiv2 only reports, throws std::bad_alloc.
// The Exif software tag of a JPEG is edited directly.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/metadata.h"

typedef struct tiff TIFF;

namespace platform::imaging::detail {

// The first directory's metadata of the TIFF file open as `fd` (named `path`), every item the
// file holds in it and in the Exif, GPS and interoperability directories it points at. Null,
// with `refusal` saying which, when an item cannot be read whole or would not be written back
// (a save would lose it); a file without metadata gives empty tags. A shortage of memory throws
// std::bad_alloc.
std::shared_ptr<const TiffTags> ReadTiffTags(int fd, const std::string& path, std::string* refusal);

// Sets the Exif software tag (305) of an "Exif\0\0" APP1 payload, keeping every other byte in
// place. False (payload unchanged) when the block cannot be parsed or would outgrow a segment.
bool SetExifSoftware(std::vector<uint8_t>* payload, const std::string& text);
// A new "Exif\0\0" APP1 payload holding only the software tag.
std::vector<uint8_t> NewExifWithSoftware(const std::string& text);
// Replaces xmp:CreatorTool in an XMP APP1 payload when the packet has one; false otherwise
// (payload unchanged).
bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text);

// Writes `tags` into the TIFF file at `path` (just written by libtiff, which settled its pixel
// layout and profile): every item of the source except those describing the pixel layout, the
// software tag set to `creatorTool`, XMP creator tool replaced when present. The profile tag is
// kept only with `keepProfile`. The file is read back: false, with `error` naming it, when an
// item did not arrive (exiv2 leaves out without a word what it cannot write).
bool WriteTiffTags(const std::string& path, const TiffTags& tags, bool keepProfile,
                   const std::string& creatorTool, std::string* error);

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

// The metadata of a JPEG's segments as a TIFF file holds it, for a JPEG written as TIFF: its
// Exif (with GPS) and resolution, its XMP, and its image resources whole with their IPTC, set
// in `tiff`. False, with `refusal` saying which, when an item cannot go into a TIFF file (a
// thumbnail, a comment, a segment of another kind). The profile segments are left to the
// profile, the multi-picture index to what follows the picture.
bool TiffTagsFromJpeg(const std::vector<JpegSegment>& segments, SourceMetadata* tiff,
                      std::string* refusal);
// The segments of a JPEG holding a TIFF's metadata (Exif with the software tag set to
// `creatorTool`, XMP, image resources with the IPTC), for a TIFF written as JPEG; false, with
// `refusal` saying which, when an item cannot go into a JPEG file.
bool JpegSegmentsFromTiff(const TiffTags& tags, const std::string& creatorTool,
                          std::vector<JpegSegment>* segments, std::string* refusal);

}  // namespace platform::imaging::detail
