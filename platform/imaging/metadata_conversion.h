#pragma once
// The metadata of a JPEG file in a TIFF file's places, and of a TIFF file in a JPEG file's
// segments, for a photograph whose name asks for the other format.

#include <string>
#include <vector>

#include "platform/imaging/metadata.h"

namespace platform::imaging::detail {

// The metadata of a JPEG's segments (`jpeg`) as a TIFF file holds it, for a JPEG written as TIFF:
// its Exif (with GPS) and resolution, its XMP, and its image resources whole with their IPTC, set
// in `tiff`. False, with `refusal` saying which, when an item cannot go into a TIFF file (a
// thumbnail, a comment, a segment of another kind). The profile segments are left to the
// profile, the multi-picture index to what follows the picture.
bool TiffTagsFromJpeg(const SourceMetadata& jpeg, SourceMetadata* tiff, std::string* refusal);
// The segments of a JPEG holding a TIFF's metadata (Exif with the software tag set to
// `creatorTool`, XMP, image resources with the IPTC), for a TIFF written as JPEG, set in `jpeg`;
// false, with `refusal` saying which, when an item cannot go into a JPEG file.
bool JpegSegmentsFromTiff(const TiffTags& tags, const std::string& creatorTool,
                          SourceMetadata* jpeg, std::string* refusal);

}  // namespace platform::imaging::detail
