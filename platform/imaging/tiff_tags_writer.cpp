#include "platform/imaging/tiff_tags_writer.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/exif_items.h"
#include "platform/imaging/file_view.h"
#include "platform/imaging/iptc_carrying.h"
#include "platform/imaging/maker_notes.h"
#include "platform/imaging/tiff_descriptor_io.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "platform/imaging/tiff_options.h"
#include "platform/imaging/tiff_picture_tags.h"
#include "platform/imaging/xmp_rewrite.h"
#include "platform/system/file_writes.h"

// exiv2 0.27's image handles are std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::imaging::detail {

namespace {

constexpr char kWriteFailed[] = "the new file could not be written: ";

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

// exiv2's image of the TIFF file `bytes` (in memory, not copied); null when it is none.
Exiv2::Image::AutoPtr ImageOf(const FileView& bytes) {
    if (!bytes.Ok()) return Exiv2::Image::AutoPtr();
    return Exiv2::ImageFactory::open(bytes.Data(), static_cast<long>(bytes.Size()));
}

// Why the new file (seen through `bytes`) gives exiv2 no image: not a failure of an item.
std::string NoImage(const FileView& bytes) {
    const std::string why = "metadata could not be written";
    if (bytes.Error() == 0) return why;
    return why + ": the new file could not be read: " + std::strerror(bytes.Error());
}

// Puts the bytes exiv2 wrote for `image`, opened on `original` (a view of the file open as
// `fd`), into that file; empty, or the reason it cannot. exiv2 changes the bytes of the view in
// place where the directories keep their places (those it changed are written back), and
// otherwise writes all of them anew.
std::string StoreWritten(int fd, Exiv2::Image& image, const FileView& original) {
    Exiv2::BasicIo& io = image.io();
    const long size = static_cast<long>(io.size());
    const Exiv2::byte* bytes = io.mmap();
    if (bytes == original.Data() && static_cast<size_t>(size) == original.Size())
        return original.WriteBack() ? std::string() : WriteFailed(errno);
    if (!bytes || size <= 0) return "metadata could not be written";
    if (!platform::WriteAllAt(fd, bytes, static_cast<size_t>(size), 0)) return WriteFailed(errno);
    // Cut only where the file was longer: some file systems refuse any change of a file's
    // length that is not a write (FAT through FUSE).
    struct stat st {};
    if ((::fstat(fd, &st) != 0 || st.st_size > size) && !platform::CutFile(fd, size))
        return WriteFailed(errno);
    return {};
}

// Sets the IPTC tag, the image resources and the XMP packet of the TIFF file open as `fd` to
// `tag`, `irb` and `xmp` (each that is not empty), in a new first directory, as tiffset does:
// empty, WriteFailed's reason when a write into the file failed, or `refusal` when libtiff
// cannot rewrite the directory.
std::string RewriteRawTags(int fd, const std::vector<uint8_t>& tag, const std::vector<uint8_t>& irb,
                           const std::string& xmp, const std::string& refusal) {
    std::string message;
    TIFFOpenOptions* opts = QuietTiffOptions(&message);
    if (!opts) throw std::bad_alloc();
    TiffOnDescriptor io(fd);
    TIFF* tif = io.Open("new file", "r+", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return refusal;
    const bool set =
        (tag.empty() ||
         TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(tag.size()), tag.data())) &&
        (irb.empty() ||
         TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(irb.size()), irb.data())) &&
        (xmp.empty() ||
         TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data()));
    errno = 0;
    const bool written = set && TIFFRewriteDirectory(tif) == 1;
    const int cause = errno;
    TIFFClose(tif);
    // A write that failed (a full disk, a shortage of memory) is no fault of the tags.
    if (io.WriteError() != 0) return WriteFailed(io.WriteError());
    if (!written && cause == ENOMEM) throw std::bad_alloc();
    return written && message.empty() ? std::string() : refusal;
}

// Puts the byte-order mark of the source's maker note (in `source`) back into the header of the
// note written into the TIFF file open as `fd` (read back as `written`), see KeepMakerNoteMark.
// False when the file cannot be read or written (errno says why a write failed).
bool PutBackMakerNoteMark(int fd, const Exiv2::ExifData& source, const Exiv2::ExifData& written) {
    const auto offset = written.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
    if (offset == written.end()) return true;
    uint8_t head[10];
    const off_t at = static_cast<off_t>(offset->toLong());
    errno = 0;
    const size_t got = ReadAt(fd, static_cast<uint64_t>(at), sizeof head, head);
    if (got == 0) return false;
    return !KeepMakerNoteMark(source, head, got) || platform::WriteAllAt(fd, head, got, at);
}

// ": its first directory would have more than 256 entries" when the written file's first
// directory is longer than exiv2 reads back (the source's items and the TIFF's own tags
// together); empty otherwise.
std::string TooLong(int fd) {
    const FileDirectories file(fd);
    std::vector<uint8_t> entries;
    if (!file.Ok() || !file.Entries(file.First(), &entries) ||
        entries.size() / 12 <= kMostEntriesRead)
        return {};
    return ": its first directory would have more than " + std::to_string(kMostEntriesRead) +
           " entries";
}

// A packet of `size` bytes that exiv2 parses at once, one that holds no
// property, or, with `parses` false, one that it cannot parse. Both are padded with NULs, which
// exiv2 drops before it parses a packet.
std::string StandInPacket(size_t size, bool parses) {
    std::string packet = parses ? "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>" : "<a></b>";
    packet.resize(std::max(size, packet.size()), '\0');
    return packet;
}

