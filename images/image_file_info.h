#pragma once
// What the decodes of one image file learned and what saving it back needs.

#include <cstdint>
#include <memory>
#include <mutex>

#include <string>

#include "platform/imaging/color_profile.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/metadata.h"

// Pixel format of the full picture: 8-bit blue-green-red or 16-bit red-green-blue.
enum class DecodedFormat { kDontCare, kBgr24, kRgb48 };

class ImageFileInfo {
  public:
    ImageFileInfo() = default;
    virtual ~ImageFileInfo() = default;
    ImageFileInfo(const ImageFileInfo&) = delete;
    ImageFileInfo& operator=(const ImageFileInfo&) = delete;

    // Releases the metadata and the colour profile and forgets the opened file and its damage;
    // orientation, decoded format, compression and quality stay.
    void Clear();

    // The file's metadata, filled by a full decode (null: none).
    std::shared_ptr<const platform::imaging::SourceMetadata> metadata;
    // The file's embedded profile describing the decoded pixels; the display converts from it to
    // sRGB. Null: no profile, the pixels are taken as sRGB.
    std::shared_ptr<const platform::imaging::ColorProfile> sourceContext;
    DecodedFormat decodedFormat = DecodedFormat::kDontCare;
    int32_t orientation = 1;  // EXIF orientation read at the last decode
    int32_t sourceWidth = 0;  // the file's picture size found by the last decode
    int32_t sourceHeight = 0;
    int32_t tiffCompression = 0;  // next save: 0 the source's, 1 none, 8 Deflate
    float quality = 0.95f;        // next save: JPEG quality 0 to 1
    // The file as the last full decode opened it (after a save, the new file): a save replaces
    // only that file.
    platform::imaging::FileStamp openedStamp;
    // Why the full picture must not be written back: the decoder made up part of it because
    // the file's data is damaged ("damaged JPEG data (...)"). Empty when it may.
    std::string damage;
    // Why the file, written in the format its name asks for, would lose what follows its
    // picture or an item that has no place in that format (found by the last full decode);
    // empty when nothing would be lost.
    std::string formatRefusal;

    // Why the full picture must not be written back: its damage, or else why what follows a
    // JPEG's picture or an item of its metadata could not be kept; empty when it may. The
    // caller holds `lock`.
    std::string SaveRefusal() const;

    // Guards the fields above between a preview decode on the loader thread, a full decode and
    // the display.
    mutable std::mutex lock;
};
