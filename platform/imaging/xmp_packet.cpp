#include "platform/imaging/xmp_packet.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::imaging::detail {

uint32_t XmpNames::Add(std::string_view s) {
    auto it = numbers_.lower_bound(s);
    if (it != numbers_.end() && it->first == s) return it->second;
    const auto number = static_cast<uint32_t>(numbers_.size());
    numbers_.emplace_hint(it, std::string(s), number);
    return number;
}

std::vector<uint32_t> XmpNames::NumbersOf(const XmpNames& other) const {
    std::vector<uint32_t> numbers(other.numbers_.size(), kAbsent);
    for (const auto& [s, number] : other.numbers_) {
        const auto it = numbers_.find(s);
        if (it != numbers_.end()) numbers[number] = it->second;
    }
    return numbers;
}

XmpProperties::XmpProperties() {
    namespaces_.Add({});
    nodes_.push_back({kPacket, kNoNamespace, 0, 0});
}

uint32_t XmpProperties::Add(uint32_t parent, uint32_t ns, std::string_view local) {
    const Key key{parent, ns, locals_.Add(local)};
    auto it = children_.lower_bound(key);
    if (it == children_.end() || it->first != key) {
        nodes_.push_back({parent, ns, key.local, 0});
        try {
            it = children_.emplace_hint(it, key, static_cast<uint32_t>(nodes_.size() - 1));
        } catch (...) {
            nodes_.pop_back();
            throw;
        }
    }
    ++nodes_[it->second].count;
    ++count_;
    return it->second;
}

namespace {

// Names come as namespace URI, this separator, local name. exiv2's check uses the same one. A
// URI may hold it (expat takes it as a character of URIs), a local name never does.
constexpr char kSeparator = '@';
constexpr char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace";
// exiv2's check refuses elements, and namespace declarations in scope, nested deeper.
constexpr size_t kMostNesting = 1000;

thread_local uint64_t t_packetsRead = 0;

// What the children of an element are in RDF/XML.
enum class Children {
    kOutside,     // outside rdf:RDF: nothing counts
    kNodes,       // node elements (rdf:Description, an array, a typed node)
    kProperties,  // property elements (also array items, struct fields)
    kOpaque,      // a literal's XML: not properties
};

struct Frame {
    uint32_t property;  // the property this element is or lies in
    Children children;
};

struct Name {
    uint32_t ns;
    std::string_view local;
};

// How a packet's bytes spell its names: as expat hands them over (UTF-8), or in ISO-8859-1 or
// UTF-16 of either byte order.
enum class Spelling { kUtf8, kLatin1, kUtf16Little, kUtf16Big };

// The next character at `*at` of `bytes`, spelled so (a byte of UTF-8 as it is); false where
// there is none.
bool NextCharacter(const unsigned char* bytes, size_t size, Spelling spelling, size_t* at,
                   uint32_t* c) {
    if (spelling == Spelling::kUtf8 || spelling == Spelling::kLatin1) {
        if (*at >= size) return false;
        *c = bytes[(*at)++];
        return true;
    }
    const auto unit = [&](uint32_t* u) {
        if (*at + 2 > size) return false;
        const unsigned char* p = bytes + *at;
        *u = spelling == Spelling::kUtf16Little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
        *at += 2;
        return true;
    };
    uint32_t high = 0, low = 0;
    if (!unit(&high)) return false;
    if (high < 0xD800 || high > 0xDFFF) {
        *c = high;
        return true;
    }
    if (high > 0xDBFF || !unit(&low) || low < 0xDC00 || low > 0xDFFF) return false;
    *c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    return true;
}

void AppendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// True when the zero-terminated `name` is `s`.
bool NameIs(const char* name, std::string_view s) {
    return std::strncmp(name, s.data(), s.size()) == 0 && name[s.size()] == '\0';
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (lower(*a) != lower(*b)) return false;
    }
    return *a == *b;
}

