#include "platform/imaging/xmp_rewrite.h"

#include <new>
#include <utility>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/xmp_packet.h"

namespace platform::imaging::detail {

void ThrowIfXmpParseRanOutOfMemory(const std::string& said, const std::string& packet) {
    if (SaysXmpParserNotMade(said)) throw std::bad_alloc();
    // exiv2 cannot parse some packets in other encodings, which our reading reads; such a
    // packet is carried over as its bytes whether or not exiv2 parses it.
    if (said.find("XMP Toolkit error 201") != std::string::npos && InUtf8(packet) &&
        ReadXmpProperties(packet, nullptr))
        throw std::bad_alloc();
}

namespace {

// exiv2's parse of `packet` into `xmp`; false when the packet cannot be parsed. A shortage of
// memory throws std::bad_alloc, also where exiv2 tells of it as a packet it cannot parse.
bool DecodeXmp(const Exiv2Use& use, const std::string& packet, Exiv2::XmpData* xmp) {
    const size_t mark = use.Mark();
    int status = 0;
    try {
        status = Exiv2::XmpParser::decode(*xmp, packet);
    } catch (const std::exception& e) {
        if (SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        throw;
    }
    if (status == 0) return true;
    ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark), packet);
    use.ThrowIfMemoryRanOut();
    return false;
}

// True when the packet may hold xmp:CreatorTool and is in the encoding exiv2 writes (it would
// change the text of another): only such a packet is rewritten.
bool NamesCreatorTool(const std::string& packet) {
    return packet.find("CreatorTool") != std::string::npos && InUtf8(packet);
}

// True when `rewritten` holds every property of the packet that `source` read, as our own
// reading finds them (exiv2 keys properties by prefix, and merges namespaces that a packet binds
// to one prefix). False also when either cannot be read so: nothing shows that the rewrite loses
// nothing.
bool KeepsEveryProperty(const XmpReading& source, const std::string& rewritten) {
    XmpProperties after;
    return source.read && ReadXmpProperties(rewritten, &after) &&
           HoldsEveryProperty(after, source.properties);
}

}  // namespace

std::shared_ptr<const XmpReading> ReadingForCreatorTool(const std::string& packet) {
    return NamesCreatorTool(packet) ? ReadXmpPacket(packet) : nullptr;
}

size_t FirstXmpSegment(const std::vector<JpegSegment>& segments) {
    size_t i = 0;
    while (i < segments.size() && !IsXmpSegment(segments[i])) ++i;
    return i;
}

std::vector<std::shared_ptr<const XmpReading>> JpegXmpReadings(
    const std::vector<JpegSegment>& segments) {
    std::vector<std::shared_ptr<const XmpReading>> readings(segments.size());
    const size_t i = FirstXmpSegment(segments);
    if (i < segments.size() && segments[i].payload.size() > kXmpHeaderSize) {
        const std::vector<uint8_t>& payload = segments[i].payload;
        readings[i] =
            ReadingForCreatorTool(std::string(payload.begin() + kXmpHeaderSize, payload.end()));
    }
    return readings;
}

std::vector<std::shared_ptr<const std::vector<uint8_t>>> JpegXmpRewrites(
    const std::vector<JpegSegment>& segments,
    const std::vector<std::shared_ptr<const XmpReading>>& readings, const std::string& text) {
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> rewrites(segments.size());
    const size_t i = FirstXmpSegment(segments);
    if (i == segments.size()) return rewrites;
    std::vector<uint8_t> payload = segments[i].payload;
    if (SetXmpCreatorTool(&payload, text, i < readings.size() ? readings[i].get() : nullptr))
        rewrites[i] = std::make_shared<const std::vector<uint8_t>>(std::move(payload));
    return rewrites;
}

bool ReplaceCreatorTool(const Exiv2Use& use, std::string* packet, const std::string& text,
                        const XmpReading* source) {
    if (!NamesCreatorTool(*packet) || (source && !source->read)) return false;
    Exiv2::XmpData xmp;
    if (!DecodeXmp(use, *packet, &xmp)) return false;
    if (xmp.findKey(Exiv2::XmpKey("Xmp.xmp.CreatorTool")) == xmp.end()) return false;
    xmp["Xmp.xmp.CreatorTool"] = text;
    std::string out;
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        use.ThrowIfMemoryRanOut();
        return false;
    }
    std::shared_ptr<const XmpReading> readHere;
    if (!source) {
        readHere = ReadXmpPacket(*packet);
        source = readHere.get();
    }
    if (!KeepsEveryProperty(*source, out)) return false;
    *packet = std::move(out);
    return true;
}

std::string TiffXmpPacket(const Exiv2Use& use, size_t mark, Exiv2::Image& image,
                          const TiffTags& tags, std::shared_ptr<const XmpReading>* reading) {
    reading->reset();
    const std::vector<uint8_t> bytes = ItemBytes(tags.exif, "Exif.Image.XMLPacket", tags.byteOrder);
    std::string serialised = image.xmpPacket();
    use.ThrowIfMemoryRanOut();
    std::string chosen;
    if (!HoldsData(bytes)) {
        chosen = std::move(serialised);
    } else {
        std::string own(bytes.begin(), bytes.end());
        // exiv2 parses the packet from its first '<'.
        const size_t start = own.find('<');
        const std::string parsed = start == std::string::npos ? std::string() : own.substr(start);
        // A packet in another encoding than exiv2 writes keeps its text only as its bytes,
        // whether or not exiv2 could parse it.
        if (!InUtf8(parsed)) return own;
        if (serialised.empty()) {
            // A packet exiv2 cannot parse, or reads no property from: the save writes it back as
            // its bytes (exiv2's parse there finds no creator tool either). A parse that failed
            // for want of memory throws.
            ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark), parsed);
            return own;
        }
        // exiv2's serialisation is written only where our reading shows that it keeps every
        // property: not where our reading cannot read the packet at all.
        const std::shared_ptr<const XmpReading> source = ReadXmpPacket(parsed);
        std::shared_ptr<const XmpReading> kept;
        if (source->read) kept = ReadXmpPacket(serialised);
        if (kept && kept->read && HoldsEveryProperty(kept->properties, source->properties)) {
            chosen = std::move(serialised);
        } else {
            chosen = std::move(own);
            kept = start == 0 ? source : nullptr;
        }
        if (NamesCreatorTool(chosen)) *reading = std::move(kept);
    }
    if (!*reading) *reading = ReadingForCreatorTool(chosen);
    return chosen;
}

bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text,
                       const XmpReading* source) {
    if (payload->size() <= kXmpHeaderSize) return false;
    Exiv2Use use;
    try {
        std::string packet(payload->begin() + kXmpHeaderSize, payload->end());
        if (!ReplaceCreatorTool(use, &packet, text, source)) {
            use.ThrowIfMemoryRanOut();
            return false;
        }
        if (packet.size() + kXmpHeaderSize > kMaxSegmentPayload) return false;
        std::vector<uint8_t> out(kXmpHeader, kXmpHeader + kXmpHeaderSize);
        out.insert(out.end(), packet.begin(), packet.end());
        *payload = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return false;  // the packet is kept as it was
    }
}

}  // namespace platform::imaging::detail
