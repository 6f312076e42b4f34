#include "platform/imaging/metadata.h"

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/jpeg_scans.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace platform::imaging {

bool SegmentStartsWith(const JpegSegment& s, int marker, const char* prefix, size_t length) {
    return s.marker == marker && s.payload.size() >= length &&
           std::memcmp(s.payload.data(), prefix, length) == 0;
}

bool IsExifSegment(const JpegSegment& s) {
    return SegmentStartsWith(s, 0xE1, "Exif\0\0", 6);
}

bool IsXmpSegment(const JpegSegment& s) {
    return SegmentStartsWith(s, 0xE1, "http://ns.adobe.com/xap/1.0/\0", 29);
}

bool IsIccSegment(const JpegSegment& s) {
    return SegmentStartsWith(s, 0xE2, "ICC_PROFILE\0", 12);
}

bool IsMpfSegment(const JpegSegment& s) {
    return SegmentStartsWith(s, 0xE2, "MPF\0", 4);
}

bool IsAdobeSegment(const JpegSegment& s) {
    return SegmentStartsWith(s, 0xEE, "Adobe", 5);
}

namespace {

constexpr uint16_t kMpfPictureList = 0xB002;  // MPEntry: 16 bytes for each picture
constexpr uint16_t kUndefinedType = 7;

// A TIFF structure (of an "MPF" or "Exif" payload after its name), in either byte order.
struct TiffReader {
    const uint8_t* t;
    size_t n;
    bool little;
    uint32_t U16(size_t at) const {
        return little ? detail::Little16(t + at) : detail::Big16(t + at);
    }
    uint32_t U32(size_t at) const {
        return little ? detail::Little32(t + at) : detail::Big32(t + at);
    }
};

// The TIFF structure `skip` bytes into `payload` (its byte order, then 42); false when there is
// none.
bool TiffStructure(const std::vector<uint8_t>& payload, size_t skip, TiffReader* r) {
    if (payload.size() < skip + 8) return false;
    const uint8_t* t = payload.data() + skip;
    if (!(t[0] == 'I' && t[1] == 'I') && !(t[0] == 'M' && t[1] == 'M')) return false;
    *r = TiffReader{t, payload.size() - skip, t[0] == 'I'};
    return r->U16(2) == 42;
}

void PutU32(uint8_t* at, uint32_t value, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        at[i] = static_cast<uint8_t>(value >> shift);
    }
}

}  // namespace

bool ReadMpfIndex(const std::vector<uint8_t>& payload, std::vector<MpfPicture>* pictures) {
    pictures->clear();
    constexpr size_t kName = 4;
    if (payload.size() < kName + 8 || std::memcmp(payload.data(), "MPF\0", kName) != 0)
        return false;
    TiffReader r{};
    if (!TiffStructure(payload, kName, &r)) return false;
    const uint64_t ifd = r.U32(4);
    if (ifd < 8 || ifd + 2 > r.n) return false;
    const uint64_t count = r.U16(ifd);
    if (ifd + 2 + 12 * count > r.n) return false;
    bool listed = false;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = static_cast<size_t>(ifd + 2 + 12 * i);
        if (r.U16(e) != kMpfPictureList) continue;
        const uint64_t bytes = r.U32(e + 4);
        const uint64_t list = r.U32(e + 8);
        if (listed || r.U16(e + 2) != kUndefinedType || bytes < 16 || bytes % 16 != 0 ||
            list + bytes > r.n)
            return false;
        listed = true;
        for (uint64_t at = list; at < list + bytes; at += 16) {
            MpfPicture p;
            p.length = r.U32(static_cast<size_t>(at + 4));
            p.offset = r.U32(static_cast<size_t>(at + 8));
            p.lengthAt = kName + static_cast<size_t>(at + 4);
            p.offsetAt = kName + static_cast<size_t>(at + 8);
            pictures->push_back(p);
        }
    }
    return true;
}

bool MoveMpfIndex(std::vector<uint8_t>* payload, uint64_t firstLength, int64_t shift) {
    std::vector<MpfPicture> pictures;
    if (!ReadMpfIndex(*payload, &pictures)) return false;
    constexpr int64_t kMost = std::numeric_limits<uint32_t>::max();
    std::vector<std::pair<size_t, uint32_t>> changes;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (i == 0) {
            if (firstLength > static_cast<uint64_t>(kMost)) return false;
            changes.emplace_back(pictures[i].lengthAt, static_cast<uint32_t>(firstLength));
            continue;
        }
        const int64_t moved = int64_t{pictures[i].offset} + shift;
        if (moved <= 0 || moved > kMost) return false;
        changes.emplace_back(pictures[i].offsetAt, static_cast<uint32_t>(moved));
    }
    const bool little = (*payload)[4] == 'I';
    for (const auto& [at, value] : changes) PutU32(payload->data() + at, value, little);
    return true;
}

