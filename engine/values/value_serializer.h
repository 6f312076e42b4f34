#pragma once
// The text format of settings files: tag building, tag reading and the serializer of one
// setting value. Documents are built as text and read by searching for an element's first
// opening and closing tag; no XML parser is involved.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

class CSDKValueData;
class CSDKValue;

// The prefix of the program's elements and the RDF syntax namespace.
inline constexpr std::u16string_view kSettingsPrefix = u"cgs";
inline constexpr std::u16string_view kRdfNamespace = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

void AppendQualifiedName(std::u16string& text, std::u16string_view prefix,
                         std::u16string_view name);
void AppendOpenTag(std::u16string& text, std::u16string_view prefix, std::u16string_view name);
void AppendCloseTag(std::u16string& text, std::u16string_view prefix, std::u16string_view name);
// Open tag, optional CDATA wrapper around the unescaped text, close tag, CR LF.
void AppendElement(std::u16string& text, std::u16string_view prefix, std::u16string_view name,
                   std::u16string_view content, bool cdata);
// <rdf:RDF xmlns:rdf="..."> and CR LF.
void AppendRdfHeader(std::u16string& text);
// <rdf:Document rdf:about="" xmlns:prefix="namespace"> and CR LF.
void AppendDocumentStart(std::u16string& text, std::u16string_view prefix, std::u16string_view ns);
// </rdf:Document> without a line end.
void AppendDocumentEnd(std::u16string& text);
// The value in decimal ("%d").
void AppendInt(std::u16string& text, int64_t value);
// The value in decimal, zero-padded to the width when the width is not 0.
void AppendNumber(std::u16string& text, int64_t value, int width);

// The first occurrence of the text at or after `from` that lies outside CDATA sections, which
// are text (a section runs from "<![CDATA[" to the next "]]>", or to the end when none follows);
// `from` must lie outside a section. npos when there is none.
size_t FindOutsideCData(std::u16string_view document, std::u16string_view text, size_t from = 0);

// The content between the first opening and the first closing tag of the element (tags inside
// CDATA sections are text), CDATA wrapper removed; false (out unchanged) when either tag is
// missing, the closing one comes first, or the element is left open: a second opening tag comes
// before the closing one, which then belongs to a later element of the same name.
bool ReadElement(std::u16string& out, std::u16string_view document, std::u16string_view prefix,
                 std::u16string_view name);
// The elements of one document for many readers, found in a single pass over it: each element by
// the first opening and the first closing tag of its name outside CDATA sections, with the same
// result as ReadElement. The names are added first; the document is read on the first look-up
// after a name was added (a look-up of a name not added adds it, and reads the document again).
// The document must outlive the index.
class ElementIndex {
  public:
    explicit ElementIndex(std::u16string_view document) : m_document(document) {}

    void Add(std::u16string_view prefix, std::u16string_view name);
    // As ReadElement.
    bool Read(std::u16string& out, std::u16string_view prefix, std::u16string_view name);
    // The element's content as it stands in the document (CDATA sections kept); false (content
    // unchanged) as ReadElement.
    bool Content(std::u16string_view& content, std::u16string_view prefix,
                 std::u16string_view name);
    // Reads the numbered items <rdf:_1>, <rdf:_2> ... of a content given by Content, in order,
    // up to the first number that is missing: each item by its first opening and first closing
    // tag inside the content and outside CDATA sections, its text with the CDATA wrapper removed.
    // An item is missing when either tag is, when the closing one comes first, or when it is left
    // open (a second opening tag of its number comes before the closing one). The items of the
    // whole document are found at the first call, in passes of their own.
    void ReadItems(std::u16string_view content,
                   const std::function<void(const std::u16string&)>& read);

  private:
    struct Found {
        size_t first = std::u16string_view::npos;   // start of the first tag
        size_t second = std::u16string_view::npos;  // start of the second one
    };
    // A sequence item's tag: every one outside CDATA sections, by number, kind and place.
    struct ItemTag {
        uint64_t number = 0;
        bool closing = false;
        size_t start = 0;  // of the tag
        size_t end = 0;    // after it
        friend bool operator<(const ItemTag& a, const ItemTag& b) {
            return std::tie(a.number, a.closing, a.start) < std::tie(b.number, b.closing, b.start);
        }
    };
    void Scan();
    void ScanItems();

    std::u16string_view m_document;
    std::deque<std::u16string> m_tags;  // the tags looked for; the map's keys view them
    std::unordered_map<std::u16string_view, Found> m_found;
    std::vector<ItemTag> m_items;
    size_t m_longest = 0;
    bool m_scanned = false;
    bool m_itemsScanned = false;
};

// The text between the first "<![CDATA[" and the first "]]>" after it, else the whole content.
void UnwrapCData(std::u16string& out, std::u16string_view content);

// Decimal integer with C atoi rules (leading white space, optional sign, digits up to the first
// other character, 0 without digits), saturating at the limits of the type instead of overflowing.
int32_t ParseInt32(std::u16string_view text);
int64_t ParseInt64(std::u16string_view text);

// True when the text ends with the suffix (exact comparison).
bool EndsWith(std::u16string_view text, std::u16string_view suffix);

// The element name of a setting's indexed values: "VM_" and the low 32 bits of the key as a
// signed decimal; keys with a mask-colour index (bits 32 and up) add "_" and that index, so that
// per-mask copies keep elements of their own.
std::u16string ValueElementName(uint64_t key);
// The element name of a single value: "V_" and the same number (and suffix).
std::u16string SingleValueElementName(uint64_t key);

// Writes or reads the element of one setting value.
class CValueSerializer {
  public:
    CValueSerializer() = default;
    virtual ~CValueSerializer() = default;

    CSDKValueData* GetValueData() const { return m_data; }
    void SetValueData(CSDKValueData* data) { m_data = data; }
    const CSDKValue* GetValueEntry() const { return m_entry; }
    void SetValueEntry(const CSDKValue* entry) { m_entry = entry; }

    // Appends the value element (nothing when the record holds no value); false without a record.
    virtual bool Write(std::u16string& text) const;
    // Fills the record from the document, clamped into the entry's range; true when a value was
    // taken. False without a record or an entry.
    virtual bool Read(std::u16string_view document);
    // Names the elements Read looks for, so that the readers of many values share one pass over
    // the document: those of the record's key, or without a record of the entry's (nothing
    // without an entry).
    void AddElements(ElementIndex& index) const;
    // Read from the index of a document.
    bool ReadFrom(ElementIndex& index);

  private:
    CSDKValueData* m_data = nullptr;
    const CSDKValue* m_entry = nullptr;
};
