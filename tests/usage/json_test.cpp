/*
 * Tests the util::json value together with its member table, reader and writer. A JsonValue holds
 * either text or members in a MemberTable, and the table's bucket layout decides the order members
 * are written in; several tests therefore build keys that share a bucket to pin that order down.
 * The writer tests check how text is turned into JSON. The reader tests check which inputs set the
 * error flag, that a failed parse keeps the whole input as quoted text, and that nesting depth is
 * capped.
 */
#include "usage/json/json.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text/utf.h"

using namespace util::json;

namespace {

std::string U8(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}

// Parses into a fresh value and hands back the status only when a pointer is given.
JsonValue Parsed(std::u16string_view text, JsonParseStatus* out = nullptr) {
    JsonValue v;
    JsonParseStatus status;
    v.Parse(text, status);
    if (out) *out = status;
    return v;
}

// Collects the keys in the table's stored order, which the insertion test compares against.
std::vector<std::u16string> SequenceKeys(const MemberTable& t) {
    std::vector<std::u16string> keys;
    for (const auto& m : t.Members()) keys.push_back(m.key);
    return keys;
}

std::u16string Numbered(char prefix, size_t n) {
    return platform::Utf8ToUtf16(prefix + std::to_string(n));
}

// Two distinct keys that fall into one of the first 8 buckets.
std::pair<std::u16string, std::u16string> CollidingKeys() {
    // Tries k1, k2 and so on until a key shares the low three hash bits with k0, which puts both
    // in the same one of 8 buckets. The loop has no bound of its own.
    const std::u16string first = u"k0";
    for (char16_t c = u'1';; ++c) {
        std::u16string other = u"k";
        other += c;
        if ((MemberTable::Hash(other) & 7) == (MemberTable::Hash(first) & 7)) return {first, other};
    }
}

}  // namespace

TEST(JsonWriter, ScalarForms) {
    struct Case {
        void (*set)(JsonValue&);
        const char* expected;
    } cases[] = {
        {[](JsonValue& v) { v.Member(u"a").SetText(u"true"); }, R"({"a":true})"},
        {[](JsonValue& v) { v.Member(u"a").SetText(u"null"); }, R"({"a":"null"})"},
        {[](JsonValue& v) { v.Member(u"a").SetText(u""); }, R"({"a":""})"},
        {[](JsonValue& v) { v.Member(u"a").SetRawText(u"12"); }, R"({"a":12})"},
        {[](JsonValue& v) { v.Member(u"a").SetText(u"12"); }, R"({"a":"12"})"},
        // A string whose own first and last characters are quotes loses them.
        {[](JsonValue& v) { v.Member(u"a").SetText(u"\"q\""); }, R"({"a":"q"})"},
        {[](JsonValue& v) { v.Member(u"a").SetText(u"x\"\\\t\x01/"); },
         R"({"a":"x\"\\\t\u0001/"})"},
        // Two string elements under one key: an array without the elements' quotes.
        {[](JsonValue& v) {
             // Add appends a second member under the same key instead of replacing the first one.
             v.Add(u"a", JsonValue()).SetText(u"x");
             v.Add(u"a", JsonValue()).SetText(u"y");
         },
         R"({"a":[x,y]})"},
    };
    for (const Case& c : cases) {
        JsonValue v;
        c.set(v);
        EXPECT_EQ(U8(v.ToText()), c.expected);
    }
    JsonValue alone;
    alone.SetText(u"word");
    EXPECT_EQ(U8(alone.ToText()), "word");  // a scalar alone is written without quotes
}

TEST(JsonWriter, MemberOrderFollowsTheKeySet) {
    JsonValue body;
    // Keys inserted as ds, iid, name, log are written as ds, name, iid, log: the output order
    // comes from the key set's layout, not from insertion order.
    for (const char16_t* key : {u"ds", u"iid", u"name", u"log"}) body.Member(key).SetText(u"v");
    EXPECT_EQ(U8(body.ToText()), R"({"ds":"v","name":"v","iid":"v","log":"v"})");

    const auto [k1, k2] = CollidingKeys();
    JsonValue v;
    v.Member(k1).SetRawText(u"1");
    v.Member(k2).SetRawText(u"2");
    // Inserted into one bucket: the second goes in front of the first; the key set reverses
    // them again, and so does a copy.
    JsonValue copy = v;
    // The original's key set gives insertion order, while the copy's gives the reverse.
    EXPECT_EQ(v.KeySet(), (std::vector<std::u16string>{k1, k2}));
    EXPECT_EQ(copy.KeySet(), (std::vector<std::u16string>{k2, k1}));
    EXPECT_EQ(U8(v.ToText()), "{\"" + U8(k1) + "\":1,\"" + U8(k2) + "\":2}");
    // A nested object is written from a copy, so its colliding keys come out reversed.
    JsonValue outer;
    outer.Member(u"o").Member(k1).SetRawText(u"1");
    outer.Member(u"o").Member(k2).SetRawText(u"2");
    EXPECT_EQ(U8(outer.ToText()), "{\"o\":{\"" + U8(k2) + "\":2,\"" + U8(k1) + "\":1}}");
}

