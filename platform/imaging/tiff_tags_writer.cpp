#include "platform/imaging/tiff_tags_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/exif_items.h"
#include "platform/imaging/iptc_carrying.h"
#include "platform/imaging/maker_notes.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "platform/imaging/tiff_options.h"
#include "platform/imaging/tiff_picture_tags.h"
#include "platform/imaging/xmp_rewrite.h"

// exiv2 0.27's image handles are std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::imaging::detail {

namespace {

// Further items that describe how a TIFF's samples were stored (grey response, fax and old JPEG
// coding, inks, sample ranges, a sensor's colour pattern): a TIFF written as 8- or 16-bit RGB
// has none of them, and exiv2 takes them from the written file.
const char* const kStorageKeys[] = {
    "Exif.Image.GrayResponseUnit",
    "Exif.Image.GrayResponseCurve",
    "Exif.Image.T4Options",
    "Exif.Image.T6Options",
    "Exif.Image.InkNames",
    "Exif.Image.NumberOfInks",
    "Exif.Image.DotRange",
    "Exif.Image.TargetPrinter",
    "Exif.Image.SMinSampleValue",
    "Exif.Image.SMaxSampleValue",
    "Exif.Image.TransferRange",
    "Exif.Image.Indexed",
    "Exif.Image.JPEGProc",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.JPEGRestartInterval",
    "Exif.Image.JPEGLosslessPredictors",
    "Exif.Image.JPEGPointTransforms",
    "Exif.Image.JPEGQTables",
    "Exif.Image.JPEGDCTables",
    "Exif.Image.JPEGACTables",
    "Exif.Image.CFARepeatPatternDim",
    "Exif.Image.CFAPattern",
};

// Sets the IPTC tag, the image resources and the XMP packet of the TIFF file at `path` to `tag`,
// `irb` and `xmp` (each that is not empty), in a new first directory, as tiffset does; false when
// the file cannot be rewritten.
bool RewriteRawTags(const std::string& path, const std::vector<uint8_t>& tag,
                    const std::vector<uint8_t>& irb, const std::string& xmp) {
    std::string message;
    TIFFOpenOptions* opts = QuietTiffOptions(&message);
    if (!opts) return false;
    TIFF* tif = TIFFOpenExt(path.c_str(), "r+", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return false;
    const bool set =
        (tag.empty() ||
         TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(tag.size()), tag.data())) &&
        (irb.empty() ||
         TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(irb.size()), irb.data())) &&
        (xmp.empty() ||
         TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data()));
    const bool written = set && TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    return written && message.empty();
}

// Puts the byte-order mark of the source's maker note (in `source`) back into the header of the
// note written into the TIFF file at `path` (read back as `written`), see KeepMakerNoteMark.
// False when the file cannot be read or written.
bool PutBackMakerNoteMark(const std::string& path, const Exiv2::ExifData& source,
                          const Exiv2::ExifData& written) {
    const auto offset = written.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
    if (offset == written.end()) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t head[10];
    const off_t at = static_cast<off_t>(offset->toLong());
    const ssize_t got = ::pread(fd, head, sizeof head, at);
    bool done = got > 0;
    if (done && KeepMakerNoteMark(source, head, static_cast<size_t>(got)))
        done = ::pwrite(fd, head, static_cast<size_t>(got), at) == got;
    ::close(fd);
    return done;
}

// ": its first directory would have more than 256 entries" when the written file's first
// directory is longer than exiv2 reads back (the source's items and the TIFF's own tags
// together); empty otherwise.
std::string TooLong(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    const FileDirectories file(fd.get());
    std::vector<uint8_t> entries;
    if (!file.Ok() || !file.Entries(file.First(), &entries) ||
        entries.size() / 12 <= kMostEntriesRead)
        return {};
    return ": its first directory would have more than " + std::to_string(kMostEntriesRead) +
           " entries";
}

}  // namespace

