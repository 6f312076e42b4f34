#pragma once
// Files embedded into the program at build time, looked up by type and numeric id or by type
// and name. Resource sets are made with the CMake function sk_embed_resources and registered by
// calling their generated Register function once (at start-up, or in a test).
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::resources {

struct Entry {
    std::string_view type;  // e.g. "MODEL", "PNG", "RTF"
    int id;                 // numeric id, or -1 for a named resource
    std::string_view name;  // empty for a numeric resource
    const uint8_t* data;
    const uint8_t* end;
};

// Adds a table of entries; an entry with the same type and id or name replaces the earlier one.
// The table must live for the whole run (generated tables are static).
void Register(std::span<const Entry> entries);

// The bytes of a resource; an empty span when there is none.
std::span<const uint8_t> Find(std::string_view type, int id);
std::span<const uint8_t> Find(std::string_view type, std::string_view name);

}  // namespace platform::resources
