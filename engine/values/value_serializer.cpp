#include "engine/values/value_serializer.h"

#include "engine/values/value_list.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";
constexpr std::u16string_view kRdf = u"rdf";
constexpr std::u16string_view kCDataOpen = u"<![CDATA[";
constexpr std::u16string_view kCDataClose = u"]]>";

std::u16string TagText(std::u16string_view prefix, std::u16string_view name, bool closing) {
    std::u16string tag = closing ? u"</" : u"<";
    AppendQualifiedName(tag, prefix, name);
    tag += u'>';
    return tag;
}

bool IsCSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

template <class Int>
Int ParseSaturating(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Accumulate toward the sign so that the minimum of the type is reachable.
    Int value = 0;
    constexpr Int kMax = std::numeric_limits<Int>::max();
    constexpr Int kMin = std::numeric_limits<Int>::min();
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const Int digit = static_cast<Int>(text[i] - u'0');
        if (negative) {
            if (value < (kMin + digit) / 10) return kMin;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10) return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::u16string KeyNumber(uint64_t key, std::u16string_view lead) {
    std::u16string name(lead);
    AppendInt(name, static_cast<int32_t>(static_cast<uint32_t>(key & 0xFFFFFFFFu)));
    const uint32_t upper = static_cast<uint32_t>(key >> 32);
    if (upper != 0) {
        name += u'_';
        AppendInt(name, upper);
    }
    return name;
}

// The number of a sequence item's tag "<rdf:_N>" or "</rdf:_N>" (the whole tag, ">" included);
// 0 when the tag is another one. Numbers are written without leading zeros; any other spelling
// is another tag, and so is a number of more than twelve digits.
uint64_t ItemNumber(std::u16string_view tag, bool& closing) {
    constexpr std::u16string_view kOpen = u"<rdf:_";
    constexpr std::u16string_view kClose = u"</rdf:_";
    closing = tag.substr(0, kClose.size()) == kClose;
    if (!closing && tag.substr(0, kOpen.size()) != kOpen) return 0;
    size_t i = closing ? kClose.size() : kOpen.size();
    if (i >= tag.size() || tag[i] < u'1' || tag[i] > u'9') return 0;
    uint64_t number = 0;
    for (; i < tag.size() && tag[i] >= u'0' && tag[i] <= u'9'; ++i) {
        if (number > 100000000000ull) return 0;
        number = number * 10 + static_cast<uint64_t>(tag[i] - u'0');
    }
    return i + 1 == tag.size() && tag[i] == u'>' ? number : 0;
}

// Calls found(tag, start) for every tag outside CDATA sections, in the order of the document: a
// tag runs from a "<" to the first ">" after it with no "<" between them. A section runs from
// "<![CDATA[" to the next "]]>", or to the end when none follows.
template <class Found>
void ForEachTag(std::u16string_view document, Found found) {
    constexpr size_t npos = std::u16string_view::npos;
    size_t pos = document.find(u'<');
    while (pos != npos) {
        if (document.substr(pos, kCDataOpen.size()) == kCDataOpen) {
            const size_t close = document.find(kCDataClose, pos + kCDataOpen.size());
            if (close == npos) return;
            pos = document.find(u'<', close + kCDataClose.size());
            continue;
        }
        size_t end = pos + 1;
        while (end < document.size() && document[end] != u'<' && document[end] != u'>') ++end;
        if (end == document.size()) return;
        if (document[end] == u'<') {
            pos = end;
            continue;
        }
        found(document.substr(pos, end + 1 - pos), pos);
        pos = document.find(u'<', end + 1);
    }
}

// A tag the one-pass scan of ElementIndex finds: "<" and ">" only at its ends, and not the start
// of a CDATA section, which the scan takes as such.
bool Indexable(std::u16string_view tag) {
    return tag.size() >= 2 &&
           tag.substr(1, tag.size() - 2).find_first_of(u"<>") == std::u16string_view::npos &&
           tag.substr(0, kCDataOpen.size()) != kCDataOpen;
}

// The element's content from the start of its first opening tag, of its second opening tag and of
// its first closing tag: false when either tag is missing, the closing one comes first, or the
// element is left open.
bool ElementContent(std::u16string_view& content, std::u16string_view document, size_t start,
                    size_t again, size_t end, size_t openSize) {
    if (start == std::u16string_view::npos || end == std::u16string_view::npos) return false;
    const size_t contentStart = start + openSize;
    if (contentStart > end) return false;
    // Left open: the closing tag found is a later element's.
    if (again < end) return false;
    content = document.substr(contentStart, end - contentStart);
    return true;
}

int32_t ClampToEntry(int32_t value, const CSDKValue& entry) {
    // An empty range (minimum above maximum) holds identifiers rather than numbers: no clamp.
    if (entry.minimum > entry.maximum) return value;
    if (value < entry.minimum) return entry.minimum;
    if (value > entry.maximum) return entry.maximum;
    return value;
}

}  // namespace

