#include "platform/imaging/encoder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/encoder_internal.h"
#include "platform/imaging/metadata_conversion.h"
#include "platform/imaging/tiff_picture_tags.h"
#include "platform/system/file_writes.h"
#include "platform/system/unfinished_writes.h"

namespace platform::imaging {

namespace detail {

ConstPixelView StoredPixels(const ConstPixelView& picture, int orientation, bool eightBit,
                            PixelBuffer* storage) {
    const int o = NormalizeOrientation(InverseOrientation(orientation));
    const bool convert = eightBit && picture.layout == PixelLayout::kRgb16;
    if (o == 1 && !convert) return picture;
    ConstPixelView upright = picture;
    PixelBuffer converted;
    if (convert) {
        if (!converted.Allocate(picture.width, picture.height, PixelLayout::kBgr8)) return {};
        const PixelView out = converted.View();
        for (int y = 0; y < picture.height; ++y) {
            Rgb16ToBgr8(reinterpret_cast<const uint16_t*>(picture.Row(y)), picture.width,
                        out.Row(y));
        }
        upright = converted.View();
        if (o == 1) {
            *storage = std::move(converted);
            return storage->View();
        }
    }
    const bool swap = OrientationSwapsAxes(o);
    const int w = swap ? upright.height : upright.width;
    const int h = swap ? upright.width : upright.height;
    if (!storage->Allocate(w, h, upright.layout)) return {};
    if (!OrientAndScale(upright, o, storage->View())) return {};
    return storage->View();
}

}  // namespace detail

namespace {

// What follows a JPEG's picture (a motion photo's video, further pictures) is written back
// exactly, or the file is left as it is: why it would not be, written as `format`; empty when
// it would.
std::string WhyTrailerLost(SaveFormat format, const SourceMetadata* metadata) {
    if (!metadata) return {};
    if (!metadata->jpegTrailerRefusal.empty()) return metadata->jpegTrailerRefusal;
    if (format == SaveFormat::kTiff && !metadata->jpegTrailer.empty())
        return "what follows its picture cannot be written into a TIFF file";
    return {};
}

// Only the first page of a TIFF is opened: a save would lose the others.
std::string WhyPagesLost(const SourceMetadata* metadata) {
    if (metadata && metadata->tiffPages > 1)
        return "a TIFF file of several pages is not saved: only its first page was opened";
    return {};
}

// What the decode found that a save in any format would lose: an item of its metadata that
// could not be read whole, or channels beside its colour; empty when there is none.
std::string WhyMetadataLost(const SourceMetadata* metadata) {
    if (!metadata) return {};
    if (!metadata->metadataRefusal.empty()) return metadata->metadataRefusal;
    return metadata->tiffExtraRefusal;
}

// A TIFF's alpha channel is written back only into a TIFF file.
std::string WhyAlphaLost(SaveFormat format, const SourceMetadata* metadata) {
    if (metadata && metadata->tiffExtra && format != SaveFormat::kTiff)
        return "its alpha channel cannot be written into a JPEG file";
    return {};
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Copies the extended attributes (ratings and tags of file managers, among others) of the
// photograph to the new file. Attributes the new file cannot take are skipped.
void CopyExtendedAttributes(const std::string& from, int toFd) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got <= 0) return;
    std::vector<char> value;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<size_t>(length));
        const ssize_t read = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (read < 0) continue;
        [[maybe_unused]] int ignored =
            ::fsetxattr(toFd, name, value.data(), static_cast<size_t>(read), 0);
    }
}

bool FlushToDisk(int fd, std::string* error) {
    if (::fsync(fd) != 0) {
        *error = "the new file could not be written: " + platform::WriteIntoFileFailure(errno);
        return false;
    }
    return true;
}

// An item of the metadata that the written TIFF file does not hold (a failure to write it at
// all, or to write the file, is no such refusal): the photograph is left as it is for what it
// holds.
bool RefusesAnItem(bool metadataFailed, const std::string& error) {
    return metadataFailed && error.rfind("metadata could not be written", 0) != 0 &&
           !detail::IsWriteFailure(error);
}

