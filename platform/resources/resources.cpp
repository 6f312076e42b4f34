/*
 * Keeps one process-wide, mutex-guarded map from (type, id, name) to byte spans. Register fills
 * it, and both Find overloads build the matching key and read it through Lookup. The spans point
 * at the registered bytes, which are not copied.
 */
#include "platform/resources/resources.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace platform::resources {
namespace {

using Key = std::tuple<std::string, int, std::string>;

struct Registry {
    std::mutex mutex;
    std::map<Key, std::span<const uint8_t>> entries;
};

Registry& TheRegistry() {
    // A function-local static is built on first use, so Register works even when it is called
    // during static initialisation.
    static Registry registry;
    return registry;
}

std::span<const uint8_t> Lookup(const Key& key) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.entries.find(key);
    return it == r.entries.end() ? std::span<const uint8_t>{} : it->second;
}

}  // namespace

void Register(std::span<const Entry> entries) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (const auto& e : entries) {
        // A named entry is stored with id -1, whatever its id field holds, and a numeric one with
        // an empty name, so each is found by exactly one Find overload; a repeated key overwrites.
        Key key{std::string(e.type), e.name.empty() ? e.id : -1, std::string(e.name)};
        r.entries[key] = std::span<const uint8_t>(e.data, static_cast<size_t>(e.end - e.data));
    }
}

std::span<const uint8_t> Find(std::string_view type, int id) {
    return Lookup(Key{std::string(type), id, std::string()});
}

std::span<const uint8_t> Find(std::string_view type, std::string_view name) {
    // Without this check, an empty name would look up the key (type, -1, "").
    if (name.empty()) return {};
    return Lookup(Key{std::string(type), -1, std::string(name)});
}

}  // namespace platform::resources