class Reader {
  public:
    Reader(XML_Parser parser, const std::string& packet, XmpProperties* properties)
        : parser_(parser),
          packet_(packet),
          properties_(*properties),
          rdf_(properties->Namespace(kRdf)),
          xml_(properties->Namespace(kXml)) {}

    bool Refused() const { return refused_; }
    bool RanOutOfMemory() const { return outOfMemory_; }

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes) {
        Reader& r = *static_cast<Reader*>(self);
        r.Guarded([&] { r.OnStart(name, attributes); });
    }
    static void XMLCALL End(void* self, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (!r.stopped_ && !r.frames_.empty()) r.frames_.pop_back();
    }
    static void XMLCALL StartNamespace(void* self, const XML_Char* prefix, const XML_Char* uri) {
        Reader& r = *static_cast<Reader*>(self);
        r.Guarded([&] { r.OnStartNamespace(prefix, uri); });
    }
    static void XMLCALL EndNamespace(void* self, const XML_Char* prefix) {
        Reader& r = *static_cast<Reader*>(self);
        if (r.stopped_) return;
        if (r.namespaces_ > 0) --r.namespaces_;
        const auto it = r.bindings_.find(std::string_view(prefix ? prefix : ""));
        if (it != r.bindings_.end() && !it->second.empty()) it->second.pop_back();
    }
    static void XMLCALL StartDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
        static_cast<Reader*>(self)->Refuse();
    }
    static void XMLCALL Declaration(void* self, const XML_Char*, const XML_Char* encoding, int) {
        static_cast<Reader*>(self)->latin1_ = encoding && SameIgnoringCase(encoding, "ISO-8859-1");
    }

  private:
    // A prefix's namespace, and the length of its URI.
    struct Binding {
        uint32_t ns;
        size_t uriLength;
    };

    // Runs `f` unless the parse was stopped (expat may call a few handlers after); a shortage
    // of memory stops it (no exception crosses expat's frames).
    template <typename F>
    void Guarded(F f) {
        if (stopped_) return;
        try {
            f();
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            Stop();
        }
    }
    void Stop() {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
    void Refuse() {
        refused_ = true;
        Stop();
    }

    static bool Is(const char* name, const char* ns, const char* local) {
        const size_t n = std::strlen(ns);
        return std::strncmp(name, ns, n) == 0 && name[n] == kSeparator &&
               std::strcmp(name + n + 1, local) == 0;
    }

    // The namespace and local name of expat's `name`, found by scanning it. For an attribute
    // this costs what expat spent on it: it copies the URI into each attribute's name.
    Name Split(const XML_Char* name) {
        const char* separator = std::strrchr(name, kSeparator);
        if (!separator) return {XmpProperties::kNoNamespace, name};
        return {properties_.Namespace(std::string_view(name, separator - name)), separator + 1};
    }

    // The prefix and local name of the start tag being reported, as the packet spells them
    // (into UTF-8, as expat hands names over); false when they cannot be read there.
    bool SpelledName(std::string_view* prefix, std::string_view* local) {
        const XML_Index at = XML_GetCurrentByteIndex(parser_);
        const size_t size = packet_.size();
        if (at < 0 || static_cast<size_t>(at) + 2 > size) return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(packet_.data());
        size_t i = static_cast<size_t>(at);
        Spelling spelling = latin1_ ? Spelling::kLatin1 : Spelling::kUtf8;
        if (bytes[i] == 0 && bytes[i + 1] == '<') {
            spelling = Spelling::kUtf16Big;
        } else if (bytes[i] == '<' && bytes[i + 1] == 0) {
            spelling = Spelling::kUtf16Little;
        } else if (bytes[i] != '<') {
            return false;
        }
        uint32_t c = 0;
        NextCharacter(bytes, size, spelling, &i, &c);  // the '<'
        spelled_.clear();
        size_t colon = std::string::npos;
        for (;;) {
            if (!NextCharacter(bytes, size, spelling, &i, &c)) return false;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>') break;
            if (c == ':') {
                if (colon != std::string::npos) return false;
                colon = spelled_.size();
            } else if (spelling == Spelling::kUtf8) {
                spelled_.push_back(static_cast<char>(c));
            } else {
                AppendUtf8(c, &spelled_);
            }
        }
        const std::string_view name(spelled_);
        if (colon == std::string::npos) colon = 0;
        *prefix = name.substr(0, colon);
        *local = name.substr(colon);
        return !local->empty();
    }

    // The namespace and local name of the element being started, which expat names `name` (its
    // URI, the separator, its local name). expat spends on an element its local name alone (it
    // writes the name after the URI that the prefix's binding holds), and so does this: the
    // prefix is read from the packet's own bytes at the start tag, and the namespace is the one
    // the prefix's declaration bound, taken once expat's name shows the separator and the local
    // name where that URI's length puts them. The name is scanned only where that fails (the
    // xml prefix, which no declaration binds).
    Name ElementName(const XML_Char* name) {
        std::string_view prefix, local;
        if (SpelledName(&prefix, &local)) {
            const auto it = bindings_.find(prefix);
            const bool bound = it != bindings_.end() && !it->second.empty();
            const Binding binding =
                bound ? it->second.back() : Binding{XmpProperties::kNoNamespace, 0};
            if (bound || prefix.empty()) {
                if (binding.ns == XmpProperties::kNoNamespace) {
                    if (NameIs(name, local)) return {binding.ns, local};
                } else if (name[binding.uriLength] == kSeparator &&
                           NameIs(name + binding.uriLength + 1, local)) {
                    return {binding.ns, local};
                }
            }
        }
        return Split(name);
    }

    // A declaration costs its URI's length, as expat copies the URI too.
    void OnStartNamespace(const XML_Char* prefix, const XML_Char* uri) {
        if (namespaces_ > kMostNesting) return Refuse();
        ++namespaces_;
        const std::string_view p(prefix ? prefix : "");
        const std::string_view u(uri ? uri : "");  // none: the default namespace undone
        auto it = bindings_.find(p);
        if (it == bindings_.end())
            it = bindings_.emplace(std::string(p), std::vector<Binding>()).first;
        it->second.push_back({properties_.Namespace(u), u.size()});
    }

    void OnStart(const XML_Char* name, const XML_Char** attributes) {
        if (frames_.size() > kMostNesting) return Refuse();
        const Children parent = frames_.empty() ? Children::kOutside : frames_.back().children;
        const uint32_t parentProperty =
            frames_.empty() ? XmpProperties::kPacket : frames_.back().property;
        switch (parent) {
            case Children::kOutside:
                frames_.push_back({XmpProperties::kPacket,
                                   Is(name, kRdf, "RDF") ? Children::kNodes : Children::kOutside});
                return;
            case Children::kOpaque:
                frames_.push_back({XmpProperties::kPacket, Children::kOpaque});
                return;
            case Children::kNodes:
                // A node's own attributes (other than RDF's and XML's) are its properties.
                for (const XML_Char** a = attributes; *a; a += 2) {
                    const Name attribute = Split(*a);
                    if (attribute.ns != rdf_ && attribute.ns != xml_)
                        properties_.Add(parentProperty, attribute.ns, attribute.local);
                }
                frames_.push_back({parentProperty, Children::kProperties});
                return;
            case Children::kProperties: {
                const Name element = ElementName(name);
                const uint32_t property =
                    properties_.Add(parentProperty, element.ns, element.local);
                const char* parseType = nullptr;
                for (const XML_Char** a = attributes; *a; a += 2) {
                    const Name attribute = Split(*a);
                    if (attribute.ns == rdf_ && attribute.local == "parseType") parseType = a[1];
                    // Other attributes are fields of a struct or qualifiers (xml:lang).
                    if (attribute.ns != rdf_)
                        properties_.Add(property, attribute.ns, attribute.local);
                }
                Children children = Children::kNodes;
                if (parseType) {
                    children = std::strcmp(parseType, "Resource") == 0 ? Children::kProperties
                                                                       : Children::kOpaque;
                }
                frames_.push_back({property, children});
                return;
            }
        }
    }

    XML_Parser parser_;
    const std::string& packet_;
    XmpProperties& properties_;
    const uint32_t rdf_;
    const uint32_t xml_;
    std::vector<Frame> frames_;
    // The namespace each prefix is bound to, innermost last ("": the default namespace).
    std::map<std::string, std::vector<Binding>, std::less<>> bindings_;
    std::string spelled_;  // the name SpelledName read last
    size_t namespaces_ = 0;
    bool latin1_ = false;  // the packet declares ISO-8859-1
    bool stopped_ = false;
    bool refused_ = false;
    bool outOfMemory_ = false;
};

