#include "platform/imaging/header_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging {
namespace {

// Reads parts of an open file, keeping one window of it so that the many small reads of a
// header walk cost few system calls.
class HeaderReader {
  public:
    explicit HeaderReader(int fd) : fd_(fd) {}

    // The `n` bytes at `offset`; false when the file ends before them.
    bool At(uint64_t offset, size_t n, uint8_t* out) {
        if (offset >= start_ && offset + n <= start_ + window_.size()) {
            std::memcpy(out, window_.data() + (offset - start_), n);
            return true;
        }
        if (n > kWindow) return detail::ReadAt(fd_, offset, n, out) == n;
        Fill(offset);
        if (window_.size() < n) return false;
        std::memcpy(out, window_.data(), n);
        return true;
    }
    // Up to `n` bytes from the file's start, from the window when it holds them.
    std::vector<uint8_t> Head(size_t n) {
        if (n > kWindow) {
            std::vector<uint8_t> bytes(n);
            bytes.resize(detail::ReadAt(fd_, 0, n, bytes.data()));
            return bytes;
        }
        if (start_ != 0 || window_.empty()) Fill(0);
        const size_t size = std::min(n, window_.size());
        return {window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(size)};
    }

  private:
    static constexpr size_t kWindow = 64 * 1024;

    void Fill(uint64_t offset) {
        window_.resize(kWindow);
        window_.resize(detail::ReadAt(fd_, offset, kWindow, window_.data()));
        start_ = offset;
    }

    int fd_;
    uint64_t start_ = 0;
    std::vector<uint8_t> window_;
};

using detail::Big16;
using detail::Big32;
using detail::Little16;
using detail::Little32;

struct Size {
    int64_t width = 0;
    int64_t height = 0;
};

// The frame header's size and the first EXIF block's orientation, from the markers before the
// first scan (as the decoder reads them).
Size JpegSize(HeaderReader& file) {
    uint64_t at = 2;
    Size size;
    bool haveFrame = false, haveExif = false;
    int orientation = 0;
    for (int segments = 0; segments < 4096; ++segments) {
        uint8_t head[4];
        if (!file.At(at, 2, head) || head[0] != 0xFF) break;
        const uint8_t marker = head[1];
        if (marker == 0xFF) {  // a fill byte before the marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD8 || marker == 0xD9) break;
        if (!file.At(at + 2, 2, head + 2)) break;
        const uint32_t length = Big16(head + 2);
        if (length < 2) break;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !haveFrame) {
            uint8_t sof[5];
            if (length < 7 || !file.At(at + 4, 5, sof)) break;
            size.height = Big16(sof + 1);
            size.width = Big16(sof + 3);
            haveFrame = true;
        } else if (marker == 0xE1 && !haveExif && length >= 2 + 6) {
            std::vector<uint8_t> payload(length - 2);
            if (!file.At(at + 4, payload.size(), payload.data())) break;
            if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
                haveExif = true;
                orientation = ExifOrientation(payload);
            }
        }
        if (haveFrame && haveExif) break;
        at += 2 + length;
    }
    // A height of 0 is given later in the data: the decode tells.
    if (!haveFrame || size.height == 0) return {};
    if (OrientationSwapsAxes(orientation == 0 ? 1 : orientation))
        std::swap(size.width, size.height);
    return size;
}

// A TIFF file's first directory: its entries, 12 bytes each, and the byte order to read them by.
struct FirstDirectory {
    bool read = false;
    bool little = true;
    std::vector<uint8_t> entries;
    uint32_t U16(const uint8_t* p) const { return little ? Little16(p) : Big16(p); }
    uint32_t U32(const uint8_t* p) const { return little ? Little32(p) : Big32(p); }
    size_t Count() const { return entries.size() / 12; }
    const uint8_t* Entry(size_t i) const { return entries.data() + 12 * i; }
};

FirstDirectory ReadFirstDirectory(HeaderReader& file) {
    FirstDirectory d;
    uint8_t header[8];
    if (!file.At(0, 8, header)) return d;
    d.little = header[0] == 'I';
    const uint64_t ifd = d.U32(header + 4);
    uint8_t countBytes[2];
    if (ifd < 8 || !file.At(ifd, 2, countBytes)) return d;
    d.entries.resize(size_t{12} * d.U16(countBytes));
    d.read = d.entries.empty() || file.At(ifd + 2, d.entries.size(), d.entries.data());
    return d;
}

// The first directory's width and length (the decoder reads the first page unrotated).
Size TiffSize(HeaderReader& file) {
    const FirstDirectory d = ReadFirstDirectory(file);
    if (!d.read) return {};
    Size size;
    for (size_t i = 0; i < d.Count(); ++i) {
        const uint8_t* e = d.Entry(i);
        const uint32_t tag = d.U16(e);
        if (tag != 256 && tag != 257) continue;
        const uint32_t type = d.U16(e + 2);
        int64_t value = 0;
        if (type == 3) {
            value = d.U16(e + 8);
        } else if (type == 4) {
            value = d.U32(e + 8);
        } else {
            return {};
        }
        (tag == 256 ? size.width : size.height) = value;
    }
    return size.width > 0 && size.height > 0 ? size : Size{};
}

