#pragma once
// Scratch folders, writable copies of the sample photographs, and decoding into memory.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/pixels.h"

namespace imaging_test {

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Where sample photograph `name` is (see tests/support/photos.h); empty when absent.
std::string TestDataPath(const std::string& name);
// Copies a sample into `dir` (writable by its owner) and returns the copy's path.
std::string CopySample(const ScratchDir& dir, const std::string& name);
std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// What a decode returned and the pixels it wrote.
struct Decoded {
    platform::imaging::DecodeResult result;
    platform::imaging::PixelBuffer pixels;
};

// Decodes `path` into a buffer of the size and layout the decoder asks for; `asked` (when
// given) receives the number of pixels the decoder asked memory for (0 when it asked none).
Decoded DecodeToBuffer(const std::string& path, const platform::imaging::DecodeOptions& options,
                       int64_t* asked = nullptr);

// Decodes `path` with its metadata, as the program opens a photograph it may save.
Decoded DecodeForSave(const std::string& path);

// True when both decodes succeeded into the same size, layout and pixels.
bool SamePixels(const Decoded& a, const Decoded& b);

// The Software and CreatorTool text the tests' saves write.
inline constexpr char kCreator[] = "Kestrivane Silkenshade (build 4501)";

// The options the program saves a decoded picture with: its orientation, profile and metadata,
// the tests' creator, quality 11/12; `opened` set checks that the file has not changed since.
platform::imaging::SaveOptions SaveOptionsFor(const Decoded& d,
                                              platform::imaging::SaveFormat format,
                                              bool checkOpened = false);

// Writes a JPEG of `width` x `height` with 1 (grey) or 3 (RGB) components, sample value
// value(x, y, component), the first component sampled `hSample` x `vSample` times as densely
// as the others, and `icc` embedded when not empty. False when the file cannot be written.
bool WriteJpeg(const std::string& path, int width, int height, int components,
               const std::function<uint8_t(int x, int y, int c)>& value, int hSample = 2,
               int vSample = 2, const std::vector<uint8_t>& icc = {}, int quality = 100);

// Puts a segment of `marker` holding `payload` into the JPEG file at `path`, after its first
// segment (the JFIF segment WriteJpeg writes).
void InsertSegment(const std::string& path, int marker, const std::vector<unsigned char>& payload);

// An entry of a crafted TIFF directory: its tag, type, count and the value its entry holds. A
// value of kPixelsAt points at the bytes after the directories, one of DirectoryAt(i) at
// directory i.
struct CraftedEntry {
    uint32_t tag, type, count, value;
};
inline constexpr uint32_t kPixelsAt = 0xFFFFFFFF;
constexpr uint32_t DirectoryAt(uint32_t i) {
    return 0xFFFF0000 | i;
}
// A little-endian classic TIFF structure of `directories` (the first one is the first
// directory), one after the other, then `pixels` bytes. Directory i links to DirectoryAt(k) when
// `next[i]` is that, to none when it is 0 or missing.
std::vector<unsigned char> CraftedTiff(const std::vector<std::vector<CraftedEntry>>& directories,
                                       size_t pixels, const std::vector<uint32_t>& next = {});

// The ICC bytes of an lcms2 profile (a cmsHPROFILE), which is closed.
std::vector<uint8_t> ProfileBytes(void* profile);

// True when exiftool, the reader that metadata tests check saved files with, is installed.
bool HaveExiftool();
// What exiftool prints for `arguments` on the file at `path` (its errors left out); empty when
// it cannot be run.
std::string Exiftool(const std::string& arguments, const std::string& path);

// How WriteColourTiff stores its picture.
struct TiffStorage {
    uint16_t compression = 1;  // COMPRESSION_NONE; JPEG-compressed pictures are stored as YCbCr
    std::vector<uint8_t> icc;  // embedded when not empty
    bool bigEndian = false;    // "MM", as photo editors save with the Macintosh byte order
};
// Writes an 8-bit RGB TIFF of `width` x `height` with smooth ramps and a resolution of 300
// pixels an inch. False when the file cannot be written.
bool WriteColourTiff(const std::string& path, int width, int height,
                     const TiffStorage& storage = {});

// The bytes of a TIFF tag that holds a counted block (a profile, image resources, IPTC, XMP), or
// empty.
std::vector<unsigned char> TiffTagBytes(const std::string& path, uint32_t tag);

// An XMP packet around `descriptions` (rdf:Description elements).
std::string XmpPacket(const std::string& descriptions);
// A photograph carrying `packet` as its XMP: a TIFF (of the byte order asked) with the packet in
// its XMP tag, or a JPEG (a name ending in "jpg") with it in an APP1 segment after the JFIF
// segment. False when it cannot be written.
bool WriteWithXmp(const std::string& path, const std::string& packet, bool bigEndian = false);
// The XMP packet of a TIFF's XMP tag or of a JPEG's XMP segment; empty when it has none.
std::string SavedXmp(const std::string& path);

}  // namespace imaging_test
