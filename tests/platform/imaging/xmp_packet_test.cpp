// Our own reading of XMP packets, which decides whether exiv2's rewrite of a packet keeps every
// property: what it costs grows with the packet alone, however deeply the packet nests and
// however long its namespace URIs; its comparison tells what a rewrite lost; and a save reads
// each packet once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/xmp_packet.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/allocation_count.h"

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

// The packet in UTF-16 of either byte order, each of its bytes a character.
std::string Utf16(const std::string& packet, bool littleEndian) {
    std::string out;
    for (const char c : packet) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

// Reading a packet takes memory in proportion to its size, however deeply it nests under a long
// namespace URI (in UTF-8 or UTF-16) and however many fields share a name: a struct costs its own
// name, never the path above it. Each property is counted as often as the packet holds it; a
// packet nested deeper than exiv2 reads is refused.
TEST(XmpPacket, ReadingTakesMemoryInProportionToThePacket) {
    const struct Case {
        const char* name;
        std::string packet;
        bool read;
        size_t count;  // the creator tool, the structs and the fields
        size_t distinct;
    } cases[] = {
        {"400 structs deep", DeepPacket(400, 10000), true, 402, 402},
        {"997 structs deep, 1000 elements", DeepPacket(997, 10000), true, 999, 999},
        {"1000 structs deep", DeepPacket(1000, 10000), false, 0, 0},
        {"2000 fields of one name", DeepPacket(0, 10000, 2000), true, 2001, 2},
        {"400 structs deep in UTF-16LE", Utf16(DeepPacket(400, 10000), true), true, 402, 402},
        {"400 structs deep in UTF-16BE", Utf16(DeepPacket(400, 10000), false), true, 402, 402},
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
        EXPECT_LT(bytes, 4 * c.packet.size());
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

}  // namespace
}  // namespace platform::imaging::detail
