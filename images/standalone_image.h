#pragma once
// One open image file: its name, its preview and full pictures as device images, and what
// decoding it learned for the save.

#include <cstdint>
#include <string>

#include "images/image_file_info.h"

class xImage;
namespace parallel_sdk {
class x_device;
}

// The compute device every decode builds its pictures on; set by the start-up.
void SetImageDevice(parallel_sdk::x_device* device);
parallel_sdk::x_device* ImageDevice();

class CStandaloneImage {
  public:
    CStandaloneImage() = default;
    // Releases both pictures and what the info holds.
    virtual ~CStandaloneImage();
    CStandaloneImage(const CStandaloneImage&) = delete;
    CStandaloneImage& operator=(const CStandaloneImage&) = delete;

    virtual void LoadPreview() = 0;
    virtual bool Load() = 0;
    // Writes the full picture back into the file; false (with LastSaveError) when nothing was
    // written, including for files that are neither JPEG nor TIFF.
    virtual bool Save() = 0;
    virtual int32_t Reserved4() { return 1; }
    virtual int32_t Reserved5() { return 0; }
    virtual void Reserved6() {}
    virtual void ReleasePreview();
    virtual void ReleaseFull();

    // The info holds the file's colour profile (and so the display converts to sRGB).
    bool HasColorContexts() const;
    const std::string& LastSaveError() const { return lastSaveError_; }
    // The last Save left the file alone on purpose, without trying to write (LastSaveError
    // says why: its data is damaged, or the file changed on disk since it was opened).
    bool LastSaveRefused() const { return lastSaveRefused_; }
    // Why the loaded full picture is never written back (its file's data is damaged, so part
    // of it was made up by the decoder, or what follows a JPEG's picture could not be kept);
    // empty when it may be.
    std::string WhyRefused() const;
    // Why the last full decode failed (empty after a success).
    const std::string& LastLoadError() const { return lastLoadError_; }

    bool previewLoaded = false;
    bool fullLoaded = false;
    std::u16string name;
    xImage* preview = nullptr;
    xImage* full = nullptr;
    parallel_sdk::x_device* device = nullptr;
    ImageFileInfo info;

  protected:
    std::string lastSaveError_;
    std::string lastLoadError_;
    bool lastSaveRefused_ = false;
};

class CFileStandaloneImage : public CStandaloneImage {
  public:
    CFileStandaloneImage() = default;

    // Stores the path and its file name; false for an empty path.
    bool SetPath(const char16_t* path);
    // Stores the path as the system's bytes (any name the system allows, UTF-8 or not); the
    // UTF-16 path and name are its text for display.
    bool SetSystemPath(const std::string& bytes);

    void LoadPreview() override;
    bool Load() override;
    bool Save() override;

    std::string previewError;  // why the last preview decode failed (empty after a success)
    // The damage the last preview decode found in the file's data ("damaged JPEG data (...)",
    // as the full decode names it); empty when it found none.
    std::string previewDamage;
    const char16_t* pathText = nullptr;  // the characters of `path`
    std::u16string path;
    std::string systemPath;  // what open and save use
};

// The text after the path's last "/", or the whole path without one; false for an empty path.
bool FindFileName(const std::u16string& path, std::u16string* name);

// "damaged JPEG data (<the decoder's message>)": why a picture the decoder had to partly make
// up is not written back.
std::string DamagedDataReason(platform::imaging::FileFormat format, const std::string& message);

