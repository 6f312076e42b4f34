#include "platform/imaging/jpeg_scans.h"

#include <cstring>

namespace platform::imaging::detail {

namespace {

constexpr uint8_t kDht = 0xC4, kSos = 0xDA, kEoi = 0xD9, kRst0 = 0xD0, kRst7 = 0xD7, kTem = 0x01,
                  kSoi = 0xD8;

// Reads the entropy-coded data that starts at `i`; returns the offset of the marker that ends
// it (the first 0xFF of its fill bytes), or `size`.
size_t SkipScanData(const uint8_t* data, size_t size, size_t i, uint64_t* bytes) {
    while (i < size) {
        const auto* ff = static_cast<const uint8_t*>(std::memchr(data + i, 0xFF, size - i));
        if (!ff) {
            *bytes += size - i;
            return size;
        }
        const size_t at = static_cast<size_t>(ff - data);
        *bytes += at - i;
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;  // fill bytes
        if (next >= size) return size;
        if (data[next] == 0x00) {  // a stuffed 0xFF data byte
            *bytes += 1;
            i = next + 1;
        } else if (data[next] >= kRst0 && data[next] <= kRst7) {
            i = next + 1;
        } else {
            return at;
        }
    }
    return size;
}

bool ReadScanHeader(const uint8_t* s, size_t length, JpegScan* scan) {
    // Ns, Ns x (id, tables), Ss, Se, Ah/Al after the two length bytes.
    if (length < 3) return false;
    const int count = s[2];
    if (count < 1 || count > 4 || length < 6 + 2 * static_cast<size_t>(count)) return false;
    scan->componentCount = count;
    for (int c = 0; c < count; ++c) scan->componentIds[static_cast<size_t>(c)] = s[3 + 2 * c];
    const uint8_t* tail = s + 3 + 2 * count;
    scan->spectralStart = tail[0];
    scan->spectralEnd = tail[1];
    scan->bitLow = tail[2] & 15;
    return true;
}

// The tables of a DHT segment (after its length): false when one of them holds a value that
// 8-bit JPEG data cannot have, or a value twice. A table that overruns the segment is left to
// the decoder, which refuses it.
bool TablesSound(const uint8_t* s, size_t length) {
    size_t t = 0;
    while (t + 17 <= length) {
        const bool ac = (s[t] >> 4) == 1;
        size_t count = 0;
        for (size_t i = 1; i <= 16; ++i) count += s[t + i];
        if (count > 256 || t + 17 + count > length) return true;
        bool seen[256] = {};
        for (size_t i = 0; i < count; ++i) {
            const uint8_t value = s[t + 17 + i];
            if (seen[value] || (ac ? (value & 15) > 10 : value > 11)) return false;
            seen[value] = true;
        }
        t += 17 + count;
    }
    return true;
}

}  // namespace

uint64_t JpegScans::DataBytes() const {
    uint64_t total = 0;
    for (const JpegScan& s : scans) total += s.dataBytes;
    return total;
}

bool JpegMarkerStandsAlone(uint8_t marker) {
    return marker == kTem || marker == kSoi || (marker >= kRst0 && marker <= kRst7);
}

size_t NextJpegMarker(const uint8_t* data, size_t size, size_t at, uint8_t* marker) {
    while (at + 1 < size) {
        if (data[at] != 0xFF) {  // stray bytes between segments
            const void* ff = std::memchr(data + at, 0xFF, size - at);
            if (!ff) return 0;
            at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
            continue;
        }
        while (at + 1 < size && data[at + 1] == 0xFF) ++at;  // fill bytes
        if (at + 1 >= size) return 0;
        *marker = data[at + 1];
        return at + 2;
    }
    return 0;
}

size_t JpegSegmentLength(const uint8_t* data, size_t size, size_t at) {
    if (at + 2 > size) return 0;
    const size_t length = size_t{data[at]} << 8 | data[at + 1];
    return length < 2 || length > size - at ? 0 : length;
}

JpegScans WalkJpegScans(const uint8_t* data, size_t size) {
    JpegScans result;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != kSoi) return result;
    size_t i = 2;
    uint8_t marker = 0;
    while ((i = NextJpegMarker(data, size, i, &marker)) != 0) {
        if (marker == kEoi) {
            result.pictureEnd = i;
            break;
        }
        if (marker == 0x00 || JpegMarkerStandsAlone(marker)) continue;
        const size_t length = JpegSegmentLength(data, size, i);
        if (length == 0) break;
        if (marker == kDht && !TablesSound(data + i + 2, length - 2)) result.corruptTable = true;
        if (marker != kSos) {
            i += length;
            continue;
        }
        if (static_cast<int>(result.scans.size()) >= kMaxJpegScans) {
            result.tooMany = true;
            break;
        }
        JpegScan scan;
        if (!ReadScanHeader(data + i, length, &scan)) break;
        i = SkipScanData(data, size, i + length, &scan.dataBytes);
        result.scans.push_back(scan);
    }
    return result;
}

