#pragma once
// Pieces shared by the format decoders and encoders of platform/imaging.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/pixels.h"

namespace platform::imaging::detail {

// Unsigned integers stored most (Big) or least (Little) significant byte first.
inline uint32_t Big16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t Big32(const uint8_t* p) {
    return (Big16(p) << 16) | Big16(p + 2);
}
inline uint32_t Little16(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8);
}
inline uint32_t Little32(const uint8_t* p) {
    return Little16(p) | (Little16(p + 2) << 16);
}
// The same in the byte order a TIFF structure gives (`little`: least significant byte first).
inline uint32_t Ordered16(const uint8_t* p, bool little) {
    return little ? Little16(p) : Big16(p);
}
inline uint32_t Ordered32(const uint8_t* p, bool little) {
    return little ? Little32(p) : Big32(p);
}

// Whether a TIFF directory entry's type is one exiv2 knows (BYTE to IFD).
inline bool KnownTiffType(uint32_t type) {
    return type >= 1 && type <= 13;
}

// The bytes of a value of each TIFF type; 1 for a type exiv2 does not know, which it reads as
// bytes.
inline uint64_t TypeBytes(uint32_t type) {
    switch (type) {
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 1;
    }
}

// How many directory entries the checks of a TIFF structure's directories (a TIFF file's
// metadata, a JPEG's Exif block) have walked on this thread, and a walk's count of them. Each
// directory is walked once however often it is pointed at: tests read this to see that the walk
// grows with the file.
uint64_t DirectoryEntriesWalked();
void CountDirectoryEntries(uint64_t entries);

// exiv2 takes a directory of more entries for damage and reads none of them (nor the
// directories it points at).
inline constexpr uint64_t kMostEntriesRead = 256;

// The Exif and GPS directories that a TIFF structure's first directory points at, and the
// interoperability directory its Exif directory points at: exiv2 writes one of each, holding the
// items of all it read of that kind (and cannot read one of more than 256 entries back), so a
// structure that points at two of a kind is not written back as it is.
class OneDirectoryEach {
  public:
    // Why the directory at `at` that the pointer `tag` (0x8769, 0x8825 or 0xA005) names is a
    // second one of its kind; empty when it is the first, or that one again.
    std::string Another(uint32_t tag, uint64_t at);

  private:
    uint64_t exif_ = 0, gps_ = 0, interoperability_ = 0;
};

// The most a JPEG segment's payload holds (its length field counts itself).
inline constexpr size_t kMaxSegmentPayload = 65533;

// An open file descriptor, closed when it goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The descriptor, no longer closed here.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Opens the file for reading and writing, as a photograph is worked on: one that cannot be
// written back is not worked on. On failure the descriptor is -1 and `error` says why.
Fd OpenForRetouch(const std::string& path, std::string* error);
// Reads up to `n` bytes at `offset` of an open file into `out`, however many reads it takes;
// the number read, fewer only where the file ends or a read fails.
size_t ReadAt(int fd, uint64_t offset, size_t n, uint8_t* out);
// Why a file is not opened whose bytes cannot be read to its size (a read error, or a file cut
// while it is read).
inline constexpr char kFileUnreadable[] = "the file cannot be read";
// How many of a file's first bytes are read to tell its format (SniffFormat).
inline constexpr size_t kHeadBytes = 32;
// Whether a read of the first kHeadBytes of a file of `size` bytes that got `got` of them missed
// bytes the file holds: those cannot be read, and tell no format, so that the file is named
// unreadable (kFileUnreadable), not of a format this program does not read. The decode and the
// header check judge a file's first bytes by this alone.
bool HeadUnreadable(size_t got, int64_t size);
// Why an opened file is not read: not a regular file, read-only, empty or larger than
// kMaxFileBytes; empty when it may be. `st` receives its status.
std::string WhyOpenedFileRefused(int fd, struct stat* st);

// A BigTIFF file (a TIFF with 64-bit offsets) is refused when it is opened: exiv2 reads none of
// its metadata, and the save writes classic TIFF.
inline constexpr char kBigTiffRefusal[] = "BigTIFF files are not supported";
// True when the first bytes of a file are a BigTIFF header.
inline bool IsBigTiffHeader(const uint8_t* head, size_t size) {
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43));
}

// Why a picture would lose the profile it carries, which the decode could not read: its parts
// or header are missing, or the colour library cannot convert grey or CMYK colours through it.
// (A profile is otherwise taken as the picture's, which a save writes back: an RGB profile of an
// RGB or grey picture, which is saved as RGB; or its grey or CMYK colours are converted through
// it and saved as sRGB.)
inline constexpr char kProfileUnreadable[] = "its colour profile cannot be read";

