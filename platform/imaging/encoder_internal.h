#pragma once
// The two encoders behind SaveFile; each writes a complete file into an open descriptor.

#include <string>

#include "platform/imaging/encoder.h"

namespace platform::imaging::detail {

// The picture in the orientation the file stores, as 8-bit blue-green-red (JPEG) or in its own
// layout (TIFF). `storage` holds the pixels when they had to be turned or converted.
ConstPixelView StoredPixels(const ConstPixelView& picture, int orientation, bool eightBit,
                            PixelBuffer* storage);

// Both take ownership of `fd` (closed on return). The TIFF encoder also writes the metadata
// through `path`, the temporary file's name; `metadataFailed`, when given, is set when the
// pixels were written and the metadata then failed.
bool EncodeJpeg(int fd, const ConstPixelView& picture, const SaveOptions& options,
                std::string* error);
bool EncodeTiff(int fd, const std::string& path, const ConstPixelView& picture,
                const SaveOptions& options, std::string* error, bool* metadataFailed = nullptr);

}  // namespace platform::imaging::detail
