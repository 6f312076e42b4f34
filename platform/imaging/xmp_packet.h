#pragma once
// A reading of an XMP packet of our own, apart from exiv2's: exiv2 keys each property by the
// prefix it registered for the property's namespace, so two namespaces that a packet binds to
// one prefix become one, and a rewrite through exiv2 can lose a property without a word.

#include <cstddef>
#include <map>
#include <string>

namespace platform::imaging::detail {

// Each property, field, array item and qualifier of a packet, named by its path of namespace
// URIs and local names, with how many times the packet holds it. Values are not compared.
using XmpProperties = std::map<std::string, size_t>;

// Reads `packet` as RDF/XML into `properties` (may be null: the packet is only checked). False
// when it is not well-formed XML, or is XML that exiv2's check before its parse refuses (a
// document type, elements or namespace declarations nested more than 1000 deep). A shortage of
// memory throws std::bad_alloc.
bool ReadXmpProperties(const std::string& packet, XmpProperties* properties);

// True when `got` holds every property of `wanted`, each at least as many times.
bool HoldsEveryProperty(const XmpProperties& got, const XmpProperties& wanted);

}  // namespace platform::imaging::detail
