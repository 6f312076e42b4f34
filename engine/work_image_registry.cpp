/*
 * Keeps named work objects, each with a temporary flag, plus a separate map of settings memos by
 * name, all behind one mutex. GetOrCreateWorkImage reuses the named image when its geometry
 * matches, and otherwise builds one, trying the pool of released images first.
 * ReleaseTemporaryWorkImages drops every temporary entry and its memo, moving images with buffers
 * into the pool until the pool reaches its byte limit. SetDevice with null, and Clear, empty the
 * pool.
 */
#include "engine/work_image_registry.h"

#include <new>

namespace sk {

namespace {

// The most memory that released temporary images may keep for reuse.
constexpr size_t kPoolLimitBytes = size_t(1) << 30;

// Pool accounting counts an image without a buffer as 0 bytes.
size_t ImageBytes(const xImage& image) {
    return image.buffer ? size_t(image.buffer->size) : 0;
}

}  // namespace

std::u16string NumberedName(const char16_t* base, int n) {
    std::u16string s(base);
    // The number is cut to 16 bits: n = 3 appends U+0003, and n = 65536 appends U+0000, just as n
    // = 0 does.
    s.push_back(char16_t(uint16_t(n)));
    return s;
}

WorkImageRegistry::~WorkImageRegistry() = default;

void WorkImageRegistry::SetDevice(parallel_sdk::x_device* device) {
    std::lock_guard<std::mutex> guard(lock_);
    device_ = device;
    // Without a device, the kept images are destroyed and the byte count starts again at 0.
    if (!device) {
        pool_.clear();
        poolBytes_ = 0;
    }
}

parallel_sdk::x_device* WorkImageRegistry::Device() {
    std::lock_guard<std::mutex> guard(lock_);
    return device_;
}

xImage* WorkImageRegistry::GetOrCreateWorkImage(const std::u16string& name, size_t width,
                                                size_t height, int32_t format, bool temporary) {
    std::lock_guard<std::mutex> guard(lock_);
    const PixelFormatInfo info = GetPixelFormatInfo(format);
    // For example, 4 channels of 1 byte at width 100 give 400. Both reuse and the pool demand
    // exactly this stride.
    const size_t rowBytes = info.channels * info.bytesPerChannel * width;
    auto it = objects_.find(name);
    if (it != objects_.end()) {
        auto* image = dynamic_cast<xImage*>(it->second.object.get());
        if (image && image->buffer && image->format == format && image->width == width &&
            image->height == height && image->stride == rowBytes)
            return image;
        // A replaced image takes its memo with it: the memo described the old pixels.
        objects_.erase(it);
        memos_.erase(name);
    }
    std::unique_ptr<xImage> image;
    // The first pooled image with the same device and geometry is taken, and its bytes come off
    // the pool total.
    for (auto p = pool_.begin(); p != pool_.end(); ++p) {
        xImage& candidate = **p;
        if (candidate.device == device_ && candidate.format == format && candidate.width == width &&
            candidate.height == height && candidate.stride == rowBytes) {
            poolBytes_ -= ImageBytes(candidate);
            image = std::move(*p);
            pool_.erase(p);
            break;
        }
    }
    if (!image) {
        // None of the kept images fits: their memory goes back to the host blocks, which make
        // up this one from it rather than from fresh pages.
        pool_.clear();
        poolBytes_ = 0;
        // With nothrow, a failed allocation gives null instead of throwing. Any old entry of the
        // name is already erased, so nothing is left under the name.
        image.reset(new (std::nothrow) xImage(device_, nullptr, nullptr));
        if (!image) return nullptr;
        if (!image->Create(width, height, format, rowBytes, nullptr, 1, false, 32, 0, true, 0, 0) ||
            !image->buffer)
            return nullptr;
    }
    xImage* raw = image.get();
    // Any entry of this name was erased above, so this inserts a fresh one.
    Entry& e = objects_[name];
    e.object = std::move(image);
    e.temporary = temporary;
    return raw;
}

xImage* WorkImageRegistry::FindWorkImage(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : dynamic_cast<xImage*>(it->second.object.get());
}

void WorkImageRegistry::ReleaseTemporaryWorkImages() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = objects_.begin(); it != objects_.end();) {
        if (it->second.temporary) {
            memos_.erase(it->first);
            // The object is moved out before the erase, so it survives when it goes to the pool
            // and is destroyed at the end of the iteration otherwise.
            std::unique_ptr<xObject> object = std::move(it->second.object);
            it = objects_.erase(it);
            auto* image = dynamic_cast<xImage*>(object.get());
            // For example, with 900 MiB pooled, a 200 MiB image would pass the 1 GiB limit, so it
            // is destroyed instead.
            if (image && image->buffer && poolBytes_ + ImageBytes(*image) <= kPoolLimitBytes) {
                poolBytes_ += ImageBytes(*image);
                // Ownership passes from the unique_ptr of xObject to the pool's unique_ptr of
                // xImage.
                object.release();
                pool_.emplace_back(image);
            }
        } else {
            ++it;
        }
    }
}

void WorkImageRegistry::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    objects_.clear();
    memos_.clear();
    pool_.clear();
    poolBytes_ = 0;
}

bool WorkImageRegistry::WorkImageSettingsMatch(const std::u16string& name,
                                               const SettingsMemo& memo) {
    std::lock_guard<std::mutex> guard(lock_);
    // The operator inserts an empty memo for an unknown name, so an empty memo matches a name
    // never set.
    return memos_[name] == memo;
}

void WorkImageRegistry::SetWorkImageSettings(const std::u16string& name, const SettingsMemo& memo) {
    std::lock_guard<std::mutex> guard(lock_);
    memos_[name] = memo;
}

void WorkImageRegistry::DropWorkImageSettings(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    memos_.erase(name);
}

SettingsMemo WorkImageRegistry::WorkImageSettings(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = memos_.find(name);
    return it != memos_.end() ? it->second : SettingsMemo{};
}

bool WorkImageRegistry::HasEntry(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return objects_.count(name) != 0;
}

bool WorkImageRegistry::IsTemporary(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(name);
    return it != objects_.end() && it->second.temporary;
}

WorkImageRegistry& GetWorkImageRegistry() {
    // A function-local static is built once, on the first call, and that start-up is thread-safe.
    static WorkImageRegistry registry;
    return registry;
}

SettingsMemo MakeSettingsMemo(const SettingsMemo& memo, uint64_t id, int32_t value) {
    SettingsMemo copy = memo;
    copy[id] = value;
    return copy;
}

}  // namespace sk