// The parser's memory, with a failed allocation noted: expat names some of them as a fault of
// the packet (a prefix left unbound), not as a shortage of memory.
thread_local bool t_allocationFailed = false;

void* ParserMalloc(size_t size) {
    void* p = std::malloc(size);
    if (!p) t_allocationFailed = true;
    return p;
}
void* ParserRealloc(void* p, size_t size) {
    void* q = std::realloc(p, size);
    if (!q && size > 0) t_allocationFailed = true;
    return q;
}
void ParserFree(void* p) {
    std::free(p);
}
const XML_Memory_Handling_Suite kParserMemory = {ParserMalloc, ParserRealloc, ParserFree};

}  // namespace

bool ReadXmpProperties(const std::string& packet, XmpProperties* properties) {
    ++t_packetsRead;
    if (packet.size() > static_cast<size_t>(INT_MAX)) return false;
    XmpProperties checked;
    if (properties) {
        *properties = XmpProperties();
    } else {
        properties = &checked;
    }
    t_allocationFailed = false;
    const XML_Char separator[] = {kSeparator, 0};
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &kParserMemory, separator);
    if (!parser) throw std::bad_alloc();
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } freed{parser};
    Reader reader(parser, packet, properties);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, Reader::Start, Reader::End);
    XML_SetNamespaceDeclHandler(parser, Reader::StartNamespace, Reader::EndNamespace);
    XML_SetStartDoctypeDeclHandler(parser, Reader::StartDoctype);
    XML_SetXmlDeclHandler(parser, Reader::Declaration);
    const XML_Status status =
        XML_Parse(parser, packet.data(), static_cast<int>(packet.size()), XML_TRUE);
    if (t_allocationFailed || reader.RanOutOfMemory() ||
        XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY)
        throw std::bad_alloc();
    return status == XML_STATUS_OK && !reader.Refused();
}