std::vector<size_t> FindMpfPayloads(const uint8_t* data, size_t size) {
    std::vector<size_t> found;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return found;
    size_t i = 2;
    uint8_t marker = 0;
    while ((i = detail::NextJpegMarker(data, size, i, &marker)) != 0) {
        if (marker == 0xDA || marker == 0xD9) break;  // the first scan, or the end
        if (marker == 0x00 || detail::JpegMarkerStandsAlone(marker)) continue;
        const size_t length = detail::JpegSegmentLength(data, size, i);
        if (length == 0) break;
        if (marker == 0xE2 && length >= 2 + 4 && std::memcmp(data + i + 2, "MPF\0", 4) == 0)
            found.push_back(i + 2);
        i += length;
    }
    return found;
}

void KeepJpegTrailer(const uint8_t* data, size_t size, uint64_t pictureEnd,
                     SourceMetadata* metadata) {
    if (!data || !metadata) return;
    if (pictureEnd > size) pictureEnd = 0;
    metadata->jpegPictureEnd = pictureEnd;
    if (pictureEnd > 0 && pictureEnd < size)
        metadata->jpegTrailer.assign(data + pictureEnd, data + size);
    // Without anything after the picture, an index has no pictures left to point at: it is
    // left out on save, and nothing is lost.
    if (metadata->jpegTrailer.empty()) return;
    const std::vector<size_t> payloads = FindMpfPayloads(data, size);
    if (payloads.empty()) return;
    std::string& why = metadata->jpegTrailerRefusal;
    if (payloads.size() > 1) {
        why = "it holds more than one multi-picture index";
        return;
    }
    const size_t at = payloads[0];
    const size_t length = (size_t{data[at - 2]} << 8 | data[at - 1]) - 2;
    const std::vector<uint8_t> payload(data + at, data + at + length);
    std::vector<MpfPicture> pictures;
    if (!ReadMpfIndex(payload, &pictures) || (!pictures.empty() && pictures[0].offset != 0)) {
        why = "its multi-picture index cannot be read";
        return;
    }
    // Offsets count from the index's TIFF header; the later pictures must lie in the bytes
    // after this picture, which are written back unchanged.
    const uint64_t base = at + 4;
    metadata->jpegMpfBase = base;
    for (size_t i = 1; i < pictures.size(); ++i) {
        const uint64_t start = base + pictures[i].offset;
        if (start < pictureEnd) {
            why = "its multi-picture index points inside its own picture";
            return;
        }
        if (start + pictures[i].length > size) {
            why = "its multi-picture index points past the end of the file";
            return;
        }
    }
}

bool SourceMetadata::Empty() const {
    return jpegSegments.empty() && !tiffTags;
}

int ExifOrientation(const std::vector<uint8_t>& payload) {
    TiffReader r{};
    if (!TiffStructure(payload, 6, &r)) return 0;
    const size_t ifd = r.U32(4);
    if (ifd > r.n - 2 || ifd < 8) return 0;
    const size_t count = r.U16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > r.n) return 0;
        if (r.U16(e) == 274) {
            // Only a 16-bit value counts.
            return r.U16(e + 2) == 3 && r.U32(e + 4) >= 1 ? static_cast<int>(r.U16(e + 8)) : 0;
        }
    }
    return 0;
}