// `exif` with its XML packet item (the source's XMP packet, which exiv2 replaces by the one it
// writes, or drops) cut to one byte: a trial that writes a stand-in does not copy the packet
// over and over.
Exiv2::ExifData WithoutPacket(const Exiv2::ExifData& exif) {
    const Exiv2::ExifKey key("Exif.Image.XMLPacket");
    Exiv2::ExifData out;
    for (const Exiv2::Exifdatum& d : exif) {
        if (d.key() != key.key()) {
            out.add(d);
            continue;
        }
        const Exiv2::byte one = ' ';
        Exiv2::DataValue value(Exiv2::unsignedByte);
        value.read(&one, 1);
        out.add(key, &value);
    }
    return out;
}

}  // namespace

std::string WriteFailed(int error) {
    if (error == ENOMEM) throw std::bad_alloc();
    return kWriteFailed + platform::WriteIntoFileFailure(error);
}

bool IsWriteFailure(const std::string& error) {
    return error.rfind(kWriteFailed, 0) == 0;
}

bool WriteTiffTags(int fd, const SourceMetadata& source, bool keepProfile,
                   const std::string& creatorTool, std::string* error, XmpWriting xmp) {
    const TiffTags& tags = *source.tiffTags;
    Exiv2Use use;
    // A shortage of memory that exiv2 reported as another failure is a shortage of memory.
    const auto fail = [error, &use](std::string why) {
        use.ThrowIfMemoryRanOut();
        if (error) *error = std::move(why);
        return false;
    };
    // After an edit of the file's bytes in place that failed: a failed write (errno, cleared
    // before the edit) is named as such, anything else as `why`.
    const auto failEdit = [&fail](std::string why) {
        const int cause = errno;
        if (cause == ENOMEM || cause == ENOSPC || cause == EDQUOT || cause == EFBIG ||
            cause == EIO || cause == EPERM)
            return fail(WriteFailed(cause));
        return fail(std::move(why));
    };
    const std::string where =
        tags.converted ? " cannot be written into a TIFF file" : " cannot be written back";
    try {
        // Known when the photograph was opened; asked again so that nothing is written without it.
        if (const std::string key = NotCarried(tags.exif); !key.empty())
            return fail(ExifItemInWords(key) + where);
        // Let go before the file is viewed again to be read back: the two views together would
        // take twice the file's room in the address space.
        std::optional<FileView> pixelsWritten(std::in_place, fd, FileView::Use::kChange);
        Exiv2::Image::AutoPtr image = ImageOf(*pixelsWritten);
        if (!image.get()) return fail(NoImage(*pixelsWritten));
        image->readMetadata();
        const Exiv2::ExifData written = image->exifData();
        Exiv2::ExifData exif = xmp == XmpWriting::kPacket ? tags.exif : WithoutPacket(tags.exif);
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
        if (!packet.empty() && xmp != XmpWriting::kPacket) {
            packet = StandInPacket(packet.size(), xmp == XmpWriting::kParsedStandIn);
            if (xmp == XmpWriting::kUnparsedStandIn) rawPacket = packet;
        } else if (!packet.empty()) {
            ReplaceCreatorTool(use, &packet, creatorTool, tags.xmpReading.get());
        }
        if (!packet.empty() && rawPacket.empty()) {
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
        if (std::string why = StoreWritten(fd, *image, *pixelsWritten); !why.empty())
            return fail(why);
        image.reset();
        pixelsWritten.reset();
        // The IPTC tag and image resources that exiv2 would not write back whole (see
        // CarriedIptcCopies) are put back as they were read.
        std::vector<uint8_t> iptcTag, resources;
        const bool carried = CarriedIptcCopies(tags, &iptcTag, &resources);
        if (!carried) {
            iptcTag.clear();
            resources.clear();
        }
        if (carried || !rawPacket.empty()) {
            std::string why =
                RewriteRawTags(fd, iptcTag, resources, rawPacket,
                               carried ? "its IPTC data could not be written back as it was"
                                       : "its XMP data" + where);
            if (!why.empty()) return fail(std::move(why));
        }
        // After any rewrite of the directory by libtiff, which would round the rationals again.
        errno = 0;
        if (!PutBackEpValues(fd, tags.exif)) return failEdit("its TIFF/EP tags" + where);
        // libtiff writes both halves of a resolution (the pixel writer and any rewrite of the
        // directory): a half the source has not goes.
        const bool x = source.tiffHasXResolution, y = source.tiffHasYResolution;
        errno = 0;
        if (x != y && !RemoveFirstDirectoryEntry(fd, x ? TIFFTAG_YRESOLUTION : TIFFTAG_XRESOLUTION))
            return failEdit("its resolution" + where);
        // Every item must have arrived, or the file is not written: exiv2 leaves out without a
        // word what it cannot write (an item it takes from the written file), and metadata of
        // another format may hold items that have no place in a TIFF file.
        // An IPTC tag of padding alone (no records) goes, and nothing with it.
        if (tags.iptc.empty()) EraseAll(&exif, "Exif.Image.IPTCNAA");
        const FileView result(fd, FileView::Use::kRead);
        Exiv2::Image::AutoPtr back = ImageOf(result);
        if (!back.get()) return fail(NoImage(result));
        back->readMetadata();
        errno = 0;
        if (!PutBackMakerNoteMark(fd, tags.exif, back->exifData()))
            return failEdit("its maker note" + where);
        const std::string missing = FirstMissing(exif, back->exifData());
        if (!missing.empty()) return fail(ExifItemInWords(missing) + where + TooLong(fd));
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
