#include "engine/values/value_serializer.h"
#include "engine/values/value_list.h"

#include <gtest/gtest.h>

namespace {

CSDKValue Entry(uint64_t key, int32_t min, int32_t max, int32_t def, uint8_t keepIndexed = 0,
                std::u16string keyString = u"") {
    return CSDKValue(key, u"n", u"c", u"c", min, max, def, 1, 100, kKindNumber, kCategoryParameter,
                     2, -1, std::move(keyString), keepIndexed);
}

constexpr uint64_t kStvN = ParamIdOf("stvN");  // 1937012302

std::u16string Wrap(const std::u16string& body) {
    return u"<rdf:RDF>\r\n" + body + u"</rdf:RDF>";
}

TEST(TagTest, ElementsAndNumbers) {
    std::u16string t;
    AppendElement(t, u"cgs", u"Name", u"a]b", true);
    AppendElement(t, u"cgs", u"ID", u"5", false);
    AppendElement(t, u"", u"Bare", u"x", false);
    EXPECT_EQ(t,
              u"<cgs:Name><![CDATA[a]b]]></cgs:Name>\r\n<cgs:ID>5</cgs:ID>\r\n<Bare>x</Bare>\r\n");
    std::u16string n;
    AppendNumber(n, 7, 3);
    n += u' ';
    AppendNumber(n, -7, 3);
    n += u' ';
    AppendInt(n, -2147483648LL);
    EXPECT_EQ(n, u"007 -07 -2147483648");
}

TEST(TagTest, ReadElementCases) {
    std::u16string out = u"unchanged";
    EXPECT_FALSE(ReadElement(out, u"</cgs:Name><cgs:Name>x", u"cgs", u"Name"));
    EXPECT_EQ(out, u"unchanged");
    EXPECT_TRUE(ReadElement(out, u"junk<cgs:Name>abc</cgs:Name>", u"cgs", u"Name"));
    EXPECT_EQ(out, u"abc");
    EXPECT_TRUE(ReadElement(out, u"<cgs:Name> <![CDATA[a<b]]> </cgs:Name>", u"cgs", u"Name"));
    EXPECT_EQ(out, u"a<b");
    EXPECT_FALSE(ReadElement(out, u"<cgs:Name a=\"1\">x</cgs:Name>", u"cgs", u"Name"));
    // A text holding "]]>" reads back only up to it.
    EXPECT_TRUE(ReadElement(out, u"<cgs:D><![CDATA[a]]>b]]></cgs:D>", u"cgs", u"D"));
    EXPECT_EQ(out, u"a");
}

// The reading rules by their plain definition, searching the document again for every section
// and tag: the one-pass reader must give the same answers.
size_t PlainFindOutsideCData(std::u16string_view doc, std::u16string_view text, size_t from) {
    while (from <= doc.size()) {
        const size_t found = doc.find(text, from);
        const size_t section = doc.find(u"<![CDATA[", from);
        if (found == std::u16string_view::npos || section == std::u16string_view::npos ||
            found < section)
            return found;
        const size_t end = doc.find(u"]]>", section + 9);
        if (end == std::u16string_view::npos) return std::u16string_view::npos;
        from = end + 3;
    }
    return std::u16string_view::npos;
}

bool PlainReadElement(std::u16string& out, std::u16string_view doc, const std::u16string& name) {
    const std::u16string open = u"<cgs:" + name + u">";
    const std::u16string close = u"</cgs:" + name + u">";
    const size_t start = PlainFindOutsideCData(doc, open, 0);
    const size_t end = PlainFindOutsideCData(doc, close, 0);
    if (start == std::u16string_view::npos || end == std::u16string_view::npos) return false;
    if (start + open.size() > end) return false;
    if (PlainFindOutsideCData(doc, open, start + open.size()) < end) return false;
    UnwrapCData(out, doc.substr(start + open.size(), end - start - open.size()));
    return true;
}

// The raw content of an element by the plain rules, and the text of its item of the number.
bool PlainContent(std::u16string_view& content, std::u16string_view doc, std::u16string_view open,
                  std::u16string_view close) {
    const size_t start = PlainFindOutsideCData(doc, open, 0);
    const size_t end = PlainFindOutsideCData(doc, close, 0);
    if (start == std::u16string_view::npos || end == std::u16string_view::npos) return false;
    if (start + open.size() > end) return false;
    if (PlainFindOutsideCData(doc, open, start + open.size()) < end) return false;
    content = doc.substr(start + open.size(), end - start - open.size());
    return true;
}

bool PlainItem(std::u16string& out, std::u16string_view content, int number) {
    const std::u16string n(1, static_cast<char16_t>(u'0' + number));
    std::u16string_view item;
    if (!PlainContent(item, content, u"<rdf:_" + n + u">", u"</rdf:_" + n + u">")) return false;
    UnwrapCData(out, item);
    return true;
}

TEST(TagTest, OnePassReadingAgreesWithThePlainRules) {
    // Documents made of pieces that bring out every rule: tags, tags cut short or spelt with
    // more inside, CDATA sections opened, closed and left open, runs of "<".
    // clang-format off
    const std::u16string pieces[] = {
        u"<cgs:A>", u"</cgs:A>", u"<cgs:B>", u"</cgs:B>", u"<cgs:A", u"<<", u">", u"x",
        u"<![CDATA[", u"]]>", u"<![CDATA[]]>", u"<cgs:A >", u"</cgs:A</cgs:B>", u"]]",
        u"<rdf:_1>", u"</rdf:_1>", u"<rdf:_2>", u"</rdf:_2>", u"<rdf:_3>", u"</rdf:_3>",
        u"<rdf:_1>x</rdf:_1>", u"<rdf:_2>y</rdf:_2>", u"<rdf:_01>", u"<rdf:_1",
    };
    // clang-format on
    const std::u16string names[] = {u"A", u"B", u"C"};
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 40000; ++round) {
        std::u16string doc;
        const uint32_t count = next(12);
        for (uint32_t i = 0; i < count; ++i) doc += pieces[next(std::size(pieces))];
        SCOPED_TRACE(std::string(doc.begin(), doc.end()));
        ElementIndex index(doc);
        for (const std::u16string& name : names) index.Add(u"cgs", name);
        // The items of element A.
        std::u16string_view plain, shared;
        const bool hasContent = PlainContent(plain, doc, u"<cgs:A>", u"</cgs:A>");
        EXPECT_EQ(index.Content(shared, u"cgs", u"A"), hasContent);
        if (hasContent) {
            std::vector<std::u16string> expected, items;
            std::u16string item;
            for (int number = 1; PlainItem(item, plain, number); ++number) expected.push_back(item);
            index.ReadItems(shared,
                            [&items](const std::u16string& text) { items.push_back(text); });
            EXPECT_EQ(items, expected);
        }
        for (const std::u16string& name : names) {
            std::u16string expected = u"unchanged";
            std::u16string single = u"unchanged";
            std::u16string shared = u"unchanged";
            const bool found = PlainReadElement(expected, doc, name);
            EXPECT_EQ(ReadElement(single, doc, u"cgs", name), found);
            EXPECT_EQ(index.Read(shared, u"cgs", name), found);
            EXPECT_EQ(single, expected);
            EXPECT_EQ(shared, expected);
        }
        // A search may also start inside a section, as the check for a whole document does.
        const size_t from = next(static_cast<uint32_t>(doc.size() + 2));
        for (std::u16string_view text : {u"</cgs:A>", u"<cgs:B>", u"]]>"})
            EXPECT_EQ(FindOutsideCData(doc, text, from), PlainFindOutsideCData(doc, text, from));
        if (HasFailure()) break;
    }
}