void AppendQualifiedName(std::u16string& text, std::u16string_view prefix,
                         std::u16string_view name) {
    if (!prefix.empty()) {
        text += prefix;
        text += u':';
    }
    text += name;
}

void AppendOpenTag(std::u16string& text, std::u16string_view prefix, std::u16string_view name) {
    text += TagText(prefix, name, false);
}

void AppendCloseTag(std::u16string& text, std::u16string_view prefix, std::u16string_view name) {
    text += TagText(prefix, name, true);
}

void AppendElement(std::u16string& text, std::u16string_view prefix, std::u16string_view name,
                   std::u16string_view content, bool cdata) {
    AppendOpenTag(text, prefix, name);
    if (cdata) text += kCDataOpen;
    text += content;
    if (cdata) text += kCDataClose;
    AppendCloseTag(text, prefix, name);
    text += kCrLf;
}

void AppendRdfHeader(std::u16string& text) {
    text += u"<rdf:RDF xmlns:rdf=\"";
    text += kRdfNamespace;
    text += u"\">";
    text += kCrLf;
}

void AppendDocumentStart(std::u16string& text, std::u16string_view prefix, std::u16string_view ns) {
    text += u"<rdf:Document rdf:about=\"\" xmlns:";
    text += prefix;
    text += u"=\"";
    text += ns;
    text += u"\">";
    text += kCrLf;
}

void AppendDocumentEnd(std::u16string& text) {
    AppendCloseTag(text, kRdf, u"Document");
}

void AppendInt(std::u16string& text, int64_t value) {
    AppendNumber(text, value, 0);
}

void AppendNumber(std::u16string& text, int64_t value, int width) {
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    // "%0*d": the sign counts toward the width, zeros go between sign and digits.
    const size_t used = digits.size() + (negative ? 1 : 0);
    if (width > 0 && used < static_cast<size_t>(width)) digits.insert(0, width - used, u'0');
    if (negative) text += u'-';
    text += digits;
}

size_t FindOutsideCData(std::u16string_view document, std::u16string_view text, size_t from) {
    // Each stretch between sections is searched once: a match must start before the next section.
    while (from <= document.size()) {
        const size_t section = document.find(kCDataOpen, from);
        if (section == std::u16string_view::npos) return document.find(text, from);
        if (section > from) {
            const size_t found = document.substr(0, section + text.size() - 1).find(text, from);
            if (found != std::u16string_view::npos) return found;
        }
        const size_t sectionEnd = document.find(kCDataClose, section + kCDataOpen.size());
        if (sectionEnd == std::u16string_view::npos) return std::u16string_view::npos;
        from = sectionEnd + kCDataClose.size();
    }
    return std::u16string_view::npos;
}

bool ReadElement(std::u16string& out, std::u16string_view document, std::u16string_view prefix,
                 std::u16string_view name) {
    ElementIndex index(document);
    return index.Read(out, prefix, name);
}

void ElementIndex::Add(std::u16string_view prefix, std::u16string_view name) {
    for (bool closing : {false, true}) {
        std::u16string tag = TagText(prefix, name, closing);
        if (!Indexable(tag) || m_found.count(tag) != 0) continue;
        m_longest = std::max(m_longest, tag.size());
        m_tags.push_back(std::move(tag));
        m_found.emplace(m_tags.back(), Found{});
        m_scanned = false;
    }
}

