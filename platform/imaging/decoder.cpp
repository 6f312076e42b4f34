/*
 * Opens a picture file, checks it, tells its format from its first bytes and hands it to that
 * format's decoder, together with an OutputStage that delivers the upright pixels. DecodeFile is
 * the entry point: it checks the path, opens the file read-write, and DecodeOpened refuses
 * unsuitable files, stamps them, sniffs the head, and then passes the descriptor to the TIFF
 * decoder or reads the whole file into a large block for the others. Every failure, thrown or
 * returned, ends as result.error, with memory shortages collapsed into kNotEnoughMemory.
 * OutputStage estimates a decode's memory before pixels are taken, then either lets rows go
 * straight into the caller's memory or collects them in scratch that Finish turns and scales.
 */
#include "platform/imaging/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/imaging/codec_internal.h"
#include "platform/system/file_writes.h"
#include "platform/system/system.h"

namespace platform::imaging {

int64_t MachineMemory() {
    // Total memory is clamped to the int64_t range, since limits elsewhere are signed.
    return static_cast<int64_t>(std::min<uint64_t>(platform::TotalMemory(), INT64_MAX));
}

FileStamp StampOf(int fd) {
    struct stat st {};
    // A failed fstat gives a default stamp, whose valid stays false.
    if (::fstat(fd, &st) != 0) return {};
    return StampOf(st);
}

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // Times are nanoseconds since the epoch; with device, inode and size they let two stamps show
    // whether a file changed.
    stamp.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

std::string WhyTooLarge(int64_t width, int64_t height) {
    // Non-positive sizes give no message here, so SizeRefusal reports them as damage; allowed
    // sizes give none either.
    if (width <= 0 || height <= 0 || detail::SizeAllowed(width, height)) return {};
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than this program reads (at most " + std::to_string(kMaxSide) +
           " pixels a side and " + std::to_string(kMaxPixels / 1000000) + " megapixels)";
}

std::string WhyNotAPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return "the name holds a NUL byte";
    return {};
}

namespace detail {

Fd OpenForRetouch(const std::string& path, std::string* error) {
    // Opening for writing makes a file that cannot be written back fail here, before any decoding.
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        *error =
            std::string("cannot open the file for reading and writing: ") + std::strerror(errno);
    return fd;
}

size_t ReadAt(int fd, uint64_t offset, size_t n, uint8_t* out) {
    // The new file of a save on a FUSE file system is read as it was written.
    if (const ssize_t kept = platform::WrittenBytes::Read(fd, offset, n, out); kept >= 0)
        return static_cast<size_t>(kept);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        // An interrupted read is retried; a zero return is the end of the file and stops the loop,
        // as does an error.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

bool HeadUnreadable(size_t got, int64_t size) {
    // A 10-byte file must give all 10 bytes and a 1000-byte one the first 32; callers have already
    // refused empty files.
    return got < std::min<uint64_t>(kHeadBytes, static_cast<uint64_t>(size));
}

std::string WhyOpenedFileRefused(int fd, struct stat* st) {
    // A failed fstat is reported the same as a file that is not regular.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return "not a regular file";
    // Only the mode bits are checked: a file with any write bit set passes, whoever may write it.
    if ((st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "the file is read-only";
    if (st->st_size <= 0) return "the file is empty";
    if (st->st_size > kMaxFileBytes)
        return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) +
               " MB, the most this program reads";
    return {};
}

void FinalSize(int w, int h, int orientation, int bound, int* outW, int* outH) {
    // Axes are swapped before bounding, so the bound applies to the upright sides.
    if (OrientationSwapsAxes(orientation)) std::swap(w, h);
    if (bound > 0) {
        BoundedSize(w, h, bound, outW, outH);
    } else {
        *outW = w;
        *outH = h;
    }
}

bool SizeAllowed(int64_t width, int64_t height) {
    // The side checks come first, so the product is only formed for sides within kMaxSide and
    // stays far inside 64 bits.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

std::string SizeRefusal(int64_t width, int64_t height, const char* damage) {
    std::string why = WhyTooLarge(width, height);
    return why.empty() ? std::string(damage) : why;
}

OutputStage::OutputStage(const PixelAllocator& allocator, const DecodeOptions& options,
                         int orientation)
    : allocator_(allocator),
      options_(options),
      bound_(options.bound),
      orientation_(NormalizeOrientation(orientation)) {}

bool OutputStage::Affordable(int64_t w, int64_t h, PixelLayout layout, std::string* error) const {
    // A memoryLimit of 0 or less means the machine's memory.
    const int64_t limit = options_.memoryLimit > 0 ? options_.memoryLimit : MachineMemory();
    if (w <= 0 || h <= 0) return true;  // nothing known to compare with
    const int64_t work =
        layout == PixelLayout::kRgb16 ? options_.wideWorkBytesPerPixel : options_.workBytesPerPixel;
    // A bounded decode counts only the decoded pixels; the per-pixel, per-column, fixed and
    // metadata work terms are dropped.
    const int64_t perPixel = kDecodeBytesPerPixel + (bound_ > 0 ? 0 : std::max<int64_t>(0, work));
    const int64_t fixed = bound_ > 0 ? 0 : std::max<int64_t>(0, options_.workBytes);
    const int64_t perColumn = bound_ > 0 ? 0 : std::max<int64_t>(0, options_.workBytesPerColumn);
    // Sides are at most 65535, so the products stay far inside 64 bits.
    const int64_t metadata =
        bound_ > 0 || !options_.readMetadata ? 0 : MetadataSaveBytes(metadataBytes_, xmpBytes_);
    // For example, 4000 x 3000 at 10 bytes a pixel plus 100 bytes a column needs 120,000,000 +
    // 400,000 bytes, plus the fixed and metadata terms.
    const int64_t need = w * h * perPixel + std::max(w, h) * perColumn + fixed + metadata;
    // A limit of 0 or less (machine memory unknown) lets every size through; beforePixels then
    // receives a limit of 0.
    if (limit <= 0 || need <= limit) {
        if (options_.beforePixels) options_.beforePixels(need, std::max<int64_t>(limit, 0));
        return true;
    }
    constexpr int64_t kMiB = 1 << 20;
    // Metadata is named where its share shows in the amount.
    *error = "the picture (" + std::to_string(w) + " x " + std::to_string(h) + " pixels)" +
             (metadata >= kMiB ? " and its metadata need" : " needs") + " about " +
             std::to_string((need + kMiB - 1) / kMiB) + " MB of memory, more than the machine's " +
             std::to_string(limit / kMiB) + " MB";
    return false;
}

void OutputStage::SetMetadataSize(int64_t bytes, int64_t xmpBytes) {
    metadataBytes_ = std::max<int64_t>(0, bytes);
    // Negative sizes count as 0, and the XMP share can never exceed the whole.
    xmpBytes_ = std::clamp<int64_t>(xmpBytes, 0, metadataBytes_);
}

PixelView OutputStage::Begin(int storedW, int storedH, int decodedW, int decodedH,
                             PixelLayout layout) {
    sourceW_ = storedW;
    sourceH_ = storedH;
    // The final size comes from the stored size, not the decoded one, so a decoder's own reduction
    // does not change what is delivered.
    FinalSize(storedW, storedH, orientation_, bound_, &finalW_, &finalH_);
    // Rows go straight to the caller only when nothing turns and the decoded size already equals
    // the final size, as when a bounded decode reduced to exactly the bound.
    direct_ = orientation_ == 1 && decodedW == finalW_ && decodedH == finalH_;
    if (direct_) {
        target_ = allocator_(finalW_, finalH_, layout);
        // The caller's view must match size and layout exactly and have rows at least a full pixel
        // row wide; otherwise an invalid view tells the decoder to fail.
        if (!target_.Valid() || target_.width != finalW_ || target_.height != finalH_ ||
            target_.layout != layout || target_.stride < finalW_ * BytesPerPixel(layout)) {
            return {};
        }
        return target_;
    }
    // Scratch holds the decoded rows at their decoded size, in the stored orientation.
    if (!scratch_.Allocate(decodedW, decodedH, layout)) return {};
    return scratch_.View();
}

bool OutputStage::Finish(DecodeResult* result) {
    // A direct decode already wrote into target_, so only the result fields remain.
    if (!direct_) {
        const ConstPixelView decoded = scratch_.View();
        target_ = allocator_(finalW_, finalH_, decoded.layout);
        if (!target_.Valid() || target_.width != finalW_ || target_.height != finalH_ ||
            target_.layout != decoded.layout) {
            result->error = "no memory for the picture";
            return false;
        }
        OrientAndScale(decoded, orientation_, target_);
        // The scratch pixels are freed once they are copied into the caller's memory.
        scratch_ = PixelBuffer();
    }
    result->width = finalW_;
    result->height = finalH_;
    result->sourceWidth = sourceW_;
    result->sourceHeight = sourceH_;
    result->layout = target_.layout;
    return true;
}

void GrayToRgb16(const uint8_t* gray, int width, uint16_t* rgb) {
    for (int x = 0; x < width; ++x, rgb += 3) {
        // Multiplying by 257 maps 0..255 onto 0..65535 exactly, 255 becoming 65535.
        const uint16_t v = static_cast<uint16_t>(gray[x] * 257);
        rgb[0] = rgb[1] = rgb[2] = v;
    }
}

void Gray16ToRgb16(const uint16_t* gray, int width, uint16_t* rgb) {
    for (int x = 0; x < width; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = gray[x];
}

void Rgb16ToBgr8(const uint16_t* rgb, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, rgb += 3, bgr += 3) {
        // Adding 128 before dividing by 257 rounds to the nearest 8-bit value: 25700 gives 100,
        // and 65535 gives 255.
        bgr[0] = static_cast<uint8_t>((rgb[2] + 128u) / 257u);
        bgr[1] = static_cast<uint8_t>((rgb[1] + 128u) / 257u);
        bgr[2] = static_cast<uint8_t>((rgb[0] + 128u) / 257u);
    }
}

void Rgb8ToBgr8(const uint8_t* rgb, int width, int step, uint8_t* bgr) {
    // `step` lets the source carry extra bytes per pixel, such as 4 for pixels with alpha.
    for (int x = 0; x < width; ++x, rgb += step, bgr += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

void CmykToRgb16(const uint8_t* cmyk, int width, bool inverted, uint16_t* rgb) {
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Inverted samples already hold 255 - ink and are used as they are; others are
        // complemented first.
        const uint32_t k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = inverted ? cmyk[c] : 255u - cmyk[c];
            // This is v x k / 255² scaled to 16 bits and rounded: v = k = 255 gives 65535, k = 0
            // gives 0; the largest product, 255 x 255 x 65535, still fits in 32 bits.
            rgb[c] = static_cast<uint16_t>((v * k * 65535u + 32512u) / 65025u);
        }
    }
}

}  // namespace detail

FileFormat SniffFormat(const uint8_t* d, size_t n) {
    // The start-of-image marker followed by the first byte of the next marker.
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return FileFormat::kJpeg;
    // Both 42 (classic) and 43 (BigTIFF) headers go to the TIFF decoder.
    if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                   (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)))) {
        return FileFormat::kTiff;
    }
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return FileFormat::kPng;
    // The size field between "RIFF" and "WEBP" is not looked at here.
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) {
        return FileFormat::kWebp;
    }
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
        return FileFormat::kGif;
    }
    // "BM", then a header size of one of the known headers.
    if (n >= 18 && d[0] == 'B' && d[1] == 'M') {
        // The header size is the little-endian word right after the 14-byte file header.
        const uint32_t info =
            d[14] | (d[15] << 8) | (uint32_t(d[16]) << 16) | (uint32_t(d[17]) << 24);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
            info == 124)
            return FileFormat::kBmp;
    }
    return FileFormat::kUnknown;
}

