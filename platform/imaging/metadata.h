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

// The extra channel of a TIFF picture beside its colour (usually alpha), kept as stored so that
// a save writes it back unchanged.
struct TiffExtraChannel {
    int bitsPerSample = 8;       // 8 or 16
    int extraSampleKind = 0;     // the ExtraSamples value (0 unspecified, 1 associated, 2 alpha)
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;  // width x height samples, row after row, native byte order
};

struct SourceMetadata {
    FileFormat format = FileFormat::kUnknown;
    std::vector<JpegSegment> jpegSegments;     // JPEG: every APPn and COM segment, in file order
    // JPEG: the sampling factors (horizontal, vertical) of the three components of a YCbCr
    // picture; 0 when the source was of another kind.
    int jpegSampling[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    // TIFF: the extra channel of an RGB picture with one extra sample.
    std::shared_ptr<const TiffExtraChannel> tiffExtra;
    // TIFF: why the picture's extra channels cannot be written back (empty when they can or
    // there are none); such a file is refused on save rather than losing them.
    std::string tiffExtraRefusal;
    std::shared_ptr<const TiffTags> tiffTags;  // TIFF: the first directory's metadata
    int tiffCompression = 0;  // TIFF: the first directory's compression tag (259), 0 when absent
    int tiffPages = 0;        // TIFF: number of directories
    // TIFF: resolution of the first directory (written by the pixel writer, not as metadata).
    bool tiffHasResolution = false;
    float tiffXResolution = 0;
    float tiffYResolution = 0;
    int tiffResolutionUnit = 2;

    // True when nothing would be written back (no segment, no TIFF metadata).
    bool Empty() const;
};

// The EXIF orientation tag (274) of an "Exif\0\0" APP1 payload when it is a 16-bit value;
// 0 when the payload has none.
int ExifOrientation(const std::vector<uint8_t>& app1Payload);

// The ICC profile held by the "ICC_PROFILE" APP2 segments, joined in their sequence order;
// empty when there is none or the sequence is incomplete.
std::vector<uint8_t> JoinIccSegments(const std::vector<JpegSegment>& segments);

bool IsExifSegment(const JpegSegment& s);
bool IsXmpSegment(const JpegSegment& s);
bool IsIccSegment(const JpegSegment& s);

}  // namespace platform::imaging