// Why a picture would lose a profile made for another kind of colours than its own, which
// describes neither its pixels nor what a save writes (`colours`: "RGB", "grey", ...).
inline std::string ProfileMismatch(const std::vector<uint8_t>& icc, const std::string& colours) {
    return "its colour profile is " + ProfileKindName(icc) + ", not one for its " + colours +
           " colours";
}

// Receives the decoded rows of a picture in the file's stored orientation and delivers the
// upright (and, for a bounded decode, resampled) picture through the caller's allocator. When
// nothing needs turning or resampling the rows go straight into the caller's memory.
class OutputStage {
  public:
    OutputStage(const PixelAllocator& allocator, const DecodeOptions& options, int orientation);
    // The orientation learnt from the file; set before Begin.
    void SetOrientation(int orientation) { orientation_ = NormalizeOrientation(orientation); }

    // `storedW` x `storedH` is the file's own size; the decoder writes `decodedW` x `decodedH`
    // rows (smaller when it reduced the picture while decoding). Returns the view to write
    // into, or an invalid view when the memory cannot be had.
    PixelView Begin(int storedW, int storedH, int decodedW, int decodedH, PixelLayout layout);
    // Completes the picture; false when the caller's memory could not be had.
    bool Finish(DecodeResult* result);
    // False, with `error` saying why, when a stored `w` x `h` picture delivered in `layout`
    // needs more memory than the options allow. Decoders ask before they take memory for the
    // pixels.
    bool Affordable(int64_t w, int64_t h, PixelLayout layout, std::string* error) const;
    // The file's metadata, set before Affordable when it is read for a save: `bytes` of items
    // (segments, tags), `xmpBytes` of them the XMP packet a save parses. Its save's work on them
    // is counted with the picture's memory (MetadataSaveBytes).
    void SetMetadataSize(int64_t bytes, int64_t xmpBytes);

  private:
    const PixelAllocator& allocator_;
    const DecodeOptions& options_;
    int bound_;
    int orientation_;
    int sourceW_ = 0, sourceH_ = 0;
    int finalW_ = 0;
    int finalH_ = 0;
    bool direct_ = false;
    int64_t metadataBytes_ = 0;
    int64_t xmpBytes_ = 0;
    PixelView target_;
    PixelBuffer scratch_;
};

// The size of the upright picture of a stored `w` x `h` picture, bounded when `bound` > 0.
void FinalSize(int w, int h, int orientation, int bound, int* outW, int* outH);

// True when the size is within the decoder's limits.
bool SizeAllowed(int64_t width, int64_t height);
// Why a picture of this declared size is not read: more than this program reads (WhyTooLarge),
// or else `damage`.
std::string SizeRefusal(int64_t width, int64_t height, const char* damage);

// Row conversions into the two layouts.
void GrayToRgb16(const uint8_t* gray, int width, uint16_t* rgb);
void Gray16ToRgb16(const uint16_t* gray, int width, uint16_t* rgb);
void Rgb16ToBgr8(const uint16_t* rgb, int width, uint8_t* bgr);
// 8-bit red-green-blue to blue-green-red; `step` bytes lie between pixels of `rgb`.
void Rgb8ToBgr8(const uint8_t* rgb, int width, int step, uint8_t* bgr);
// Ink values to red-green-blue without a profile; `inverted` when 0 means full ink.
void CmykToRgb16(const uint8_t* cmyk, int width, bool inverted, uint16_t* rgb);

// A file's bytes in memory.
struct FileBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Format decoders: fill `result` (format, layout, orientation, profile, metadata) and deliver
// the pixels through `stage`. False with result->error set on failure.
bool DecodeJpeg(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
                DecodeResult* result);
// Why a JPEG stream (a strip or tile of a JPEG-compressed TIFF) fails the checks a JPEG file's
// data gets (the library's warnings, a block's range, how each scan and restart stretch ends,
// the Huffman tables, data cut short; arithmetic-coded data that ends early is found from the
// decoder's state, more finely than in a file); empty when it passes. `tables` (JPEGTables; may
// be empty) are read first as a stream of their own, then `stream` with its own start of image,
// as the TIFF codec reads them. Decodes the data without keeping its picture.
std::string JpegStreamDamage(const FileBytes& tables, const FileBytes& stream);
bool DecodeTiff(int fd, const std::string& name, const DecodeOptions& options, OutputStage& stage,
                DecodeResult* result);
bool DecodePng(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result);
bool DecodeWebp(const FileBytes& file, OutputStage& stage, DecodeResult* result);
bool DecodeGif(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result);
bool DecodeBmp(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result);

}  // namespace platform::imaging::detail
