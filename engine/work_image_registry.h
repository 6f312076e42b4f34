#pragma once
// The process-wide registry of named work images that the engine's steps hand to each other,
// with the settings memos that let a step skip work whose settings did not change.
//
// Names are UTF-16; a numbered name is a base text followed by one code unit whose value is the
// number (level 0 appends U+0000). The registry's lock guards its maps, never the pixels; the
// run lock keeps whole engine runs (and changes of the face data they read) from overlapping.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compute/ximage.h"

namespace sk {

using SettingsMemo = std::map<uint64_t, int32_t>;

// "base" followed by one code unit of value n.
std::u16string NumberedName(const char16_t* base, int n);

class WorkImageRegistry {
  public:
    WorkImageRegistry() = default;
    ~WorkImageRegistry();
    WorkImageRegistry(const WorkImageRegistry&) = delete;
    WorkImageRegistry& operator=(const WorkImageRegistry&) = delete;

    void SetDevice(parallel_sdk::x_device* device);
    parallel_sdk::x_device* Device();

    // The named image, reused when format, size and row bytes match, else made anew (the old
    // object and its memo are dropped). Null when the image cannot be allocated: no entry is
    // then left behind.
    xImage* GetOrCreateWorkImage(const std::u16string& name, size_t width, size_t height,
                                 int32_t format, bool temporary);
    // The named object when it is an image, else null.
    xImage* FindWorkImage(const std::u16string& name);
    // The named object of type T, made with `make` when absent or of another type.
    template <class T, class Make>
    T* GetOrCreateObject(const std::u16string& name, bool temporary, Make make);
    template <class T>
    T* FindObject(const std::u16string& name);

    // Deletes every temporary entry and the memo of the same name.
    void ReleaseTemporaryWorkImages();
    // Deletes everything (the end of the work on an image).
    void Clear();

    bool WorkImageSettingsMatch(const std::u16string& name, const SettingsMemo& memo);
    void SetWorkImageSettings(const std::u16string& name, const SettingsMemo& memo);
    void DropWorkImageSettings(const std::u16string& name);
    // The memo of the named image; empty when it has none.
    SettingsMemo WorkImageSettings(const std::u16string& name);
    bool HasEntry(const std::u16string& name);
    bool IsTemporary(const std::u16string& name);

    // Held for the whole of an engine run and while the face data of a run record changes.
    std::recursive_mutex& RunLock() { return runLock_; }

  private:
    struct Entry {
        std::unique_ptr<xObject> object;
        bool temporary = false;
    };

    std::mutex lock_;
    std::recursive_mutex runLock_;
    std::map<std::u16string, Entry> objects_;
    std::map<std::u16string, SettingsMemo> memos_;
    parallel_sdk::x_device* device_ = nullptr;
    // Released temporary images kept for the next request of the same geometry, so that a run
    // does not take fresh memory (and its page faults) for every step. Their contents are as
    // undefined as those of a new image. Bounded; emptied by Clear and by a request that none
    // of them fits.
    std::vector<std::unique_ptr<xImage>> pool_;
    size_t poolBytes_ = 0;
};

// The one registry of the process, made on first use.
WorkImageRegistry& GetWorkImageRegistry();

// A copy of the memo with the identifier set to the value.
SettingsMemo MakeSettingsMemo(const SettingsMemo& memo, uint64_t id, int32_t value);

template <class T, class Make>
T* WorkImageRegistry::GetOrCreateObject(const std::u16string& name, bool temporary, Make make) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(name);
    if (it != objects_.end()) {
        if (auto* found = dynamic_cast<T*>(it->second.object.get())) return found;
    }
    std::unique_ptr<T> made = make();
    if (!made) return nullptr;
    T* raw = made.get();
    Entry& e = objects_[name];
    e.object = std::move(made);
    e.temporary = temporary;
    memos_.erase(name);
    return raw;
}

template <class T>
T* WorkImageRegistry::FindObject(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : dynamic_cast<T*>(it->second.object.get());
}

}  // namespace sk
