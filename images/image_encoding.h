#pragma once
// Writing a full picture back into its file as JPEG or TIFF with the source's metadata.

#include <functional>
#include <string>

#include "images/image_file_info.h"

class xImage;

// JPEG quality (0 to 1) and TIFF compression (0 the source's, 1 none, 8 Deflate) for saves.
struct ImageSaveSettings {
    float jpegQuality = 11.0f / 12.0f;
    int32_t tiffCompression = 0;
};

// Installs where saves read the preferences from (the application, at start-up). Without one,
// saves use the preference defaults.
void SetImageSaveSettingsSource(std::function<ImageSaveSettings()> source);
ImageSaveSettings CurrentImageSaveSettings();

// Extension tests on the text from the path's last "." (letters A to Z folded).
bool IsJpegFileName(const std::u16string& path);
bool IsTiffFileName(const std::u16string& path);

// "Kestrivane Silkenshade (build 4501)".
std::u16string MakeCreatorToolText();
std::string MakeCreatorToolTextNarrow();

// The compression tag of a TIFF's first directory, 1 when there is none.
int32_t SourceTiffCompression(const platform::imaging::SourceMetadata* metadata);

// Why the file at `path` (the system's bytes), written in the format its name asks for, would
// lose what follows its picture, its alpha channel or an item of `metadata` that has no place in
// that format; empty when nothing would be lost, or when its name asks for no format written
// back.
std::string WhyNotSavedAsNamed(
    const std::string& path,
    const std::shared_ptr<const platform::imaging::SourceMetadata>& metadata,
    const std::shared_ptr<const platform::imaging::ColorProfile>& profile = nullptr);

// The reason the file at `path` (the system's bytes) is not written back, or empty when it is.
// Its name must ask for JPEG or TIFF ("only JPEG and TIFF files are written back"), and what it
// holds must be JPEG or TIFF whatever its name: a PNG, GIF, BMP or WebP file named .jpg or .tif
// is not written back either ("it is a PNG file whatever its name: only JPEG and TIFF files are
// written back"). Its first bytes tell what it holds; a file they tell nothing of (missing,
// unreadable, of no known format) is judged by its name, and opening it says what is wrong.
std::string WhyNotWrittenBack(const std::string& path);

// What a save of the file at `path` (the system's bytes) would refuse for what the file holds,
// as far as its header tells before a decode: a TIFF with an alpha channel whose name asks for
// a JPEG ("its alpha channel cannot be written into a JPEG file", as the save says it). Empty
// when its header tells of nothing the save would refuse; the decode then decides.
std::string WhyHeaderRefusesSave(const std::string& path);

// Writes `picture` into `path` (the system's bytes) with everything `info` holds. False, with
// `error` set to the reason, when the file is not a JPEG or TIFF file name or the save failed;
// the file is then unchanged. A file that is no longer the one the info's decode opened, or
// whose data after its picture could not be written back exactly, is left alone (`refused`
// set, with the reason, e.g. "changed on disk since it was opened"); after a save the info
// refers to the new file. What followed a JPEG's picture is written after the new one.
bool EncodeImageFile(const std::string& path, ImageFileInfo& info, const xImage* picture,
                     std::string* error, bool* refused = nullptr);
bool EncodeImageFile(const std::u16string& path, ImageFileInfo& info, const xImage* picture,
                     std::string* error);
