#pragma once
// The two encoders behind SaveFile; each writes a complete file into an open descriptor.

#include <string>

#include "platform/imaging/encoder.h"
#include "platform/imaging/tiff_tags_writer.h"

namespace platform::imaging::detail {

// The picture in the orientation the file stores, as 8-bit blue-green-red (JPEG) or in its own
// layout (TIFF). `storage` holds the pixels when they had to be turned or converted.
ConstPixelView StoredPixels(const ConstPixelView& picture, int orientation, bool eightBit,
                            PixelBuffer* storage);

// Both take ownership of `fd` (closed on return). The TIFF encoder builds the whole file, its
// metadata too, in the file open as `fd` (read and written at its places, by this descriptor
// alone; `name` names it in libtiff's messages); `metadataFailed`, when given, is set when the
// pixels were written and the metadata then failed.
bool EncodeJpeg(int fd, const ConstPixelView& picture, const SaveOptions& options,
                std::string* error);
bool EncodeTiff(int fd, const std::string& name, const ConstPixelView& picture,
                const SaveOptions& options, std::string* error, bool* metadataFailed = nullptr);

// Builds the TIFF file as EncodeTiff does, in a file in memory that is then dropped, the XMP
// packet written as `xmp` says: false with the reason as EncodeTiff gives it. No file is made.
bool TryTiff(const ConstPixelView& picture, const SaveOptions& options, XmpWriting xmp,
             std::string* error, bool* metadataFailed);

}  // namespace platform::imaging::detail