namespace {

bool ReadAll(int fd, size_t size, LargeBlock* out) {
    *out = AllocateLargeBlock(size);
    // A block that cannot be had and a short read both give false.
    return *out && detail::ReadAt(fd, 0, size, out->get()) == size;
}

bool DecodeOpened(int fd, const std::string& path, const DecodeOptions& options,
                  const PixelAllocator& allocator, DecodeResult* result) {
    struct stat st {};
    if (std::string why = detail::WhyOpenedFileRefused(fd, &st); !why.empty()) {
        result->error = std::move(why);
        return false;
    }
    result->stamp = StampOf(st);
    uint8_t head[detail::kHeadBytes] = {};
    const size_t got = detail::ReadAt(fd, 0, sizeof head, head);
    // A read may come up short when the file shrank after fstat or the read failed.
    if (detail::HeadUnreadable(got, st.st_size)) {
        result->error = detail::kFileUnreadable;
        return false;
    }
    // Only the bytes actually read are judged, so a file shorter than the head tells its format
    // from what it holds.
    result->format = SniffFormat(head, got);
    // Orientation starts upright; each decoder sets the one it learns from the file.
    detail::OutputStage stage(allocator, options, 1);
    if (result->format == FileFormat::kTiff)
        return detail::DecodeTiff(fd, path, options, stage, result);
    if (result->format == FileFormat::kUnknown) {
        result->error = "not an image format this program reads";
        return false;
    }
    LargeBlock block;
    // The size is the one fstat gave; a file cut since then reads short and is named unreadable.
    if (!ReadAll(fd, static_cast<size_t>(st.st_size), &block)) {
        result->error = detail::kFileUnreadable;
        return false;
    }
    const detail::FileBytes file{block.get(), static_cast<size_t>(st.st_size)};
    switch (result->format) {
        case FileFormat::kJpeg:
            return detail::DecodeJpeg(file, options, stage, result);
        case FileFormat::kPng:
            return detail::DecodePng(file, options, stage, result);
        case FileFormat::kWebp:
            return detail::DecodeWebp(file, stage, result);
        case FileFormat::kGif:
            return detail::DecodeGif(file, options, stage, result);
        case FileFormat::kBmp:
            return detail::DecodeBmp(file, options, stage, result);
        default:
            result->error = "not an image format this program reads";
            return false;
    }
}

}  // namespace

