/*
 * Reads a TIFF file's metadata through exiv2 into a shared TiffTags: its Exif items, byte order,
 * IPTC record, XMP packet and maker note, then checks that the tags are whole. A tag set that
 * cannot be read or carried comes back as a null pointer with the reason in `refusal`, while
 * running out of memory is thrown as std::bad_alloc. ResolutionHalves tells which halves of the
 * resolution the source holds.
 */
#include "platform/imaging/tiff_tags_reader.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/exif_items.h"
#include "platform/imaging/file_view.h"
#include "platform/imaging/iptc_carrying.h"
#include "platform/imaging/maker_notes.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "platform/imaging/xmp_rewrite.h"

// exiv2 0.27's image handles are std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::imaging::detail {

std::shared_ptr<const TiffTags> ReadTiffTags(int fd, std::string* refusal, bool* unreadable) {
    Exiv2Use use;
    const auto cannot = [refusal](std::string why) {
        *refusal = std::move(why);
        return std::shared_ptr<const TiffTags>();
    };
    try {
        // exiv2 reads the file through a private view of it, as the save does: its own reading
        // of a file maps it shared, which a file system may refuse (FUSE with direct_io).
        const FileView view(fd, FileView::Use::kRead);
        // Only the view's errno sets `unreadable`, so a file that reads fine but that exiv2 cannot
        // take leaves it false.
        if (unreadable) *unreadable = view.Error() != 0;
        if (!view.Ok())
            return cannot(view.Error() != 0 ? std::string("its TIFF tags cannot be read: ") +
                                                  std::strerror(view.Error())
                                            : std::string("its TIFF tags cannot be read"));
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(view.Data(), static_cast<long>(view.Size()));
        if (!image.get()) return cannot("its TIFF tags cannot be read");
        const size_t mark = use.Mark();
        image->readMetadata();
        auto tags = std::make_shared<TiffTags>();
        tags->exif = image->exifData();
        tags->byteOrder = image->byteOrder();
        // An IPTC record carried whole in the Exif items is kept in preference to the one exiv2
        // parsed.
        if (auto whole = WholeIptc(tags->exif, tags->byteOrder)) {
            tags->iptc = std::move(*whole);
        } else {
            tags->iptc = image->iptcData();
        }
        tags->xmpPacket = TiffXmpPacket(use, mark, *image, *tags, &tags->xmpReading);
        use.ThrowIfMemoryRanOut();
        struct stat st {};
        if (::fstat(fd, &st) != 0) return cannot("its TIFF tags cannot be read");
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // The bound rejects any read running past the end of the file before ReadAt, so a maker
        // note pointing beyond the file fails rather than reading short.
        const TiffBytes file{size, [fd, size](uint64_t at, size_t n, uint8_t* out) {
                                 return at + n <= size && ReadAt(fd, at, n, out) == n;
                             }};
        if (std::string why = ReadMakerNote(use, file, tags.get()); !why.empty())
            return cannot(why);
        if (std::string why = WhyTagsNotWhole(fd, *tags); !why.empty()) return cannot(why);
        return tags;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // exiv2 says so when it cannot take memory for an item, or make a parser for the XMP
        // packet.
        use.ThrowIfMemoryRanOut();
        // Any other exception becomes a refusal quoting exiv2's text.
        if (SaysMemoryRanOut(e.what()) || SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        return cannot(std::string("its TIFF tags cannot be read (") + e.what() + ")");
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return cannot("its TIFF tags cannot be read");
    }
}

// Each half is asked for on its own, since libtiff writes both while the source may hold only one.
void ResolutionHalves(const TiffTags& tags, bool* x, bool* y) {
    Exiv2Use use;
    *x = HoldsItem(tags.exif, "Exif.Image.XResolution");
    *y = HoldsItem(tags.exif, "Exif.Image.YResolution");
}

}  // namespace platform::imaging::detail

#pragma GCC diagnostic pop
