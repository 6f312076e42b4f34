// TIFF encoding with libtiff: 8- or 16-bit RGB, uncompressed or Deflate, then the source's
// metadata through exiv2. A save builds the file in the new file itself, whose pages the system
// can write out; the check at open builds it in a file in memory that is then dropped.

#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/encoder_internal.h"
#include "platform/imaging/tiff_descriptor_io.h"
#include "platform/imaging/tiff_options.h"
#include "platform/imaging/tiff_picture_tags.h"
#include "platform/imaging/tiff_tags_writer.h"

namespace platform::imaging::detail {

namespace {

bool WritePixels(TIFF* tif, const ConstPixelView& pixels, const SaveOptions& options) {
    const bool wide = pixels.layout == PixelLayout::kRgb16;
    // The source's extra channel, written back unchanged (the save checked that it fits).
    const TiffExtraChannel* extra = options.metadata && options.metadata->tiffExtra
                                        ? options.metadata->tiffExtra.get()
                                        : nullptr;
    const int spp = extra ? 4 : 3;
    const size_t sample = wide ? 2 : 1;
    const uint16_t compression =
        options.tiffCompression == 8 ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(pixels.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(pixels.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    if (extra) {
        const uint16_t kind = static_cast<uint16_t>(extra->extraSampleKind);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    if (const SourceMetadata* metadata = options.metadata.get()) {
        TIFFSetField(tif, TIFFTAG_SOFTWARE, options.creatorTool.c_str());
        // libtiff writes both halves of a resolution; WriteTiffTags takes out a half the source
        // has not.
        if (metadata->tiffHasXResolution || metadata->tiffHasYResolution) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, metadata->tiffXResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, metadata->tiffYResolution);
        }
        if (metadata->tiffHasResolutionUnit)
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, metadata->tiffResolutionUnit);
        if (metadata->tiffTags) SetPictureTags(tif, *metadata->tiffTags, wide ? 16 : 8);
    }
    if (options.profile) {
        const auto& icc = options.profile->Bytes();
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    }
    const size_t pixel = sample * static_cast<size_t>(spp);
    std::vector<uint8_t> row(static_cast<size_t>(pixels.width) * pixel);
    for (int y = 0; y < pixels.height; ++y) {
        const uint8_t* in = pixels.Row(y);
        if (wide && !extra) {
            std::copy(in, in + row.size(), row.data());
        } else if (wide) {
            for (int x = 0; x < pixels.width; ++x) std::memcpy(&row[x * pixel], in + x * 6, 6);
        } else {
            for (int x = 0; x < pixels.width; ++x) {
                row[x * pixel] = in[3 * x + 2];
                row[x * pixel + 1] = in[3 * x + 1];
                row[x * pixel + 2] = in[3 * x];
            }
        }
        if (extra) {
            const uint8_t* alpha =
                extra->samples.data() + static_cast<size_t>(y) * pixels.width * sample;
            for (int x = 0; x < pixels.width; ++x)
                std::memcpy(&row[x * pixel + 3 * sample], alpha + x * sample, sample);
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

// A file in memory without a name, used by its descriptor alone: the check at open builds its
// trial file there, and leaves nothing behind.
Fd MemoryFile(std::string* error) {
    Fd fd(::memfd_create("silkenshade-tiff", MFD_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOMEM) throw std::bad_alloc();
        *error = std::string("the TIFF file could not be started: ") + std::strerror(errno);
    }
    return fd;
}

// Writes the whole TIFF file of `picture` and the metadata of `options` into `medium`, its XMP
// packet as `xmp` says. `metadataFailed`, when given, is set when the pixels were written and
// the metadata then failed.
bool WriteTiff(int medium, const char* name, const ConstPixelView& picture,
               const SaveOptions& options, XmpWriting xmp, std::string* error,
               bool* metadataFailed) {
    if (metadataFailed) *metadataFailed = false;
    PixelBuffer storage;
    const ConstPixelView pixels = StoredPixels(picture, options.orientation, false, &storage);
    if (!pixels.Valid()) {
        *error = "no memory for the picture";
        return false;
    }
    std::string message;
    TIFFOpenOptions* opts = QuietTiffOptions(&message);
    if (!opts) {
        *error = "no memory for the TIFF writer";
        return false;
    }
    // Written in the byte order of the source's tags: exiv2 writes a maker note in the file's
    // byte order, and most kinds of maker note do not say theirs (or say one fixed order), so a
    // maker note of the other order would be read with its values turned round.
    const SourceMetadata* source = options.metadata.get();
    const bool big =
        source && source->tiffTags && source->tiffTags->WrittenOrder() == Exiv2::bigEndian;
    TiffOnDescriptor io(medium);
    TIFF* tif = io.Open(name, big ? "wb" : "wl", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        // libtiff writes the header as it opens the file: a failed write there is named as any.
        *error = io.WriteError() != 0 ? WriteFailed(io.WriteError())
                                      : "the TIFF file could not be started: " + message;
        return false;
    }
    errno = 0;
    bool written = WritePixels(tif, pixels, options);
    const int writeError = errno;
    // Closing writes what is still buffered; a failure there is a failed save too.
    written = TIFFFlush(tif) == 1 && written;
    TIFFClose(tif);
    if (io.WriteError() != 0) {
        *error = WriteFailed(io.WriteError());
        return false;
    }
    if (!written || !message.empty()) {
        // libtiff's own allocations fail with ENOMEM.
        if ((writeError != 0 ? writeError : errno) == ENOMEM) throw std::bad_alloc();
        *error =
            "TIFF encoding failed: " + (message.empty() ? std::string("write error") : message);
        return false;
    }
    const SourceMetadata* metadata = options.metadata.get();
    if (metadata && metadata->tiffTags &&
        !WriteTiffTags(medium, *metadata, options.profile != nullptr, options.creatorTool, error,
                       xmp)) {
        if (metadataFailed) *metadataFailed = true;
        return false;
    }
    return true;
}

}  // namespace

bool EncodeTiff(int fd, const std::string& name, const ConstPixelView& picture,
                const SaveOptions& options, std::string* error, bool* metadataFailed) {
    bool written = false;
    try {
        written = WriteTiff(fd, name.c_str(), picture, options, XmpWriting::kPacket, error,
                            metadataFailed);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && written) {
        *error = WriteFailed(errno);
        written = false;
    }
    return written;
}

bool TryTiff(const ConstPixelView& picture, const SaveOptions& options, XmpWriting xmp,
             std::string* error, bool* metadataFailed) {
    *metadataFailed = false;
    const Fd medium = MemoryFile(error);
    return medium.get() >= 0 &&
           WriteTiff(medium.get(), "metadata check", picture, options, xmp, error, metadataFailed);
}

}  // namespace platform::imaging::detail
