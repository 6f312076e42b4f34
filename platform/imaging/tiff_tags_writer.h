#pragma once
// Writing a TIFF's metadata into the file just written by the pixel writer, through exiv2, with
// what exiv2 would not write back whole put back as its bytes, and a read-back that fails the
// save when an item did not arrive.

#include <string>

#include "platform/imaging/metadata.h"

namespace platform::imaging::detail {

// Writes the TIFF tags of `source` (which has them) into the TIFF file at `path` (just written by
// libtiff, which settled its pixel layout, profile and resolution): every item of the source
// except those describing the pixel layout, the software tag set to `creatorTool`, XMP creator
// tool replaced when present, and a half of a resolution that the source has not taken out. The
// profile tag is kept only with `keepProfile`. The file is read back: false, with `error` naming
// it, when an item did not arrive (exiv2 leaves out without a word what it cannot write).
bool WriteTiffTags(const std::string& path, const SourceMetadata& source, bool keepProfile,
                   const std::string& creatorTool, std::string* error);

}  // namespace platform::imaging::detail
