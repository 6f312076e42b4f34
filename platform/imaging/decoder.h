#pragma once
// Decoding image files into plain pixel buffers: JPEG, TIFF (first page), PNG, WebP, GIF
// (first picture) and BMP,
// turned upright by the JPEG EXIF orientation, with the file's profile and metadata.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/imaging/color_profile.h"
#include "platform/imaging/metadata.h"
#include "platform/imaging/pixels.h"

namespace platform::imaging {

// Pictures larger than this many pixels (or wider or taller than kMaxSide) are refused before
// any pixel memory is taken.
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;
inline constexpr int kMaxSide = 65535;
// Why a picture of this declared size is more than this program reads; empty when it is not
// (a size of 0 is a damage, said by the decoder).
std::string WhyTooLarge(int64_t width, int64_t height);
// Files larger than this are refused.
inline constexpr int64_t kMaxFileBytes = int64_t{2} << 30;

// Called once the picture's size is known; returns writable memory for it, or an invalid view
// to stop the decode.
using PixelAllocator = std::function<PixelView(int width, int height, PixelLayout layout)>;

struct DecodeOptions {
    int bound = 0;              // 0: full picture; otherwise the longer side of the picture
    bool readMetadata = false;  // collect the metadata for a later save
    // With readMetadata, the creator tool a later save sets: a JPEG's XMP segments are rewritten
    // with it when the file is opened (SourceMetadata::jpegXmpRewrites), so that the save parses
    // no XMP and a shortage of memory there is one of the open. Empty: the save rewrites them.
    std::string creatorTool = std::string();
    // The memory a picture may need, in bytes: its decode plus `workBytesPerPixel` for every
    // pixel of a full 8-bit picture (`wideWorkBytesPerPixel` of a 16-bit one),
    // `workBytesPerColumn` for every pixel of its longer side (the rows it is worked on in,
    // whichever way it is turned) and `workBytes` whatever its size. A picture that needs more
    // is refused from its declared size, before any pixel memory is taken. A full picture whose
    // metadata is read counts its save's work on the metadata too (MetadataSaveBytes). 0: the
    // memory the machine has.
    int64_t memoryLimit = 0;
    int64_t workBytesPerPixel = 0;
    int64_t wideWorkBytesPerPixel = 0;
    int64_t workBytesPerColumn = 0;
    int64_t workBytes = 0;
    // Called once the picture passed that check, before any memory is taken for its pixels,
    // with the memory it was counted to need and the bound it was held against (0: none known).
    std::function<void(int64_t need, int64_t limit)> beforePixels = nullptr;
};

// What a decode or a save that ran out of memory says, whatever step it ran out in.
inline constexpr char kNotEnoughMemory[] = "not enough memory";
// Whether a message of this program or of an image library (libjpeg's "Insufficient memory",
// libtiff's "Out of memory" and "No space for ...", a failed allocation or mapping) says that
// memory ran out.
bool SaysMemoryRanOut(const std::string& message);

// The machine's physical memory, in bytes; 0 when unknown. The bound is what the machine has,
// not what happens to be free at the moment, so an ordinary photograph is never refused on a
// busy machine.
int64_t MachineMemory();

// Bytes a decode itself may hold per pixel at its peak: the picture (3, or 6 for 16-bit) and
// the library's coefficients of a progressive file (up to 6 for 4:4:4).
inline constexpr int64_t kDecodeBytesPerPixel = 12;

// The memory a save's work on a file's metadata may take beside the picture, per byte of it:
// exiv2 holds each item of a TIFF's tags several times over while it writes them and reads the
// new file back (8.0 bytes a byte measured at the peak of a TIFF save with a 23 MB description),
// and parses the XMP packet into its own tree at that read-back (11.7 bytes a byte of a 23 MB
// packet all told), with a margin of a fifth or more over each (the packet's more than that:
// the memory its parse takes varies with its shape).
inline constexpr int64_t kMetadataSaveBytesPerByte = 11;
inline constexpr int64_t kXmpSaveBytesPerByte = 10;  // beyond kMetadataSaveBytesPerByte
// What a save's work on `bytes` of metadata, `xmpBytes` of them an XMP packet, is counted to
// take.
inline constexpr int64_t MetadataSaveBytes(int64_t bytes, int64_t xmpBytes) {
    return bytes * kMetadataSaveBytesPerByte + xmpBytes * kXmpSaveBytesPerByte;
}

// What identifies the contents of a file at one moment: a save replaces the file only while
// the file at its path is still the one that was decoded.
struct FileStamp {
    bool valid = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // modification time in nanoseconds since the epoch
    // Status change time: it moves with every write, also one that restores the size and the
    // modification time afterwards.
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of an open file (invalid when it cannot be examined), or of a file's status.
FileStamp StampOf(int fd);
FileStamp StampOf(const struct stat& status);

// The reason a path from outside cannot name a file (it holds a NUL byte, which would cut it
// short), or empty.
std::string WhyNotAPath(const std::string& path);

struct DecodeResult {
    bool ok = false;
    std::string error;  // why a decode failed
    // Set when the decoder had to make up part of the picture (damaged data); the picture is
    // complete and may be shown, but must not be written back. The decoder's message.
    std::string damage;
    FileStamp stamp;  // the file as it was opened
    FileFormat format = FileFormat::kUnknown;
    PixelLayout layout = PixelLayout::kBgr8;
    int orientation = 1;  // the JPEG EXIF orientation, 1 for every other file
    int width = 0;        // size of the picture written
    int height = 0;
    int sourceWidth = 0;  // size of the file's picture before any scaling (as stored)
    int sourceHeight = 0;
    // The embedded profile when it describes the decoded pixels (an RGB profile of RGB or grey
    // pixels, the grey decoded as RGB); grey and CMYK pixels are converted to sRGB through a grey
    // or CMYK profile and carry none.
    std::shared_ptr<const ColorProfile> profile;
    std::shared_ptr<const SourceMetadata> metadata;  // with DecodeOptions::readMetadata
};

// Opens the file for reading and writing (a file that is read-only, has no write permission
// bit, or is not a regular file does not decode), decodes its first picture and writes it
// through `allocator`. The full picture is 8-bit blue-green-red for 8-bit RGB sources and
// 16-bit red-green-blue for every other kind (grey, palette, 16-bit, CMYK); a bounded picture
// is always 8-bit. Never throws.
DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options,
                        const PixelAllocator& allocator);

// The format of a file from its first bytes.
FileFormat SniffFormat(const uint8_t* data, size_t size);

}  // namespace platform::imaging
