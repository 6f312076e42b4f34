// Our own reading of XMP packets, which decides whether exiv2's rewrite of a packet keeps every
// property: what it costs grows with the packet alone, however deeply the packet nests and
// however long its namespace URIs; it reads the packets exiv2 reads and no others, each name in
// the namespace its prefix is bound to where it stands; its comparison tells what a rewrite
// lost; a save reads each packet once; and a packet in another encoding than UTF-8 is saved as
// its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/exiv2_use.h"
#include "platform/imaging/xmp_packet.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/allocations.h"

namespace platform::imaging::detail {
namespace {

using imaging_test::XmpPacket;

// A packet with a creator tool and `depth` structs (rdf:parseType="Resource") nested in its
// description, in a namespace whose URI is "http://example.com/", `uriLength` a's and "/"; the
// innermost holds `leaves` fields of one name.
std::string DeepPacket(int depth, size_t uriLength, int leaves = 1) {
    std::string d =
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:a=\"http://example.com/" +
        std::string(uriLength, 'a') + "/\" xmp:CreatorTool=\"Tool\">";
    for (int i = 0; i < depth; ++i) d += "<a:x rdf:parseType=\"Resource\">";
    for (int i = 0; i < leaves; ++i) d += "<a:y>v</a:y>";
    for (int i = 0; i < depth; ++i) d += "</a:x>";
    return XmpPacket(d + "</rdf:Description>");
}

// A packet whose description gives `count` attributes of different names a namespace whose URI
// is "http://example.com/", `uriLength` a's and "/".
std::string AttributesPacket(int count, size_t uriLength) {
    std::string d = "<rdf:Description rdf:about=\"\" xmlns:a=\"http://example.com/" +
                    std::string(uriLength, 'a') + "/\"";
    for (int i = 0; i < count; ++i) d += " a:Label" + std::to_string(i) + "=\"A portrait\"";
    return XmpPacket(d + "/>");
}

// The packet in UTF-16 (`unit` 2) or UTF-32 (`unit` 4) of either byte order, each of its bytes
// a character (ASCII or ISO-8859-1), after a byte-order mark when `mark` is set.
std::string Wide(const std::string& packet, int unit, bool littleEndian, bool mark = false) {
    std::string out;
    const auto put = [&](uint32_t c) {
        for (int i = 0; i < unit; ++i)
            out += static_cast<char>((c >> 8 * (littleEndian ? i : unit - 1 - i)) & 0xFF);
    };
    if (mark) put(0xFEFF);
    for (const char c : packet) put(static_cast<unsigned char>(c));
    return out;
}

// Reading a packet takes memory in proportion to its size, however deeply it nests under a long
// namespace URI (in UTF-8 or UTF-16), however many fields share a name, and however many
// attributes it gives a long namespace URI: a struct costs its own name, never the path above
// it, and an attribute its own name, never its namespace's URI. That is the memory taken with
// operator new and the XML parser's. Each property is counted as often as the packet holds it;
// a packet nested deeper than exiv2 reads is refused.
TEST(XmpPacket, ReadingTakesMemoryInProportionToThePacket) {
    const struct Case {
        const char* name;
        std::string packet;
        bool read;
        size_t count;  // the creator tool, the structs and the fields, or the attributes
        size_t distinct;
        size_t newMost = 4;  // the most operator new gives, in packets
        size_t most = 8;     // the most operator new gives and the parser holds, in packets
    } cases[] = {
        {"400 structs deep", DeepPacket(400, 10000), true, 402, 402},
        {"997 structs deep, 1000 elements", DeepPacket(997, 10000), true, 999, 999},
        {"1000 structs deep", DeepPacket(1000, 10000), false, 0, 0},
        {"2000 fields of one name", DeepPacket(0, 10000, 2000), true, 2001, 2},
        {"400 structs deep in UTF-16LE", Wide(DeepPacket(400, 10000), 2, true), true, 402, 402},
        {"400 structs deep in UTF-16BE", Wide(DeepPacket(400, 10000), 2, false), true, 402, 402},
        // Each attribute a property of its own name: a few times its 26 bytes.
        {"20,000 attributes", AttributesPacket(20000, 10000), true, 20000, 20000, 10, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmpProperties properties;
        bool read = false;
        uint64_t bytes = 0;
        {
            const sk::test::AllocationCount count;
            read = ReadXmpProperties(c.packet, &properties);
            bytes = count.Taken().bytes;
        }
        EXPECT_EQ(read, c.read);
        EXPECT_LT(bytes, c.newMost * c.packet.size());
        EXPECT_LT(bytes + XmpParserMostHeld(), c.most * c.packet.size());
        if (c.read) {
            EXPECT_EQ(properties.Count(), c.count);
            EXPECT_EQ(properties.Distinct(), c.distinct);
        }
    }
}

// What decides whether a rewrite keeps every property: a property dropped, held fewer times,
// moved under another namespace or out of its struct is lost; so is one of two namespaces bound
// to one prefix. Another prefix for a namespace, an attribute written as an element, and an
// extra property lose nothing. A namespace URI holding a line break and the names' separator is
// one name, never the path of a property and its field.
TEST(XmpPacket, HoldsEveryPropertyTellsWhatARewriteLost) {
    const auto description = [](const std::string& namespaces, const std::string& inside) {
        return XmpPacket("<rdf:Description rdf:about=\"\" " + namespaces + ">" + inside +
                         "</rdf:Description>");
    };
    const std::string foo1 = "xmlns:foo=\"http://example.com/foo/1.0/\"";
    const std::string foo2 = "xmlns:foo=\"http://example.com/foo/2.0/\"";
    const std::string list =
        "<foo:List><rdf:Bag><rdf:li>x</rdf:li><rdf:li>y</rdf:li></rdf:Bag>"
        "</foo:List>";
    const std::string source = description(foo1 + " foo:Plain=\"A\"", list);
    const struct Case {
        const char* name;
        std::string wanted;
        std::string got;
        bool holds;
    } cases[] = {
        {"the same packet", source, source, true},
        {"another prefix, the attribute as an element", source,
         description("xmlns:f=\"http://example.com/foo/1.0/\"",
                     "<f:Plain>A</f:Plain><f:List><rdf:Bag><rdf:li>x</rdf:li><rdf:li>y</rdf:li>"
                     "</rdf:Bag></f:List>"),
         true},
        {"an extra property", source, description(foo1 + " foo:Plain=\"A\" foo:More=\"B\"", list),
         true},
        {"a property dropped", source, description(foo1, list), false},
        {"an array item fewer", source,
         description(foo1 + " foo:Plain=\"A\"",
                     "<foo:List><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></foo:List>"),
         false},
        {"a property moved under another namespace", source,
         description(foo2 + " foo:Plain=\"A\"", list), false},
        {"one of a prefix's two namespaces lost",
         XmpPacket("<rdf:Description rdf:about=\"\" " + foo1 + " foo:Plain=\"A\"/>" +
                   "<rdf:Description rdf:about=\"\" " + foo2 + " foo:Plain=\"B\"/>"),
         description(foo1 + " foo:Plain=\"A\"", ""), false},
        {"a field moved out of its struct",
         description(foo1, "<foo:S rdf:parseType=\"Resource\"><foo:g>1</foo:g></foo:S>"),
         description(foo1, "<foo:S rdf:parseType=\"Resource\"/><foo:g>1</foo:g>"), false},
        {"a struct's field as a URI of the struct's name",
         description("xmlns:a=\"http://a/\" xmlns:b=\"http://b/\"",
                     "<a:p rdf:parseType=\"Resource\"><b:q>1</b:q></a:p>"),
         description("xmlns:a=\"http://a/\" xmlns:c=\"http://a/@p&#10;http://b/\"",
                     "<a:p>z</a:p><c:q>1</c:q>"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmpProperties wanted, got;
        ASSERT_TRUE(ReadXmpProperties(c.wanted, &wanted));
        ASSERT_TRUE(ReadXmpProperties(c.got, &got));
        EXPECT_EQ(HoldsEveryProperty(got, wanted), c.holds);
    }
}

// Whether exiv2 parses `packet` (its check before the parse, then its XMP toolkit).
bool Exiv2Parses(const std::string& packet) {
    const Exiv2Use use;
    Exiv2::XmpData xmp;
    try {
        return Exiv2::XmpParser::decode(xmp, packet) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Our reading takes the packets that exiv2 parses and refuses the others, as expat's namespace
// processing, which exiv2 parses with, and exiv2's check decide: names and their prefixes,
// declarations of the reserved prefixes and URIs, attributes alike once their prefixes are
// resolved, declarations in scope, a document type; zero bytes that pad the packet are left out
// (TIFF writers pad packets so).
TEST(XmpPacket, ReadsThePacketsExiv2Parses) {
    const auto description = [](const std::string& attributes, const std::string& inside = "") {
        return XmpPacket(
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
            "xmp:CreatorTool=\"Tool\" " +
            attributes + ">" + inside + "</rdf:Description>");
    };
    std::string declarations1001, declarations1002;  // in scope with xmpmeta's, RDF's and xmp's
    for (int i = 0; i < 998; ++i)
        declarations1001 += " xmlns:n" + std::to_string(i) + "=\"http://n/\"";
    declarations1002 = declarations1001 + " xmlns:n998=\"http://n/\"";
    const std::string plain = description("xmlns:a=\"http://a/\" a:x=\"1\"");
    const struct Case {
        const char* name;
        std::string packet;
        bool read;
    } cases[] = {
        {"a plain packet", plain, true},
        {"padded with zero bytes", plain + std::string(3, '\0'), true},
        {"a zero byte before a space", plain + std::string(1, '\0') + " ", false},
        {"a prefix declared in the tag that uses it",
         description("a:x=\"1\" xmlns:a=\"http://a/\""), true},
        {"an element of a prefix not bound", description("", "<b:x>1</b:x>"), false},
        {"an attribute of a prefix not bound", description("b:x=\"1\""), false},
        {"a prefix bound only in an earlier element",
         description("", "<a:x xmlns:a=\"http://a/\">1</a:x><a:y>2</a:y>"), false},
        {"one attribute through two prefixes",
         description("xmlns:a=\"http://a/\" xmlns:b=\"http://a/\" a:x=\"1\" b:x=\"2\""), false},
        {"one local name in two namespaces",
         description("xmlns:a=\"http://a/\" xmlns:b=\"http://b/\" a:x=\"1\" b:x=\"2\""), true},
        {"a prefix undone", description("xmlns:a=\"\""), false},
        {"the default namespace undone", description("xmlns=\"\""), true},
        {"xml bound to its own URI",
         description("xmlns:xml=\"http://www.w3.org/XML/1998/namespace\""), true},
        {"xml bound to another URI", description("xmlns:xml=\"http://a/\""), false},
        {"another prefix bound to xml's URI",
         description("xmlns:a=\"http://www.w3.org/XML/1998/namespace\""), false},
        {"the default namespace bound to xml's URI",
         description("xmlns=\"http://www.w3.org/XML/1998/namespace\""), false},
        {"xmlns declared", description("xmlns:xmlns=\"http://a/\""), false},
        {"a prefix bound to xmlns's URI", description("xmlns:a=\"http://www.w3.org/2000/xmlns/\""),
         false},
        {"a name of two colons", description("xmlns:a=\"http://a/\" a:x:y=\"1\""), false},
        {"a name after a colon that begins with a digit",
         description("xmlns:a=\"http://a/\" a:1=\"1\""), false},
        {"a name after a colon that begins with a middle dot",
         description("xmlns:a=\"http://a/\" a:\xC2\xB7x=\"1\""), false},
        {"a name after a colon that begins with a letter beyond ASCII",
         description("xmlns:a=\"http://a/\" a:\xC3\xA9t\xC3\xA9=\"1\""), true},
        {"an instruction whose target has a colon", description("", "<?a:b c?>"), false},
        {"1001 declarations in scope", description(declarations1001), true},
        {"1002 declarations in scope", description(declarations1002), false},
        {"a document type", "<!DOCTYPE x:xmpmeta>" + plain.substr(plain.find("<x:xmpmeta")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadXmpProperties(c.packet, nullptr), c.read);
        EXPECT_EQ(Exiv2Parses(c.packet), c.read);
    }
}

// A name takes the namespace its prefix (or the default namespace) is bound to where the name
// stands: an inner element's binding, not an outer one of the same prefix, for the element that
// rebinds it, for what lies inside it and for attributes; and the outer binding again after it.
TEST(XmpPacket, ANameTakesTheInnermostBindingOfItsPrefix) {
    const auto description = [](const std::string& inside) {
        return XmpPacket("<rdf:Description rdf:about=\"\">" + inside + "</rdf:Description>");
    };
    const struct Case {
        const char* name;
        std::string packet;
        std::string spelled;  // the same properties, each namespace with a prefix of its own
        std::string outer;    // the properties as the outer binding would place them
    } cases[] = {
        {"an element",
         description("<a:p xmlns:a=\"http://outer/\" rdf:parseType=\"Resource\">"
                     "<a:q xmlns:a=\"http://inner/\">1</a:q><a:r>2</a:r></a:p>"),
         description("<o:p xmlns:o=\"http://outer/\" xmlns:i=\"http://inner/\" "
                     "rdf:parseType=\"Resource\"><i:q>1</i:q><o:r>2</o:r></o:p>"),
         description("<o:p xmlns:o=\"http://outer/\" rdf:parseType=\"Resource\">"
                     "<o:q>1</o:q><o:r>2</o:r></o:p>")},
        {"an attribute",
         description("<a:p xmlns:a=\"http://outer/\"><rdf:Description xmlns:a=\"http://inner/\" "
                     "a:f=\"1\"/></a:p>"),
         description("<o:p xmlns:o=\"http://outer/\" xmlns:i=\"http://inner/\">"
                     "<rdf:Description i:f=\"1\"/></o:p>"),
         description("<o:p xmlns:o=\"http://outer/\"><rdf:Description o:f=\"1\"/></o:p>")},
        {"the default namespace",
         description("<p xmlns=\"http://outer/\" rdf:parseType=\"Resource\">"
                     "<q xmlns=\"http://inner/\">1</q><r>2</r></p>"),
         description("<o:p xmlns:o=\"http://outer/\" xmlns:i=\"http://inner/\" "
                     "rdf:parseType=\"Resource\"><i:q>1</i:q><o:r>2</o:r></o:p>"),
         description("<o:p xmlns:o=\"http://outer/\" rdf:parseType=\"Resource\">"
                     "<o:q>1</o:q><o:r>2</o:r></o:p>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmpProperties read, spelled, outer;
        ASSERT_TRUE(ReadXmpProperties(c.packet, &read));
        ASSERT_TRUE(ReadXmpProperties(c.spelled, &spelled));
        ASSERT_TRUE(ReadXmpProperties(c.outer, &outer));
        EXPECT_TRUE(HoldsEveryProperty(read, spelled));
        EXPECT_TRUE(HoldsEveryProperty(spelled, read));
        EXPECT_FALSE(HoldsEveryProperty(read, outer));
    }
}

// A TIFF and a JPEG whose packet nests structs deeply under a long namespace URI are saved with
// their creator tool set and every property kept, also when named for the other format (the
// packets that go into a JPEG 150 deep: exiv2 indents each level of its rewrite, which must fit
// in one segment). Each packet is read once: the file's own when it is opened (and a TIFF's
// serialisation by exiv2, which its save writes), and at the save only the packet rewritten
// with the creator tool.
TEST(XmpPacket, ADeepPacketIsSavedWithItsCreatorToolAndReadOnce) {
    const struct Case {
        const char* written;
        const char* saved;  // the name it is opened and saved under
        int depth;
        size_t uriLength;
        uint64_t readAtOpen;
    } cases[] = {
        {"/deep.tif", "/deep.tif", 600, 10000, 2},
        {"/deep.jpg", "/deep.jpg", 150, 25000, 1},
        {"/jpeg.jpg", "/jpeg.tif", 150, 25000, 1},
        {"/tiff.tif", "/tiff.jpg", 150, 25000, 2},
    };
    imaging_test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        const std::string path = dir.Path() + c.saved;
        const std::string packet = DeepPacket(c.depth, c.uriLength);
        ASSERT_TRUE(imaging_test::WriteWithXmp(dir.Path() + c.written, packet));
        ASSERT_EQ(std::rename((dir.Path() + c.written).c_str(), path.c_str()), 0);
        DecodeOptions options;
        options.readMetadata = true;
        const uint64_t before = XmpPacketsRead();
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_EQ(d.result.metadata->metadataRefusal, "");
        const uint64_t opened = XmpPacketsRead();
        const SaveFormat format = path.back() == 'f' ? SaveFormat::kTiff : SaveFormat::kJpeg;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, format, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(opened - before, c.readAtOpen);
        EXPECT_EQ(XmpPacketsRead() - opened, 1u);

        const std::string after = imaging_test::SavedXmp(path);
        EXPECT_NE(after.find(imaging_test::kCreator), std::string::npos);
        XmpProperties source, written;
        ASSERT_TRUE(ReadXmpProperties(packet, &source));
        ASSERT_TRUE(ReadXmpProperties(after, &written));
        EXPECT_TRUE(HoldsEveryProperty(written, source));
        EXPECT_EQ(written.Count(), source.Count());
    }
}

// A packet in another encoding than UTF-8 is saved byte for byte, its creator tool left as it
// was, as a TIFF and as a JPEG, and neither its open nor its save is refused: exiv2 writes every
// packet back in UTF-8, and it parses some of these (ISO-8859-1, whose letters beyond ASCII it
// would write back as other characters, and UTF-16BE). Every packet spells one text, which our
// reading reads, so that a packet nothing can parse does not pass for one kept for its encoding.
TEST(XmpPacket, APacketInAnotherEncodingIsSavedByteForByte) {
    const std::string packet = XmpPacket(
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:CreatorTool=\"Photo Organiser 2.1\" "
        "xmp:Label=\"Caf\xE9\"><dc:source>Cr\xE8me br\xFBl\xE9"
        "e</dc:source></rdf:Description>");
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + packet;
    const struct Case {
        const char* name;
        std::string packet;
        bool exiv2Parses;
    } cases[] = {
        {"ISO-8859-1", latin1, true},
        {"UTF-16LE with a byte-order mark", Wide(packet, 2, true, true), false},
        {"UTF-16BE with a byte-order mark", Wide(packet, 2, false, true), true},
        {"UTF-16BE", Wide(packet, 2, false), true},
        {"UTF-32LE", Wide(packet, 4, true), false},
        {"UTF-32BE with a byte-order mark", Wide(packet, 4, false, true), false},
    };
    ASSERT_TRUE(ReadXmpProperties(latin1, nullptr));
    imaging_test::ScratchDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(Exiv2Parses(c.packet), c.exiv2Parses) << c.name;
        for (const SaveFormat format : {SaveFormat::kTiff, SaveFormat::kJpeg}) {
            const std::string path =
                dir.Path() + (format == SaveFormat::kTiff ? "/a.tif" : "/a.jpg");
            SCOPED_TRACE(c.name + (" in " + path.substr(path.size() - 3)));
            ASSERT_TRUE(imaging_test::WriteWithXmp(path, c.packet));
            DecodeOptions options;
            options.readMetadata = true;
            options.creatorTool = imaging_test::kCreator;
            const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            EXPECT_EQ(d.result.metadata->metadataRefusal, "");
            EXPECT_EQ(WhyNotSavedAs(format, d.result.metadata), "");
            const SaveResult saved =
                SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, format, true));
            ASSERT_TRUE(saved.ok) << saved.error;
            EXPECT_TRUE(imaging_test::SavedXmp(path) == c.packet) << "the packet was rewritten";
        }
    }
}

}  // namespace
}  // namespace platform::imaging::detail
