#pragma once
// One open image file as the application uses it: decode the full picture, write the filtered
// picture back with the file's metadata, release the picture. The image-file code implements it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/header_probe.h"

class xImage;
class CStandaloneImage;

namespace sk {

class ImageFile {
  public:
    virtual ~ImageFile() = default;
    virtual const std::string& Path() const = 0;
    // Decodes the full picture (true at once when it is loaded).
    virtual bool Load() = 0;
    // The full picture, null while it is not loaded.
    virtual xImage* FullPicture() = 0;
    // Writes the full picture back into the file; false, with the file untouched, on failure.
    virtual bool Save() = 0;
    virtual void ReleaseFull() = 0;
    // Why the last Load or Save failed (may be empty).
    virtual std::string LastError() const { return {}; }
    // What the file's status and header tell without decoding a pixel: why a decode would
    // refuse it, and the picture's declared size. Files without a header to read tell nothing.
    virtual platform::imaging::HeaderFacts ReadHeader() const { return {}; }
    // Why the file cannot be written back (then it is not worked on); empty when it can.
    virtual std::string WhyNotWritable() const { return {}; }
    // Why the loaded picture is shown but never written back ("damaged JPEG data (...)": the
    // decoder made up part of it; metadata that would not be written back whole), as its last
    // full decode found it, also once the picture is released; before any, what the file's
    // header tells of it (a TIFF with an alpha channel named as a JPEG); empty when it may be.
    virtual std::string WhyRefused() const { return {}; }
    // The last Save left the file alone on purpose (LastError says why: its data is damaged,
    // or it changed on disk since it was opened).
    virtual bool LastSaveRefused() const { return false; }

    // The small picture of the image strip: decoded on the loader thread, released when
    // the strip no longer shows it. Files without one never load it.
    virtual void LoadPreview() {}
    virtual bool IsPreviewLoaded() const { return false; }
    virtual xImage* PreviewPicture() { return nullptr; }
    virtual void ReleasePreview() {}
    // Why the last preview decode found no picture (empty after a success or before a decode).
    virtual std::string PreviewError() const { return {}; }
    // The damage the last preview decode found in the file's data, named as WhyRefused names
    // it for the full picture ("damaged JPEG data (...)"); empty when it found none.
    virtual std::string PreviewDamage() const { return {}; }
    // The size of the file's picture as the last decode (preview or full) found it; 0 x 0
    // while unknown.
    virtual void SourceSize(int* width, int* height) const { *width = *height = 0; }
    // The decoded image the data providers serve, or null.
    virtual CStandaloneImage* StandaloneImage() { return nullptr; }
};

// Makes the image object of a path (its pictures live on the start-up compute device).
using ImageFileFactory = std::function<std::unique_ptr<ImageFile>(const std::string& path)>;

// The open image files of the run, in command-line order, then those handed over later.
using OpenImageList = std::vector<std::unique_ptr<ImageFile>>;

// The text after the last '/'.
std::string FileNameOf(const std::string& path);

// The identity of an existing file (device and inode): two paths name the same photograph
// (through "..", a symbolic link or a hard link) exactly when their identities are equal.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// False when the path cannot be examined.
bool IdentityOf(const std::string& path, FileIdentity* identity);

}  // namespace sk
