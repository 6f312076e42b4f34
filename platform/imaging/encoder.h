#pragma once
// Saving a picture back into its file as JPEG or TIFF with the source's metadata, written to a
// temporary file beside it and renamed over it only when complete.

#include <memory>
#include <string>

#include "platform/imaging/color_profile.h"
#include "platform/imaging/metadata.h"
#include "platform/imaging/pixels.h"

namespace platform::imaging {

enum class SaveFormat { kJpeg, kTiff };

struct SaveOptions {
    SaveFormat format = SaveFormat::kJpeg;
    float jpegQuality = 0.95f;  // 0 to 1
    int tiffCompression = 1;    // 1 none, 8 Deflate
    // The picture is upright; it is written turned back into this EXIF orientation so that the
    // file, read with its unchanged orientation tag, shows it upright.
    int orientation = 1;
    // Embedded when present; callers pass only a profile describing the picture's pixels.
    std::shared_ptr<const ColorProfile> profile;
    // What the decode collected; null or empty writes no metadata at all.
    std::shared_ptr<const SourceMetadata> metadata;
    std::string creatorTool;  // the software tag, and xmp:CreatorTool where the source has one
};

struct SaveResult {
    bool ok = false;
    std::string error;
};

// Writes `picture` into `path`. The file is replaced only by a complete new file (same
// permissions); on any failure it is left byte-for-byte as it was and the result says why.
// A source TIFF of more than one page is refused rather than cut down to its first page.
SaveResult SaveFile(const std::string& path, const ConstPixelView& picture,
                    const SaveOptions& options);

}  // namespace platform::imaging
