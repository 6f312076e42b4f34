#pragma once
// The metadata of a TIFF file's first directory, read through exiv2 and checked against the
// file's own bytes.

#include <memory>
#include <string>

#include "platform/imaging/metadata.h"

namespace platform::imaging::detail {

// The first directory's metadata of the TIFF file open as `fd`, every item the
// file holds in it and in the Exif, GPS and interoperability directories it points at. Null,
// with `refusal` saying which, when an item cannot be read whole or would not be written back
// (a save would lose it); a file without metadata gives empty tags. `unreadable` (when given)
// is set when the file's bytes cannot be read to its size: no fault of its metadata. A shortage
// of memory throws std::bad_alloc.
std::shared_ptr<const TiffTags> ReadTiffTags(int fd, std::string* refusal,
                                             bool* unreadable = nullptr);

// Whether the first directory of `tags` holds an XResolution and a YResolution (a writer may
// leave one without the other).
void ResolutionHalves(const TiffTags& tags, bool* x, bool* y);

}  // namespace platform::imaging::detail