// `refused` is set when a TIFF's metadata did not arrive whole (RefusesAnItem).
bool Encode(int fd, const std::string& temp, const ConstPixelView& picture,
            const SaveOptions& options, std::string* error, bool* refused) {
    *refused = false;
    try {
        if (options.format == SaveFormat::kJpeg)
            return detail::EncodeJpeg(fd, picture, options, error);
        bool metadataFailed = false;
        const bool encoded = detail::EncodeTiff(fd, temp, picture, options, error, &metadataFailed);
        *refused = !encoded && RefusesAnItem(metadataFailed, *error);
        return encoded;
    } catch (const std::bad_alloc&) {
        *error = kNotEnoughMemory;
        return false;
    } catch (...) {
        *error = "the picture could not be encoded";
        return false;
    }
}

// Puts the metadata of a source of the other format into the target format's form; false,
// with the reason, when an item cannot go there.
bool InTargetFormat(SaveOptions* options, std::string* refusal) {
    const SourceMetadata* source = options->metadata.get();
    if (!source || source->Empty()) return true;
    if (options->format == SaveFormat::kTiff && source->format == FileFormat::kTiff &&
        source->tiffTags) {
        *refusal = detail::WhyNotWrittenAsTiff(*source->tiffTags);
        return refusal->empty();
    }
    if (options->format == SaveFormat::kTiff && source->format == FileFormat::kJpeg) {
        auto tiff = std::make_shared<SourceMetadata>();
        tiff->format = FileFormat::kTiff;
        tiff->tiffPages = 1;
        if (!detail::TiffTagsFromJpeg(*source, tiff.get(), refusal)) return false;
        options->metadata = std::move(tiff);
    } else if (options->format == SaveFormat::kJpeg && source->format == FileFormat::kTiff &&
               source->tiffTags) {
        auto jpeg = std::make_shared<SourceMetadata>();
        jpeg->format = FileFormat::kJpeg;
        if (!detail::JpegSegmentsFromTiff(*source->tiffTags, options->creatorTool, jpeg.get(),
                                          refusal))
            return false;
        options->metadata = std::move(jpeg);
    }
    return true;
}

// From this size of XMP packet on, the trial writes stand-ins of it (see XmpWriting) rather than
// have exiv2 parse it; below, the packet itself costs little.
constexpr size_t kStandInFrom = 64 * 1024;

// Why the TIFF writer would refuse or drop an item of the metadata of `options` (in the TIFF
// file's form), found as the save finds it: the whole file, with a picture of one pixel, is
// built in memory (no file is made) and read back. What depends on exiv2's writing (an item it
// leaves out, a directory it would not read back) is known so before the retouch. Empty when
// everything arrives, and when the trial cannot be built (then the save itself tells). A large
// XMP packet is written as stand-ins of its size both ways a packet can be written: where both
// give the same answer, so would the packet; otherwise the packet itself is tried.
std::string WhyTiffMetadataNotWritten(const SaveOptions& options) {
    const SourceMetadata* metadata = options.metadata.get();
    if (!metadata || !metadata->tiffTags) return {};
    SaveOptions trial = options;
    trial.orientation = 1;
    trial.opened = {};
    trial.tiffCompression = 1;
    if (trial.creatorTool.empty()) trial.creatorTool = "metadata check";
    // The extra channel, as the picture's, of one pixel.
    PixelLayout layout = PixelLayout::kBgr8;
    if (metadata->tiffExtra) {
        auto copy = std::make_shared<SourceMetadata>(*metadata);
        auto extra = std::make_shared<TiffExtraChannel>(*metadata->tiffExtra);
        extra->width = extra->height = 1;
        extra->samples.assign(static_cast<size_t>(extra->bitsPerSample / 8), 0);
        if (extra->bitsPerSample == 16) layout = PixelLayout::kRgb16;
        copy->tiffExtra = std::move(extra);
        trial.metadata = std::move(copy);
    }
    PixelBuffer pixel;
    if (!pixel.Allocate(1, 1, layout)) throw std::bad_alloc();
    std::memset(pixel.View().Row(0), 0, BytesPerPixel(layout));
    const PixelBuffer& picture = pixel;
    const auto why = [&](detail::XmpWriting xmp) {
        std::string error;
        bool metadataFailed = false;
        const bool written = detail::TryTiff(picture.View(), trial, xmp, &error, &metadataFailed);
        return !written && RefusesAnItem(metadataFailed, error) ? error : std::string();
    };
    if (metadata->tiffTags->xmpPacket.size() >= kStandInFrom) {
        std::string parsed = why(detail::XmpWriting::kParsedStandIn);
        if (parsed == why(detail::XmpWriting::kUnparsedStandIn)) return parsed;
    }
    return why(detail::XmpWriting::kPacket);
}

