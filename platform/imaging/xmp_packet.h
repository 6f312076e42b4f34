#pragma once
// A reading of an XMP packet of our own, apart from exiv2's: exiv2 keys each property by the
// prefix it registered for the property's namespace, so two namespaces that a packet binds to
// one prefix become one, and a rewrite through exiv2 can lose a property without a word.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::imaging::detail {

// Strings kept once each, numbered from 0 in the order they came.
class XmpNames {
  public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // The number of `s`, which is kept when it is new.
    uint32_t Add(std::string_view s);
    // For each string of `other`, by its number there, its number here (kAbsent where this has
    // no such string).
    std::vector<uint32_t> NumbersOf(const XmpNames& other) const;

  private:
    std::map<std::string, uint32_t, std::less<>> numbers_;
};

// Each property, field, array item and qualifier of a packet, with how many times the packet
// holds it. Values are not compared. A property is known by its parent (another property, or
// the packet for a top-level one) and its name, a namespace URI and a local name; each URI and
// local name is kept once, so that a reading takes memory in proportion to the packet however
// deeply it nests.
class XmpProperties {
  public:
    // The parent of the top-level properties.
    static constexpr uint32_t kPacket = 0;
    // The namespace of a name that has none.
    static constexpr uint32_t kNoNamespace = 0;

    XmpProperties();

    // The number of namespace URI `uri` ("": kNoNamespace).
    uint32_t Namespace(std::string_view uri) { return namespaces_.Add(uri); }
    // Counts once more the property named `local` in namespace `ns` below `parent` (a number
    // this returned, or kPacket); its number.
    uint32_t Add(uint32_t parent, uint32_t ns, std::string_view local);

    // How many properties the packet holds, each as many times as it holds it.
    size_t Count() const { return count_; }
    // How many different properties it holds.
    size_t Distinct() const { return nodes_.size() - 1; }

  private:
    friend bool HoldsEveryProperty(const XmpProperties& got, const XmpProperties& wanted);

    struct Node {
        uint32_t parent;
        uint32_t ns;
        uint32_t local;
        uint32_t count;
    };
    struct Key {
        uint32_t parent;
        uint32_t ns;
        uint32_t local;
        auto operator<=>(const Key&) const = default;
    };
    XmpNames namespaces_;
    XmpNames locals_;
    std::vector<Node> nodes_;           // [kPacket] first; each property after its parent
    std::map<Key, uint32_t> children_;  // the number of each property but the packet
    size_t count_ = 0;
};

// Reads `packet` as RDF/XML into `properties` (may be null: the packet is only checked), as
// exiv2 reads it: zero bytes that pad the end of a packet in UTF-8 are left out. False when it is
// not well-formed XML with namespaces, or is XML that exiv2's check before its parse refuses (a
// document type, elements or namespace declarations nested more than 1000 deep). A shortage of
// memory throws std::bad_alloc. The reading takes time and memory in proportion to the packet's
// size, however deeply it nests and however many attributes it gives a long namespace URI.
bool ReadXmpProperties(const std::string& packet, XmpProperties* properties);

// True when `packet` is in the encoding exiv2 writes packets back in: UTF-8 (or ASCII under
// another declared encoding). exiv2 does not keep the text of a packet in another encoding (a
// letter of ISO-8859-1 comes back as other characters), and cannot parse some of them at all
// (UTF-16 in little-endian order, UTF-32, a name with a letter of ISO-8859-1).
bool InUtf8(const std::string& packet);

// The most memory the XML parser held at once during the last ReadXmpProperties on this thread
// (tests read it beside what operator new gave).
size_t XmpParserMostHeld();

// True when `got` holds every property of `wanted`, each at least as many times.
bool HoldsEveryProperty(const XmpProperties& got, const XmpProperties& wanted);

// What our reading of a packet found: whether it could be read, and its properties. Kept from a
// file's opening, so that its save reads only the packet it rewrites.
struct XmpReading {
    bool read = false;
    XmpProperties properties;
};
std::shared_ptr<const XmpReading> ReadXmpPacket(const std::string& packet);

// How many packets ReadXmpProperties has read on this thread: tests read this to see that a
// packet is read once.
uint64_t XmpPacketsRead();

}  // namespace platform::imaging::detail
