/*
 * Decides whether and how a picture is written back to its file, then does the write. Name checks
 * by extension and a content check by the file's first bytes settle the format. EncodeImageFile
 * runs those checks, builds a pixel view over the picture, copies the save options out of the
 * shared file info under its lock, and hands everything to the imaging library. On success it
 * stores the new file stamp in the info, so the next save compares against the file just written.
 * Save preferences come from an installable callback guarded by its own mutex.
 */
#include "images/image_encoding.h"

#include <mutex>
#include <optional>

#include "compute/ximage.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/header_probe.h"
#include "platform/text/utf.h"

namespace {

constexpr char16_t kMakerName[] = u"Kestrivane";
constexpr char16_t kProductName[] = u"Silkenshade";
constexpr int kBuildNumber = 4501;

constexpr char kOnlyJpegAndTiff[] = "only JPEG and TIFF files are written back";

std::mutex g_settingsLock;
std::function<ImageSaveSettings()>& SettingsSource() {
    // A function-local static, so the source exists before any caller installs one.
    static std::function<ImageSaveSettings()> source;
    return source;
}

std::u16string LowerExtension(const std::u16string& path) {
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos) return {};
    std::u16string ext = path.substr(dot);
    for (char16_t& c : ext) {
        // Only ASCII A to Z are folded; other characters are compared as they stand. The result
        // keeps the dot, and a path with no dot yields empty text, which matches no extension
        // test.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return ext;
}

// A view over the picture's rows; rows of a banded buffer are gathered into `copy`.
platform::imaging::ConstPixelView PictureView(const xImage* picture,
                                              platform::imaging::PixelBuffer* copy) {
    using platform::imaging::PixelLayout;
    if (!picture || !picture->buffer || picture->width == 0 || picture->height == 0) return {};
    PixelLayout layout;
    // These codes match the ones the decode's allocator gives its pictures: 1 for 8-bit
    // blue-green-red, 5 for 16-bit red-green-blue. Any other format yields an empty view.
    if (picture->format == 1) {
        layout = PixelLayout::kBgr8;
    } else if (picture->format == 5) {
        layout = PixelLayout::kRgb16;
    } else {
        return {};
    }
    const int w = static_cast<int>(picture->width), h = static_cast<int>(picture->height);
    const size_t rowBytes = picture->width * platform::imaging::BytesPerPixel(layout);
    if (picture->contiguous && picture->buffer->Data()) {
        // A contiguous buffer is viewed in place with its own stride, without a copy.
        return {picture->buffer->Data(), w, h, picture->stride, layout};
    }
    // Banded rows are gathered into `copy`, which must outlive the returned view. A failed
    // allocation or a missing row yields an empty view.
    if (!copy->Allocate(w, h, layout)) return {};
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = picture->buffer->RowPointer(y);
        if (!row) return {};
        std::copy(row, row + rowBytes, copy->View().Row(y));
    }
    return copy->View();
}

// The compression the next TIFF save uses, settled from the info (and stored back when it
// followed the source).
int32_t SettleTiffCompression(ImageFileInfo& info) {
    // The caller holds info.lock. Any nonzero setting other than 8 is written as 1, so 5 becomes
    // no compression.
    if (info.tiffCompression != 0) return info.tiffCompression == 8 ? 8 : 1;
    // Zero means follow the source, folded the same way. The result is stored back so later saves
    // keep it even if the preference changes.
    info.tiffCompression = SourceTiffCompression(info.metadata.get()) == 8 ? 8 : 1;
    return info.tiffCompression;
}

// The format a file of this name is written back in; none when it is not written back. The
// extension decides; only the text after the last "." matters, and it is ASCII.
std::optional<platform::imaging::SaveFormat> SaveFormatOfName(const std::string& path) {
    // The extension tests take UTF-16 text, so the system's UTF-8 bytes are widened first.
    const std::u16string text = platform::Utf8ToUtf16(path);
    if (IsJpegFileName(text)) return platform::imaging::SaveFormat::kJpeg;
    if (IsTiffFileName(text)) return platform::imaging::SaveFormat::kTiff;
    return std::nullopt;
}

}  // namespace

void SetImageSaveSettingsSource(std::function<ImageSaveSettings()> source) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    SettingsSource() = std::move(source);
}

ImageSaveSettings CurrentImageSaveSettings() {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    // The source runs while the lock is held, so it must not call either settings function itself.
    // With no source installed, the defaults apply.
    return SettingsSource() ? SettingsSource()() : ImageSaveSettings{};
}

bool IsJpegFileName(const std::u16string& path) {
    const std::u16string ext = LowerExtension(path);
    return ext == u".jpg" || ext == u".jpeg" || ext == u".jpe" || ext == u".jfif";
}

bool IsTiffFileName(const std::u16string& path) {
    const std::u16string ext = LowerExtension(path);
    return ext == u".tif" || ext == u".tiff";
}

std::u16string MakeCreatorToolText() {
    std::u16string text = kMakerName;
    text += u" ";
    text += kProductName;
    text += u" (build ";
    // to_string gives ASCII digits, so widening each char one by one gives the same text in
    // UTF-16.
    for (char c : std::to_string(kBuildNumber)) text += static_cast<char16_t>(c);
    text += u")";
    return text;
}

std::string MakeCreatorToolTextNarrow() {
    return platform::Utf16ToUtf8(MakeCreatorToolText());
}

