#include "platform/imaging/encoder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/encoder_internal.h"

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

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The file a save replaces: the target of a symbolic link rather than the link itself.
std::string ResolvedTarget(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

std::string TempPattern(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + ".XXXXXX";
}

void SyncDirectoryOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool FlushToDisk(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = Errno("the new file could not be flushed");
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool Encode(int fd, const std::string& temp, const ConstPixelView& picture,
            const SaveOptions& options, std::string* error) {
    try {
        if (options.format == SaveFormat::kJpeg)
            return detail::EncodeJpeg(fd, picture, options, error);
        return detail::EncodeTiff(fd, temp, picture, options, error);
    } catch (...) {
        *error = "the picture could not be encoded";
        return false;
    }
}

SaveResult SaveChecked(const std::string& path, const ConstPixelView& picture,
                       const SaveOptions& options) {
    SaveResult result;
    const SourceMetadata* metadata = options.metadata.get();
    if (options.format == SaveFormat::kTiff && metadata && metadata->tiffPages > 1) {
        result.error = "a TIFF file of several pages is not saved: only its first page was opened";
        return result;
    }
    const std::string target = ResolvedTarget(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    std::string temp = TempPattern(target);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        result.error = Errno("no temporary file could be made beside the file");
        return result;
    }
    // Keep the file's permissions and, where allowed, its owner.
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) {
        result.error = Errno("the permissions could not be kept");
        ::close(fd);
        ::unlink(temp.c_str());
        return result;
    }
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    if (!Encode(fd, temp, picture, options, &result.error) || !FlushToDisk(temp, &result.error)) {
        ::unlink(temp.c_str());
        if (result.error.empty()) result.error = "the picture could not be encoded";
        return result;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        result.error = Errno("the new file could not replace the old one");
        ::unlink(temp.c_str());
        return result;
    }
    SyncDirectoryOf(target);
    result.ok = true;
    return result;
}

}  // namespace

SaveResult SaveFile(const std::string& path, const ConstPixelView& picture,
                    const SaveOptions& options) {
    if (path.empty() || !picture.Valid()) return {false, "nothing to save"};
    try {
        return SaveChecked(path, picture, options);
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, "saving failed"};
    }
}

}  // namespace platform::imaging
