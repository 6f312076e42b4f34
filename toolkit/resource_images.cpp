/*
 * Serves embedded images by id. The resource set is registered once, a lookup tries the "PNG" type
 * and then "BITMAP", and found bytes are copied into a mutex-guarded cache so later lookups of
 * that id return the same pointer.
 */
#include "toolkit/resource_images.h"

#include <mutex>
#include <span>
#include <unordered_map>

#include "platform/draw/canvas.h"
#include "platform/resources/resources.h"
#include "resources/ui_images.h"

namespace sk {

namespace {

std::once_flag g_registered;
std::mutex g_cache_mutex;
// Element addresses of an unordered_map survive rehashing, so handed-out pointers stay valid.
std::unordered_map<int, std::vector<std::uint8_t>> g_cache;

void RegisterSet() {
    // call_once registers the set exactly once, even when several threads look up images at the
    // same time.
    std::call_once(g_registered, [] { platform::resources::Register_ui_images(); });
}

std::span<const std::uint8_t> FindBytes(int id) {
    std::span<const std::uint8_t> bytes = platform::resources::Find("PNG", id);
    if (bytes.empty()) bytes = platform::resources::Find("BITMAP", id);
    return bytes;
}

}  // namespace

const std::vector<std::uint8_t>* FindResourceImage(int id) {
    RegisterSet();
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(id);
    if (it != g_cache.end()) return &it->second;
    std::span<const std::uint8_t> bytes = FindBytes(id);
    // Misses are not cached, so an absent id is searched again on every call.
    if (bytes.empty()) return nullptr;
    return &g_cache.emplace(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                .first->second;
}

void InstallResourceImages() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        RegisterSet();
        platform::draw::SetImageLookup(FindResourceImage);
    });
}

}  // namespace sk