// The first value of each item of the first directory that the decoder's reading of a TIFF's
// samples depends on; -1 for an item the directory does not hold. `read` is false when the
// directory cannot be read, or holds one of these items as neither SHORT nor LONG values.
struct TiffLayout {
    bool read = false;
    int64_t samplesPerPixel = -1, bitsPerSample = -1, photometric = -1, compression = -1,
            sampleFormat = -1;
};

TiffLayout ReadTiffLayout(HeaderReader& file) {
    const FirstDirectory d = ReadFirstDirectory(file);
    if (!d.read) return {};
    TiffLayout layout;
    for (size_t i = 0; i < d.Count(); ++i) {
        const uint8_t* e = d.Entry(i);
        int64_t* item = nullptr;
        switch (d.U16(e)) {
            case 258:
                item = &layout.bitsPerSample;
                break;
            case 259:
                item = &layout.compression;
                break;
            case 262:
                item = &layout.photometric;
                break;
            case 277:
                item = &layout.samplesPerPixel;
                break;
            case 339:
                item = &layout.sampleFormat;
                break;
            default:
                continue;
        }
        // The first value, in place when the values fit the entry's four bytes.
        const uint32_t type = d.U16(e + 2), values = d.U32(e + 4);
        const uint64_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || values == 0) return {};
        uint8_t first[4];
        if (size * values <= 4) {
            std::memcpy(first, e + 8, 4);
        } else if (!file.At(d.U32(e + 8), static_cast<size_t>(size), first)) {
            return {};
        }
        *item = size == 2 ? d.U16(first) : d.U32(first);
    }
    layout.read = true;
    return layout;
}

Size PngSize(HeaderReader& file) {
    uint8_t ihdr[16];
    if (!file.At(8, 16, ihdr) || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return {};
    return {Big32(ihdr + 8), Big32(ihdr + 12)};
}

// The first picture's own size (the decoder takes that, not the screen's).
Size GifSize(HeaderReader& file) {
    uint8_t screen[13];
    if (!file.At(0, 13, screen)) return {};
    uint64_t at = 13;
    if (screen[10] & 0x80) at += 3u << ((screen[10] & 7) + 1);
    for (int blocks = 0; blocks < 65536; ++blocks) {
        uint8_t kind;
        if (!file.At(at, 1, &kind)) return {};
        if (kind == 0x2C) {
            uint8_t d[9];
            if (!file.At(at + 1, 9, d)) return {};
            return {Little16(d + 4), Little16(d + 6)};
        }
        if (kind != 0x21) return {};
        at += 2;  // the introducer and the extension's label, then its sub-blocks
        for (;;) {
            uint8_t length;
            if (!file.At(at, 1, &length)) return {};
            at += 1 + length;
            if (length == 0) break;
        }
    }
    return {};
}

Size WebpSize(HeaderReader& file) {
    const std::vector<uint8_t> head = file.Head(64 * 1024);
    int w = 0, h = 0;
    if (!WebPGetInfo(head.data(), head.size(), &w, &h)) return {};
    return {w, h};
}

Size BmpSize(HeaderReader& file) {
    uint8_t h[26];
    if (!file.At(0, 26, h)) return {};
    const uint32_t info = Little32(h + 14);
    if (info == 12) return {Little16(h + 18), Little16(h + 20)};
    const int64_t width = static_cast<int32_t>(Little32(h + 18));
    const int64_t height = static_cast<int32_t>(Little32(h + 22));
    return {width, std::llabs(height)};
}

// The regular file at `path` open for reading; not open (-1) when it is none or cannot be opened.
detail::Fd OpenRegularFile(const std::string& path) {
    if (path.empty() || !WhyNotAPath(path).empty()) return detail::Fd(-1);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return detail::Fd(-1);
    // Non-blocking, in case the path was replaced by a pipe since.
    detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        return detail::Fd(-1);
    return fd;
}

}  // namespace

std::string WhyNotAFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "not found" : std::string();
    return S_ISREG(st.st_mode) ? std::string() : "not a regular file";
}

FileFormat ContentFormat(const std::string& path) {
    const detail::Fd fd = OpenRegularFile(path);
    if (fd.get() < 0) return FileFormat::kUnknown;
    uint8_t head[32];
    const size_t got = detail::ReadAt(fd.get(), 0, sizeof head, head);
    return SniffFormat(head, got);
}

