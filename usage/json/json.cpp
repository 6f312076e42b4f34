/*
 * Implements an ordered hash multimap for object members, a value type built on it, and a writer
 * and reader for UTF-16 JSON text. MemberTable keeps every member in one list and, for each
 * bucket, iterators to the first and last members of an adjacent run; Insert and Rehash both go
 * through Place to put a node into its run. ToText writes objects in KeySet order and turns
 * repeated keys into arrays. JsonReader scans the text character by character and stores array
 * elements as repeated members under one key; Parse wraps it and, on failure, keeps the input as
 * one quoted text.
 */
#include "usage/json/json.h"

#include <charconv>
#include <stdexcept>

namespace util::json {

// ---- member table ----

namespace {
// The bucket count stays a power of two of at least this, since BucketOf masks the hash with the
// count minus one.
constexpr size_t kMinBuckets = 8;

size_t NextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
}  // namespace

MemberTable::MemberTable() : m_buckets(kMinBuckets) {}

MemberTable::MemberTable(const MemberTable& other) : m_buckets(other.m_buckets.size()) {
    for (const Member& m : other.m_members)
        Insert(m.key, m.value ? std::make_unique<JsonValue>(*m.value) : nullptr);
}

MemberTable& MemberTable::operator=(const MemberTable& other) {
    if (this != &other) {
        MemberTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The list's nodes move with it, so the buckets' iterators keep pointing at the same members. The
// source is reset to 8 buckets because an empty bucket vector would make BucketOf mask with a
// wrapped count.
MemberTable::MemberTable(MemberTable&& other) noexcept
    : m_members(std::move(other.m_members)), m_buckets(std::move(other.m_buckets)) {
    other.m_members.clear();
    other.m_buckets.assign(kMinBuckets, Bucket{});
}

MemberTable& MemberTable::operator=(MemberTable&& other) noexcept {
    if (this != &other) {
        m_members = std::move(other.m_members);
        m_buckets = std::move(other.m_buckets);
        other.m_members.clear();
        other.m_buckets.assign(kMinBuckets, Bucket{});
    }
    return *this;
}

MemberTable::~MemberTable() = default;

// 64-bit FNV-1a, feeding each code unit low byte first and then high byte. Example: u"a" feeds
// 0x61 and then 0x00, the same as hashing its UTF-16LE bytes.
uint64_t MemberTable::Hash(std::u16string_view key) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char16_t unit : key) {
        h = (h ^ (unit & 0xFFu)) * 0x100000001b3ull;
        h = (h ^ (unit >> 8)) * 0x100000001b3ull;
    }
    return h;
}

// The node is already in the list: at its end when called from Insert, or at the front of the
// members not yet placed during Rehash. An unused bucket leaves the node where it is.
MemberTable::Sequence::iterator MemberTable::Place(Sequence::iterator node) {
    Bucket& b = m_buckets[BucketOf(node->key)];
    if (!b.used) {
        b = {node, node, true};
        return node;
    }
    // The run of members with an equal key, if the bucket has one.
    for (auto it = b.first;; ++it) {
        if (it->key == node->key) {
            auto lastEqual = it;
            while (lastEqual != b.last && std::next(lastEqual)->key == node->key) ++lastEqual;
            m_members.splice(std::next(lastEqual), m_members, node);
            if (lastEqual == b.last) b.last = node;
            return node;
        }
        if (it == b.last) break;
    }
    m_members.splice(b.first, m_members, node);
    b.first = node;
    return node;
}

// Example: with 8 buckets the ninth member gives required 9 and 8 * 8 = 64 buckets; with 256
// buckets the 257th gives 2048; with 512 buckets the 513th gives 513, raised to 1024.
void MemberTable::GrowFor(size_t count) {
    if (count <= m_buckets.size()) return;  // load factor stays at most 1.0
    const size_t required = std::max(kMinBuckets, count);
    const size_t old = m_buckets.size();
    size_t wanted = (old < 512 && old * 8 >= required) ? old * 8 : required;
    Rehash(NextPowerOfTwo(wanted));
}

// Places every member again in sequence order, which can reorder the sequence. The next iterator
// is taken first because Place may splice the node elsewhere.
void MemberTable::Rehash(size_t buckets) {
    m_buckets.assign(buckets, Bucket{});
    for (auto it = m_members.begin(); it != m_members.end();) {
        auto next = std::next(it);
        Place(it);
        it = next;
    }
}

MemberTable::Member& MemberTable::Insert(std::u16string key, std::unique_ptr<JsonValue> value) {
    GrowFor(m_members.size() + 1);
    m_members.push_back(Member{std::move(key), std::move(value)});
    return *Place(std::prev(m_members.end()));
}

// Equal keys are placed behind earlier ones, so this returns the first of a run, which is the
// earliest inserted; Member and At both see that one.
const MemberTable::Member* MemberTable::Find(std::u16string_view key) const {
    const Bucket& b = m_buckets[BucketOf(key)];
    if (!b.used) return nullptr;
    for (auto it = b.first;; ++it) {
        if (it->key == key) return &*it;
        if (it == b.last) return nullptr;
    }
}

MemberTable::Member* MemberTable::Find(std::u16string_view key) {
    return const_cast<Member*>(static_cast<const MemberTable*>(this)->Find(key));
}

void MemberTable::InsertUnique(const std::u16string& key) {
    if (!Find(key)) Insert(key, nullptr);
}

void MemberTable::Clear() {
    m_members.clear();
    m_buckets.assign(kMinBuckets, Bucket{});
}

// ---- text functions ----

namespace {

// The two-character escapes: the letter after the backslash and the unit it stands for.
struct JsonEscape {
    char16_t letter, unit;
};
constexpr JsonEscape kJsonEscapes[] = {{u'"', u'"'}, {u'\\', u'\\'}, {u'b', 0x08}, {u't', 0x09},
                                       {u'n', 0x0A}, {u'f', 0x0C},   {u'r', 0x0D}};

char16_t EscapeLetterOf(char16_t unit) {
    for (const JsonEscape& e : kJsonEscapes)
        if (e.unit == unit) return e.letter;
    return 0;
}

// The unit of an escape letter (the slash included, which is read but never written); 0 for
// an unknown letter.
char16_t EscapedUnitOf(char16_t letter) {
    if (letter == u'/') return u'/';
    for (const JsonEscape& e : kJsonEscapes)
        if (e.letter == letter) return e.unit;
    return 0;
}

}  // namespace

std::u16string QuoteJsonText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    out += u'"';
    out += text;
    out += u'"';
    return out;
}