namespace {

thread_local uint64_t t_entriesWalked = 0;

// True when the directory at `at` has its entries inside the structure; its entry count in
// `count`.
bool DirectoryInside(const TiffReader& r, uint64_t at, uint64_t* count) {
    if (at < 8 || at + 2 > r.n) return false;
    *count = r.U16(static_cast<size_t>(at));
    return at + 2 + 12 * *count <= r.n;
}

// The directories a walk has been through, each with the tag that pointed at it.
using Walked = std::set<std::pair<uint32_t, uint64_t>>;

constexpr char kExifUnread[] = "its Exif data cannot be read";

// Why the directory named `name`, of `count` entries, would not be read; empty when it would.
std::string TooManyEntries(const char* name, uint64_t count) {
    using detail::kMostEntriesRead;
    if (count <= kMostEntriesRead) return {};
    return std::string("its Exif data cannot be read whole: its ") + name +
           " directory has more than " + std::to_string(kMostEntriesRead) + " entries";
}

// Why the sub-directories that the directory at `at` points at with `tags`, and those of the
// Exif directory in turn (its interoperability directory), would not be read whole by exiv2: one
// lies outside the structure, or is a second one of its kind. Empty when they would. A directory
// pointed at again with the same tag is not walked again.
std::string SubDirectoriesNotWhole(const TiffReader& r, uint64_t at, uint64_t count,
                                   std::initializer_list<uint32_t> tags, Walked* walked,
                                   detail::OneDirectoryEach* each) {
    constexpr uint32_t kExif = 0x8769, kInteroperability = 0xA005;
    detail::CountDirectoryEntries(count);
    // Every pointer of this directory is seen before a directory it points at is walked, so
    // that the reason names the outermost directory that points at two of a kind.
    std::vector<std::pair<uint32_t, uint64_t>> subs;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = static_cast<size_t>(at + 2 + 12 * i);
        const uint32_t tag = r.U16(e);
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
        const uint64_t sub = r.U32(e + 8);
        if (sub == 0) continue;  // points at nothing: nothing to lose
        if (std::string why = each->Another(tag, sub); !why.empty()) return why;
        if (walked->insert({tag, sub}).second) subs.emplace_back(tag, sub);
    }
    for (const auto& [tag, sub] : subs) {
        uint64_t subCount = 0;
        if (!DirectoryInside(r, sub, &subCount)) return kExifUnread;
        const char* name = tag == kExif ? "Exif" : tag == 0x8825 ? "GPS" : "interoperability";
        if (std::string why = TooManyEntries(name, subCount); !why.empty()) return why;
        if (tag != kExif) continue;
        if (std::string why =
                SubDirectoriesNotWhole(r, sub, subCount, {kInteroperability}, walked, each);
            !why.empty())
            return why;
    }
    return {};
}

}  // namespace

namespace detail {

uint64_t DirectoryEntriesWalked() {
    return t_entriesWalked;
}

void CountDirectoryEntries(uint64_t entries) {
    t_entriesWalked += entries;
}

std::string OneDirectoryEach::Another(uint32_t tag, uint64_t at) {
    uint64_t& first = tag == 0x8769 ? exif_ : tag == 0x8825 ? gps_ : interoperability_;
    if (first == 0) first = at;
    if (first == at) return {};
    return tag == 0x8769 ? "its first directory points at more than one Exif directory"
           : tag == 0x8825
               ? "its first directory points at more than one GPS directory"
               : "its Exif directory points at more than one interoperability directory";
}

}  // namespace detail

std::string WhyExifDirectoriesNotWhole(const std::vector<uint8_t>& payload) {
    TiffReader r{};
    if (!TiffStructure(payload, 6, &r)) return kExifUnread;
    const uint64_t ifd0 = r.U32(4);
    uint64_t count = 0;
    if (!DirectoryInside(r, ifd0, &count)) return kExifUnread;
    if (std::string why = TooManyEntries("first", count); !why.empty()) return why;
    Walked walked;
    detail::OneDirectoryEach each;
    if (std::string why = SubDirectoriesNotWhole(r, ifd0, count, {0x8769, 0x8825}, &walked, &each);
        !why.empty())
        return why;
    // The next directory (a thumbnail's), when the link to it is there.
    const uint64_t link = ifd0 + 2 + 12 * count;
    if (link + 4 > r.n) return {};
    const uint64_t next = r.U32(static_cast<size_t>(link));
    uint64_t nextCount = 0;
    if (next != 0 && !DirectoryInside(r, next, &nextCount)) return kExifUnread;
    return TooManyEntries("thumbnail", nextCount);
}

std::vector<uint8_t> JoinIccSegments(const std::vector<JpegSegment>& segments) {
    std::map<int, const JpegSegment*> parts;
    int total = 0;
    for (const JpegSegment& s : segments) {
        if (!IsIccSegment(s) || s.payload.size() < 14) continue;
        const int seq = s.payload[12];
        const int count = s.payload[13];
        if (seq < 1 || count < 1 || seq > count || (total && count != total)) return {};
        total = count;
        if (!parts.emplace(seq, &s).second) return {};
    }
    if (total == 0 || static_cast<int>(parts.size()) != total) return {};
    std::vector<uint8_t> icc;
    for (const auto& [seq, s] : parts)
        icc.insert(icc.end(), s->payload.begin() + 14, s->payload.end());
    return icc;
}

}  // namespace platform::imaging