std::mutex g_hookLock;
std::function<void(const std::string&)> g_beforeReplace;

std::function<void(const std::string&)> BeforeReplaceHook() {
    std::lock_guard<std::mutex> hold(g_hookLock);
    return g_beforeReplace;
}

// True when no stamp is expected, or the file at `target` still carries it.
bool StillAsOpened(const std::string& target, const FileStamp& opened) {
    if (!opened.valid) return true;
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && StampOf(st) == opened;
}

SaveResult SaveChecked(const std::string& path, const ConstPixelView& picture,
                       const SaveOptions& options) {
    SaveResult result;
    const SourceMetadata* metadata = options.metadata.get();
    if (std::string why = WhyPagesLost(metadata); !why.empty()) {
        result.error = std::move(why);
        return result;
    }
    // Metadata the decode could not read whole, and a channel the picture carries beside its
    // colour, are written back as they were, or the file is not saved at all; they are never
    // dropped silently.
    if (std::string why = WhyMetadataLost(metadata); !why.empty()) {
        result.error = std::move(why);
        result.refusedForContent = true;
        return result;
    }
    if (std::string why = WhyTrailerLost(options.format, metadata); !why.empty()) {
        result.error = std::move(why);
        result.refusedForContent = true;
        return result;
    }
    if (metadata && metadata->tiffExtra) {
        const TiffExtraChannel& extra = *metadata->tiffExtra;
        const int bits = picture.layout == PixelLayout::kRgb16 ? 16 : 8;
        if (std::string why = WhyAlphaLost(options.format, metadata); !why.empty()) {
            result.error = std::move(why);
            return result;
        }
        if (extra.width != picture.width || extra.height != picture.height ||
            extra.bitsPerSample != bits) {
            result.error = "its alpha channel does not match the picture and would be lost";
            return result;
        }
    }
    // A JPEG named as TIFF, or a TIFF named as JPEG, is written in the format its name asks
    // for, with its metadata moved into that format's places; an item that has no place there
    // leaves the photograph as it is. (What the TIFF writer would drop, WhyNotSavedAs finds with
    // a trial write; the save finds it in its read-back of the new file.)
    SaveOptions converted = options;
    if (std::string why; !InTargetFormat(&converted, &why)) {
        result.error = std::move(why);
        result.refusedForContent = true;
        return result;
    }
    // The file a save replaces: for a symbolic link, the file it names (the link stays a link).
    // A link that leads to no file is saved under its own name, as any file that is not there;
    // a photograph opened through it has gone since, which the check below finds.
    std::string target = platform::WriteTarget(path, nullptr);
    if (target.empty()) target = path;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    if (!StillAsOpened(target, options.opened)) {
        result.error = kChangedOnDisk;
        result.changedOnDisk = true;
        return result;
    }
    // Temporary files are named "." + the photograph's name + ".sk-" + six characters, in the
    // photograph's folder; leftovers of killed saves of this photograph go first.
    platform::RemoveLeftoverTemporaries(target);
    std::string temp = platform::TemporaryPattern(target);
    int entry = -1;
    const int fd = platform::MakeTemporary(temp, S_IRUSR | S_IWUSR, &entry);
    if (fd < 0) {
        result.error = "no new file could be made beside it: " + platform::WriteFailure(errno);
        return result;
    }
    // Held until the rename: marks the file as a save in progress (see file_writes.h). A second
    // descriptor keeps the lock while the encoder closes its own.
    const int held = ::dup(fd);
    const auto discard = [&] {
        platform::DiscardTemporary(temp, entry, held);
        ::close(held);
    };
    if (held < 0 || ::flock(held, LOCK_EX) != 0) {
        result.error = Errno("the new file could not be locked");
        platform::DiscardTemporary(temp, entry, held >= 0 ? held : fd);
        ::close(fd);
        if (held >= 0) ::close(held);
        return result;
    }
    // Keep the file's permissions, extended attributes and, where allowed, its owner (a mode
    // that is already right is not set again).
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    if (!platform::SetMode(fd, mode)) {
        result.error = Errno("the permissions could not be kept");
        ::close(fd);
        discard();
        return result;
    }
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    if (exists) CopyExtendedAttributes(target, fd);
    errno = 0;
    bool itemRefused = false;
    {
        // On a FUSE file system every byte the encoders write is kept, to be compared with what
        // the file system stored.
        const platform::WrittenBytes written(fd, held);
        if (!Encode(fd, temp, picture, converted, &result.error, &itemRefused) ||
            !FlushToDisk(held, &result.error)) {
            discard();
            result.refusedForContent = itemRefused;
            if (result.error.empty()) result.error = "the picture could not be encoded";
            return result;
        }
        if (std::string why = written.WhyNotStored(held, temp); !why.empty()) {
            result.error = std::move(why);
            discard();
            return result;
        }
    }
    if (const auto hook = BeforeReplaceHook()) hook(target);
    // A photograph replaced, rewritten or removed while this one was worked on is newer than
    // what would be written: it stays as it is.
    if (!StillAsOpened(target, options.opened)) {
        result.error = kChangedOnDisk;
        result.changedOnDisk = true;
        discard();
        return result;
    }
    // Saved only once the photograph's name holds the very file written.
    if (platform::ReplaceWithTemporary(temp, entry, held, target, false, "the photograph",
                                       &result.error) != platform::Replacement::kDone) {
        ::close(held);
        return result;
    }
    // Taken after the rename, which moves the file's change time.
    result.stamp = StampOf(held);
    ::close(held);
    result.ok = true;
    return result;
}

}  // namespace

