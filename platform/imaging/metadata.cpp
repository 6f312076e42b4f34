#include "platform/imaging/metadata.h"

#include <cstring>
#include <map>

namespace platform::imaging {

namespace {

bool HasPrefix(const JpegSegment& s, int marker, const char* prefix, size_t length) {
    return s.marker == marker && s.payload.size() >= length &&
           std::memcmp(s.payload.data(), prefix, length) == 0;
}

}  // namespace

bool IsExifSegment(const JpegSegment& s) {
    return HasPrefix(s, 0xE1, "Exif\0\0", 6);
}

bool IsXmpSegment(const JpegSegment& s) {
    return HasPrefix(s, 0xE1, "http://ns.adobe.com/xap/1.0/\0", 29);
}

bool IsIccSegment(const JpegSegment& s) {
    return HasPrefix(s, 0xE2, "ICC_PROFILE\0", 12);
}

bool SourceMetadata::Empty() const {
    return jpegSegments.empty() && !tiffTags;
}

int ExifOrientation(const std::vector<uint8_t>& payload) {
    if (payload.size() < 6 + 8) return 0;
    const uint8_t* t = payload.data() + 6;
    const size_t n = payload.size() - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 0;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42) return 0;
    const size_t ifd = u32(4);
    if (ifd > n - 2 || ifd < 8) return 0;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > n) return 0;
        if (u16(e) == 274) {
            // Only a 16-bit value counts.
            return u16(e + 2) == 3 && u32(e + 4) >= 1 ? static_cast<int>(u16(e + 8)) : 0;
        }
    }
    return 0;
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
