#include "platform/imaging/metadata_conversion.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/exif_items.h"
#include "platform/imaging/iptc_carrying.h"
#include "platform/imaging/maker_notes.h"
#include "platform/imaging/tiff_picture_tags.h"
#include "platform/imaging/xmp_rewrite.h"

namespace platform::imaging::detail {

namespace {

std::string SegmentName(const JpegSegment& s) {
    if (s.marker == 0xFE) return "comment";
    return "APP" + std::to_string(s.marker - 0xE0) + " segment";
}

// True when exiv2 writes the item into a TIFF file's first directory or a directory of its
// Exif, GPS, interoperability or maker note items. It writes those of a sub-picture (and the
// pointer to them) or of a directory after the thumbnail's into directories of their own,
// without a picture, which no TIFF reader takes.
bool HasPlaceInTiff(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    // Sub-pictures have no picture here; an XMP packet or a profile in the Exif block would
    // meet the TIFF's own (from the XMP and profile segments), and go.
    if (group == "Image") return d.tag() != 0x014A && d.tag() != 0x02BC && d.tag() != 0x8773;
    return group == "Photo" || group == "GPSInfo" || group == "Iop" ||
           Exiv2::ExifTags::isMakerGroup(group);
}

constexpr char kPhotoshop[] = "Photoshop 3.0";
constexpr size_t kPhotoshopSize = sizeof kPhotoshop;  // with its terminating zero

}  // namespace

bool TiffTagsFromJpeg(const SourceMetadata& jpeg, SourceMetadata* tiff, std::string* refusal) {
    const auto refuse = [refusal](const std::string& item) {
        *refusal = "its " + item + " cannot be written into a TIFF file";
        return false;
    };
    const auto refuseItem = [refusal](const std::string& key) {
        *refusal = ExifItemInWords(key) + " cannot be written into a TIFF file";
        return false;
    };
    Exiv2Use use;
    try {
        auto tags = std::make_shared<TiffTags>();
        tags->converted = true;
        // The TIFF is written in the byte order of the Exif block; without one, little-endian.
        tags->byteOrder = Exiv2::littleEndian;
        bool haveExif = false, haveXmp = false;
        std::vector<uint8_t> irb;
        int densityUnit = 0, xDensity = 0, yDensity = 0;
        const std::vector<JpegSegment>& segments = jpeg.jpegSegments;
        for (size_t i = 0; i < segments.size(); ++i) {
            const JpegSegment& s = segments[i];
            if (SegmentStartsWith(s, 0xE0, "JFIF\0", 5)) {
                if (s.payload.size() >= 12) {
                    densityUnit = s.payload[7];
                    xDensity = (s.payload[8] << 8) | s.payload[9];
                    yDensity = (s.payload[10] << 8) | s.payload[11];
                }
                continue;
            }
            if (SegmentStartsWith(s, 0xE0, "JFXX\0", 5)) return refuse("JFIF thumbnail");
            if (IsExifSegment(s) && !haveExif) {
                haveExif = true;
                if (std::string why = WhyExifDirectoriesNotWhole(s.payload); !why.empty()) {
                    *refusal = std::move(why);
                    return false;
                }
                tags->byteOrder = Exiv2::ExifParser::decode(
                    tags->exif, s.payload.data() + 6, static_cast<uint32_t>(s.payload.size() - 6));
                const TiffBytes block{s.payload.size() - 6,
                                      [&s](uint64_t at, size_t n, uint8_t* out) {
                                          if (at + n > s.payload.size() - 6) return false;
                                          std::copy_n(s.payload.data() + 6 + at, n, out);
                                          return true;
                                      }};
                if (std::string why = ReadMakerNote(use, block, tags.get()); !why.empty()) {
                    *refusal = std::move(why);
                    return false;
                }
                continue;
            }
            if (IsXmpSegment(s) && !haveXmp) {
                haveXmp = true;
                tags->xmpPacket.assign(s.payload.begin() + kXmpHeaderSize, s.payload.end());
                if (i < jpeg.jpegXmpReadings.size()) tags->xmpReading = jpeg.jpegXmpReadings[i];
                continue;
            }
            // The profile goes with the picture's profile; the index only lists pictures that
            // follow this one (a file with any is not written as TIFF); the Adobe segment
            // describes the old encoding.
            if (IsIccSegment(s) || IsMpfSegment(s) || IsAdobeSegment(s)) continue;
            if (SegmentStartsWith(s, 0xED, kPhotoshop, kPhotoshopSize)) {
                irb.insert(irb.end(), s.payload.begin() + kPhotoshopSize, s.payload.end());
                continue;
            }
            if (IsExifSegment(s)) return refuse("second Exif block");
            if (IsXmpSegment(s)) return refuse("second XMP block");
            if (SegmentStartsWith(s, 0xE1, "http://ns.adobe.com/xmp/extension/", 34))
                return refuse("extended XMP data");
            return refuse(SegmentName(s));
        }
        if (std::string why = WhyMakerNoteNotWrittenBack(tags->exif, tags->WrittenOrder());
            !why.empty()) {
            *refusal = std::move(why);
            return false;
        }
        for (const Exiv2::Exifdatum& d : tags->exif) {
            if (d.groupName() == "Thumbnail") return refuse("Exif thumbnail");
            if (!HasPlaceInTiff(d)) return refuseItem(d.key());
        }
        // A density of 0 is a half the JFIF segment does not give; the other is written alone.
        if ((densityUnit == 1 || densityUnit == 2) && (xDensity > 0 || yDensity > 0)) {
            tiff->tiffHasXResolution = xDensity > 0;
            tiff->tiffHasYResolution = yDensity > 0;
            tiff->tiffXResolution = static_cast<float>(xDensity);
            tiff->tiffYResolution = static_cast<float>(yDensity);
            tiff->tiffHasResolutionUnit = true;
            tiff->tiffResolutionUnit = densityUnit + 1;
        }
        if (!irb.empty()) {
            Exiv2::DataValue resources(Exiv2::unsignedByte);
            resources.read(irb.data(), static_cast<long>(irb.size()));
            tags->exif.add(Exiv2::ExifKey("Exif.Image.ImageResources"), &resources);
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (ResourceIptc(irb, &data, &size)) tags->iptc = RawIptc(IptcRecords(data, size));
        }
        // The resolution belongs to the picture's own tags in a TIFF file: the pixel writer
        // writes it, a half the Exif holds without the other alone, and the Exif items go.
        const auto half = [&tags](const char* key) {
            const auto it = tags->exif.findKey(Exiv2::ExifKey(key));
            return it != tags->exif.end() ? it->toFloat() : 0.0f;
        };
        const float x = half("Exif.Image.XResolution"), y = half("Exif.Image.YResolution");
        const auto unit = tags->exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        if (x > 0 || y > 0) {
            tiff->tiffHasXResolution = x > 0;
            tiff->tiffHasYResolution = y > 0;
            tiff->tiffXResolution = x;
            tiff->tiffYResolution = y;
            tiff->tiffHasResolutionUnit = unit != tags->exif.end();
            if (tiff->tiffHasResolutionUnit)
                tiff->tiffResolutionUnit = static_cast<int>(unit->toLong());
        } else if (unit != tags->exif.end() && !tiff->tiffHasXResolution &&
                   !tiff->tiffHasYResolution) {
            // A unit without a resolution is written alone, as a TIFF's own is.
            tiff->tiffHasResolutionUnit = true;
            tiff->tiffResolutionUnit = static_cast<int>(unit->toLong());
        }
        // Asked before the resolution's items go, as the pixel writer takes them only of the
        // shapes a TIFF's own tags have (a unit of one of the three).
        if (const std::string key = NotCarried(tags->exif); !key.empty()) return refuseItem(key);
        for (const char* key :
             {"Exif.Image.XResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit"})
            EraseAll(&tags->exif, key);
        tiff->tiffTags = std::move(tags);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        *refusal = "its Exif data cannot be read";
        return false;
    }
}

bool JpegSegmentsFromTiff(const TiffTags& tags, const std::string& creatorTool,
                          SourceMetadata* jpeg, std::string* refusal) {
    const auto refuse = [refusal](const std::string& why) {
        *refusal = why;
        return false;
    };
    Exiv2Use use;
    try {
        // A JPEG holds one IPTC block, of records alone, in its image resources: a TIFF's IPTC
        // that is more than that (records that cannot be read, another program's block in the
        // IPTC tag, as libvips copies a JPEG's Photoshop segment there, or two copies that
        // differ) is kept in a TIFF as its bytes, and has no place in a JPEG.
        std::vector<uint8_t> iptcTag, irbBytes;
        const bool twoCopies = TwoIptcCopies(tags.exif, tags.byteOrder, &iptcTag, &irbBytes);
        const uint8_t* iptcBlock = nullptr;
        size_t iptcSize = 0;
        if (twoCopies || (!iptcTag.empty() && !WritesBackWhole(iptcTag, tags.iptc)) ||
            (ResourceIptc(irbBytes, &iptcBlock, &iptcSize) &&
             !WritesBackWhole(std::vector<uint8_t>(iptcBlock, iptcBlock + iptcSize), tags.iptc)))
            return refuse("its IPTC data cannot be written into a JPEG file");
        Exiv2::ExifData exif = tags.exif;
        for (const char* key : kLayoutKeys) EraseAll(&exif, key);
        // Both go into the image resources of their own segment.
        EraseAll(&exif, "Exif.Image.ImageResources");
        EraseAll(&exif, "Exif.Image.IPTCNAA");
        exif["Exif.Image.Software"] = creatorTool;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, nullptr, 0, tags.WrittenOrder(), exif);
        if (blob.size() + 6 > kMaxSegmentPayload)
            return refuse("its Exif data is too large for a JPEG file");
        Exiv2::ExifData back;
        Exiv2::ExifParser::decode(back, blob.data(), static_cast<uint32_t>(blob.size()));
        // The maker note's header says the byte order of the source's (see KeepMakerNoteMark).
        const auto note = back.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
        if (note != back.end() && note->toLong() >= 0 &&
            static_cast<size_t>(note->toLong()) < blob.size()) {
            const size_t at = static_cast<size_t>(note->toLong());
            KeepMakerNoteMark(tags.exif, blob.data() + at, blob.size() - at);
        }
        if (const std::string missing = FirstMissing(exif, back); !missing.empty())
            return refuse(ExifItemInWords(missing) + " cannot be written into a JPEG file");
        std::vector<JpegSegment> out;
        JpegSegment app1{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
        app1.payload.insert(app1.payload.end(), blob.begin(), blob.end());
        out.push_back(std::move(app1));
        if (!tags.xmpPacket.empty()) {
            if (tags.xmpPacket.size() + kXmpHeaderSize > kMaxSegmentPayload)
                return refuse("its XMP data is too large for a JPEG file");
            JpegSegment xmp{0xE1, std::vector<uint8_t>(kXmpHeader, kXmpHeader + kXmpHeaderSize)};
            xmp.payload.insert(xmp.payload.end(), tags.xmpPacket.begin(), tags.xmpPacket.end());
            out.push_back(std::move(xmp));
        }
        const std::vector<uint8_t> irb =
            ItemBytes(tags.exif, "Exif.Image.ImageResources", tags.byteOrder);
        if (!irb.empty() || !tags.iptc.empty()) {
            const Exiv2::DataBuf resources = Exiv2::Photoshop::setIptcIrb(
                irb.empty() ? nullptr : irb.data(), static_cast<long>(irb.size()), tags.iptc);
            const uint8_t* from = resources.size_ > 0 ? resources.pData_ : irb.data();
            const size_t size =
                resources.size_ > 0 ? static_cast<size_t>(resources.size_) : irb.size();
            if (size + kPhotoshopSize > kMaxSegmentPayload)
                return refuse("its image resources are too large for a JPEG file");
            JpegSegment app13{0xED, std::vector<uint8_t>(kPhotoshop, kPhotoshop + kPhotoshopSize)};
            app13.payload.insert(app13.payload.end(), from, from + size);
            out.push_back(std::move(app13));
        }
        // The XMP segment holds the packet that the TIFF's reading was made of.
        std::vector<std::shared_ptr<const XmpReading>> readings(out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            if (IsXmpSegment(out[i])) readings[i] = tags.xmpReading;
        }
        jpeg->jpegSegments = std::move(out);
        jpeg->jpegXmpReadings = std::move(readings);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return refuse("its metadata cannot be written into a JPEG file");
    }
}

}  // namespace platform::imaging::detail