std::string WhyNotSavedAs(SaveFormat format, const std::shared_ptr<const SourceMetadata>& metadata,
                          const std::shared_ptr<const ColorProfile>& profile) {
    if (std::string why = WhyPagesLost(metadata.get()); !why.empty()) return why;
    if (std::string why = WhyMetadataLost(metadata.get()); !why.empty()) return why;
    if (std::string why = WhyTrailerLost(format, metadata.get()); !why.empty()) return why;
    if (std::string why = WhyAlphaLost(format, metadata.get()); !why.empty()) return why;
    SaveOptions options;
    options.format = format;
    options.metadata = metadata;
    options.profile = profile;
    // The trial's file in memory counts against the file-size limit like any file: a write past
    // it fails rather than ends the program.
    platform::IgnoreFileSizeSignal();
    std::string why;
    try {
        if (InTargetFormat(&options, &why) && format == SaveFormat::kTiff)
            why = WhyTiffMetadataNotWritten(options);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        why.clear();  // the save itself will tell
    }
    return why;
}

void SetBeforeReplaceHook(std::function<void(const std::string& target)> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_beforeReplace = std::move(hook);
}

SaveResult SaveFile(const std::string& path, const ConstPixelView& picture,
                    const SaveOptions& options) {
    platform::IgnoreFileSizeSignal();
    const auto failure = [](std::string why) {
        SaveResult result;
        result.error = std::move(why);
        return result;
    };
    if (path.empty() || !picture.Valid()) return failure("nothing to save");
    if (std::string why = WhyNotAPath(path); !why.empty()) return failure(std::move(why));
    try {
        return SaveChecked(path, picture, options);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("saving failed");
    }
}

}  // namespace platform::imaging
