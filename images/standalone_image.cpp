#include "images/standalone_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "compute/host_memory.h"
#include "compute/ximage.h"
#include "images/image_encoding.h"
#include "platform/imaging/decoder.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"

namespace {

std::atomic<parallel_sdk::x_device*> g_imageDevice{nullptr};

// The allocator of a decode: a device image built for the picture, one contiguous block (a
// single band for a bounded picture).
platform::imaging::PixelView BuildPicture(parallel_sdk::x_device* device, bool bounded, int w,
                                          int h, platform::imaging::PixelLayout layout,
                                          std::unique_ptr<xImage>* image) {
    xImageBuilder builder;
    builder.SetDevice(device)
        .SetWidth(static_cast<size_t>(w))
        .SetHeight(static_cast<size_t>(h))
        .SetStride(0)
        .SetFormat(layout == platform::imaging::PixelLayout::kBgr8 ? 1 : 5)
        .SetData(nullptr)
        .SetContiguous(true)
        .Set2D(true)
        .SetBufferFlag2(0);
    if (bounded) builder.SetBandRows(h);
    image->reset(builder.Build());
    if (!*image || !(*image)->buffer || !(*image)->buffer->Data()) return {};
    platform::imaging::AdviseHugePages((*image)->buffer->Data(),
                                       (*image)->stride * static_cast<size_t>(h));
    return {(*image)->buffer->Data(), w, h, (*image)->stride, layout};
}

// Before a full picture's pixels are taken, with the memory it is counted to need. The freed
// blocks that the pictures before it left kept for reuse make up its own and spare it fresh
// pages, but the networks' work, which draws on the heap, comes while it holds only part of its
// memory in such blocks (a third of its count or more): what is kept beyond that lies idle
// beside it then and adds to its peak. So the oldest kept blocks beyond a third of its count go
// back, though half of what may be kept (1 GB, less below 16 GB) stays whatever the count, as a
// batch of ordinary photographs keeps up to some 0.7 GB that each would otherwise take afresh; and
// all that is kept, the heap's free pages too, goes back when the count would not fit beside it
// into the machine's memory.
void MakeRoomForPicture(int64_t need, int64_t limit) {
    const int64_t kept =
        int64_t(parallel_sdk::KeptBlockBytes()) + int64_t(parallel_sdk::FreeHeapBytes());
    if (limit > 0 && need > limit - kept) {
        parallel_sdk::ReturnKeptMemory();
        return;
    }
    parallel_sdk::KeepBlocksWithin(std::max(size_t(need / 3), parallel_sdk::KeptBlocksBound() / 2));
}

}  // namespace

void SetImageDevice(parallel_sdk::x_device* device) {
    g_imageDevice = device;
}
parallel_sdk::x_device* ImageDevice() {
    return g_imageDevice;
}

CStandaloneImage::~CStandaloneImage() {
    delete preview;
    delete full;
    info.Clear();
}

void CStandaloneImage::ReleasePreview() {
    if (!previewLoaded) return;
    delete preview;
    preview = nullptr;
    previewLoaded = false;
}

void CStandaloneImage::ReleaseFull() {
    if (!fullLoaded) return;
    delete full;
    full = nullptr;
    fullLoaded = false;
}

std::string CStandaloneImage::WhyRefused() const {
    std::lock_guard<std::mutex> hold(info.lock);
    return fullLoaded ? info.SaveRefusal() : std::string();
}

std::string DamagedDataReason(platform::imaging::FileFormat format, const std::string& message) {
    const char* kind = format == platform::imaging::FileFormat::kJpeg ? "JPEG" : "picture";
    return std::string("damaged ") + kind + " data (" + message + ")";
}

bool CStandaloneImage::HasColorContexts() const {
    std::lock_guard<std::mutex> hold(info.lock);
    return info.sourceContext != nullptr;
}

bool FindFileName(const std::u16string& path, std::u16string* name) {
    if (path.empty()) return false;
    const size_t slash = path.rfind(u'/');
    *name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    return true;
}

bool CFileStandaloneImage::SetPath(const char16_t* text) {
    if (!text || !*text) return false;
    path = text;
    pathText = path.c_str();
    systemPath = platform::Utf16ToUtf8(path);
    FindFileName(path, &name);
    return true;
}

bool CFileStandaloneImage::SetSystemPath(const std::string& bytes) {
    if (bytes.empty()) return false;
    systemPath = bytes;
    path = platform::Utf8ToUtf16(bytes);
    pathText = path.c_str();
    FindFileName(path, &name);
    return true;
}

bool CFileStandaloneImage::Load() {
    if (fullLoaded) return true;
    info.Clear();
    device = ImageDevice();
    lastLoadError_.clear();
    full = DecodeImageFile(systemPath, info, device, 0, &lastLoadError_);
    if (!full) return false;
    fullLoaded = true;
    return true;
}

void CFileStandaloneImage::LoadPreview() {
    if (previewLoaded) return;
    // The loader thread leaves the device field to the main thread's decodes.
    std::string why, damage;
    preview = DecodeImageFile(systemPath, info, ImageDevice(), 480, &why, &damage);
    if (preview) previewLoaded = true;
    previewError = preview ? std::string() : why;
    previewDamage = preview ? damage : std::string();
}

