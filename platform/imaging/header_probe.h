#pragma once
// What a file's status and header tell about it without decoding a pixel: whether it is there,
// a regular file that can be opened for reading and writing, of a format this program reads,
// and the size of the picture its header declares. A few small reads per file.

#include <cstdint>
#include <string>

#include "platform/imaging/metadata.h"

namespace platform::imaging {

struct HeaderFacts {
    // Why a decode would refuse the file, as far as its status and header tell ("not found",
    // "not a regular file", "the file is empty", "not an image format this program reads", a
    // declared picture too large, ...); empty when nothing speaks against it.
    std::string fault;
    // The fault is the file's status: it is not found, or not a regular file.
    bool statusFault = false;
    FileFormat format = FileFormat::kUnknown;
    // The upright size of the picture the header declares (a JPEG's EXIF orientation applied);
    // 0 x 0 when the header does not tell (it is cut short or unusual: the decode decides).
    int width = 0;
    int height = 0;
};

// Reads the facts of the file at `path` (the system's bytes). A declared picture is too large
// when it exceeds the decoder's limits or, with `workBytesPerPixel` more memory a pixel beside
// its decode, `workBytesPerColumn` a pixel of its longer side and `workBytes` whatever its
// size, the memory the decoder allows. Never throws.
HeaderFacts ReadHeaderFacts(const std::string& path, int64_t workBytesPerPixel,
                            int64_t workBytes = 0, int64_t workBytesPerColumn = 0);

// The format of the regular file at `path` from its first bytes, whatever its name; kUnknown
// when it cannot be read or is of no format this program reads. Opens nothing but regular files,
// and only for reading.
FileFormat ContentFormat(const std::string& path);

// Whether the file at `path` is a TIFF whose first directory declares RGB of 8 or 16 unsigned
// bits a sample with one extra sample beside it (an alpha channel): the channel a decode keeps
// so that a save writes it back, which only a TIFF file has room for. False for any other file,
// and when the directory cannot be read (the decode then tells). Opens nothing but regular
// files, only for reading, and reads the first directory alone.
bool TiffDeclaresAlphaChannel(const std::string& path);

// The name of a format as a person knows it ("JPEG", "PNG", ...); "unknown" for kUnknown.
const char* FormatName(FileFormat format);

// The file's status alone: "not found", "not a regular file", or empty.
std::string WhyNotAFile(const std::string& path);

}  // namespace platform::imaging
