#pragma once
// A TIFF's IPTC records, in its IPTC tag and in its image resources, and which of them a save
// writes back as they were read rather than as exiv2 writes them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/imaging/exif_items.h"

namespace platform::imaging::detail {

// One IPTC record: its record and dataset numbers and its value's bytes.
struct IptcRecord {
    uint16_t record = 0;
    uint16_t dataset = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The records of an IPTC block, up to the first byte that starts none (the padding of a TIFF
// tag counted in 4-byte units, or a record cut short).
std::vector<IptcRecord> IptcRecords(const uint8_t* p, size_t n);

// The records with each value kept as its bytes, so that a write gives them back unchanged
// (dates and times included, whatever their form).
Exiv2::IptcData RawIptc(const std::vector<IptcRecord>& records);

// The IPTC block (resource 0x0404) of a block of image resources; false when it has none.
bool ResourceIptc(const std::vector<uint8_t>& irb, const uint8_t** data, size_t* size);

// A TIFF may hold its IPTC twice, in its IPTC tag and in its image resources; the one with more
// records is taken (a writer that counted the tag's bytes as 4-byte units cut it to a quarter,
// and kept it whole in the resources). Null when neither can be read as records.
std::unique_ptr<Exiv2::IptcData> WholeIptc(const Exiv2::ExifData& exif, Exiv2::ByteOrder order);

// The IPTC records of a TIFF's IPTC tag and of its image resources, when it holds both and they
// differ: a save writes each back as it was read. False when it does not.
bool TwoIptcCopies(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>* tag,
                   std::vector<uint8_t>* irb);

// True when exiv2, given `iptc`, writes back all that the IPTC block `bytes` holds: records it
// reads as `iptc` holds them (in any order of records, which it sorts), and after them padding
// alone.
bool WritesBackWhole(const std::vector<uint8_t>& bytes, const Exiv2::IptcData& iptc);

// The IPTC tag and the image resources of a TIFF's tags, when a save writes them back as they
// were read rather than as exiv2 writes them: exiv2 writes one set of records into both, as
// records alone, and drops image resources it cannot walk. True when the tag holds more than
// records that exiv2 writes back (another program's block, as libvips copies a JPEG's
// Photoshop segment into it, or records that differ from those of the image resources), or the
// image resources cannot be walked by exiv2 or hold an IPTC block it would not write back, or
// are of a type whose values exiv2 would write in another byte order than the file's.
bool CarriedIptcCopies(const TiffTags& tags, std::vector<uint8_t>* tag, std::vector<uint8_t>* irb);

}  // namespace platform::imaging::detail
