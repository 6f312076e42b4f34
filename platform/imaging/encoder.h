#pragma once
// Saving a picture back into its file as JPEG or TIFF with the source's metadata, written to a
// temporary file beside it and renamed over it only when complete.

#include <functional>
#include <memory>
#include <string>

#include "platform/imaging/color_profile.h"
#include "platform/imaging/decoder.h"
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
    // The file as it was opened. When valid, the file is replaced only while the file at the
    // path still has this stamp: one that was replaced, rewritten or removed meanwhile is left
    // alone (the save fails with `changedOnDisk`).
    FileStamp opened;
};

struct SaveResult {
    bool ok = false;
    std::string error;
    bool changedOnDisk = false;  // refused: the file is no longer the one that was opened
    // Refused for what the file holds: saving would lose what follows the picture, an item of the
    // file that has no place in the format its name asks for or that the TIFF writer did not write,
    // metadata the decode could not read whole or channels beside its colour (the error says why).
    bool refusedForContent = false;
    FileStamp stamp;  // after a save, the new file's
};

// The reason of a save refused because the file changed after it was opened.
inline constexpr const char* kChangedOnDisk = "changed on disk since it was opened";

// Called by a save after the new file is complete, right before it checks the old one and
// replaces it; for tests that change the file at that moment. Null: none.
void SetBeforeReplaceHook(std::function<void(const std::string& target)> hook);

// Writes `picture` into `path`. The file is replaced only by a complete new file (same
// permissions); on any failure it is left byte-for-byte as it was and the result says why.
// A source TIFF of more than one page is refused rather than cut down to its first page; a
// source JPEG whose trailing data (after its picture) cannot be written back exactly is refused.
// A file whose name asks for the other format is written in that format with its Exif, IPTC and
// XMP, or refused when an item of it has no place there. Metadata that the decode could not read
// whole refuses the save, and a TIFF save fails when an item of its metadata did not arrive.
SaveResult SaveFile(const std::string& path, const ConstPixelView& picture,
                    const SaveOptions& options);

// Why a file with this metadata, written as `format` (the format its name asks for), would lose
// pages after its first, metadata the decode could not read whole, channels beside its colour
// (an alpha channel in a JPEG file), what follows its picture, an item that has no place in that
// format or one that the TIFF writer would leave out (found by writing the metadata with a
// picture of one pixel into a file in memory, and reading it back: no file is made); empty
// when nothing would be lost. SaveFile refuses such a file for the same reason; asked after
// decoding, it spares the retouch. `profile` is the one the save will embed (the decode's).
std::string WhyNotSavedAs(SaveFormat format, const std::shared_ptr<const SourceMetadata>& metadata,
                          const std::shared_ptr<const ColorProfile>& profile = nullptr);

}  // namespace platform::imaging