TEST(JsonMemberTable, HashGrowthAndInsertion) {
    // The empty key hashes to the starting value itself; the key "a" checks one mixing step from
    // it.
    EXPECT_EQ(MemberTable::Hash(u""), 0xcbf29ce484222325ull);
    EXPECT_EQ(MemberTable::Hash(u"a"), 0x089be207b544f1e4ull);

    MemberTable t;
    // A fresh table starts with 8 buckets.
    EXPECT_EQ(t.BucketCount(), 8u);
    // Growth is checked as members against buckets. The 9th member makes 64 buckets and the 65th
    // makes 512: eightfold steps at first. From then on the count doubles, at the 513th and 1025th
    // members.
    const std::pair<size_t, size_t> growth[] = {{8, 8},     {9, 64},     {64, 64},    {65, 512},
                                                {512, 512}, {513, 1024}, {1025, 2048}};
    size_t n = 0;
    for (auto [members, buckets] : growth) {
        for (; n < members; ++n) t.Insert(Numbered('m', n), nullptr);
        EXPECT_EQ(t.BucketCount(), buckets) << members;
    }
    // The key set of 9 distinct keys grows alike.
    MemberTable set;
    for (size_t i = 0; i < 9; ++i) set.InsertUnique(Numbered('k', i));
    // InsertUnique ignores the repeated k0, so the size stays at 9, and those 9 keys have already
    // grown the table to 64 buckets.
    set.InsertUnique(u"k0");
    EXPECT_EQ(set.Size(), 9u);
    EXPECT_EQ(set.BucketCount(), 64u);

    // An equal key goes behind the last member with that key.
    const auto [k1, k2] = CollidingKeys();
    MemberTable m;
    m.Insert(k1, nullptr);
    m.Insert(k2, nullptr);
    m.Insert(k1, nullptr);
    // k2 lands in front of the first k1 because they share a bucket, and the second k1 goes behind
    // the existing one, giving k2, k1, k1.
    EXPECT_EQ(SequenceKeys(m), (std::vector<std::u16string>{k2, k1, k1}));
}

TEST(JsonValue, AccessAndReset) {
    JsonValue v;
    v.Member(u"a").SetRawText(u"1");
    EXPECT_EQ(v.Count(u"a"), 1u);
    EXPECT_EQ(v.Count(u"b"), 0u);
    EXPECT_EQ(v.At(u"a").Text(), u"1");
    // At on a missing key must throw out_of_range with exactly this message.
    try {
        (void)v.At(u"b");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "util::json::object::array::at() : key not found");
    }
    // The moved-from value is left with no members.
    JsonValue moved = std::move(v);
    EXPECT_FALSE(v.HasMembers());
    EXPECT_TRUE(moved.HasMembers());
    // Reset clears the members and the text and brings the bucket count back to 8.
    moved.Reset();
    EXPECT_FALSE(moved.HasMembers());
    EXPECT_TRUE(moved.Text().empty());
    EXPECT_EQ(moved.BucketCount(), 8u);
    EXPECT_EQ(QuoteJsonText(u"x"), u"\"x\"");
    // A leading quote is removed even without a closing one, and a lone quote becomes empty.
    EXPECT_EQ(UnquoteJsonText(u"\""), u"");
    EXPECT_EQ(UnquoteJsonText(u"\"x"), u"x");
}

