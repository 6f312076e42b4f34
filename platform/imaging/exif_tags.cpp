#include "platform/imaging/exif_tags.h"

#include <mutex>

// exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform::imaging {

struct TiffTags {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    std::string xmpPacket;
};

namespace detail {

namespace {

constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpHeaderSize = sizeof kXmpHeader;  // with its terminating zero
constexpr size_t kMaxSegmentPayload = 65533;

// exiv2 keeps process-wide state (XMP toolkit, namespace registry); one user at a time.
std::mutex& Exiv2Lock() {
    static std::mutex lock;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
    return lock;
}

// The items that describe how a TIFF's pixels are stored; the written file has its own.
const char* const kLayoutKeys[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.ColorMap",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGTables",
    "Exif.Image.YCbCrCoefficients",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.YCbCrPositioning",
    "Exif.Image.SubIFDs",
    "Exif.Image.InkSet",
    "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",
};

// The packet with xmp:CreatorTool set to `text`; false when it has none.
bool ReplaceCreatorTool(std::string* packet, const std::string& text) {
    if (packet->find("CreatorTool") == std::string::npos) return false;
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, *packet) != 0) return false;
    if (xmp.findKey(Exiv2::XmpKey("Xmp.xmp.CreatorTool")) == xmp.end()) return false;
    xmp["Xmp.xmp.CreatorTool"] = text;
    std::string out;
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return false;
    *packet = std::move(out);
    return true;
}

}  // namespace

std::shared_ptr<const TiffTags> ReadTiffTags(const std::string& path) {
    std::lock_guard<std::mutex> hold(Exiv2Lock());
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return nullptr;
        image->readMetadata();
        auto tags = std::make_shared<TiffTags>();
        tags->exif = image->exifData();
        tags->iptc = image->iptcData();
        tags->xmpPacket = image->xmpPacket();
        return tags;
    } catch (...) {
        return nullptr;
    }
}

bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text) {
    if (payload->size() <= kXmpHeaderSize) return false;
    std::lock_guard<std::mutex> hold(Exiv2Lock());
    try {
        std::string packet(payload->begin() + kXmpHeaderSize, payload->end());
        if (!ReplaceCreatorTool(&packet, text)) return false;
        if (packet.size() + kXmpHeaderSize > kMaxSegmentPayload) return false;
        std::vector<uint8_t> out(kXmpHeader, kXmpHeader + kXmpHeaderSize);
        out.insert(out.end(), packet.begin(), packet.end());
        *payload = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

bool WriteTiffTags(const std::string& path, const TiffTags& tags, bool keepProfile,
                   const std::string& creatorTool, std::string* error) {
    std::lock_guard<std::mutex> hold(Exiv2Lock());
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return false;
        image->readMetadata();
        const Exiv2::ExifData written = image->exifData();
        Exiv2::ExifData exif = tags.exif;
        for (const char* key : kLayoutKeys) {
            Exiv2::ExifData::iterator it;
            while ((it = exif.findKey(Exiv2::ExifKey(key))) != exif.end()) exif.erase(it);
            const auto own = written.findKey(Exiv2::ExifKey(key));
            const bool profile = std::string(key) == "Exif.Image.InterColorProfile";
            if (own != written.end() && (!profile || keepProfile)) exif.add(*own);
        }
        exif["Exif.Image.Software"] = creatorTool;
        image->setExifData(exif);
        image->setIptcData(tags.iptc);
        std::string packet = tags.xmpPacket;
        if (!packet.empty()) {
            ReplaceCreatorTool(&packet, creatorTool);
            image->setXmpPacket(packet);
            image->writeXmpFromPacket(true);
        } else {
            image->clearXmpPacket();
            image->clearXmpData();
        }
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata could not be written: ") + e.what();
        return false;
    } catch (...) {
        if (error) *error = "metadata could not be written";
        return false;
    }
}

}  // namespace detail
}  // namespace platform::imaging

#pragma GCC diagnostic pop