bool SaysMemoryRanOut(const std::string& message) {
    // Ours, libjpeg's, libtiff's, Exiv2's, and the system's text for ENOMEM.
    static const char* const kPhrases[] = {
        "no memory",          "not enough memory", "out of memory",      "insufficient memory",
        "no space for",       "cannot allocate",   "failed to allocate", "memory allocation failed",
        "unable to allocate", "bad_alloc"};
    // Matching is case-insensitive, so "Out of memory" and "OUT OF MEMORY" both count.
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* phrase : kPhrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options,
                        const PixelAllocator& allocator) {
    DecodeResult result;
    // The counter is sampled before the decode so that a block failing during it shows as a change
    // below.
    const uint64_t failedBlocks = FailedLargeBlocksOnThisThread();
    bool outOfMemory = false;
    try {
        if (path.empty() || !allocator) {
            result.error = "no file";
            return result;
        }
        if (std::string why = WhyNotAPath(path); !why.empty()) {
            result.error = std::move(why);
            return result;
        }
        // The descriptor closes when the try block ends, whether it returns or throws.
        const detail::Fd fd = detail::OpenForRetouch(path, &result.error);
        if (fd.get() < 0) return result;
        result.ok = DecodeOpened(fd.get(), path, options, allocator, &result);
    } catch (const std::bad_alloc&) {
        result.ok = false;
        // The error text is left for the memory check below, which sets kNotEnoughMemory.
        outOfMemory = true;
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
    } catch (...) {
        result.ok = false;
        result.error = "decoding failed";
    }
    if (!result.ok) {
        // A failed decode carries no partial profile or metadata.
        result.profile.reset();
        result.metadata.reset();
        // A block of the decode's own that could not be had, or a library that says it ran out,
        // is a shortage of memory, never damage in the file (a picture too large for the
        // machine is refused with its amount before, and keeps that message).
        if (outOfMemory || FailedLargeBlocksOnThisThread() != failedBlocks ||
            SaysMemoryRanOut(result.error))
            result.error = kNotEnoughMemory;
        // Every failure ends with a non-empty message.
        if (result.error.empty()) result.error = "decoding failed";
    }
    return result;
}

}  // namespace platform::imaging
