#include "platform/imaging/xmp_rewrite.h"

#include <new>
#include <utility>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/xmp_packet.h"

namespace platform::imaging::detail {

void ThrowIfXmpParseRanOutOfMemory(const std::string& said, const std::string& packet) {
    if (SaysXmpParserNotMade(said)) throw std::bad_alloc();
    if (said.find("XMP Toolkit error 201") != std::string::npos &&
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

// True when `rewritten` holds every property of `source`, as our own reading of both finds them
// (exiv2 keys properties by prefix, and merges namespaces that a packet binds to one prefix).
// False also when either cannot be read so: nothing shows that the rewrite loses nothing.
bool KeepsEveryProperty(const std::string& source, const std::string& rewritten) {
    XmpProperties before, after;
    return ReadXmpProperties(source, &before) && ReadXmpProperties(rewritten, &after) &&
           HoldsEveryProperty(after, before);
}

}  // namespace

bool ReplaceCreatorTool(const Exiv2Use& use, std::string* packet, const std::string& text) {
    if (packet->find("CreatorTool") == std::string::npos) return false;
    Exiv2::XmpData xmp;
    if (!DecodeXmp(use, *packet, &xmp)) return false;
    if (xmp.findKey(Exiv2::XmpKey("Xmp.xmp.CreatorTool")) == xmp.end()) return false;
    xmp["Xmp.xmp.CreatorTool"] = text;
    std::string out;
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        use.ThrowIfMemoryRanOut();
        return false;
    }
    if (!KeepsEveryProperty(*packet, out)) return false;
    *packet = std::move(out);
    return true;
}

std::string TiffXmpPacket(const Exiv2Use& use, size_t mark, Exiv2::Image& image,
                          const TiffTags& tags) {
    const std::vector<uint8_t> bytes = ItemBytes(tags.exif, "Exif.Image.XMLPacket", tags.byteOrder);
    std::string serialised = image.xmpPacket();
    use.ThrowIfMemoryRanOut();
    if (!HoldsData(bytes)) return serialised;
    const std::string own(bytes.begin(), bytes.end());
    // exiv2 parses the packet from its first '<'.
    const size_t start = own.find('<');
    const std::string parsed = start == std::string::npos ? std::string() : own.substr(start);
    if (serialised.empty()) {
        // A packet exiv2 cannot parse, or reads no property from: the save writes it back as
        // its bytes. A parse that failed for want of memory throws.
        ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark), parsed);
        return own;
    }
    XmpProperties source;
    if (ReadXmpProperties(parsed, &source)) {
        XmpProperties kept;
        if (!ReadXmpProperties(serialised, &kept) || !HoldsEveryProperty(kept, source)) return own;
    }
    return serialised;
}

bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text) {
    if (payload->size() <= kXmpHeaderSize) return false;
    Exiv2Use use;
    try {
        std::string packet(payload->begin() + kXmpHeaderSize, payload->end());
        if (!ReplaceCreatorTool(use, &packet, text)) {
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
