#pragma once
// What a full decode learns of a file's metadata and what a save writes back.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::imaging {

enum class FileFormat { kUnknown, kJpeg, kTiff, kPng, kWebp, kGif, kBmp };

// One APPn or COM segment of a JPEG file: its marker (0xE0..0xEF, 0xFE) and its payload
// without the length field.
struct JpegSegment {
    int marker = 0;
    std::vector<uint8_t> payload;
};

// The directory items of a TIFF file that are not about its pixel layout (Exif, GPS, IPTC, XMP,
// image resources, profile), kept as exiv2 holds them.
struct TiffTags;

namespace detail {
// Our own reading of an XMP packet (xmp_packet.h).
struct XmpReading;
}  // namespace detail

// The extra channel of a TIFF picture beside its colour (usually alpha), kept as stored so that
// a save writes it back unchanged.
struct TiffExtraChannel {
    int bitsPerSample = 8;    // 8 or 16
    int extraSampleKind = 0;  // the ExtraSamples value (0 unspecified, 1 associated, 2 alpha)
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;  // width x height samples, row after row, native byte order
};

struct SourceMetadata {
    FileFormat format = FileFormat::kUnknown;
    std::vector<JpegSegment> jpegSegments;  // JPEG: every APPn and COM segment, in file order
    // JPEG: our reading of the packet of each XMP segment that names a creator tool, made when
    // the file was opened, for the save that sets it: one for each of jpegSegments (null for
    // the others).
    std::vector<std::shared_ptr<const detail::XmpReading>> jpegXmpReadings;
    // JPEG: when jpegXmpRewriteTool is not empty, the payload a save setting that creator tool
    // writes for each of jpegSegments, made when the file was opened (null: the segment as it
    // is); a save setting it parses no XMP.
    std::string jpegXmpRewriteTool;
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> jpegXmpRewrites;
    // JPEG: the sampling factors (horizontal, vertical) of the three components of a YCbCr
    // picture; 0 when the source was of another kind.
    int jpegSampling[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    // TIFF: the extra channel of an RGB picture with one extra sample.
    std::shared_ptr<const TiffExtraChannel> tiffExtra;
    // TIFF: why the picture's extra channels cannot be written back (empty when they can or
    // there are none); such a file is refused on save rather than losing them.
    std::string tiffExtraRefusal;
    // TIFF: the first directory's metadata; null when it could not be read whole (then
    // metadataRefusal says why).
    std::shared_ptr<const TiffTags> tiffTags;
    // Why an item of its metadata (its TIFF tags, its colour profile) cannot be read whole or
    // written back (empty when every one can); such a file is refused before any work rather
    // than saved without it.
    std::string metadataRefusal;
    int tiffCompression = 0;  // TIFF: the first directory's compression tag (259), 0 when absent
    int tiffPages = 0;        // TIFF: number of directories
    // TIFF: resolution of the first directory (written by the pixel writer, not as metadata).
    // Each half and the unit are written back only when the source has them: a half without the
    // other, or a unit without a resolution (as some writers leave them), is written back alone.
    bool tiffHasXResolution = false;
    bool tiffHasYResolution = false;
    bool tiffHasResolutionUnit = false;
    float tiffXResolution = 0;
    float tiffYResolution = 0;
    int tiffResolutionUnit = 2;
    // JPEG: the bytes that follow the end of its picture (a motion photo's video, the further
    // pictures of a multi-picture file, ...), written back unchanged after the new picture.
    std::vector<uint8_t> jpegTrailer;
    // JPEG: where its picture ended (just after its end of image; 0 when it has none) and where
    // the offsets of its multi-picture index count from (0 when it has none).
    uint64_t jpegPictureEnd = 0;
    uint64_t jpegMpfBase = 0;
    // JPEG: why what follows its picture cannot be written back exactly (empty when it can);
    // such a file is refused on save rather than losing it.
    std::string jpegTrailerRefusal;

    // True when nothing would be written back (no segment, no TIFF metadata).
    bool Empty() const;
};

// The EXIF orientation tag (274) of an "Exif\0\0" APP1 payload when it is a 16-bit value;
// 0 when the payload has none.
int ExifOrientation(const std::vector<uint8_t>& app1Payload);

// Why the directories of an "Exif\0\0" APP1 payload would not be read and written back whole by
// exiv2: one of them lies outside it (the first, the Exif, GPS and interoperability directories
// it points at, and the next one, a thumbnail's: a reader drops such a directory without a word),
// one of them has more than 256 entries (exiv2 reads none of them), or it points at two
// directories of a kind (see detail::OneDirectoryEach). Empty when they would.
std::string WhyExifDirectoriesNotWhole(const std::vector<uint8_t>& app1Payload);

// The ICC profile held by the "ICC_PROFILE" APP2 segments, joined in their sequence order;
// empty when there is none or the sequence is incomplete.
std::vector<uint8_t> JoinIccSegments(const std::vector<JpegSegment>& segments);

// True when the segment has `marker` and its payload begins with the `length` bytes of `prefix`.
bool SegmentStartsWith(const JpegSegment& s, int marker, const char* prefix, size_t length);
bool IsExifSegment(const JpegSegment& s);
bool IsXmpSegment(const JpegSegment& s);
bool IsIccSegment(const JpegSegment& s);
// The multi-picture index ("MPF" APP2) that lists a file's pictures and where they lie.
bool IsMpfSegment(const JpegSegment& s);
// The Adobe segment (APP14), which describes the colour transform of the old encoding.
bool IsAdobeSegment(const JpegSegment& s);

// One picture of a multi-picture index: its length and its offset (0 for the first picture,
// otherwise counted from the index's TIFF header, 4 bytes into the segment's payload), and
// where those two fields lie in the payload.
struct MpfPicture {
    uint32_t length = 0;
    uint32_t offset = 0;
    size_t lengthAt = 0;
    size_t offsetAt = 0;
};
// The pictures listed by an "MPF" APP2 payload; false when the index cannot be read. An index
// without a picture list reads as an empty list.
bool ReadMpfIndex(const std::vector<uint8_t>& payload, std::vector<MpfPicture>* pictures);
// Rewrites the index for a new file: the first picture becomes `firstLength` bytes long, and
// every later picture's offset moves by `shift`. False (payload unchanged) when the index
// cannot be read or an offset would leave 32 bits.
bool MoveMpfIndex(std::vector<uint8_t>* payload, uint64_t firstLength, int64_t shift);

// Where the "MPF" APP2 payloads lie among the segments before a JPEG file's first scan.
std::vector<size_t> FindMpfPayloads(const uint8_t* data, size_t size);

// Keeps what follows a JPEG file's picture in `metadata`: the bytes after `pictureEnd` (the
// offset just after its end of image, 0 when it has none), and where its multi-picture index
// counts from. When there are such bytes, sets jpegTrailerRefusal where they cannot be written
// back exactly: an index that cannot be read, or one that points outside them.
void KeepJpegTrailer(const uint8_t* data, size_t size, uint64_t pictureEnd,
                     SourceMetadata* metadata);

}  // namespace platform::imaging
