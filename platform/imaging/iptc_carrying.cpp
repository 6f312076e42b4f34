#include "platform/imaging/iptc_carrying.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

std::vector<IptcRecord> IptcRecords(const uint8_t* p, size_t n) {
    std::vector<IptcRecord> records;
    size_t i = 0;
    while (i + 5 <= n && p[i] == 0x1C) {
        IptcRecord r;
        r.record = p[i + 1];
        r.dataset = p[i + 2];
        size_t length = (size_t{p[i + 3]} << 8) | p[i + 4];
        i += 5;
        if (length & 0x8000) {  // an extended record: the length's own size follows
            const size_t bytes = length & 0x7FFF;
            if (bytes == 0 || bytes > 4 || i + bytes > n) break;
            length = 0;
            for (size_t k = 0; k < bytes; ++k) length = (length << 8) | p[i++];
        }
        if (length > n - i) break;
        r.data = p + i;
        r.size = length;
        records.push_back(r);
        i += length;
    }
    return records;
}

// The records with each value kept as its bytes, so that a write gives them back unchanged
// (dates and times included, whatever their form).
Exiv2::IptcData RawIptc(const std::vector<IptcRecord>& records) {
    Exiv2::IptcData iptc;
    for (const IptcRecord& r : records) {
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(r.data, static_cast<long>(r.size));
        iptc.add(Exiv2::IptcKey(r.dataset, r.record), &value);
    }
    return iptc;
}

// The IPTC block (resource 0x0404) of a block of image resources; false when it has none.
bool ResourceIptc(const std::vector<uint8_t>& irb, const uint8_t** data, size_t* size) {
    const uint8_t* p = irb.data();
    const size_t n = irb.size();
    size_t i = 0;
    while (i + 12 <= n) {
        if (std::memcmp(p + i, "8BIM", 4) != 0 && std::memcmp(p + i, "PHUT", 4) != 0 &&
            std::memcmp(p + i, "AgHg", 4) != 0 && std::memcmp(p + i, "DCSR", 4) != 0 &&
            std::memcmp(p + i, "MeSa", 4) != 0)
            return false;
        const uint32_t id = Big16(p + i + 4);
        const size_t name = (size_t{p[i + 6]} + 2) & ~size_t{1};  // a Pascal string, even
        size_t at = i + 6 + name;
        if (at + 4 > n) return false;
        const size_t length = Big32(p + at);
        at += 4;
        if (length > n - at) return false;
        if (id == 0x0404) {
            *data = p + at;
            *size = length;
            return true;
        }
        i = at + length + (length & 1);
    }
    return false;
}

std::unique_ptr<Exiv2::IptcData> WholeIptc(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    const std::vector<uint8_t> tag = ItemBytes(exif, "Exif.Image.IPTCNAA", order);
    const std::vector<uint8_t> irb = ItemBytes(exif, "Exif.Image.ImageResources", order);
    std::vector<IptcRecord> best = IptcRecords(tag.data(), tag.size());
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (ResourceIptc(irb, &data, &size)) {
        std::vector<IptcRecord> resources = IptcRecords(data, size);
        if (resources.size() > best.size()) best = std::move(resources);
    }
    if (best.empty()) return nullptr;
    return std::make_unique<Exiv2::IptcData>(RawIptc(best));
}

// The IPTC records of a TIFF's IPTC tag and of its image resources, when it holds both and they
// differ: a save writes each back as it was read. False when it does not.
bool TwoIptcCopies(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>* tag,
                   std::vector<uint8_t>* irb) {
    *tag = ItemBytes(exif, "Exif.Image.IPTCNAA", order);
    *irb = ItemBytes(exif, "Exif.Image.ImageResources", order);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (tag->empty() || !ResourceIptc(*irb, &data, &size)) return false;
    const std::vector<IptcRecord> a = IptcRecords(tag->data(), tag->size());
    const std::vector<IptcRecord> b = IptcRecords(data, size);
    const auto same = [](const IptcRecord& x, const IptcRecord& y) {
        return x.record == y.record && x.dataset == y.dataset && x.size == y.size &&
               std::memcmp(x.data, y.data, x.size) == 0;
    };
    return !std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

bool WritesBackWhole(const std::vector<uint8_t>& bytes, const Exiv2::IptcData& iptc) {
    const std::vector<IptcRecord> records = IptcRecords(bytes.data(), bytes.size());
    size_t end = 0;
    for (const IptcRecord& r : records) end = static_cast<size_t>(r.data + r.size - bytes.data());
    if (HoldsData(std::vector<uint8_t>(bytes.begin() + static_cast<long>(end), bytes.end())))
        return false;
    const Exiv2::DataBuf read = Exiv2::IptcParser::encode(RawIptc(records));
    const Exiv2::DataBuf given = Exiv2::IptcParser::encode(iptc);
    return read.size_ == given.size_ &&
           (read.size_ == 0 || std::memcmp(read.pData_, given.pData_, read.size_) == 0);
}

// The IPTC tag and the image resources of a TIFF's tags, when a save writes them back as they
// were read rather than as exiv2 writes them: exiv2 writes one set of records into both, as
// records alone, and drops image resources it cannot walk. True when the tag holds more than
// records that exiv2 writes back (another program's block, as libvips copies a JPEG's
// Photoshop segment into it, or records that differ from those of the image resources), or the
// image resources cannot be walked by exiv2 or hold an IPTC block it would not write back, or
// are of a type whose values exiv2 would write in another byte order than the file's.
bool CarriedIptcCopies(const TiffTags& tags, std::vector<uint8_t>* tag, std::vector<uint8_t>* irb) {
    if (TwoIptcCopies(tags.exif, tags.byteOrder, tag, irb)) return true;
    if (!tag->empty() && !WritesBackWhole(*tag, tags.iptc)) return true;
    if (irb->empty()) return false;
    // exiv2 takes the resources' values as big-endian bytes (those typed LONG, as some writers
    // type them, of a little-endian file come out turned round).
    if (ItemBytes(tags.exif, "Exif.Image.ImageResources", Exiv2::invalidByteOrder) != *irb)
        return true;
    const Exiv2::byte* record = nullptr;
    uint32_t header = 0, size = 0;
    if (Exiv2::Photoshop::locateIptcIrb(irb->data(), static_cast<long>(irb->size()), &record,
                                        &header, &size) < 0)
        return true;
    const uint8_t* data = nullptr;
    size_t length = 0;
    return ResourceIptc(*irb, &data, &length) &&
           !WritesBackWhole(std::vector<uint8_t>(data, data + length), tags.iptc);
}

}  // namespace platform::imaging::detail
