#include "platform/imaging/xmp_packet.h"

#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

constexpr char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlns[] = "http://www.w3.org/2000/xmlns/";
// exiv2's check refuses elements, and namespace declarations in scope, nested deeper.
constexpr size_t kMostNesting = 1000;

thread_local uint64_t t_packetsRead = 0;

// The parser's memory, with a failed allocation noted (expat may name one as a fault of the
// packet), and the most it held at once during the last reading.
thread_local bool t_allocationFailed = false;
thread_local size_t t_parserHeld = 0;
thread_local size_t t_parserMostHeld = 0;

void Held(void* p, bool taken) {
    if (!p) return;
    const size_t size = malloc_usable_size(p);
    if (taken) {
        t_parserHeld += size;
        if (t_parserHeld > t_parserMostHeld) t_parserMostHeld = t_parserHeld;
    } else {
        t_parserHeld -= std::min(size, t_parserHeld);
    }
}
void* ParserMalloc(size_t size) {
    void* p = std::malloc(size);
    if (!p) t_allocationFailed = true;
    Held(p, true);
    return p;
}
void* ParserRealloc(void* p, size_t size) {
    const size_t before = p ? malloc_usable_size(p) : 0;
    void* q = std::realloc(p, size);
    if (!q) {
        if (size > 0) {
            t_allocationFailed = true;
        } else {
            t_parserHeld -= std::min(before, t_parserHeld);  // realloc to 0 frees
        }
        return q;
    }
    t_parserHeld -= std::min(before, t_parserHeld);
    Held(q, true);
    return q;
}
void ParserFree(void* p) {
    Held(p, false);
    std::free(p);
}
const XML_Memory_Handling_Suite kParserMemory = {ParserMalloc, ParserRealloc, ParserFree};

