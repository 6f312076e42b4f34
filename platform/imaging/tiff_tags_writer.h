#pragma once
// Writing a TIFF's metadata into the file just written by the pixel writer, through exiv2, with
// what exiv2 would not write back whole put back as its bytes, and a read-back that fails the
// save when an item did not arrive.

#include <string>

#include "platform/imaging/metadata.h"

namespace platform::imaging::detail {

// How the XMP packet is written. A save writes the packet itself; a trial of a large packet (see
// WhyNotSavedAs) may write a stand-in of its size that costs nothing to parse, in the way a
// packet that exiv2 parses is written (by exiv2), or in the way one it cannot parse is (as its
// bytes, by libtiff). What the trial finds (items arriving, the first directory's length, where
// values lie) depends on the packet's size and on that way, not on its text.
enum class XmpWriting { kPacket, kParsedStandIn, kUnparsedStandIn };

// The reason a write into the new file, or into the check's file in memory, failed (an errno
// value): "the new file could not be written: " and why. A shortage of memory throws
// std::bad_alloc.
std::string WriteFailed(int error);

// Whether `error` is one that WriteFailed made.
bool IsWriteFailure(const std::string& error);

// Writes the TIFF tags of `source` (which has them) into the TIFF file open as `fd` (the new file
// or the check's file in memory, read and written through this descriptor alone at its places,
// just written by libtiff, which settled its pixel layout, profile and resolution): every item of
// the source except those describing the pixel layout, the software tag set to `creatorTool`, XMP
// creator tool replaced when present, and a half of a resolution that the source has not taken out.
// The profile tag is kept only with `keepProfile`. The file is read back: false, with `error`
// naming it, when an item did not arrive (exiv2 leaves out without a word what it cannot write).
bool WriteTiffTags(int fd, const SourceMetadata& source, bool keepProfile,
                   const std::string& creatorTool, std::string* error,
                   XmpWriting xmp = XmpWriting::kPacket);

}  // namespace platform::imaging::detail