bool WriteTiffTags(const std::string& path, const SourceMetadata& source, bool keepProfile,
                   const std::string& creatorTool, std::string* error) {
    const TiffTags& tags = *source.tiffTags;
    Exiv2Use use;
    // A shortage of memory that exiv2 reported as another failure is a shortage of memory.
    const auto fail = [error, &use](std::string why) {
        use.ThrowIfMemoryRanOut();
        if (error) *error = std::move(why);
        return false;
    };
    const std::string where =
        tags.converted ? " cannot be written into a TIFF file" : " cannot be written back";
    try {
        // Known when the photograph was opened; asked again so that nothing is written without it.
        if (const std::string key = NotCarried(tags.exif); !key.empty())
            return fail(ExifItemInWords(key) + where);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return fail("metadata could not be written");
        image->readMetadata();
        const Exiv2::ExifData written = image->exifData();
        Exiv2::ExifData exif = tags.exif;
        for (const char* key : kLayoutKeys) {
            EraseAll(&exif, key);
            const auto own = written.findKey(Exiv2::ExifKey(key));
            const bool profile = std::string(key) == "Exif.Image.InterColorProfile";
            if (own != written.end() && (!profile || keepProfile)) exif.add(*own);
        }
        for (const char* key : kStorageKeys) EraseAll(&exif, key);
        // Levels of YCbCr samples describe no RGB picture (SetPictureTags leaves them out).
        const auto photometric =
            ItemValues<int>(tags.exif, "Exif.Image.PhotometricInterpretation", 1);
        if (photometric.empty() || photometric[0] != PHOTOMETRIC_RGB)
            EraseAll(&exif, "Exif.Image.ReferenceBlackWhite");
        exif["Exif.Image.Software"] = creatorTool;
        image->setExifData(exif);
        image->setIptcData(tags.iptc);
        std::string packet = tags.xmpPacket;
        // A packet that exiv2 cannot parse is written after it, as its bytes.
        std::string rawPacket;
        if (!packet.empty()) {
            ReplaceCreatorTool(use, &packet, creatorTool, tags.xmpReading.get());
            // exiv2 parses the packet it is given, and throws when it cannot.
            const size_t mark = use.Mark();
            try {
                image->setXmpPacket(packet);
                image->writeXmpFromPacket(true);
            } catch (const Exiv2::AnyError& e) {
                ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark) + e.what(), packet);
                rawPacket = packet;
            }
        }
        if (packet.empty() || !rawPacket.empty()) {
            image->clearXmpPacket();
            image->clearXmpData();
        }
        image->writeMetadata();
        // The IPTC tag and image resources that exiv2 would not write back whole (see
        // CarriedIptcCopies) are put back as they were read.
        std::vector<uint8_t> iptcTag, resources;
        const bool carried = CarriedIptcCopies(tags, &iptcTag, &resources);
        if (!carried) {
            iptcTag.clear();
            resources.clear();
        }
        if ((carried || !rawPacket.empty()) &&
            !RewriteRawTags(path, iptcTag, resources, rawPacket)) {
            return fail(carried ? "its IPTC data could not be written back as it was"
                                : "its XMP data" + where);
        }
        // After any rewrite of the directory by libtiff, which would round the rationals again.
        if (!PutBackEpValues(path, tags.exif)) return fail("its TIFF/EP tags" + where);
        // libtiff writes both halves of a resolution (the pixel writer and any rewrite of the
        // directory): a half the source has not goes.
        const bool x = source.tiffHasXResolution, y = source.tiffHasYResolution;
        if (x != y &&
            !RemoveFirstDirectoryEntry(path, x ? TIFFTAG_YRESOLUTION : TIFFTAG_XRESOLUTION))
            return fail("its resolution" + where);
        // Every item must have arrived, or the file is not written: exiv2 leaves out without a
        // word what it cannot write (an item it takes from the written file), and metadata of
        // another format may hold items that have no place in a TIFF file.
        // An IPTC tag of padding alone (no records) goes, and nothing with it.
        if (tags.iptc.empty()) EraseAll(&exif, "Exif.Image.IPTCNAA");
        Exiv2::Image::AutoPtr back = Exiv2::ImageFactory::open(path);
        if (!back.get()) return fail("metadata could not be written");
        back->readMetadata();
        if (!PutBackMakerNoteMark(path, tags.exif, back->exifData()))
            return fail("its maker note" + where);
        const std::string missing = FirstMissing(exif, back->exifData());
        if (!missing.empty()) return fail(ExifItemInWords(missing) + where + TooLong(path));
        // The halves of the source's resolution, and no other.
        const Exiv2::ExifData& got = back->exifData();
        if (HoldsItem(got, "Exif.Image.XResolution") != x ||
            HoldsItem(got, "Exif.Image.YResolution") != y)
            return fail("its resolution" + where);
        if (carried) {
            if (ItemBytes(got, "Exif.Image.IPTCNAA", back->byteOrder()) != iptcTag ||
                ItemBytes(got, "Exif.Image.ImageResources", back->byteOrder()) != resources)
                return fail("its IPTC data" + where);
        } else if (back->iptcData().count() != tags.iptc.count()) {
            return fail("its IPTC data" + where);
        }
        // The packet is compared as bytes: exiv2 writes it as given, and a parse of it here
        // could fail for want of memory, or find no property in a packet that holds none.
        const std::vector<uint8_t> backPacket =
            ItemBytes(back->exifData(), "Exif.Image.XMLPacket", back->byteOrder());
        if (!packet.empty() && std::string(backPacket.begin(), backPacket.end()) != packet)
            return fail("its XMP data" + where);
        use.ThrowIfMemoryRanOut();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The read-back's parse of the XMP packet throws this when memory ran out.
        if (SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        return fail(std::string("metadata could not be written: ") + e.what());
    } catch (...) {
        return fail("metadata could not be written");
    }
}

}  // namespace platform::imaging::detail

#pragma GCC diagnostic pop