// An expat parser, freed with its owner.
struct Parser {
    XML_Parser p;
    explicit Parser(XML_Parser parser) : p(parser) {
        if (!p) throw std::bad_alloc();
    }
    ~Parser() { XML_ParserFree(p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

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
    uint32_t declared;  // how many namespace declarations its start tag made
};

struct Name {
    uint32_t ns;
    std::string_view local;
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The packet is read by expat without its namespace processing, which would copy a namespace's
// URI into the name of each attribute in it (time and memory of attributes times URI length):
// names come as the packet spells them (in UTF-8), and their prefixes are resolved here from the
// declarations in scope. The packet is refused wherever expat's namespace processing (as exiv2
// uses it) refuses it: a name of more than one colon, or with a part that does not begin as a
// name begins; a prefix not bound; two attributes of one namespace and local name on an element;
// a declaration that binds the reserved prefixes or URIs otherwise than XML allows, or undoes a
// prefix; a processing instruction whose target has a colon.
class Reader {
  public:
    Reader(XML_Parser parser, XmpProperties* properties)
        : parser_(parser),
          properties_(*properties),
          rdf_(properties->Namespace(kRdf)),
          xml_(properties->Namespace(kXml)) {
        bindings_.emplace("xml", std::vector<uint32_t>{xml_});
    }

    bool Refused() const { return refused_; }
    bool RanOutOfMemory() const { return outOfMemory_; }

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes) {
        Reader& r = *static_cast<Reader*>(self);
        r.Guarded([&] { r.OnStart(name, attributes); });
    }
    static void XMLCALL End(void* self, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (r.stopped_ || r.frames_.empty()) return;
        for (uint32_t i = 0; i < r.frames_.back().declared; ++i) {
            r.declarations_.back()->pop_back();
            r.declarations_.pop_back();
        }
        r.frames_.pop_back();
    }
    static void XMLCALL Instruction(void* self, const XML_Char* target, const XML_Char*) {
        Reader& r = *static_cast<Reader*>(self);
        if (!r.stopped_ && std::strchr(target, ':')) r.Refuse();
    }
    static void XMLCALL StartDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
        static_cast<Reader*>(self)->Refuse();
    }

  private:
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

    // True when the first character of `rest` (not empty) may begin a name, as expat reads
    // names (asked of expat for a character beyond ASCII).
    bool BeginsName(std::string_view rest) {
        const auto c = static_cast<unsigned char>(rest.front());
        if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        length = std::min(length, rest.size());
        if (!nameCheck_)
            nameCheck_ =
                std::make_unique<Parser>(XML_ParserCreate_MM("UTF-8", &kParserMemory, nullptr));
        XML_ParserReset(nameCheck_->p, "UTF-8");
        char tag[8] = {'<'};
        std::memcpy(tag + 1, rest.data(), length);
        std::memcpy(tag + 1 + length, "/>", 2);
        const XML_Status status =
            XML_Parse(nameCheck_->p, tag, static_cast<int>(length + 3), XML_TRUE);
        if (status != XML_STATUS_OK && XML_GetErrorCode(nameCheck_->p) == XML_ERROR_NO_MEMORY)
            throw std::bad_alloc();
        return status == XML_STATUS_OK;
    }

    // Splits `name` into its prefix ("" for none) and local name; false when namespace
    // processing would not take it as a name.
    bool Split(const char* name, std::string_view* prefix, std::string_view* local) {
        const std::string_view n(name);
        const size_t colon = n.find(':');
        if (colon == std::string_view::npos) {
            *prefix = {};
            *local = n;
            return true;
        }
        if (colon == 0 || colon + 1 == n.size() || n.find(':', colon + 1) != std::string_view::npos)
            return false;
        *prefix = n.substr(0, colon);
        *local = n.substr(colon + 1);
        return BeginsName(*local);
    }

    // The namespace a prefix is bound to now; false when it is bound to none.
    bool Bound(std::string_view prefix, uint32_t* ns) const {
        const auto it = bindings_.find(prefix);
        if (it == bindings_.end() || it->second.empty()) return false;
        *ns = it->second.back();
        return true;
    }

    // Binds `prefix` ("": the default namespace) to `uri` for the element being started; false
    // where namespace processing refuses the declaration.
    bool Declare(std::string_view prefix, std::string_view uri) {
        if (uri.empty() && !prefix.empty()) return false;  // a prefix cannot be undone
        if (prefix == "xmlns") return false;
        if ((prefix == "xml") != (uri == kXml)) return false;
        if (uri == kXmlns) return false;
        if (declarations_.size() > kMostNesting) return false;  // exiv2's check
        auto it = bindings_.find(prefix);
        if (it == bindings_.end())
            it = bindings_.emplace(std::string(prefix), std::vector<uint32_t>()).first;
        // The default namespace undone: names without a prefix are in none.
        it->second.push_back(uri.empty() ? XmpProperties::kNoNamespace
                                         : properties_.Namespace(uri));
        try {
            declarations_.push_back(&it->second);
        } catch (...) {
            it->second.pop_back();
            throw;
        }
        ++frames_.back().declared;
        return true;
    }

    void OnStart(const XML_Char* name, const XML_Char** attributes) {
        if (frames_.size() > kMostNesting) return Refuse();
        const Children parent = frames_.empty() ? Children::kOutside : frames_.back().children;
        const uint32_t parentProperty =
            frames_.empty() ? XmpProperties::kPacket : frames_.back().property;
        frames_.push_back({XmpProperties::kPacket, Children::kOpaque, 0});

        // The declarations of the start tag hold for its own names too.
        for (const XML_Char** a = attributes; *a; a += 2) {
            const std::string_view n(*a);
            if (n == "xmlns") {
                if (!Declare({}, a[1])) return Refuse();
            } else if (n.substr(0, 6) == "xmlns:") {
                std::string_view prefix, local;
                if (!Split(*a, &prefix, &local) || !Declare(local, a[1])) return Refuse();
            }
        }
        std::string_view prefix, local;
        if (!Split(name, &prefix, &local)) return Refuse();
        Name element{XmpProperties::kNoNamespace, local};
        if (!Bound(prefix, &element.ns) && !prefix.empty()) return Refuse();
        // Each attribute's namespace and local name, in their order; no two alike (names
        // without a prefix are in none, and expat has compared them as they are spelled).
        size_t count = 0;
        for (const XML_Char** a = attributes; *a; a += 2) ++count;
        attributes_.clear();
        attributes_.reserve(count);
        for (const XML_Char** a = attributes; *a; a += 2) {
            const std::string_view n(*a);
            if (n == "xmlns" || n.substr(0, 6) == "xmlns:") continue;
            if (!Split(*a, &prefix, &local)) return Refuse();
            Name attribute{XmpProperties::kNoNamespace, local};
            if (!prefix.empty() && !Bound(prefix, &attribute.ns)) return Refuse();
            attributes_.push_back({attribute, a[1]});
        }
        const auto less = [](const Attribute& x, const Attribute& y) {
            return x.name.ns != y.name.ns ? x.name.ns < y.name.ns : x.name.local < y.name.local;
        };
        std::sort(attributes_.begin(), attributes_.end(), less);
        for (size_t i = 1; i < attributes_.size(); ++i)
            if (!less(attributes_[i - 1], attributes_[i])) return Refuse();

        Frame& frame = frames_.back();
        frame.property = XmpProperties::kPacket;
        switch (parent) {
            case Children::kOutside:
                frame.children = element.ns == rdf_ && element.local == "RDF" ? Children::kNodes
                                                                              : Children::kOutside;
                return;
            case Children::kOpaque:
                return;
            case Children::kNodes:
                // A node's own attributes (other than RDF's and XML's) are its properties.
                for (const Attribute& a : attributes_) {
                    if (a.name.ns != rdf_ && a.name.ns != xml_)
                        properties_.Add(parentProperty, a.name.ns, a.name.local);
                }
                frame.property = parentProperty;
                frame.children = Children::kProperties;
                return;
            case Children::kProperties: {
                const uint32_t property =
                    properties_.Add(parentProperty, element.ns, element.local);
                const char* parseType = nullptr;
                for (const Attribute& a : attributes_) {
                    if (a.name.ns == rdf_ && a.name.local == "parseType") parseType = a.value;
                    // Other attributes are fields of a struct or qualifiers (xml:lang).
                    if (a.name.ns != rdf_) properties_.Add(property, a.name.ns, a.name.local);
                }
                frame.property = property;
                frame.children = Children::kNodes;
                if (parseType) {
                    frame.children = std::strcmp(parseType, "Resource") == 0 ? Children::kProperties
                                                                             : Children::kOpaque;
                }
                return;
            }
        }
    }

    XML_Parser parser_;
    XmpProperties& properties_;
    const uint32_t rdf_;
    const uint32_t xml_;
    std::vector<Frame> frames_;
    // The namespace each prefix is bound to, innermost last ("": the default namespace).
    std::map<std::string, std::vector<uint32_t>, std::less<>> bindings_;
    // The binding each declaration in scope added to, innermost last.
    std::vector<std::vector<uint32_t>*> declarations_;
    // The attributes of the start tag being read, in order of their names.
    struct Attribute {
        Name name;
        const char* value;
    };
    std::vector<Attribute> attributes_;
    std::unique_ptr<Parser> nameCheck_;  // made for the first name that needs it
    bool stopped_ = false;
    bool refused_ = false;
    bool outOfMemory_ = false;
};

// The size of `packet` without the zero bytes that pad it at its end, which exiv2 leaves out
// (not for a packet in UTF-16 or UTF-32, whose last character may end in one).
size_t WithoutPadding(const std::string& packet) {
    const bool wide = packet.size() >= 2 && (packet[0] == '\0' || packet[1] == '\0' ||
                                             packet.compare(0, 2, "\xFF\xFE") == 0 ||
                                             packet.compare(0, 2, "\xFE\xFF") == 0);
    if (wide) return packet.size();
    const size_t last = packet.find_last_not_of('\0');
    return last == std::string::npos ? 0 : last + 1;
}

}  // namespace

