#pragma once
// The XMP packets a save writes: the creator tool set through exiv2 where the rewritten packet
// keeps every property (as our own reading finds them), the file's own packet byte for byte
// where exiv2 would lose one or cannot parse it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/exif_items.h"
#include "platform/imaging/metadata.h"
#include "platform/imaging/xmp_packet.h"

namespace platform::imaging::detail {

// The header of an XMP APP1 segment, with its terminating zero.
inline constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr size_t kXmpHeaderSize = sizeof kXmpHeader;

// Throws std::bad_alloc when exiv2's failure to parse `packet`, of which it said `said`, was a
// shortage of memory. Its check before the parse and its XMP toolkit both parse with expat, and
// both name a failed allocation inside it only as the packet's fault ("XMP Toolkit error 201");
// a packet in UTF-8 that our own reading with expat finds well-formed gives that error in no
// other way. exiv2 cannot parse some packets in other encodings that our reading reads: those
// are carried over as their bytes whether or not exiv2 parses them, and are not taken for a
// shortage.
void ThrowIfXmpParseRanOutOfMemory(const std::string& said, const std::string& packet);

// Our reading of `packet` for a save that sets its creator tool; null when it names none.
std::shared_ptr<const XmpReading> ReadingForCreatorTool(const std::string& packet);

// Where the first XMP segment of `segments` is, the file's XMP packet (readers take that one and
// pass over the others, which a save writes as they are); segments.size() when there is none.
size_t FirstXmpSegment(const std::vector<JpegSegment>& segments);

// Our reading of the packet of the first XMP segment of `segments` when it names a creator tool,
// one for each segment (null for the others).
std::vector<std::shared_ptr<const XmpReading>> JpegXmpReadings(
    const std::vector<JpegSegment>& segments);

// The payload that a save setting the creator tool to `text` writes for each segment of
// `segments`: the first XMP segment's as SetXmpCreatorTool rewrites it, null for every other
// segment and where the rewrite leaves the packet as it is. `readings` as JpegXmpReadings made
// them. A shortage of memory throws std::bad_alloc.
std::vector<std::shared_ptr<const std::vector<uint8_t>>> JpegXmpRewrites(
    const std::vector<JpegSegment>& segments,
    const std::vector<std::shared_ptr<const XmpReading>>& readings, const std::string& text);

// The packet with xmp:CreatorTool set to `text`; false (packet unchanged) when it has none, when
// it cannot be parsed, or when the rewritten packet would not hold every property of it.
// `source` is our reading of the packet, made when the file was opened (null: it is read here).
// A shortage of memory throws std::bad_alloc.
bool ReplaceCreatorTool(const Exiv2Use& use, std::string* packet, const std::string& text,
                        const XmpReading* source);

// Replaces xmp:CreatorTool in an XMP APP1 payload when the packet has one; false otherwise
// (payload unchanged). `source` as for ReplaceCreatorTool.
bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text,
                       const XmpReading* source);

// The XMP packet that a save writes for a TIFF whose items exiv2 read into `image` after
// `mark`: exiv2's serialisation of what it read, or the file's own packet byte for byte where
// that would not hold every property of it (or our reading cannot read the packet to tell),
// where the packet is not in UTF-8 (exiv2's serialisation would change its text), or where
// exiv2 read no property from a packet it parses (one that holds none) or cannot parse. `reading`
// receives our reading of the packet returned where its save compares it (one that names a creator
// tool and that exiv2 parses); null otherwise. A shortage of memory throws std::bad_alloc.
std::string TiffXmpPacket(const Exiv2Use& use, size_t mark, Exiv2::Image& image,
                          const TiffTags& tags, std::shared_ptr<const XmpReading>* reading);

}  // namespace platform::imaging::detail
