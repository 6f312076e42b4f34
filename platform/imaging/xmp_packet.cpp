#include "platform/imaging/xmp_packet.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace platform::imaging::detail {

namespace {

// Names come as namespace URI, this separator, local name. exiv2's check uses the same one, and
// expat refuses a namespace URI that holds it, so both refuse the same packets.
constexpr char kSeparator = '@';
constexpr char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace";
// exiv2's check refuses elements, and namespace declarations in scope, nested deeper.
constexpr size_t kMostNesting = 1000;

// What the children of an element are in RDF/XML.
enum class Children {
    kOutside,     // outside rdf:RDF: nothing counts
    kNodes,       // node elements (rdf:Description, an array, a typed node)
    kProperties,  // property elements (also array items, struct fields)
    kOpaque,      // a literal's XML: not properties
};

struct Frame {
    std::string path;  // the path of the property this element is or lies in
    Children children;
};

class Reader {
  public:
    Reader(XML_Parser parser, XmpProperties* properties)
        : parser_(parser), properties_(properties) {}

    bool Refused() const { return refused_; }
    bool RanOutOfMemory() const { return outOfMemory_; }

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Reader*>(self)->Guarded([&](Reader& r) { r.OnStart(name, attributes); });
    }
    static void XMLCALL End(void* self, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (!r.frames_.empty()) r.frames_.pop_back();
    }
    static void XMLCALL StartNamespace(void* self, const XML_Char*, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (r.namespaces_ > kMostNesting) r.Refuse();
        ++r.namespaces_;
    }
    static void XMLCALL EndNamespace(void* self, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (r.namespaces_ > 0) --r.namespaces_;
    }
    static void XMLCALL StartDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
        static_cast<Reader*>(self)->Refuse();
    }

  private:
    // Runs `f`; a shortage of memory stops the parse (no exception crosses expat's frames).
    template <typename F>
    void Guarded(F f) {
        try {
            f(*this);
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
    }
    void Refuse() {
        refused_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    static bool InNamespace(const char* name, const char* ns) {
        const size_t n = std::strlen(ns);
        return std::strncmp(name, ns, n) == 0 && name[n] == kSeparator;
    }
    static bool Is(const char* name, const char* ns, const char* local) {
        return InNamespace(name, ns) && std::strcmp(name + std::strlen(ns) + 1, local) == 0;
    }
    void Count(const std::string& path) {
        if (properties_) ++(*properties_)[path];
    }
    static std::string Below(const std::string& path, const char* name) {
        return path + '\n' + name;
    }

    void OnStart(const XML_Char* name, const XML_Char** attributes) {
        if (frames_.size() > kMostNesting) return Refuse();
        const Children parent = frames_.empty() ? Children::kOutside : frames_.back().children;
        const std::string parentPath = frames_.empty() ? std::string() : frames_.back().path;
        switch (parent) {
            case Children::kOutside:
                frames_.push_back(
                    {{}, Is(name, kRdf, "RDF") ? Children::kNodes : Children::kOutside});
                return;
            case Children::kOpaque:
                frames_.push_back({{}, Children::kOpaque});
                return;
            case Children::kNodes:
                // A node's own attributes (other than RDF's and XML's) are its properties.
                for (const XML_Char** a = attributes; *a; a += 2) {
                    if (!InNamespace(*a, kRdf) && !InNamespace(*a, kXml))
                        Count(Below(parentPath, *a));
                }
                frames_.push_back({parentPath, Children::kProperties});
                return;
            case Children::kProperties: {
                const std::string path = Below(parentPath, name);
                Count(path);
                const char* parseType = nullptr;
                for (const XML_Char** a = attributes; *a; a += 2) {
                    if (Is(*a, kRdf, "parseType")) parseType = a[1];
                    // Other attributes are fields of a struct or qualifiers (xml:lang).
                    if (!InNamespace(*a, kRdf)) Count(Below(path, *a));
                }
                Children children = Children::kNodes;
                if (parseType) {
                    children = std::strcmp(parseType, "Resource") == 0 ? Children::kProperties
                                                                       : Children::kOpaque;
                }
                frames_.push_back({path, children});
                return;
            }
        }
    }

    XML_Parser parser_;
    XmpProperties* properties_;
    std::vector<Frame> frames_;
    size_t namespaces_ = 0;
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
    if (packet.size() > static_cast<size_t>(INT_MAX)) return false;
    t_allocationFailed = false;
    const XML_Char separator[] = {kSeparator, 0};
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &kParserMemory, separator);
    if (!parser) throw std::bad_alloc();
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } freed{parser};
    Reader reader(parser, properties);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, Reader::Start, Reader::End);
    XML_SetNamespaceDeclHandler(parser, Reader::StartNamespace, Reader::EndNamespace);
    XML_SetStartDoctypeDeclHandler(parser, Reader::StartDoctype);
    const XML_Status status =
        XML_Parse(parser, packet.data(), static_cast<int>(packet.size()), XML_TRUE);
    if (t_allocationFailed || reader.RanOutOfMemory() ||
        XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY)
        throw std::bad_alloc();
    return status == XML_STATUS_OK && !reader.Refused();
}

bool HoldsEveryProperty(const XmpProperties& got, const XmpProperties& wanted) {
    for (const auto& [path, count] : wanted) {
        const auto it = got.find(path);
        if (it == got.end() || it->second < count) return false;
    }
    return true;
}

}  // namespace platform::imaging::detail