TEST(ParseTest, AtoiRulesWithSaturation) {
    struct Case {
        const char16_t* text;
        int32_t value;
    };
    const Case cases[] = {
        {u"42", 42},
        {u"  -17x", -17},
        {u"+8", 8},
        {u"", 0},
        {u"abc", 0},
        {u"\t\r\n 5", 5},
        {u"- 5", 0},
        {u"2147483647", 2147483647},
        {u"2147483648", 2147483647},
        {u"99999999999999999999", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"-99999999999999", -2147483647 - 1},
        {u"0012", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value);
    EXPECT_EQ(ParseInt64(u"-9223372036854775809"), INT64_MIN);
}

TEST(SerializerTest, WritesIndexedItemsInOrder) {
    CSDKValueData r;
    r.key = kStvN;
    r.values = {{3, 35}, {-1, 20}};
    CValueSerializer s;
    std::u16string text;
    EXPECT_FALSE(s.Write(text));
    s.SetValueData(&r);
    EXPECT_TRUE(s.Write(text));
    EXPECT_EQ(text,
              u"<cgs:VM_1937012302>\r\n<rdf:Seq>\r\n<rdf:_1>-1,20</rdf:_1>\r\n"
              u"<rdf:_2>3,35</rdf:_2>\r\n</rdf:Seq>\r\n</cgs:VM_1937012302>\r\n");

    r.values.clear();
    text.clear();
    EXPECT_TRUE(s.Write(text));
    EXPECT_TRUE(text.empty());  // no value, no element

    CSDKValueData negative;
    negative.key = 0x80000001u;
    s.SetValueData(&negative);
    s.Write(text);
    EXPECT_NE(text.find(u"<cgs:VM_-2147483647>"), std::u16string::npos);
}

TEST(SerializerTest, ReadKeepsIndexedValuesOnlyWhenAllowed) {
    const std::u16string doc = Wrap(
        u"<cgs:VM_1937012302>\r\n<rdf:Seq>\r\n<rdf:_1>-1,20</rdf:_1>\r\n"
        u"<rdf:_2>3,35</rdf:_2>\r\n</rdf:Seq>\r\n</cgs:VM_1937012302>\r\n");
    CSDKValue keep = Entry(kStvN, -100, 100, 0, 1);
    CValueSerializer s;
    EXPECT_FALSE(s.Read(doc));
    s.SetValueData(&keep);
    EXPECT_FALSE(s.Read(doc));  // no schema entry
    s.SetValueEntry(&keep);
    EXPECT_TRUE(s.Read(doc));
    EXPECT_EQ(keep.values, (std::map<int64_t, int32_t>{{-1, 35}, {3, 35}}));

    CSDKValue plain = Entry(kStvN, -100, 100, 0, 0);
    plain.values[9] = 1;
    plain.currentIndex = 9;
    s.SetValueData(&plain);
    s.SetValueEntry(&plain);
    EXPECT_TRUE(s.Read(doc));
    EXPECT_EQ(plain.values, (std::map<int64_t, int32_t>{{-1, 35}}));
    EXPECT_EQ(plain.currentIndex, -1);
}

TEST(SerializerTest, ItemRulesAndClamping) {
    struct Case {
        const char16_t* items;
        std::map<int64_t, int32_t> expected;
    };
    const Case cases[] = {
        // An item without a comma is skipped and reading goes on.
        {u"<rdf:_1>-1,4</rdf:_1><rdf:_2>7</rdf:_2><rdf:_3>2,5</rdf:_3>", {{-1, 5}, {2, 5}}},
        // A gap in the numbering ends the read.
        {u"<rdf:_1>-1,4</rdf:_1><rdf:_3>2,5</rdf:_3>", {{-1, 4}}},
        // Values outside the range are clamped.
        {u"<rdf:_1>-1,1000</rdf:_1>", {{-1, 10}}},
        {u"<rdf:_1>-1,-99999999999999</rdf:_1>", {{-1, -10}}},
        // Items in any order and with text around them; the first of a number counts.
        {u"x<rdf:_2>1,2</rdf:_2><rdf:_1>-1,1</rdf:_1><rdf:_1>-1,9</rdf:_1>", {{-1, 2}, {1, 2}}},
        // A spelling with leading zeros is another tag.
        {u"<rdf:_01>-1,3</rdf:_01>", {{-1, 0}}},
    };
    for (const Case& c : cases) {
        CSDKValue e = Entry(kStvN, -10, 10, 0, 1);
        CValueSerializer s;
        s.SetValueData(&e);
        s.SetValueEntry(&e);
        s.Read(Wrap(u"<cgs:VM_1937012302>" + std::u16string(c.items) + u"</cgs:VM_1937012302>"));
        EXPECT_EQ(e.values, c.expected) << std::string(c.items, c.items + 0);
    }
}

// Tags inside a CDATA section of an indexed setting are text: they neither open, end nor repeat
// an item, and an item's text is the text of its section.
TEST(SerializerTest, ItemTagsInsideCDataAreText) {
    struct Case {
        const char16_t* items;
        std::map<int64_t, int32_t> expected;
        bool read;
    };
    const Case cases[] = {
        // A closing tag inside the item's section does not end the item.
        {u"<rdf:_1><![CDATA[-1,5</rdf:_1>]]></rdf:_1>", {{-1, 5}}, true},
        // Nor does an opening tag of its own number open it again.
        {u"<rdf:_1><![CDATA[-1,7<rdf:_1>]]></rdf:_1>", {{-1, 7}}, true},
        // Items written inside a section are not items: the next number's tag is.
        {u"<rdf:_1>-1,1</rdf:_1><rdf:_2><![CDATA[2,2</rdf:_2><rdf:_3>3,3</rdf:_3>]]></rdf:_2>",
         {{-1, 2}, {2, 2}},
         true},
        {u"<![CDATA[<rdf:_1>-1,9</rdf:_1>]]><rdf:_1>-1,3</rdf:_1>", {{-1, 3}}, true},
        {u"<rdf:Seq><![CDATA[<rdf:_1>-1,9</rdf:_1>]]></rdf:Seq>", {{-1, 0}}, false},
        // A section that is never closed runs over the element's end: the setting is missing.
        {u"<rdf:_1>-1,4</rdf:_1><rdf:_2><![CDATA[2,2</rdf:_2>", {{-1, 0}}, false},
        // Sections beside the items change nothing.
        {u"<![CDATA[]]><rdf:_1>-1,4</rdf:_1><![CDATA[x]]><rdf:_2>6,5</rdf:_2><![CDATA[]]>",
         {{-1, 5}, {6, 5}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.items, c.items + std::char_traits<char16_t>::length(c.items)));
        CSDKValue e = Entry(kStvN, -10, 10, 0, 1);
        CValueSerializer s;
        s.SetValueData(&e);
        s.SetValueEntry(&e);
        EXPECT_EQ(s.Read(Wrap(u"<cgs:VM_1937012302>" + std::u16string(c.items) +
                              u"</cgs:VM_1937012302>")),
                  c.read);
        EXPECT_EQ(e.values, c.expected);
    }
}

TEST(SerializerTest, SingleValueAndKeyStringFallback) {
    CSDKValue e = Entry(kStvN, -20, 20, 0, 0, u"Fine");
    CValueSerializer s;
    s.SetValueData(&e);
    s.SetValueEntry(&e);
    EXPECT_TRUE(s.Read(u"<cgs:Fine> 7</cgs:Fine>"));
    EXPECT_EQ(e.GetValue(), 7);
    EXPECT_TRUE(s.Read(u"<cgs:V_1937012302>-50</cgs:V_1937012302><cgs:Fine>7</cgs:Fine>"));
    EXPECT_EQ(e.GetValue(), -20);
    EXPECT_FALSE(s.Read(u"<cgs:Other>1</cgs:Other>"));
    EXPECT_EQ(e.GetValue(), -20);  // a missing element leaves the record as it was
}

TEST(SerializerTest, EmptyRangeKeepsIdentifiers) {
    // An entry with the range 0..-1 stores a ParamId; reading must not clamp it away.
    CSDKValue e = Entry(ParamIdOf("prBp"), 0, -1, 0);
    e.values[-1] = static_cast<int32_t>(ParamIdOf("stvN"));
    std::u16string text;
    CValueSerializer s;
    s.SetValueData(&e);
    s.SetValueEntry(&e);
    s.Write(text);
    e.values[-1] = 0;
    EXPECT_TRUE(s.Read(text));
    EXPECT_EQ(e.GetValue(), static_cast<int32_t>(ParamIdOf("stvN")));
}

TEST(SerializerTest, PerMaskCopiesReadBackAsThemselves) {
    const uint64_t hue = ParamIdOf("skSh");
    CSDKValueList list;
    for (uint32_t mask : {0u, 2u, 5u}) {
        CSDKValue e(MaskColorKey(hue, mask), u"Hue", u"c", u"c", 0, 200, 100, 1, 7680, 0, 2, 3, -1,
                    u"SkinColorHue", 0);
        e.values[-1] = static_cast<int32_t>(10 + mask);
        list.Add(e);
    }
    std::u16string text;
    list.WriteValues(text);
    // The mask-0 copy keeps the plain element name.
    EXPECT_NE(text.find(u"<cgs:VM_1936413544>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<cgs:VM_1936413544_2>"), std::u16string::npos);
    for (CSDKValue& e : list) e.values[-1] = 0;
    EXPECT_TRUE(list.ReadValues(text));
    EXPECT_EQ(list[0].GetValue(), 10);
    EXPECT_EQ(list[1].GetValue(), 12);
    EXPECT_EQ(list[2].GetValue(), 15);

    // A per-mask copy does not take the plain setting's key string element.
    CSDKValue other(MaskColorKey(hue, 3), u"Hue", u"c", u"c", 0, 200, 100, 1, 7680, 0, 2, 3, -1,
                    u"SkinColorHue", 0);
    CValueSerializer s;
    s.SetValueData(&other);
    s.SetValueEntry(&other);
    EXPECT_FALSE(s.Read(u"<cgs:SkinColorHue>50</cgs:SkinColorHue>"));
}

TEST(SerializerTest, DataListReadAppendsPerSchemaEntry) {
    CSDKValueList schema;
    schema.Add(Entry(kStvN, -20, 20, 0));
    schema.Add(Entry(ParamIdOf("stvO"), -20, 20, 3));
    CSDKValueDataList data;
    EXPECT_FALSE(data.ReadValues(u"", nullptr));
    const std::u16string doc = u"<cgs:V_1937012302>4</cgs:V_1937012302>";
    EXPECT_TRUE(data.ReadValues(doc, &schema));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].key, kStvN);
    EXPECT_EQ(data[0].GetValue(), 4);
    EXPECT_TRUE(data.ReadValues(doc, &schema));  // not cleared first
    EXPECT_EQ(data.size(), 2u);
    EXPECT_FALSE(data.ReadValues(u"garbage \xD800 <cgs:VM_1>", &schema));
}

TEST(SerializerTest, LargeDamagedSequenceStaysLinear) {
    // Many items, most of them malformed, must neither crash nor take quadratic time.
    std::u16string items;
    for (int i = 1; i <= 50000; ++i) {
        std::string n = std::to_string(i);
        std::u16string un(n.begin(), n.end());
        items += u"<rdf:_" + un + u">" + un + u"</rdf:_" + un + u">";
    }
    CSDKValue e = Entry(kStvN, -20, 20, 0);
    CValueSerializer s;
    s.SetValueData(&e);
    s.SetValueEntry(&e);
    EXPECT_FALSE(s.Read(u"<cgs:VM_1937012302>" + items + u"</cgs:VM_1937012302>"));
}

}  // namespace