std::vector<ArithmeticStretch> ArithmeticStretches(const uint8_t* data, size_t size) {
    std::vector<ArithmeticStretch> stretches;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != kSoi) return stretches;
    bool arithmetic = false;
    size_t i = 2;
    uint8_t marker = 0;
    while ((i = NextJpegMarker(data, size, i, &marker)) != 0) {
        if (marker == kEoi) break;
        if (marker == 0x00 || JpegMarkerStandsAlone(marker)) continue;
        const size_t length = JpegSegmentLength(data, size, i);
        if (length == 0) break;
        // SOF0 to SOF15 (DHT, JPG and DAC among them are no frames); SOF9 on code arithmetically.
        if (marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != 0xC8 && marker != 0xCC)
            arithmetic = marker >= 0xC9;
        i += length;
        if (marker != kSos || !arithmetic) continue;
        // The scan's data: stretches end at restart markers and at the marker after the scan.
        ArithmeticStretch stretch{i, i};
        while (i < size) {
            if (data[i] != 0xFF) {
                if (data[i] != 0x00) stretch.lastData = i + 1;
                ++i;
                continue;
            }
            size_t next = i + 1;
            while (next < size && data[next] == 0xFF) ++next;  // fill bytes
            if (next < size && data[next] == 0x00) {           // a stuffed 0xFF data byte
                stretch.lastData = next + 1;
                i = next + 1;
                continue;
            }
            stretch.end = i;
            stretches.push_back(stretch);
            if (next >= size) return stretches;  // the data ends inside the marker
            if (data[next] < kRst0 || data[next] > kRst7) break;
            i = next + 1;
            stretch = {i, i};
        }
        if (i >= size) {
            stretch.end = size;
            stretches.push_back(stretch);
            return stretches;
        }
    }
    return stretches;
}

uint64_t LeastHuffmanBits(const std::vector<JpegComponent>& components, bool progressive) {
    uint64_t bits = 0;
    for (const JpegComponent& c : components) bits += (progressive ? 1 : 2) * c.blocks;
    return bits;
}

bool ScansCoverPicture(const JpegScans& scans, const std::vector<JpegComponent>& components,
                       bool progressive) {
    for (const JpegComponent& component : components) {
        // Coefficients coded down to their last bit, one bit per coefficient 0 to 63.
        uint64_t done = 0;
        for (const JpegScan& scan : scans.scans) {
            bool codes = false;
            for (int c = 0; c < scan.componentCount; ++c)
                codes = codes || scan.componentIds[static_cast<size_t>(c)] == component.id;
            if (!codes) continue;
            if (!progressive) {
                done = ~uint64_t{0};
                break;
            }
            if (scan.bitLow != 0) continue;
            for (int k = scan.spectralStart; k <= scan.spectralEnd && k < 64; ++k)
                done |= uint64_t{1} << k;
        }
        if (done != ~uint64_t{0}) return false;
    }
    return true;
}

}  // namespace platform::imaging::detail