bool TiffDeclaresAlphaChannel(const std::string& path) {
    try {
        const detail::Fd fd = OpenRegularFile(path);
        if (fd.get() < 0) return false;
        HeaderReader file(fd.get());
        const std::vector<uint8_t> head = file.Head(32);
        if (SniffFormat(head.data(), head.size()) != FileFormat::kTiff ||
            detail::IsBigTiffHeader(head.data(), head.size()))
            return false;
        const TiffLayout d = ReadTiffLayout(file);
        if (!d.read || d.samplesPerPixel != 4) return false;
        // As the decoder reads the directory: unsigned samples by default, RGB when the
        // photometric item is missing, and JPEG-compressed RGB with extra samples only at 8
        // bits (the other JPEG codings give back no alpha).
        const int64_t bits = d.bitsPerSample < 0 ? 1 : d.bitsPerSample;
        const bool unsignedSamples = d.sampleFormat < 0 || d.sampleFormat == 1;
        const bool rgb = d.photometric < 0 || d.photometric == 2;
        if (!unsignedSamples || !rgb || (bits != 8 && bits != 16)) return false;
        if (d.compression == 6) return false;
        if (d.compression == 7) return bits == 8;
        return true;
    } catch (...) {
        return false;  // nothing learnt: the decode decides
    }
}

const char* FormatName(FileFormat format) {
    switch (format) {
        case FileFormat::kJpeg:
            return "JPEG";
        case FileFormat::kTiff:
            return "TIFF";
        case FileFormat::kPng:
            return "PNG";
        case FileFormat::kWebp:
            return "WebP";
        case FileFormat::kGif:
            return "GIF";
        case FileFormat::kBmp:
            return "BMP";
        case FileFormat::kUnknown:
            break;
    }
    return "unknown";
}

HeaderFacts ReadHeaderFacts(const std::string& path, int64_t workBytesPerPixel, int64_t workBytes,
                            int64_t workBytesPerColumn) {
    HeaderFacts facts;
    try {
        if (path.empty()) {
            facts.fault = "no file";
            return facts;
        }
        if (std::string why = WhyNotAPath(path); !why.empty()) {
            facts.fault = std::move(why);
            return facts;
        }
        if (std::string why = WhyNotAFile(path); !why.empty()) {
            facts.fault = std::move(why);
            facts.statusFault = true;
            return facts;
        }
        // As the decode opens it.
        const detail::Fd fd = detail::OpenForRetouch(path, &facts.fault);
        if (fd.get() < 0) return facts;
        struct stat st {};
        if (std::string why = detail::WhyOpenedFileRefused(fd.get(), &st); !why.empty()) {
            facts.fault = std::move(why);
            facts.statusFault = !S_ISREG(st.st_mode);
            return facts;
        }
        HeaderReader file(fd.get());
        const std::vector<uint8_t> head = file.Head(detail::kHeadBytes);
        // First bytes that the file holds but that cannot be read tell no format.
        if (detail::HeadUnreadable(head.size(), st.st_size)) {
            facts.fault = detail::kFileUnreadable;
            return facts;
        }
        facts.format = SniffFormat(head.data(), head.size());
        Size size;
        switch (facts.format) {
            case FileFormat::kJpeg:
                size = JpegSize(file);
                break;
            case FileFormat::kTiff:
                if (detail::IsBigTiffHeader(head.data(), head.size())) {
                    facts.fault = detail::kBigTiffRefusal;
                    return facts;
                }
                size = TiffSize(file);
                break;
            case FileFormat::kPng:
                size = PngSize(file);
                break;
            case FileFormat::kGif:
                size = GifSize(file);
                break;
            case FileFormat::kWebp:
                size = WebpSize(file);
                break;
            case FileFormat::kBmp:
                size = BmpSize(file);
                break;
            case FileFormat::kUnknown:
                facts.fault = "not an image format this program reads";
                return facts;
        }
        // A size that is none at all is left to the decode, which names the damage.
        if (size.width <= 0 || size.height <= 0) return facts;
        if (std::string why = WhyTooLarge(size.width, size.height); !why.empty()) {
            facts.fault = std::move(why);
            return facts;
        }
        const PixelAllocator none;
        DecodeOptions options;
        options.workBytesPerPixel = workBytesPerPixel;
        options.workBytes = workBytes;
        options.workBytesPerColumn = workBytesPerColumn;
        const detail::OutputStage stage(none, options, 1);
        // The smaller of the two layouts: the header cannot tell which one the decode delivers,
        // and a picture the decode would take is never refused here.
        if (!stage.Affordable(size.width, size.height, PixelLayout::kBgr8, &facts.fault))
            return facts;
        facts.width = static_cast<int>(size.width);
        facts.height = static_cast<int>(size.height);
    } catch (...) {
        // Nothing learnt: the decode decides.
        facts = HeaderFacts{};
    }
    return facts;
}

}  // namespace platform::imaging