// Memory the retouch of a full picture holds beyond its decode: per pixel of an 8-bit and of a
// 16-bit picture, whatever the size (detection networks, the program), and per worker thread.
// Upper bounds of the heaviest settings (the Smoothing: Strong and Enhance: Glamour presets) on
// the heaviest pictures (bench_app_core's BM_HeaviestSettingsPeak): twelve faces tiled over the
// picture, or one large face filling a portrait, in a TIFF that carries tags of its own
// (Orientation, as real ones do; they are written back after the save, which holds the file's
// bytes twice). On 8 processors a headless retouch peaked at up to 936 and 1740 MB on 24 and 48
// megapixels of an 8-bit RGB TIFF (728 and 1454 MB as a JPEG) and at up to 1385 and 2483 MB of
// a 16-bit RGB TIFF (grey and CMYK TIFFs, which decode as 16-bit pictures, at up to 1373 and
// 2451 MB); on 1 processor at up to 896 and 1589 MB, and 1252 and 2340 MB (each
// processor adds up to some 20 MB with twelve faces). Peaks of 1313 and 2310 MB have been
// reported for 16-bit TIFFs of 24 and 48 megapixels. From 24 to 48 megapixels the peak grows by
// up to 36 bytes a pixel (8-bit) and 48 (16-bit); from 48 to 96 by up to 30 and 41.
// With the decode's 12 these count 42 and 58 bytes a pixel over 256 MB and 28 MB for each
// processor the program may run on (at least 2): at least a fifth more than every one of those
// peaks (1.23 times the closest, a 16-bit TIFF of 24 megapixels with twelve faces on 4
// processors), and more than a fifth over what the growth per pixel reaches at the largest
// picture (268 megapixels). Pictures a few hundred pixels high and tens of thousands wide hold
// more a pixel (their bands' rows, see RetouchBytesPerColumn): for 16-bit RGB TIFFs with tags
// of 16384 to 65535 x 320 to 732 pixels with 60 faces in a row (BM_WidePicturePeak) the counts
// are 1.50 to 1.92 times the peaks on 4 and 8 processors, and for the peaks reported of 65535 x
// 320, 16384 x 320, 65535 x 366, 48000 x 500, 65535 x 732 and 17520 x 412 pixels on 4
// processors (1.025 to 1.2 times under the counts without the rows) 1.26 times or more. Before
// a full decode, what the pictures before it left kept for reuse goes back beyond a third of its
// count or half of what may be kept, whichever is more, and all of it when its count would not
// fit beside it into the machine's memory: what stays may raise a later picture's peak by up to
// about as much (a 48-megapixel 16-bit TIFF after a 96-megapixel JPEG on 3, 4 and 8
// processors: 1 to 7 % above the same picture alone, its count 1.21 to 1.27 times its peak,
// against 0.93 with all kept; BM_BatchLaterPicturePeak). A picture whose decode and retouch
// would not fit into the machine's memory is refused before decoding.
inline constexpr int64_t kRetouchBytesPerPixel = 30;
inline constexpr int64_t kRetouchBytesPerWidePixel = 46;
inline constexpr int64_t kRetouchBytes = int64_t{256} << 20;
inline constexpr int64_t kRetouchBytesPerThread = int64_t{28} << 20;
// The memory the retouch holds whatever the picture's size when it may run on `processors`
// processors: kRetouchBytes and kRetouchBytesPerThread for each worker thread it starts (one a
// processor, at least 2).
int64_t RetouchFixedBytes(unsigned processors);
// The same on the processors this process may run on.
int64_t RetouchFixedBytes();
// The memory the retouch holds for each pixel of the picture's rows, whatever its height: the
// rows of the bands in which the pyramid's levels are scaled up and recombined (up to 36 bytes
// a pixel for each row of a band, and a band is 32 rows for each worker thread, at least 8
// threads' worth and at most 64), counted along the longer side whichever way the picture is
// turned. On a picture a few hundred pixels high these rows hold most of it over again, which
// the bytes a pixel, measured on pictures thousands of pixels high, do not count.
inline constexpr int64_t kRetouchBytesPerColumnRow = 36;
int64_t RetouchBytesPerColumn(unsigned processors);
int64_t RetouchBytesPerColumn();
// What the check before decoding counts for a full picture of width x height pixels (a 16-bit
// one when `sixteenBit`) on `processors` processors: its decode, the retouch's bytes a pixel
// and a pixel of the longer side, and the fixed part.
int64_t RetouchBytesNeeded(int64_t width, int64_t height, bool sixteenBit, unsigned processors);

// Decodes the file's first picture: the full picture for bound 0 (metadata collected, and what
// a save in the format its name asks for would refuse), else an 8-bit picture whose longer side
// is `bound`. Returns a new image owned by the caller, or null with `error` (when given) saying
// why. `path` is the system's bytes. `damage` (when given) receives the damage the decode found
// in the file's data, whatever the bound (empty for none).
xImage* DecodeImageFile(const std::string& path, ImageFileInfo& info,
                        parallel_sdk::x_device* device, int32_t bound, std::string* error = nullptr,
                        std::string* damage = nullptr);
xImage* DecodeImageFile(const std::u16string& path, ImageFileInfo& info,
                        parallel_sdk::x_device* device, int32_t bound);

// Converts 24-bit blue-green-red rows from the info's profile to sRGB.
bool TransformBgr24(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                    uint8_t* destination, const ImageFileInfo& info);
// TransformBgr24 through the image's info when both row pointers are present; when that cannot
// convert, the rows are copied unconverted.
void ConvertRowsWithProfile(const CStandaloneImage* image, int32_t width, int32_t height,
                            int32_t stride, const uint8_t* source, uint8_t* destination);