bool CFileStandaloneImage::Save() {
    lastSaveError_.clear();
    lastSaveRefused_ = false;
    if (!fullLoaded || !full) {
        lastSaveError_ = "the picture is not loaded";
        return false;
    }
    if (std::string damage = WhyRefused(); !damage.empty()) {
        lastSaveError_ = std::move(damage);
        lastSaveRefused_ = true;
        return false;
    }
    const ImageSaveSettings settings = CurrentImageSaveSettings();
    {
        std::lock_guard<std::mutex> hold(info.lock);
        info.quality = settings.jpegQuality;
        info.tiffCompression = settings.tiffCompression;
    }
    bool refused = false;
    const bool saved = EncodeImageFile(systemPath, info, full, &lastSaveError_, &refused);
    lastSaveRefused_ = refused;
    return saved;
}

int64_t RetouchFixedBytes(unsigned processors) {
    return kRetouchBytes + kRetouchBytesPerThread * std::max(2u, processors);
}

int64_t RetouchFixedBytes() {
    return RetouchFixedBytes(platform::HardwareThreads());
}

int64_t RetouchBytesPerColumn(unsigned processors) {
    // As the engine's bands: 32 rows a worker thread, for 8 to 64 of them, and a few rows more.
    const int64_t bandRows = 32 * int64_t{std::clamp(processors, 8u, 64u)} + 16;
    return kRetouchBytesPerColumnRow * bandRows;
}

int64_t RetouchBytesPerColumn() {
    return RetouchBytesPerColumn(platform::HardwareThreads());
}

int64_t RetouchBytesNeeded(int64_t width, int64_t height, bool sixteenBit, unsigned processors) {
    const int64_t perPixel = platform::imaging::kDecodeBytesPerPixel +
                             (sixteenBit ? kRetouchBytesPerWidePixel : kRetouchBytesPerPixel);
    return width * height * perPixel + std::max(width, height) * RetouchBytesPerColumn(processors) +
           RetouchFixedBytes(processors);
}

xImage* DecodeImageFile(const std::u16string& path, ImageFileInfo& info,
                        parallel_sdk::x_device* device, int32_t bound) {
    return DecodeImageFile(platform::Utf16ToUtf8(path), info, device, bound);
}

xImage* DecodeImageFile(const std::string& path, ImageFileInfo& info,
                        parallel_sdk::x_device* device, int32_t bound, std::string* error,
                        std::string* damage) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    if (damage) damage->clear();
    if (path.empty() || !device || bound < 0) {
        why = "no file";
        return nullptr;
    }
    try {
        std::unique_ptr<xImage> image;
        platform::imaging::DecodeOptions options;
        options.bound = bound;
        options.readMetadata = bound == 0;
        // A JPEG's XMP is rewritten for the save now, so that memory it lacks fails the open;
        // only where the save writes a JPEG (a TIFF save writes its XMP through its own tags).
        if (bound == 0 && IsJpegFileName(platform::Utf8ToUtf16(path)))
            options.creatorTool = MakeCreatorToolTextNarrow();
        options.workBytesPerPixel = kRetouchBytesPerPixel;
        options.wideWorkBytesPerPixel = kRetouchBytesPerWidePixel;
        options.workBytesPerColumn = RetouchBytesPerColumn();
        options.workBytes = RetouchFixedBytes();
        if (bound == 0) options.beforePixels = MakeRoomForPicture;
        const platform::imaging::DecodeResult result = platform::imaging::DecodeFile(
            path, options, [&](int w, int h, platform::imaging::PixelLayout layout) {
                return BuildPicture(device, bound != 0, w, h, layout, &image);
            });
        if (!result.ok || !image) {
            why = result.ok ? platform::imaging::kNotEnoughMemory : result.error;
            return nullptr;
        }
        const std::string damaged =
            result.damage.empty() ? std::string() : DamagedDataReason(result.format, result.damage);
        if (damage) *damage = damaged;
        // What a save would refuse is known with the metadata, before any work on the picture.
        std::string refusal =
            bound == 0 ? WhyNotSavedAsNamed(path, result.metadata, result.profile) : std::string();
        std::lock_guard<std::mutex> hold(info.lock);
        if (bound == 0) {
            info.metadata = result.metadata;
            info.openedStamp = result.stamp;
            info.damage = damaged;
            info.formatRefusal = std::move(refusal);
            info.decodedFormat = result.layout == platform::imaging::PixelLayout::kBgr8
                                     ? DecodedFormat::kBgr24
                                     : DecodedFormat::kRgb48;
        }
        info.orientation = result.orientation;
        info.sourceWidth = result.sourceWidth;
        info.sourceHeight = result.sourceHeight;
        if (result.profile) info.sourceContext = result.profile;
        return image.release();
    } catch (const std::bad_alloc&) {
        why = platform::imaging::kNotEnoughMemory;
        return nullptr;
    } catch (...) {
        why = "decoding failed";
        return nullptr;
    }
}

bool TransformBgr24(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                    uint8_t* destination, const ImageFileInfo& info) {
    if (!source || !destination || width <= 0 || height <= 0 || stride < width * 3) return false;
    std::shared_ptr<const platform::imaging::ColorProfile> profile;
    {
        std::lock_guard<std::mutex> hold(info.lock);
        profile = info.sourceContext;
    }
    return profile && profile->TransformBgr8ToSrgb(width, height, static_cast<size_t>(stride),
                                                   source, destination);
}

void ConvertRowsWithProfile(const CStandaloneImage* image, int32_t width, int32_t height,
                            int32_t stride, const uint8_t* source, uint8_t* destination) {
    if (!image || !source || !destination) return;
    if (TransformBgr24(width, height, stride, source, destination, image->info)) return;
    // Unconverted rows rather than whatever the destination held.
    if (width <= 0 || height <= 0 || stride < width * 3) return;
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(destination + static_cast<size_t>(y) * stride,
                    source + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 3);
    }
}