bool ReadXmpProperties(const std::string& packet, XmpProperties* properties) {
    ++t_packetsRead;
    const size_t size = WithoutPadding(packet);
    if (size > static_cast<size_t>(INT_MAX)) return false;
    XmpProperties checked;
    if (properties) {
        *properties = XmpProperties();
    } else {
        properties = &checked;
    }
    t_allocationFailed = false;
    t_parserHeld = 0;
    t_parserMostHeld = 0;
    bool read = false;
    {
        const Parser parser(XML_ParserCreate_MM(nullptr, &kParserMemory, nullptr));
        Reader reader(parser.p, properties);
        XML_SetUserData(parser.p, &reader);
        XML_SetElementHandler(parser.p, Reader::Start, Reader::End);
        XML_SetProcessingInstructionHandler(parser.p, Reader::Instruction);
        XML_SetStartDoctypeDeclHandler(parser.p, Reader::StartDoctype);
        const XML_Status status =
            XML_Parse(parser.p, packet.data(), static_cast<int>(size), XML_TRUE);
        if (t_allocationFailed || reader.RanOutOfMemory() ||
            XML_GetErrorCode(parser.p) == XML_ERROR_NO_MEMORY)
            throw std::bad_alloc();
        read = status == XML_STATUS_OK && !reader.Refused();
    }
    return read;
}

bool InUtf8(const std::string& packet) {
    const size_t size = WithoutPadding(packet);
    // UTF-16 and UTF-32 spell the markup's characters with zero bytes.
    if (packet.compare(0, 2, "\xFF\xFE") == 0 || packet.compare(0, 2, "\xFE\xFF") == 0 ||
        std::memchr(packet.data(), '\0', size) != nullptr)
        return false;
    // The encoding the XML declaration names, if any.
    std::string_view text(packet.data(), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string_view encoding;
    if (text.substr(0, 5) == "<?xml" && text.size() > 5 &&
        (text[5] == ' ' || text[5] == '\t' || text[5] == '\r' || text[5] == '\n')) {
        const std::string_view declaration = text.substr(0, text.find("?>"));
        const size_t at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            const size_t open = declaration.find_first_of("\"'", at);
            if (open != std::string_view::npos) {
                const size_t close = declaration.find(declaration[open], open + 1);
                encoding = declaration.substr(open + 1, close == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : close - open - 1);
            }
        }
    }
    if (encoding.empty() || SameIgnoringCase(encoding, "UTF-8")) return true;
    // Another encoding spells ASCII as UTF-8 does.
    for (size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(packet[i]) >= 0x80) return false;
    return true;
}

size_t XmpParserMostHeld() {
    return t_parserMostHeld;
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
