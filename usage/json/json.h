#pragma once
// A small JSON utility on UTF-16 text. Every scalar is kept as text in its JSON form: a string
// with its enclosing double quotes (escapes resolved), a number as written, true, false or null.
// An object holds its members in a hash multimap whose member order is fixed by the rules of
// MemberTable below; an array is held as several members under one key.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util::json {

inline constexpr std::u16string_view g_JsonTrue = u"true";
inline constexpr std::u16string_view g_JsonFalse = u"false";
inline constexpr std::u16string_view g_JsonNull = u"null";

// Objects nested deeper than this make the reading fail.
inline constexpr int kMaxJsonDepth = 64;

class JsonValue;

// The members of an object: one sequence, grouped by bucket. A bucket keeps the first and last
// member it holds; the members of a bucket always lie together in the sequence.
//  - hash: 64-bit FNV-1a over the key's code units as little-endian byte pairs;
//  - maximum load factor 1.0; growth to 8 times the buckets while below 512 and enough, else to
//    the required count, raised to a power of two;
//  - insertion: into an empty bucket at the end of the sequence; behind the last member with an
//    equal key; otherwise in front of the bucket's first member.
// A table without values serves as the key set.
class MemberTable {
  public:
    struct Member {
        std::u16string key;
        std::unique_ptr<JsonValue> value;  // null in a key set
    };
    using Sequence = std::list<Member>;

    MemberTable();
    // Same bucket count; the members inserted one by one in sequence order.
    MemberTable(const MemberTable& other);
    MemberTable& operator=(const MemberTable& other);
    MemberTable(MemberTable&& other) noexcept;
    MemberTable& operator=(MemberTable&& other) noexcept;
    ~MemberTable();

    size_t Size() const { return m_members.size(); }
    size_t BucketCount() const { return m_buckets.size(); }
    const Sequence& Members() const { return m_members; }

    // Inserts a member by the insertion rule; the table owns the value (may be null).
    Member& Insert(std::u16string key, std::unique_ptr<JsonValue> value);
    // The first member with the key in its bucket, or null.
    Member* Find(std::u16string_view key);
    const Member* Find(std::u16string_view key) const;
    // Inserts the key unless an equal one is present (the key-set rule).
    void InsertUnique(const std::u16string& key);
    void Clear();

    static uint64_t Hash(std::u16string_view key);

  private:
    struct Bucket {
        Sequence::iterator first, last;
        bool used = false;
    };
    size_t BucketOf(std::u16string_view key) const { return Hash(key) & (m_buckets.size() - 1); }
    void GrowFor(size_t count);
    void Rehash(size_t buckets);
    // Where a member with the key goes by the insertion rule; updates the bucket.
    Sequence::iterator Place(Sequence::iterator node);

    Sequence m_members;
    std::vector<Bucket> m_buckets;
};

struct JsonParseStatus {
    int32_t error = 0;      // 0 no error, 1 error
    uint64_t position = 0;  // characters read before the error; set only on error
};

class JsonValue {
  public:
    JsonValue() = default;
    JsonValue(const JsonValue& other) = default;
    JsonValue& operator=(const JsonValue& other) = default;
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;

    // The member with the key; an empty member is inserted first when there is none.
    JsonValue& Member(std::u16string_view key);
    // A copy of the member with the key; throws std::out_of_range when there is none.
    JsonValue At(std::u16string_view key) const;
    size_t Count(std::u16string_view key) const;
    // Every member with the key, in sequence order.
    std::vector<JsonValue*> FindAll(std::u16string_view key);
    std::vector<const JsonValue*> FindAll(std::u16string_view key) const;
    // The distinct keys, in the order of a key set filled from the member sequence.
    std::vector<std::u16string> KeySet() const;
    // Inserts a member (another element when the key is present).
    JsonValue& Add(std::u16string key, JsonValue value);

    bool HasMembers() const { return m_members.Size() != 0; }
    size_t MemberCount() const { return m_members.Size(); }
    size_t BucketCount() const { return m_members.BucketCount(); }
    const std::u16string& Text() const { return m_text; }
    bool IsBool() const { return m_text == g_JsonTrue || m_text == g_JsonFalse; }
    bool IsNull() const { return m_text == g_JsonNull; }

    // "true" and "false" are stored as they are; any other text is enclosed in double quotes.
    void SetText(std::u16string_view text);
    // Stores the text unchanged (a bare number).
    void SetRawText(std::u16string_view text);
    void SetMemberText(std::u16string_view key, std::u16string_view text);
    void Reset();

    std::u16string ToText() const;
    // Reads the value from the text. On failure the status says where, and the value holds the
    // whole input as one quoted text.
    void Parse(std::u16string_view text, JsonParseStatus& status);

  private:
    MemberTable m_members;
    std::u16string m_text;
};

std::u16string QuoteJsonText(std::u16string_view text);
// Drops a leading and a trailing double quote, each on its own.
std::u16string UnquoteJsonText(std::u16string_view text);
std::u16string EscapeJsonString(std::u16string_view text);

}  // namespace util::json