// Example: "a" gives a, a" gives a, and a lone " gives the empty text, because nothing is left to
// drop at the end.
std::u16string UnquoteJsonText(std::u16string_view text) {
    if (!text.empty() && text.front() == u'"') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
    return std::u16string(text);
}

std::u16string EscapeJsonString(std::u16string_view text) {
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (const char16_t letter = EscapeLetterOf(c)) {
            out += u'\\';
            out += letter;
        } else if (c < 0x20) {
            out += u"\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// ---- value ----

JsonValue::JsonValue(JsonValue&& other) noexcept
    : m_members(std::move(other.m_members)), m_text(std::move(other.m_text)) {
    other.m_text.clear();
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        m_members = std::move(other.m_members);
        m_text = std::move(other.m_text);
        other.m_text.clear();
    }
    return *this;
}

JsonValue& JsonValue::Member(std::u16string_view key) {
    if (MemberTable::Member* m = m_members.Find(key)) return *m->value;
    return *m_members.Insert(std::u16string(key), std::make_unique<JsonValue>()).value;
}

JsonValue JsonValue::At(std::u16string_view key) const {
    if (const MemberTable::Member* m = m_members.Find(key)) return *m->value;
    throw std::out_of_range("util::json::object::array::at() : key not found");
}

size_t JsonValue::Count(std::u16string_view key) const {
    size_t n = 0;
    for (const MemberTable::Member& m : m_members.Members()) n += (m.key == key);
    return n;
}

std::vector<JsonValue*> JsonValue::FindAll(std::u16string_view key) {
    std::vector<JsonValue*> all;
    for (const MemberTable::Member& m : m_members.Members())
        if (m.key == key) all.push_back(m.value.get());
    return all;
}

std::vector<const JsonValue*> JsonValue::FindAll(std::u16string_view key) const {
    std::vector<const JsonValue*> all;
    for (const MemberTable::Member& m : m_members.Members())
        if (m.key == key) all.push_back(m.value.get());
    return all;
}

// The keys come out in the sequence of a fresh table filled by the insertion rule, which need not
// match their order of first appearance; the writer emits object members in this order.
std::vector<std::u16string> JsonValue::KeySet() const {
    MemberTable set;
    for (const MemberTable::Member& m : m_members.Members()) set.InsertUnique(m.key);
    std::vector<std::u16string> keys;
    keys.reserve(set.Size());
    for (const MemberTable::Member& m : set.Members()) keys.push_back(m.key);
    return keys;
}

JsonValue& JsonValue::Add(std::u16string key, JsonValue value) {
    return *m_members.Insert(std::move(key), std::make_unique<JsonValue>(std::move(value))).value;
}

// Example: "true" stays bare, while "42" and "null" become "\"42\"" and "\"null\""; only
// SetRawText keeps a number bare.
void JsonValue::SetText(std::u16string_view text) {
    if (text == g_JsonTrue || text == g_JsonFalse)
        m_text = text;
    else
        m_text = QuoteJsonText(text);
}

void JsonValue::SetRawText(std::u16string_view text) {
    m_text = text;
}

void JsonValue::SetMemberText(std::u16string_view key, std::u16string_view text) {
    Member(key).SetText(text);
}

void JsonValue::Reset() {
    m_text.clear();
    m_members.Clear();
}

// ---- writer ----

namespace {

bool IsLiteral(std::u16string_view t) {
    return t == g_JsonTrue || t == g_JsonFalse || t == g_JsonNull;
}

void WriteValue(const JsonValue& value, std::u16string& out);

// Two or more members under the key become an array in sequence order. A single member is written
// as an object when it has members; otherwise its text is written unquoted when bare, as is when a
// literal, and quoted and escaped in every other case.
void WriteMemberPart(const JsonValue& value, const std::u16string& key, std::u16string& out) {
    if (value.Count(key) >= 2) {
        out += u'[';
        bool first = true;
        for (const JsonValue* element : value.FindAll(key)) {
            if (!first) out += u',';
            first = false;
            WriteValue(*element, out);
        }
        out += u']';
        return;
    }
    const JsonValue member = value.At(key);
    if (member.HasMembers()) {
        WriteValue(member, out);
        return;
    }
    const std::u16string& t = member.Text();
    const bool enclosed = !t.empty() && t.front() == u'"' && t.back() == u'"';
    if (!t.empty() && !enclosed && !IsLiteral(t)) {
        out += UnquoteJsonText(t);  // a bare number; a lone quote at either end is dropped
    } else if (IsLiteral(t)) {
        out += t;
    } else {
        out += u'"';
        // Up to two quote layers are stripped before escaping. Example: a stored ""x"" is written
        // as "x", and an empty text is written as "".
        out += EscapeJsonString(UnquoteJsonText(UnquoteJsonText(t)));
        out += u'"';
    }
}

// A value without members is written as its text, with one leading and one trailing quote dropped
// and no escaping.
void WriteValue(const JsonValue& value, std::u16string& out) {
    if (!value.HasMembers()) {
        out += UnquoteJsonText(value.Text());
        return;
    }
    out += u'{';
    bool first = true;
    for (const std::u16string& key : value.KeySet()) {
        if (!first) out += u',';
        first = false;
        out += u'"';
        out += EscapeJsonString(key);
        out += u"\":";
        WriteMemberPart(value, key, out);
    }
    out += u'}';
}

}  // namespace

std::u16string JsonValue::ToText() const {
    std::u16string out;
    WriteValue(*this, out);
    return out;
}

// ---- reader ----

namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Each Read* helper starts at the first character of its token and leaves pos_ on the last
// character it consumed, so the loop in Read moves past it with its own increment.
class JsonReader {
  public:
    JsonReader(std::u16string_view text, JsonParseStatus& status) : t_(text), status_(status) {}

    // Reads a value starting at pos_; false on error (pos_ then marks where).
    bool Read(JsonValue& value, int depth);
    size_t Position() const { return pos_; }

  private:
    bool Fail() {
        status_.error = 1;
        return false;
    }
    bool ReadString(std::u16string& token);
    bool ReadNumber(std::u16string& token);
    bool ReadLiteral(std::u16string& token);
    bool StoreText(JsonValue& value, const std::u16string& key, const std::u16string& token,
                   bool afterColon);

    std::u16string_view t_;
    JsonParseStatus& status_;
    size_t pos_ = 0;
};

bool JsonReader::ReadString(std::u16string& token) {
    token = u"\"";
    for (++pos_; pos_ < t_.size(); ++pos_) {
        const char16_t c = t_[pos_];
        if (c == u'"') {
            token += c;
            return true;
        }
        if (c != u'\\') {
            token += c;
            continue;
        }
        if (++pos_ >= t_.size()) return true;  // cut short by the end of the text
        if (t_[pos_] == u'u') {
            unsigned unit = 0;
            for (int i = 0; i < 4; ++i) {
                if (++pos_ >= t_.size()) return true;
                const int d = HexDigit(t_[pos_]);
                if (d < 0) return Fail();
                unit = unit * 16 + unsigned(d);
            }
            token += char16_t(unit);
        } else if (const char16_t unit = EscapedUnitOf(t_[pos_])) {
            token += unit;
        } else {
            return Fail();
        }
    }
    return true;
}

// Takes the longest run of number characters and requires from_chars to read all of it as a
// double; the token keeps the run as written. Example: 1.50 stays 1.50, while 1-2 fails because
// from_chars stops at the minus.
bool JsonReader::ReadNumber(std::u16string& token) {
    size_t end = pos_;
    while (end < t_.size()) {
        const char16_t c = t_[end];
        if (!(IsDigit(c) || c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e')) break;
        ++end;
    }
    std::string narrow(t_.begin() + pos_, t_.begin() + end);  // ASCII by construction
    double number = 0;
    const auto [ptr, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), number);
    if (ec != std::errc() || ptr != narrow.data() + narrow.size()) return Fail();
    token.assign(t_.substr(pos_, end - pos_));
    pos_ = end - 1;
    return true;
}

// The first letter picks the word, and each following character must match it. Example: nope fails
// with pos_ on the o, while nul at the end of the text yields the token nul.
bool JsonReader::ReadLiteral(std::u16string& token) {
    const std::u16string_view word = t_[pos_] == u'n'   ? g_JsonNull
                                     : t_[pos_] == u't' ? g_JsonTrue
                                                        : g_JsonFalse;
    token = word.substr(0, 1);
    for (size_t i = 1; i < word.size(); ++i) {
        if (pos_ + 1 >= t_.size()) return true;  // the part read so far is the token
        if (t_[pos_ + 1] != word[i]) {
            ++pos_;
            return Fail();
        }
        ++pos_;
        token += word[i];
    }
    return true;
}

// After a colon, a non-empty token becomes a member under the unquoted key; an empty one, left by
// a nested object or an array, adds nothing. In an array the key is kept, so each element adds
// another member under it, and a top array uses the empty key. Otherwise a leftover key or token
// fails, as in {"a"}.
bool JsonReader::StoreText(JsonValue& value, const std::u16string& key, const std::u16string& token,
                           bool afterColon) {
    if (afterColon) {
        if (!token.empty()) value.Add(UnquoteJsonText(key), JsonValue()).SetRawText(token);
        return true;
    }
    if (!key.empty() || !token.empty()) return Fail();
    return true;
}

bool JsonReader::Read(JsonValue& value, int depth) {
    while (pos_ < t_.size() && IsSpace(t_[pos_])) ++pos_;
    if (pos_ >= t_.size()) return true;
    const char16_t open = t_[pos_];
    if (open != u'{' && open != u'[') {
        // A top-level scalar takes the whole rest of the text through SetText; example: 42 is
        // stored in quotes as "42".
        value.SetText(t_.substr(pos_));
        pos_ = t_.size();
        return true;
    }
    // Parse starts at depth 1 and only nested objects add to it, so an object at depth 65,
    // counting the outermost as 1, fails.
    if (depth > kMaxJsonDepth) return Fail();
    const bool topArray = open == u'[';
    const bool inObject = open == u'{';
    // afterColon starts true in a top array so that its elements are stored; valueDone records
    // that a nested object or an array has just closed, which lets a comma follow with no token.
    bool inArray = topArray, afterColon = topArray, valueDone = false;
    std::u16string key, token;

    for (++pos_; pos_ < t_.size(); ++pos_) {
        const char16_t c = t_[pos_];
        if (c == u'"' || IsDigit(c) || c == u'-' || c == u'n' || c == u't' || c == u'f') {
            if (!token.empty()) return Fail();
            const bool ok = c == u'"'                   ? ReadString(token)
                            : (IsDigit(c) || c == u'-') ? ReadNumber(token)
                                                        : ReadLiteral(token);
            if (!ok) return false;
        } else if (c == u',') {
            if (!valueDone && token.empty()) return Fail();
            if (!StoreText(value, key, token, afterColon)) return false;
            if (!inArray) {
                afterColon = false;
                key.clear();
            }
            token.clear();
            valueDone = false;
        } else if (c == u':') {
            if (!inObject || afterColon) return Fail();
            key = std::move(token);
            token.clear();
            afterColon = true;
        } else if (c == u'[') {
            if (inArray) return Fail();
            inArray = true;
        } else if (c == u']') {
            if (!inArray) return Fail();
            inArray = false;
            valueDone = true;
        } else if (c == u'{') {
            if (!afterColon) return Fail();
            JsonValue nested;
            if (!Read(nested, depth + 1)) return false;
            if (nested.HasMembers() || !nested.Text().empty())
                value.Add(UnquoteJsonText(key), std::move(nested));
            valueDone = true;
        } else if (c == u'}') {
            // Ends this object with pos_ on the brace; for the outermost object, Parse examines
            // nothing past this point.
            return StoreText(value, key, token, afterColon);
        } else if (!IsSpace(c)) {
            return Fail();
        }
    }
    // Text that ends inside an array fails, as in [1,2.
    if (inArray) return Fail();
    if (inObject) return Fail();                      // the object was not closed
    return StoreText(value, key, token, afterColon);  // a top array's last element
}

}  // namespace

void JsonValue::Parse(std::u16string_view text, JsonParseStatus& status) {
    Reset();
    status.error = 0;
    JsonReader reader(text, status);
    if (!reader.Read(*this, 1)) {
        status.error = 1;
        // pos_ marks where the failure was found; example: {"a":x} stops at the x, at position 5.
        status.position = std::min<uint64_t>(reader.Position(), text.size());
        Reset();
        SetText(text);
    }
}

}  // namespace util::json