int32_t SourceTiffCompression(const platform::imaging::SourceMetadata* metadata) {
    if (!metadata || metadata->format != platform::imaging::FileFormat::kTiff ||
        metadata->tiffCompression == 0) {
        // Anything that is not a TIFF with a recorded compression counts as uncompressed (1).
        return 1;
    }
    return metadata->tiffCompression;
}

std::string WhyNotWrittenBack(const std::string& path) {
    using platform::imaging::FileFormat;
    // Checks run in order: the path itself, then the name's format, then the content; the first
    // reason found is returned.
    if (std::string why = platform::imaging::WhyNotAPath(path); !why.empty()) return why;
    if (!SaveFormatOfName(path)) return kOnlyJpegAndTiff;
    // What the file holds, not its name, decides whether it is a photograph written back.
    const FileFormat content = platform::imaging::ContentFormat(path);
    if (content == FileFormat::kUnknown || content == FileFormat::kJpeg ||
        content == FileFormat::kTiff)
        return {};
    return std::string("it is a ") + platform::imaging::FormatName(content) +
           " file whatever its name: " + kOnlyJpegAndTiff;
}

std::string WhyNotSavedAsNamed(
    const std::string& path,
    const std::shared_ptr<const platform::imaging::SourceMetadata>& metadata,
    const std::shared_ptr<const platform::imaging::ColorProfile>& profile) {
    const auto format = SaveFormatOfName(path);
    // A name that asks for no format written back yields no reason here; WhyNotWrittenBack reports
    // that case.
    return format ? platform::imaging::WhyNotSavedAs(*format, metadata, profile) : std::string();
}

std::string WhyHeaderRefusesSave(const std::string& path) {
    using platform::imaging::SaveFormat;
    const auto format = SaveFormatOfName(path);
    // Only a JPEG-named file whose TIFF header declares an alpha channel is checked; TIFF-named
    // files can keep the channel.
    if (!format || *format == SaveFormat::kTiff ||
        !platform::imaging::TiffDeclaresAlphaChannel(path))
        return {};
    // The save's own check, told of the channel the decode will keep.
    auto metadata = std::make_shared<platform::imaging::SourceMetadata>();
    metadata->format = platform::imaging::FileFormat::kTiff;
    metadata->tiffExtra = std::make_shared<platform::imaging::TiffExtraChannel>();
    return platform::imaging::WhyNotSavedAs(*format, metadata);
}

bool EncodeImageFile(const std::u16string& path, ImageFileInfo& info, const xImage* picture,
                     std::string* error) {
    // This overload converts to UTF-8 and does not report whether the save was refused.
    return EncodeImageFile(platform::Utf16ToUtf8(path), info, picture, error);
}

bool EncodeImageFile(const std::string& path, ImageFileInfo& info, const xImage* picture,
                     std::string* error, bool* refused) {
    std::string ignored;
    // Reasons go to a local string when the caller passes no error pointer, so later assignments
    // need no null checks.
    std::string& why = error ? *error : ignored;
    if (refused) *refused = false;
    const auto format = SaveFormatOfName(path);
    // WhyNotWrittenBack already returns a reason when the name gives no format, so why is never
    // left empty on this path.
    if (std::string refusal = WhyNotWrittenBack(path); !format || !refusal.empty()) {
        why = std::move(refusal);
        return false;
    }
    platform::imaging::SaveOptions options;
    options.format = *format;
    // A save that runs out of memory anywhere (a block of its own, an encoder or the metadata
    // library) says so, and never shows the temporary file a library was writing.
    const uint64_t failedBlocks = platform::imaging::FailedLargeBlocksOnThisThread();
    const auto ranOut = [failedBlocks](const std::string& message) {
        return platform::imaging::FailedLargeBlocksOnThisThread() != failedBlocks ||
               platform::imaging::SaysMemoryRanOut(message);
    };
    platform::imaging::PixelBuffer copy;
    const platform::imaging::ConstPixelView view = PictureView(picture, &copy);
    if (!view.Valid()) {
        why = ranOut({}) ? platform::imaging::kNotEnoughMemory : "no picture to write";
        return false;
    }
    {
        // The info fields are copied under the lock, which is released before the write so decodes
        // and the display are not held up during it.
        std::lock_guard<std::mutex> hold(info.lock);
        options.tiffCompression = SettleTiffCompression(info);
        options.jpegQuality = info.quality;
        options.orientation = info.orientation;
        options.profile = info.sourceContext;
        options.metadata = info.metadata;
        options.opened = info.openedStamp;
    }
    options.creatorTool = MakeCreatorToolTextNarrow();
    const platform::imaging::SaveResult result = platform::imaging::SaveFile(path, view, options);
    if (!result.ok) {
        // When the file changed on disk or its content was refused, the library's reason is kept
        // as given and refused is set; only other failures may be reported as lack of memory.
        const bool leftAlone = result.changedOnDisk || result.refusedForContent;
        why =
            !leftAlone && ranOut(result.error) ? platform::imaging::kNotEnoughMemory : result.error;
        if (refused) *refused = leftAlone;
        return false;
    }
    std::lock_guard<std::mutex> hold(info.lock);
    // The new stamp makes the next save treat the file just written as the one opened.
    info.openedStamp = result.stamp;
    return true;
}