void ElementIndex::Scan() {
    for (auto& entry : m_found) entry.second = Found{};
    m_scanned = true;
    ForEachTag(m_document, [this](std::u16string_view tag, size_t pos) {
        if (tag.size() > m_longest) return;
        auto found = m_found.find(tag);
        if (found == m_found.end()) return;
        if (found->second.first == std::u16string_view::npos) {
            found->second.first = pos;
        } else if (found->second.second == std::u16string_view::npos) {
            found->second.second = pos;
        }
    });
}

void ElementIndex::ScanItems() {
    m_itemsScanned = true;
    // Items are read from 1 up to the first number missing, so a number above the count of
    // opening tags is never read. The others are sorted by number and kind by counting, which
    // keeps the order of the document within each: one pass counts the opening tags, one the
    // tags of each number and kind, one puts them in place.
    uint64_t opening = 0;
    ForEachTag(m_document, [&](std::u16string_view tag, size_t) {
        bool closing = false;
        if (ItemNumber(tag, closing) != 0 && !closing) ++opening;
    });
    std::vector<size_t> next(2 * opening + 3, 0);
    const auto slot = [](uint64_t number, bool closing) { return 2 * number + (closing ? 1 : 0); };
    ForEachTag(m_document, [&](std::u16string_view tag, size_t) {
        bool closing = false;
        const uint64_t number = ItemNumber(tag, closing);
        if (number != 0 && number <= opening) ++next[slot(number, closing) + 1];
    });
    for (size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
    m_items.assign(next.back(), ItemTag{});
    ForEachTag(m_document, [&](std::u16string_view tag, size_t pos) {
        bool closing = false;
        const uint64_t number = ItemNumber(tag, closing);
        if (number != 0 && number <= opening)
            m_items[next[slot(number, closing)]++] = {number, closing, pos, pos + tag.size()};
    });
}

void ElementIndex::ReadItems(std::u16string_view content,
                             const std::function<void(const std::u16string&)>& read) {
    if (!m_itemsScanned) ScanItems();
    const size_t from = static_cast<size_t>(content.data() - m_document.data());
    const size_t to = from + content.size();
    const auto end = m_items.cend();
    // The first tag at or after the cursor that does not sort before the key. The items are
    // read in the order the tags are sorted, so the search gallops forward from the last one.
    const auto seek = [end](std::vector<ItemTag>::const_iterator low, const ItemTag& key) {
        std::ptrdiff_t step = 1;
        while (end - low > step && low[step - 1] < key) {
            low += step;
            step *= 2;
        }
        return std::lower_bound(low, low + std::min(step, end - low), key);
    };
    std::u16string text;
    auto cursor = m_items.cbegin();
    for (uint64_t number = 1;; ++number) {
        // The first opening and closing tag of the number that start inside the content.
        const auto open = seek(cursor, ItemTag{number, false, from, 0});
        const auto close = seek(open, ItemTag{number, true, from, 0});
        if (open == end || open->number != number || open->closing || open->start >= to) return;
        if (close == end || close->number != number || !close->closing || close->start >= to)
            return;
        if (open->end > close->start) return;
        // Left open: a second opening tag of the number comes before the closing one.
        if (const auto again = std::next(open); again != end && again->number == number &&
                                                !again->closing && again->start < close->start)
            return;
        UnwrapCData(text, m_document.substr(open->end, close->start - open->end));
        read(text);
        cursor = close;
    }
}

bool ElementIndex::Content(std::u16string_view& content, std::u16string_view prefix,
                           std::u16string_view name) {
    const std::u16string open = TagText(prefix, name, false);
    const std::u16string close = TagText(prefix, name, true);
    if (!Indexable(open) || !Indexable(close)) {
        // Names the scan cannot see are searched for in the document itself.
        const size_t start = FindOutsideCData(m_document, open);
        const size_t again = start == std::u16string_view::npos
                                 ? std::u16string_view::npos
                                 : FindOutsideCData(m_document, open, start + open.size());
        return ElementContent(content, m_document, start, again,
                              FindOutsideCData(m_document, close), open.size());
    }
    if (m_found.count(open) == 0 || m_found.count(close) == 0) Add(prefix, name);
    if (!m_scanned) Scan();
    const Found& opening = m_found.at(open);
    return ElementContent(content, m_document, opening.first, opening.second,
                          m_found.at(close).first, open.size());
}

bool ElementIndex::Read(std::u16string& out, std::u16string_view prefix, std::u16string_view name) {
    std::u16string_view content;
    if (!Content(content, prefix, name)) return false;
    UnwrapCData(out, content);
    return true;
}

void UnwrapCData(std::u16string& out, std::u16string_view content) {
    const size_t open = content.find(kCDataOpen);
    const size_t close = content.find(kCDataClose);
    if (open != std::u16string_view::npos && close != std::u16string_view::npos &&
        open + kCDataOpen.size() <= close) {
        out.assign(content.substr(open + kCDataOpen.size(), close - open - kCDataOpen.size()));
    } else {
        out.assign(content);
    }
}

int32_t ParseInt32(std::u16string_view text) {
    return ParseSaturating<int32_t>(text);
}
int64_t ParseInt64(std::u16string_view text) {
    return ParseSaturating<int64_t>(text);
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::u16string ValueElementName(uint64_t key) {
    return KeyNumber(key, u"VM_");
}
std::u16string SingleValueElementName(uint64_t key) {
    return KeyNumber(key, u"V_");
}

bool CValueSerializer::Write(std::u16string& text) const {
    if (!m_data) return false;
    if (m_data->values.empty()) return true;
    const std::u16string element = ValueElementName(m_data->key);
    AppendOpenTag(text, kSettingsPrefix, element);
    text += kCrLf;
    AppendOpenTag(text, kRdf, u"Seq");
    text += kCrLf;
    int number = 1;
    for (const auto& [index, value] : m_data->values) {
        std::u16string item = u"_";
        AppendInt(item, number++);
        AppendOpenTag(text, kRdf, item);
        AppendInt(text, index);
        text += u',';
        AppendInt(text, value);
        AppendCloseTag(text, kRdf, item);
        text += kCrLf;
    }
    AppendCloseTag(text, kRdf, u"Seq");
    text += kCrLf;
    AppendCloseTag(text, kSettingsPrefix, element);
    text += kCrLf;
    return true;
}

bool CValueSerializer::Read(std::u16string_view document) {
    ElementIndex index(document);
    AddElements(index);
    return ReadFrom(index);
}

void CValueSerializer::AddElements(ElementIndex& index) const {
    if (!m_entry) return;
    const uint64_t key = m_data ? m_data->key : m_entry->key;
    index.Add(kSettingsPrefix, SingleValueElementName(key));
    if (!m_entry->keyString.empty() && (key >> 32) == 0)
        index.Add(kSettingsPrefix, m_entry->keyString);
    index.Add(kSettingsPrefix, ValueElementName(key));
}

bool CValueSerializer::ReadFrom(ElementIndex& index) {
    if (!m_data || !m_entry) return false;
    bool taken = false;
    const uint64_t key = m_data->key;
    std::u16string text;
    bool single = index.Read(text, kSettingsPrefix, SingleValueElementName(key));
    // The English key string names only the plain (mask-colour 0) setting.
    if (!single && !m_entry->keyString.empty() && (key >> 32) == 0)
        single = index.Read(text, kSettingsPrefix, m_entry->keyString);
    if (single) {
        m_data->values[-1] = ClampToEntry(ParseInt32(text), *m_entry);
        m_data->currentIndex = -1;
        taken = true;
    }
    // The items are read from the element's content as it stands: tags inside its CDATA
    // sections are text.
    std::u16string_view content;
    if (index.Content(content, kSettingsPrefix, ValueElementName(key))) {
        index.ReadItems(content, [&](const std::u16string& item) {
            const size_t comma = item.find(u',');
            if (comma == std::u16string::npos) return;
            const int64_t at = ParseInt64(std::u16string_view(item).substr(0, comma));
            const int32_t value =
                ClampToEntry(ParseInt32(std::u16string_view(item).substr(comma + 1)), *m_entry);
            if (at != -1) m_data->values[at] = value;
            m_data->values[-1] = value;
            taken = true;
        });
    }
    // A missing element leaves the record as it was.
    if (!taken) return false;
    if (!m_entry->keepIndexedValues) {
        for (auto it = m_data->values.begin(); it != m_data->values.end();)
            it = it->first == -1 ? std::next(it) : m_data->values.erase(it);
    }
    m_data->currentIndex = -1;
    return true;
}