bool HoldsEveryProperty(const XmpProperties& got, const XmpProperties& wanted) {
    constexpr uint32_t kAbsent = XmpNames::kAbsent;
    const std::vector<uint32_t> ns = got.namespaces_.NumbersOf(wanted.namespaces_);
    const std::vector<uint32_t> local = got.locals_.NumbersOf(wanted.locals_);
    // The property of `got` that is each of `wanted`, found parents first.
    std::vector<uint32_t> same(wanted.nodes_.size(), kAbsent);
    same[XmpProperties::kPacket] = XmpProperties::kPacket;
    for (size_t i = 1; i < wanted.nodes_.size(); ++i) {
        const XmpProperties::Node& w = wanted.nodes_[i];
        const XmpProperties::Key key{same[w.parent], ns[w.ns], local[w.local]};
        if (key.parent == kAbsent || key.ns == kAbsent || key.local == kAbsent) return false;
        const auto it = got.children_.find(key);
        if (it == got.children_.end() || got.nodes_[it->second].count < w.count) return false;
        same[i] = it->second;
    }
    return true;
}

std::shared_ptr<const XmpReading> ReadXmpPacket(const std::string& packet) {
    auto reading = std::make_shared<XmpReading>();
    reading->read = ReadXmpProperties(packet, &reading->properties);
    if (!reading->read) reading->properties = XmpProperties();
    return reading;
}

uint64_t XmpPacketsRead() {
    return t_packetsRead;
}

}  // namespace platform::imaging::detail