TEST(JsonReader, ReadsTheWorkedExampleAndWritesItBack) {
    JsonParseStatus status;
    // Strings come back quoted with their escapes resolved, numbers as their source text, an array
    // as repeated members under one key, and null as plain text.
    JsonValue v = Parsed(uR"({"a":"x\u0041\n","b":-1.5e3,"c":[1,2],"d":{"e":null}})", &status);
    ASSERT_EQ(status.error, 0);
    EXPECT_EQ(v.At(u"a").Text(), u"\"xA\n\"");
    EXPECT_EQ(v.At(u"b").Text(), u"-1.5e3");
    ASSERT_EQ(v.Count(u"c"), 2u);
    EXPECT_EQ(v.FindAll(u"c")[0]->Text(), u"1");
    EXPECT_EQ(v.FindAll(u"c")[1]->Text(), u"2");
    const JsonValue d = v.At(u"d");
    EXPECT_EQ(d.MemberCount(), 1u);
    EXPECT_EQ(d.At(u"e").Text(), u"null");
    const std::string written = U8(v.ToText());
    // The written member order is not checked, so each member is searched for separately.
    EXPECT_NE(written.find(R"("c":[1,2])"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("a":"xA\n")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("d":{"e":null})"), std::string::npos) << written;
}

TEST(JsonReader, Cases) {
    struct Case {
        const char16_t* text;
        bool error;
        size_t members;
        const char* written;  // the value written back, or null to skip
    } cases[] = {
        {u"   ", false, 0, ""},
        {u"abc", false, 0, "abc"},
        {uR"({"a":1,})", false, 1, R"({"a":1})"},     // trailing comma accepted
        {uR"({"a":{},"b":[]})", false, 0, ""},        // empty object and array dropped
        {u"[1, 2, 3]", false, 3, R"({"":[1,2,3]})"},  // a top array: the empty key
        {uR"({"a":[{"x":1},{"x":2}]})", false, 2, R"({"a":[{"x":1},{"x":2}]})"},
        {uR"({"a":1} trailing)", false, 1, nullptr},  // after the object: not examined
        {uR"({"a":01,"b":1.})", false, 2, nullptr},
        {uR"({,})", true, 0, nullptr},
        {uR"({"a"})", true, 0, nullptr},
        {uR"({"a":"x)", true, 0, nullptr},  // ends inside a string
        {uR"({"a":12)", true, 0, nullptr},  // ends inside a number
        {uR"({"a":1e})", true, 0, nullptr},
        {uR"({"a":1.2.3})", true, 0, nullptr},
        {uR"({"a":-})", true, 0, nullptr},
        {uR"({"a":--1})", true, 0, nullptr},
        {uR"({"a":1e400})", true, 0, nullptr},
        {uR"({"a":nul})", true, 0, nullptr},
        {uR"({"a":"\x"})", true, 0, nullptr},
        {uR"({"a":"\u00zz"})", true, 0, nullptr},
        {uR"({"a":[[1]]})", true, 0, nullptr},
        {uR"({"a":1]})", true, 0, nullptr},
        {uR"({"a"::1})", true, 0, nullptr},
        {uR"({"a":1 @})", true, 0, nullptr},
        {u"[1,2", true, 0, nullptr},
    };
    // Lenient forms pass: a trailing comma, a leading zero, "1." and text after the object. A
    // nested array, an exponent beyond double range, a broken literal or escape, a doubled colon
    // or sign, and any truncated input each set error to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        JsonParseStatus status;
        JsonValue v = Parsed(c.text, &status);
        EXPECT_EQ(status.error, c.error ? 1 : 0);
        EXPECT_EQ(v.MemberCount(), c.members);
        if (c.error) {
            EXPECT_EQ(v.Text(), QuoteJsonText(c.text));  // the input, kept whole
        }
        if (c.written) {
            EXPECT_EQ(U8(v.ToText()), c.written);
        }
    }
}

TEST(JsonReader, EveryEscapeRoundTrips) {
    JsonValue v = Parsed(uR"({"a":"x\"\\\/\b\f\n\r\t\u001B\u00e9y"})");
    EXPECT_EQ(v.At(u"a").Text(), u"\"x\"\\/\b\f\n\r\t\x1b\u00e9y\"");
    // Written back: the slash and the non-ASCII unit as they are, 0x1B as \u001b.
    EXPECT_EQ(U8(v.ToText()), "{\"a\":\"x\\\"\\\\/\\b\\f\\n\\r\\t\\u001b\xC3\xA9y\"}");
}

TEST(JsonReader, ErrorPositionIsWhereReadingStopped) {
    JsonParseStatus status;
    // The comma between the members is missing, so reading stops at the second key.
    const std::u16string text = uR"({"a":1 "b":2})";
    Parsed(text, &status);
    EXPECT_EQ(status.error, 1);
    // The position is the index of "b" in the input, where a comma or closing brace was expected.
    EXPECT_EQ(status.position, text.find(u"\"b\""));
}

TEST(JsonReader, NestingDepthIsCapped) {
    auto nested = [](int depth) {
        std::u16string text;
        for (int i = 0; i < depth; ++i) text += u"{\"a\":";
        text += u"1";
        for (int i = 0; i < depth; ++i) text += u"}";
        return text;
    };
    JsonParseStatus status;
    // Exactly kMaxJsonDepth levels parse without error; one level more fails.
    JsonValue deepest = Parsed(nested(kMaxJsonDepth), &status);
    EXPECT_EQ(status.error, 0);
    EXPECT_TRUE(deepest.HasMembers());
    Parsed(nested(kMaxJsonDepth + 1), &status);
    EXPECT_EQ(status.error, 1);
    // Far deeper input fails the same way instead of exhausting the stack.
    Parsed(nested(200000), &status);
    EXPECT_EQ(status.error, 1);
}
