// A camera's maker note reads the same after a save, in exiftool and in exiv2, for every kind of
// maker note exiv2 writes, from big- and little-endian files, also when it is in the other byte
// order than its file: a TIFF saved as TIFF, a JPEG named .tif and a TIFF named .jpg; a Pentax
// note's header keeps the byte order it says. A maker note that exiv2 cannot read, has more
// entries than it reads, or would not read back after writing it, is refused when it is opened,
// and so is one of a kind exiv2 does not know that points at its values by their place in the
// file (its directory at its start or after a header), one holding a sub-directory that exiv2
// would write elsewhere or not at all, and one of the other byte order than its file whose count
// alone is damaged. The fixtures are made by exiv2 from a few items of each kind, and copied by
// exiftool; real cameras' notes are read from the test data.

#include <gtest/gtest.h>
#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/photos.h"

// exiv2 0.27's image handles are std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::imaging {
namespace {

using imaging_test::Decoded;
using imaging_test::ScratchDir;

// An item of a maker note: its tag, exiv2's type and its value as exiv2 reads it from text.
struct MakerItem {
    uint16_t tag;
    Exiv2::TypeId type;
    const char* value;
};

// A kind of maker note: the make that names it, the group exiv2 writes it from, and items whose
// values tell a byte order (numbers of two and four bytes, rationals, and blocks of bytes that
// exiftool reads as numbers in the maker note's byte order).
struct MakerNoteKind {
    const char* group;
    const char* make;
    const char* model;
    std::vector<MakerItem> items;
    // exiftool reads this kind in one byte order alone, as cameras wrote it; exiv2 writes it in
    // the file's.
    bool exiftoolReadsBigEndian = true;
};

const std::vector<MakerNoteKind>& Kinds() {
    using Exiv2::asciiString;
    using Exiv2::signedRational;
    using Exiv2::signedShort;
    using Exiv2::undefined;
    using Exiv2::unsignedByte;
    using Exiv2::unsignedLong;
    using Exiv2::unsignedRational;
    using Exiv2::unsignedShort;
    // Nine SSHORTs of a colour matrix, as a camera of either byte order stores them: the bytes
    // are read in the maker note's byte order.
    const char* kMatrix = "1 44 255 100 0 12 255 230 1 60 255 222 0 2 255 160 1 94";
    static const std::vector<MakerNoteKind> kinds = {
        {"Canon",
         "Canon",
         "Canon EOS 5D",
         {{0x0006, asciiString, "Canon EOS 5D"},
          {0x0007, asciiString, "Firmware Version 1.1.1"},
          {0x000C, unsignedLong, "1234567"},
          {0x0010, unsignedLong, "2147484243"}}},
        {"Nikon1",
         "NIKON",
         "E900",
         {{0x0002, unsignedShort, "0 200"},
          {0x0004, asciiString, "FINE"},
          {0x0007, asciiString, "AF-S"}}},
        {"Nikon2",
         "NIKON",
         "E990",
         {{0x0003, unsignedShort, "3"},
          {0x0004, unsignedShort, "1"},
          {0x000A, unsignedRational, "150/100"}},
         false},
        {"Nikon3",
         "NIKON CORPORATION",
         "NIKON D700",
         {{0x0001, undefined, "48 50 49 48"},
          {0x0002, unsignedShort, "0 400"},
          {0x0004, asciiString, "FINE"},
          {0x001D, asciiString, "2012345"},
          {0x0084, unsignedRational, "240/10 700/10 28/10 28/10"}}},
        {"Olympus",
         "OLYMPUS OPTICAL CO.,LTD",
         "C5050Z",
         {{0x0200, unsignedLong, "0 1 2"},
          {0x0201, unsignedShort, "2"},
          {0x0204, unsignedRational, "150/100"},
          {0x0207, asciiString, "D4029"}}},
        // exiv2 writes this kind with the header that the make below reads it by.
        {"Olympus2",
         "OM Digital Solutions",
         "OM-1",
         {{0x0200, unsignedLong, "0 1 2"},
          {0x0201, unsignedShort, "2"},
          {0x0204, unsignedRational, "150/100"},
          {0x0207, asciiString, "SX756"}}},
        {"Pentax",
         "PENTAX Corporation",
         "PENTAX K10D",
         {{0x0000, unsignedByte, "3 0 0 0"},
          {0x0005, unsignedLong, "76830"},
          {0x0008, unsignedShort, "2"},
          {0x021C, undefined, kMatrix},
          {0x021D, undefined, kMatrix}}},
        {"PentaxDng",
         "PENTAX",
         "PENTAX K-5",
         {{0x0000, unsignedByte, "3 0 0 0"},
          {0x0005, unsignedLong, "77216"},
          {0x0008, unsignedShort, "2"},
          {0x021C, undefined, kMatrix}}},
        {"Sony1",
         "SONY",
         "DSLR-A700",
         {{0x0102, unsignedLong, "2"},
          {0x0104, signedRational, "-1/3"},
          {0x0115, unsignedLong, "16"},
          {0xB020, asciiString, "Standard"},
          {0xB041, unsignedShort, "3"}}},
        {"Sony2",
         "SONY",
         "DSC-W55",
         {{0x0102, unsignedLong, "2"},
          {0x0104, signedRational, "-1/3"},
          {0xB020, asciiString, "Standard"},
          {0xB041, unsignedShort, "3"}}},
        {"Fujifilm",
         "FUJIFILM",
         "FinePixS5Pro",
         {{0x0000, undefined, "48 49 51 48"},
          {0x1000, asciiString, "NORMAL"},
          {0x1001, unsignedShort, "3"},
          {0x1002, unsignedShort, "256"}}},
        {"Panasonic",
         "Panasonic",
         "DMC-FZ30",
         {{0x0001, unsignedShort, "2"},
          {0x0003, unsignedShort, "1"},
          {0x0024, signedShort, "-3"},
          // Face detection: one face, its position as four 16-bit numbers.
          {0x004E, undefined, "0 1 0 10 1 20 0 30 2 40"}}},
        {"Samsung2",
         "SAMSUNG",
         "NX100",
         {{0x0001, undefined, "48 49 48 48"},
          {0x0021, unsignedShort, "0 1 2 3 4"},
          {0x0043, signedRational, "35/1"},
          {0xA003, unsignedShort, "5"}}},
        {"Sigma",
         "SIGMA",
         "SIGMA SD14",
         {{0x0002, asciiString, "1234567"},
          {0x0003, asciiString, "SINGLE"},
          {0x000A, asciiString, "18.0-50.0mm"}}},
        {"Minolta",
         "Minolta",
         "DiMAGE 7",
         {{0x0000, undefined, "77 76 84 48"},
          {0x0040, unsignedLong, "123456"},
          {0x0101, unsignedLong, "1"},
          {0x0102, unsignedLong, "2"}}},
        {"Casio",
         "CASIO",
         "QV-3000EX",
         {{0x0001, unsignedShort, "1"},
          {0x0002, unsignedShort, "2"},
          {0x0014, unsignedShort, "80"}}},
        {"Casio2",
         "CASIO COMPUTER CO.,LTD.",
         "EX-Z750",
         {{0x0008, unsignedShort, "1"},
          {0x0009, unsignedShort, "5"},
          {0x0014, unsignedShort, "3"},
          {0x3011, undefined, "255 255"}}},
    };
    return kinds;
}

// Exif of `kind` in the file at `path`, written by exiv2 in `order` (the TIFF's own, or the
// JPEG's Exif block's).
void AddMakerNote(const std::string& path, const MakerNoteKind& kind, Exiv2::ByteOrder order) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->setByteOrder(order);
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = kind.make;
    exif["Exif.Image.Model"] = kind.model;
    exif["Exif.Photo.DateTimeOriginal"] = "2024:01:31 10:15:00";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    for (const MakerItem& item : kind.items) {
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(item.type);
        ASSERT_EQ(value->read(item.value), 0) << item.tag;
        exif.add(Exiv2::ExifKey(item.tag, kind.group), value.get());
    }
    image->writeMetadata();
}

// The maker notes of the files at `paths` as exiftool reads them, every value as a number (-n),
// one text for each file in their order (one run of exiftool for all); `more` adds options.
std::vector<std::string> ExiftoolMakerNotes(const std::vector<std::string>& paths,
                                            const std::string& more = "") {
    if (paths.empty()) return {};
    std::string arguments = "-j -n -MakerNotes:all" + more;
    for (size_t i = 0; i + 1 < paths.size(); ++i) arguments += " '" + paths[i] + "'";
    const std::string json = imaging_test::Exiftool(arguments, paths.back());
    // Each file's object begins with its name, which is left out.
    std::vector<std::string> notes;
    const std::string kName = "\"SourceFile\": ";
    for (size_t at = json.find(kName); at != std::string::npos;) {
        const size_t values = json.find('\n', at);
        const size_t next = json.find(kName, values);
        notes.push_back(json.substr(values, next == std::string::npos ? next : next - values));
        at = next;
    }
    return notes;
}

// An item's type and value as exiv2 reads them ("Short 7"); a type exiv2 does not know, which it
// names not, by its number.
std::string TypeAndValue(const Exiv2::Exifdatum& d) {
    const char* type = d.typeName();
    return (type ? type : std::to_string(d.typeId())) + " " + d.toString();
}

// The maker note's items as exiv2 reads them, by key (its byte order among them); where it
// lies in the file is left out.
std::map<std::string, std::string> Exiv2MakerNote(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    std::map<std::string, std::string> items;
    for (const Exiv2::Exifdatum& d : image->exifData()) {
        if (d.key() == "Exif.MakerNote.Offset") continue;
        if (Exiv2::ExifTags::isMakerGroup(d.groupName()) || d.groupName() == "MakerNote")
            items[d.key()] = TypeAndValue(d);
    }
    return items;
}

using imaging_test::DecodeForSave;

// The refusals of a maker note of more entries than exiv2 reads, and of one cut short.
const std::string kTooMany =
    "its maker note (the camera's own data) is too large to be kept: it has more than 256 entries";
const std::string kRunsPast =
    "its maker note is damaged (its entries run past its end), so it would not be written back "
    "with its values";

// Opens the photograph at `path` and saves it as `target`: refused at open and at the save with
// `refusal`, the file unchanged, or, with no refusal, saved, its maker note reading as `notes`
// (exiftool's values, with `exiftoolOptions`) afterwards when `askExiftool`.
void ExpectSavedOrRefused(const std::string& path, SaveFormat target, const std::string& refusal,
                          const std::string& notes, const char* exiftoolOptions = "",
                          bool askExiftool = true) {
    const std::vector<unsigned char> bytes = imaging_test::ReadBytes(path);
    const Decoded d = DecodeForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    EXPECT_EQ(WhyNotSavedAs(target, d.result.metadata), refusal);
    const SaveResult saved =
        SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, target, true));
    if (!refusal.empty()) {
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.error, refusal);
        EXPECT_EQ(imaging_test::ReadBytes(path), bytes);
    } else {
        ASSERT_TRUE(saved.ok) << saved.error;
        if (askExiftool) {
            EXPECT_EQ(ExiftoolMakerNotes({path}, exiftoolOptions).at(0), notes);
        }
    }
}

// Every maker-note value of each kind reads the same before and after the save in exiftool and
// in exiv2: from a TIFF of either byte order saved as TIFF, from a JPEG of either byte order
// named .tif, and from a TIFF of either byte order named .jpg.
TEST(SaveFile, AMakerNoteReadsTheSameAfterTheSaveInEitherByteOrder) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const struct Source {
        const char* name;
        bool jpeg;
        Exiv2::ByteOrder order;
        SaveFormat target;
    } sources[] = {
        {"big-endian TIFF", false, Exiv2::bigEndian, SaveFormat::kTiff},
        {"little-endian TIFF", false, Exiv2::littleEndian, SaveFormat::kTiff},
        {"JPEG with big-endian Exif named .tif", true, Exiv2::bigEndian, SaveFormat::kTiff},
        {"JPEG with little-endian Exif named .tif", true, Exiv2::littleEndian, SaveFormat::kTiff},
        {"big-endian TIFF named .jpg", false, Exiv2::bigEndian, SaveFormat::kJpeg},
        {"little-endian TIFF named .jpg", false, Exiv2::littleEndian, SaveFormat::kJpeg},
    };
    struct Case {
        std::string name, path;
        SaveFormat target;
        bool exiftoolReads;
        std::map<std::string, std::string> items;
    };
    std::vector<Case> cases;
    std::vector<std::string> paths;
    ScratchDir dir;
    for (const MakerNoteKind& kind : Kinds()) {
        for (const Source& source : sources) {
            Case c{std::string(kind.group) + " maker note, " + source.name,
                   dir.Path() + "/" + std::to_string(cases.size()) +
                       (source.target == SaveFormat::kTiff ? ".tif" : ".jpg"),
                   source.target,
                   kind.exiftoolReadsBigEndian || source.order != Exiv2::bigEndian,
                   {}};
            SCOPED_TRACE(c.name);
            if (source.jpeg) {
                ASSERT_TRUE(imaging_test::WriteJpeg(c.path, 64, 48, 3, [](int x, int y, int k) {
                    return uint8_t(x * 3 + y * 2 + k * 50);
                }));
            } else {
                imaging_test::TiffStorage storage;
                storage.compression = COMPRESSION_LZW;
                storage.bigEndian = source.order == Exiv2::bigEndian;
                ASSERT_TRUE(imaging_test::WriteColourTiff(c.path, 64, 48, storage));
            }
            AddMakerNote(c.path, kind, source.order);
            if (testing::Test::HasFatalFailure()) return;
            c.items = Exiv2MakerNote(c.path);
            ASSERT_GT(c.items.size(), kind.items.size());
            paths.push_back(c.path);
            cases.push_back(std::move(c));
        }
    }
    const std::vector<std::string> before = ExiftoolMakerNotes(paths);
    ASSERT_EQ(before.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeForSave(c.path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_EQ(WhyNotSavedAs(c.target, d.result.metadata), "");
        const SaveResult saved =
            SaveFile(c.path, d.pixels.View(), imaging_test::SaveOptionsFor(d, c.target, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(Exiv2MakerNote(c.path), c.items);
    }
    const std::vector<std::string> after = ExiftoolMakerNotes(paths);
    ASSERT_EQ(after.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The items are there to compare.
        if (cases[i].exiftoolReads) {
            EXPECT_NE(before[i].find(':'), std::string::npos) << before[i];
        }
        EXPECT_EQ(after[i], before[i]);
    }
}

const MakerNoteKind& Kind(const std::string& group) {
    for (const MakerNoteKind& kind : Kinds()) {
        if (kind.group == group) return kind;
    }
    throw std::invalid_argument(group);
}

// A camera's maker note that exiftool copies into a file of the other byte order (it keeps the
// note's own order) reads the same after the save, in exiftool and in exiv2 (every item of the
// camera's note): from a TIFF saved as TIFF, a TIFF named .jpg and a JPEG named .tif, with its
// IPTC and XMP. Every kind that exiv2 writes is kept so; a Sony note that holds the block 0x9402
// (as a Sony ILCE-6000's does), which exiv2 writes back with other bytes, is refused when the
// photograph is opened, and left as it was.
TEST(SaveFile, AMakerNoteInTheOtherByteOrderThanItsFileReadsTheSameAfterTheSave) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const std::string kSonyBlock =
        "its Sony maker note is in the other byte order than the rest of the file and holds a "
        "block (tag 0x9402) that would be written back with other bytes, so it would not be "
        "written back with its values";
    // A Sony camera's focus block of 64 bytes (exiv2 writes a shorter one back as it read it).
    std::string focus;
    for (int i = 0; i < 64; ++i) {
        if (i > 0) focus += ' ';
        focus += std::to_string((i * 37 + 5) % 256);
    }
    std::vector<MakerNoteKind> kinds = Kinds();
    for (const char* sony : {"Sony1", "Sony2"}) {
        MakerNoteKind withBlock = Kind(sony);
        withBlock.model = "ILCE-6000";
        withBlock.items.push_back({0x9402, Exiv2::undefined, focus.c_str()});
        kinds.push_back(withBlock);
    }
    const struct Target {
        const char* name;
        bool jpeg;
        SaveFormat target;
    } targets[] = {
        {"TIFF", false, SaveFormat::kTiff},
        {"TIFF named .jpg", false, SaveFormat::kJpeg},
        {"JPEG named .tif", true, SaveFormat::kTiff},
    };
    struct Case {
        std::string name, path;
        SaveFormat target;
        bool exiftoolReads;
        // exiftool copied the camera's note whole where exiv2 reads it (it copies a note that it
        // does not read as its bytes, and a PentaxDng one, which exiv2 keeps in the DNG private
        // data, into the first directory): exiv2 then reads the camera's items after the save,
        // and otherwise at least those it read before.
        bool copied;
        std::map<std::string, std::string> items;  // the camera's
        std::string refusal;                       // empty: saved
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    std::vector<std::string> paths;
    std::string copy;
    ScratchDir dir;
    for (const MakerNoteKind& kind : kinds) {
        const bool block = &kind - kinds.data() >= static_cast<std::ptrdiff_t>(Kinds().size());
        for (const Exiv2::ByteOrder order : {Exiv2::littleEndian, Exiv2::bigEndian}) {
            const bool big = order == Exiv2::bigEndian;
            const std::string name = std::string(big ? "big" : "little") + "-endian " + kind.group +
                                     (block ? " maker note with its block 0x9402" : " maker note") +
                                     " in a " + (big ? "little" : "big") + "-endian ";
            SCOPED_TRACE(name);
            const std::string camera =
                dir.Path() + "/camera" + std::to_string(cases.size()) + ".jpg";
            ASSERT_TRUE(imaging_test::WriteJpeg(camera, 64, 48, 3,
                                                [](int x, int, int) { return uint8_t(x * 3); }));
            AddMakerNote(camera, kind, order);
            if (testing::Test::HasFatalFailure()) return;
            {
                // IPTC and XMP, which the save writes in the note's byte order too.
                auto image = Exiv2::ImageFactory::open(camera);
                image->readMetadata();
                image->iptcData()["Iptc.Application2.Caption"] = "A portrait";
                image->xmpData()["Xmp.dc.creator"] = "A. Photographer";
                image->writeMetadata();
            }
            const auto items = Exiv2MakerNote(camera);
            ASSERT_GT(items.size(), kind.items.size());
            std::string targetsOf;
            for (const Target& t : targets) {
                const std::string path =
                    dir.Path() + "/" + std::to_string(cases.size()) + (t.jpeg ? ".jpg" : ".tif");
                if (t.jpeg) {
                    ASSERT_TRUE(imaging_test::WriteJpeg(
                        path, 64, 48, 3, [](int, int y, int) { return uint8_t(y * 5); }));
                    auto image = Exiv2::ImageFactory::open(path);
                    image->readMetadata();
                    image->setByteOrder(big ? Exiv2::littleEndian : Exiv2::bigEndian);
                    image->exifData()["Exif.Image.Artist"] = "A. Photographer";
                    image->writeMetadata();
                } else {
                    imaging_test::TiffStorage storage;
                    storage.compression = COMPRESSION_LZW;
                    storage.bigEndian = !big;
                    ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
                }
                targetsOf += " '" + path + "'";
                const bool reads = kind.exiftoolReadsBigEndian || !big;
                cases.push_back({name + t.name,
                                 path,
                                 t.target,
                                 reads,
                                 reads && kind.group != std::string("PentaxDng"),
                                 items,
                                 block ? kSonyBlock : "",
                                 {}});
            }
            copy += "-q -overwrite_original -tagsfromfile '" + camera + "' -all:all" + targetsOf +
                    " -execute ";
        }
    }
    // One run of exiftool for every copy; the last file is named after the others.
    copy.erase(copy.rfind(" '"));
    imaging_test::Exiftool(copy, cases.back().path);
    // exiftool writes a file of the kind its name says: a TIFF named .jpg gets its name after.
    for (Case& c : cases) {
        if (c.target == SaveFormat::kJpeg) {
            const std::string named = c.path.substr(0, c.path.size() - 4) + ".jpg";
            ASSERT_EQ(std::rename(c.path.c_str(), named.c_str()), 0);
            c.path = named;
        }
        c.bytes = imaging_test::ReadBytes(c.path);
        paths.push_back(c.path);
    }
    // Tags that exiftool does not name are compared too.
    const std::vector<std::string> before = ExiftoolMakerNotes(paths, " -u");
    ASSERT_EQ(before.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // exiftool reads the note where it copied it.
        if (c.exiftoolReads) {
            EXPECT_NE(before[&c - cases.data()].find(':'), std::string::npos);
        }
        const auto items = Exiv2MakerNote(c.path);
        const Decoded d = DecodeForSave(c.path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(WhyNotSavedAs(c.target, d.result.metadata), c.refusal);
        const SaveResult saved =
            SaveFile(c.path, d.pixels.View(), imaging_test::SaveOptionsFor(d, c.target, true));
        if (!c.refusal.empty()) {
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.error, c.refusal);
            EXPECT_EQ(imaging_test::ReadBytes(c.path), c.bytes);
            continue;
        }
        if (!saved.ok) {
            ADD_FAILURE() << saved.error;
            continue;
        }
        const auto got = Exiv2MakerNote(c.path);
        if (c.copied) {
            EXPECT_EQ(got, c.items);
        } else {
            for (const auto& [key, value] : items) {
                // The byte order it reads it in is the note's now.
                if (key == "Exif.MakerNote.ByteOrder") continue;
                const auto it = got.find(key);
                EXPECT_TRUE(it != got.end() && it->second == value) << key;
            }
        }
    }
    const std::vector<std::string> after = ExiftoolMakerNotes(paths, " -u");
    ASSERT_EQ(after.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(after[i], before[i]);
    }
}

// An Olympus camera's maker note ("OLYMPUS\0II", one entry: Quality 2), which exiv2 reads but
// writes with another header, under which it does not read it again.
void AddOlympusMakerNote(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->setByteOrder(Exiv2::littleEndian);
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "OLYMPUS IMAGING CORP.";
    exif["Exif.Image.Model"] = "E-500";
    Exiv2::DataValue note(Exiv2::undefined);
    note.read("79 76 89 77 80 85 83 0 73 73 3 0 1 0 1 2 3 0 1 0 0 0 2 0 0 0 0 0 0 0");
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    image->writeMetadata();
}

// The maker note of a camera of `kind`, in `order`: one of Kinds(), "Olympus" (see
// AddOlympusMakerNote), "Canon of 300 entries", or "damaged Canon" (of 65535 entries in either
// byte order, and 16 bytes).
void AddCameraNote(const std::string& path, const std::string& kind, Exiv2::ByteOrder order) {
    if (kind == "Olympus") return AddOlympusMakerNote(path);
    if (kind == "Canon of 300 entries") {
        MakerNoteKind many = Kind("Canon");
        for (uint16_t i = 0; i < 300; ++i)
            many.items.push_back({static_cast<uint16_t>(0x1000 + i), Exiv2::unsignedShort, "7"});
        return AddMakerNote(path, many, order);
    }
    if (kind != "damaged Canon") return AddMakerNote(path, Kind(kind), order);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->setByteOrder(order);
    image->exifData()["Exif.Image.Make"] = "Canon";
    Exiv2::DataValue note(Exiv2::undefined);
    note.read("255 255 0 1 0 3 0 0 0 1 0 2 0 0 0 0");
    image->exifData().add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    image->writeMetadata();
}

// A maker note that a save would not write back with its values is refused when the photograph
// is opened, with the reason, and never saved: one that exiv2 reads in neither byte order, or
// of more entries than it reads (exiv2 would write it as a block elsewhere in the file, the
// offsets of its values pointing at other bytes), and one that exiv2 would write in a form it
// does not read back (an Olympus camera's). A JPEG saved as JPEG keeps its Exif block as it is,
// the note with it. The notes are copied by exiftool from a camera's file.
TEST(SaveFile, AMakerNoteExiv2CannotWriteBackIsRefusedWhenItIsOpened) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const std::string kOlympus = "the quality (Quality) of its maker note cannot be written back";
    const auto little = Exiv2::littleEndian, big = Exiv2::bigEndian;
    const struct Case {
        const char* name;
        const char* kind;               // see AddCameraNote
        Exiv2::ByteOrder camera, file;  // the byte order of the camera's Exif, of the photograph
        bool jpeg;
        SaveFormat target;
        const std::string& refusal;  // empty: saved
    } cases[] = {
        {"damaged Canon note in a TIFF", "damaged Canon", big, big, false, SaveFormat::kTiff,
         kRunsPast},
        {"Canon note of 300 entries in a TIFF", "Canon of 300 entries", big, big, false,
         SaveFormat::kTiff, kTooMany},
        {"Canon note of 300 entries in a JPEG named .tif", "Canon of 300 entries", little, little,
         true, SaveFormat::kTiff, kTooMany},
        {"little-endian Canon note of 300 entries in a big-endian TIFF named .jpg",
         "Canon of 300 entries", little, big, false, SaveFormat::kJpeg, kTooMany},
        {"little-endian Sony note in a big-endian JPEG", "Sony2", little, big, true,
         SaveFormat::kJpeg, ""},
        {"Olympus note in a TIFF", "Olympus", little, little, false, SaveFormat::kTiff, kOlympus},
        {"Olympus note in a JPEG named .tif", "Olympus", little, little, true, SaveFormat::kTiff,
         kOlympus},
        {"Olympus note in a TIFF named .jpg", "Olympus", little, little, false, SaveFormat::kJpeg,
         kOlympus},
        {"Olympus note in a JPEG", "Olympus", little, little, true, SaveFormat::kJpeg, ""},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string camera = dir.Path() + "/camera.jpg";
        ASSERT_TRUE(imaging_test::WriteJpeg(camera, 64, 48, 3,
                                            [](int x, int, int) { return uint8_t(x * 3); }));
        AddCameraNote(camera, c.kind, c.camera);
        // exiftool writes a file of the kind its name says: a TIFF named .jpg gets its name after.
        std::string path = dir.Path() + (c.jpeg ? "/photo.jpg" : "/photo.tif");
        if (c.jpeg) {
            ASSERT_TRUE(imaging_test::WriteJpeg(path, 64, 48, 3,
                                                [](int, int y, int) { return uint8_t(y * 5); }));
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            image->setByteOrder(c.file);
            image->exifData()["Exif.Image.Artist"] = "A. Photographer";
            image->writeMetadata();
        } else {
            imaging_test::TiffStorage storage;
            storage.bigEndian = c.file == Exiv2::bigEndian;
            ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        }
        if (testing::Test::HasFatalFailure()) return;
        // exiftool mends a damaged note as it copies it: the photograph's own is written by exiv2.
        const bool damaged = c.kind == std::string("damaged Canon");
        if (damaged) {
            AddCameraNote(path, c.kind, c.file);
        } else {
            imaging_test::Exiftool("-q -overwrite_original -tagsfromfile '" + camera + "' -all:all",
                                   path);
        }
        // exiftool reads the note where it copied it.
        const std::string note = ExiftoolMakerNotes({path}).at(0);
        if (!c.jpeg && c.target == SaveFormat::kJpeg) {
            const std::string named = dir.Path() + "/photo.jpg";
            ASSERT_EQ(std::rename(path.c_str(), named.c_str()), 0);
            path = named;
        }
        if (!damaged) {
            ASSERT_NE(note.find(':'), std::string::npos) << note;
        }
        ExpectSavedOrRefused(path, c.target, c.refusal, note);
    }
}

// An entry of a maker note's directory: its tag, TIFF type, count and value bytes.
struct NoteEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<unsigned char> value;
};

// A maker note that is a directory of `entries` in byte order `big`, the values of more than
// four bytes after it, `between` bytes after its entries (of zero bytes: a pointer to a next
// directory, 0, and after it a gap), pointed at from `base` (the note's place from the TIFF
// header for offsets from the header, 0 for offsets from the note's start).
std::vector<unsigned char> DirectoryNote(bool big, const std::vector<NoteEntry>& entries,
                                         uint32_t base, uint32_t between = 4) {
    std::vector<unsigned char> note;
    const auto put = [&note, big](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) note.push_back(uint8_t(v >> 8 * (big ? bytes - 1 - i : i)));
    };
    put(static_cast<uint32_t>(entries.size()), 2);
    uint32_t values = static_cast<uint32_t>(2 + 12 * entries.size() + between);
    for (const NoteEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.value.size() <= 4) {
            note.insert(note.end(), e.value.begin(), e.value.end());
            note.resize(note.size() + 4 - e.value.size());
        } else {
            put(base + values, 4);
            values += static_cast<uint32_t>(e.value.size());
        }
    }
    note.resize(note.size() + between, 0);
    for (const NoteEntry& e : entries) {
        if (e.value.size() > 4) note.insert(note.end(), e.value.begin(), e.value.end());
    }
    return note;
}

// Exif of a camera of `make` and `model` in the file at `path`, written by exiv2 in the byte order
// `bigFile` says, with the maker note `note` as its bytes.
void PutRawMakerNote(const std::string& path, bool bigFile, const char* make, const char* model,
                     const std::vector<unsigned char>& note) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->setByteOrder(bigFile ? Exiv2::bigEndian : Exiv2::littleEndian);
    image->exifData()["Exif.Image.Make"] = make;
    image->exifData()["Exif.Image.Model"] = model;
    Exiv2::DataValue value(note.data(), static_cast<long>(note.size()));
    image->exifData().add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &value);
    image->writeMetadata();
}

// A number of `n` bytes at `at` in a TIFF's bytes of byte order `big`, and its writing.
uint32_t Number(const std::vector<unsigned char>& b, size_t at, int n, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(b.at(at + i)) << 8 * (big ? n - 1 - i : i);
    return v;
}
void PutNumber(std::vector<unsigned char>& b, size_t at, int n, uint32_t v, bool big) {
    for (int i = 0; i < n; ++i) b.at(at + i) = uint8_t(v >> 8 * (big ? n - 1 - i : i));
}

// Writes a small TIFF of byte order `big` (LZW-compressed with `lzw`) at `path`, and copies the
// metadata of the photograph `camera` into it by exiftool, which keeps a maker note's own order.
void WriteCameraTiff(const std::string& path, const std::string& camera, bool big, bool lzw) {
    imaging_test::TiffStorage storage;
    if (lzw) storage.compression = COMPRESSION_LZW;
    storage.bigEndian = big;
    ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
    imaging_test::Exiftool("-q -overwrite_original -tagsfromfile '" + camera + "' -all:all", path);
}

// The places in a TIFF's bytes (of byte order `big`) of its Exif directory's MakerNote entry and
// of the maker note's first byte.
std::pair<size_t, size_t> MakerNotePlace(const std::vector<unsigned char>& b, bool big) {
    const auto entry = [&b, big](size_t ifd, uint32_t tag) {
        for (uint32_t i = 0; i < Number(b, ifd, 2, big); ++i) {
            if (Number(b, ifd + 2 + 12 * i, 2, big) == tag) return ifd + 2 + 12 * i;
        }
        throw std::invalid_argument("no tag " + std::to_string(tag));
    };
    const size_t exif = entry(Number(b, 4, 4, big), 0x8769);
    const size_t note = entry(Number(b, exif + 8, 4, big), 0x927C);
    return {note, Number(b, note + 8, 4, big)};
}

// Turns a little-endian maker note's directory at `at` in a TIFF's bytes (its offsets counting
// from the TIFF header, as a Canon camera's do) into a big-endian one: every entry, and every
// number of its value.
void TurnNoteBigEndian(std::vector<unsigned char>& b, size_t at) {
    const uint32_t count = Number(b, at, 2, false);
    PutNumber(b, at, 2, count, true);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = at + 2 + 12 * i;
        const uint32_t type = Number(b, e + 2, 2, false), n = Number(b, e + 4, 4, false);
        const bool four =
            type == 4 || type == 5 || type == 9 || type == 10 || type == 11 || type == 13;
        const size_t number = type == 3 || type == 8 ? 2 : four ? 4 : type == 12 ? 8 : 1;
        const size_t bytes = size_t{n} * (type == 5 || type == 10 ? 8 : number);
        const size_t value = bytes <= 4 ? e + 8 : Number(b, e + 8, 4, false);
        for (size_t field : {0, 2})
            PutNumber(b, e + field, 2, Number(b, e + field, 2, false), true);
        PutNumber(b, e + 4, 4, n, true);
        if (bytes > 4) PutNumber(b, e + 8, 4, uint32_t(value), true);
        for (size_t k = 0; number > 1 && k + number <= bytes; k += number)
            std::reverse(b.begin() + value + k, b.begin() + value + k + number);
    }
}

// A maker note is read in the other byte order than its file's where that reading is whole, or
// where exiv2 reads nothing in the file's order and that order does not show itself the note's.
// One that exiv2 reads in its file's order is saved so where the other order does not show itself
// the note's, as one cut short of at most 256 entries (exiv2 reads the entries past its end from
// the bytes after it), and so is one cut short in the other order whose count the file's order
// reads as more than exiv2 reads (2 as 512). Others are refused when the photograph is opened,
// and left as they were: for more entries than exiv2 reads, where its size holds them (in either
// order: a count of 512, 02 00, reads 2 the other way round, 257 and 65535 read alike both ways),
// and for their entries running past their end where they are cut short. The notes are a Canon
// camera's (whose directory starts at the note's first byte) in a little-endian TIFF, and a
// Panasonic camera's (after a header) in a big-endian one, their entries SHORTs 0, 1, 2...; 256
// entries of the other order read as one of the file's, of a type turned round (3 as 768), its
// count turned round past the file's end. Real notes with one change each follow, in files of
// either order.
TEST(SaveFile, AMakerNoteIsReadInTheOtherByteOrderOnlyWhereThatOrderIsItsOwn) {
    const struct Kind {
        const char* group;
        const char* make;
        const char* model;
        std::string header;
        bool bigFile;
    } kinds[] = {
        {"Canon", "Canon", "Canon EOS 6D", "", false},
        {"Panasonic", "Panasonic", "DMC-GF1", std::string("Panasonic\0\0\0", 12), true},
    };
    ScratchDir dir;
    const std::string path = dir.Path() + "/p.tif";
    for (const Kind& kind : kinds) {
        for (const uint32_t count : {2, 256, 257, 300, 512, 768, 1024, 65535}) {
            for (const bool whole : {true, false}) {
                for (const bool otherOrder : {false, true}) {
                    // Two entries of the other order, padded so that the note holds the 512 that
                    // their count reads in the file's order: refused for those.
                    for (const bool padded : {false, true}) {
                        if (padded && !(count == 2 && whole && otherOrder)) continue;
                        const bool bigNote = kind.bigFile != otherOrder;
                        SCOPED_TRACE(std::string(kind.group) + " note of " + std::to_string(count) +
                                     (whole ? " entries" : " entries cut short") +
                                     (otherOrder ? " in the other byte order" : "") +
                                     (padded ? ", padded to hold 512" : ""));
                        std::vector<NoteEntry> entries;
                        for (uint32_t i = 0; i < count; ++i) {
                            const uint8_t hi = uint8_t(i >> 8), lo = uint8_t(i);
                            entries.push_back({uint16_t(0x8000 + i), 3, 1,
                                               bigNote ? std::vector<unsigned char>{hi, lo}
                                                       : std::vector<unsigned char>{lo, hi}});
                        }
                        std::vector<unsigned char> note(kind.header.begin(), kind.header.end());
                        const std::vector<unsigned char> directory =
                            DirectoryNote(bigNote, entries, 0);
                        note.insert(note.end(), directory.begin(), directory.end());
                        if (!whole) note.resize(kind.header.size() + 2 + 12 * (count / 2));
                        if (padded) note.resize(kind.header.size() + 2 + 12 * 512 + 4);
                        imaging_test::TiffStorage storage;
                        storage.bigEndian = kind.bigFile;
                        ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
                        PutRawMakerNote(path, kind.bigFile, kind.make, kind.model, note);
                        const std::vector<unsigned char> bytes = imaging_test::ReadBytes(path);
                        ASSERT_NE(std::search(bytes.begin(), bytes.end(), note.begin(), note.end()),
                                  bytes.end());
                        // Cut short, of a count that exiv2 reads, in its file's order or in the
                        // other where the file's order reads more (2 as 512): read so, the
                        // entries past its end from the bytes after it.
                        const uint32_t turned = ((count & 0xFF) << 8) | (count >> 8);
                        const bool readCut =
                            !whole && count <= 256 && (!otherOrder || turned > 256);
                        const std::string refusal = readCut                 ? ""
                                                    : !whole                ? kRunsPast
                                                    : count > 256 || padded ? kTooMany
                                                                            : "";
                        const auto items = Exiv2MakerNote(path);
                        ExpectSavedOrRefused(path, SaveFormat::kTiff, refusal, "", "", false);
                        if (!refusal.empty() || testing::Test::HasFailure()) continue;
                        // Saved in the note's byte order, every entry with its value.
                        EXPECT_EQ(imaging_test::ReadBytes(path).at(0), bigNote ? 'M' : 'I');
                        if (!otherOrder) {
                            EXPECT_EQ(Exiv2MakerNote(path), items);
                        }
                        std::map<uint32_t, std::string> values;  // by tag
                        auto image = Exiv2::ImageFactory::open(path);
                        image->readMetadata();
                        for (const Exiv2::Exifdatum& d : image->exifData()) {
                            if (d.groupName() == kind.group) values[d.tag()] = TypeAndValue(d);
                        }
                        for (uint32_t i = 0; i < (whole ? count : count / 2); ++i)
                            EXPECT_EQ(values[0x8000 + i], "Short " + std::to_string(i)) << i;
                    }
                }
            }
        }
    }
    // A note that exiv2 reads in its file's order is read so, whatever the other order makes of
    // it. A Canon EOS 40D's note of one entry of a type exiv2 does not know (768, as a picture
    // editor left it) and 18 bytes, whose count reads 256 the other way round, is saved as it was;
    // so is one in the other order than its file's (as exiftool carries it), which the file's
    // order reads as 256 entries, all but one past the note's end and most of them of types
    // exiv2 does not know: read in its own order, and the file written in it.
    for (const auto& [big, bigNote] :
         {std::pair{true, true}, {false, false}, {false, true}, {true, false}}) {
        SCOPED_TRACE(std::string("EOS 40D note of one entry of type 768, ") +
                     (bigNote ? "big" : "little") + "-endian, in a " + (big ? "big" : "little") +
                     "-endian TIFF");
        const std::vector<unsigned char> note =
            bigNote
                ? std::vector<unsigned char>{0, 1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                : std::vector<unsigned char>{1, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        imaging_test::TiffStorage storage;
        storage.bigEndian = big;
        ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        PutRawMakerNote(path, big, "Canon", "Canon EOS 40D", note);
        ExpectSavedOrRefused(path, SaveFormat::kTiff, "", "", "", false);
        const std::vector<unsigned char> saved = imaging_test::ReadBytes(path);
        ASSERT_EQ(saved.at(0), bigNote ? 'M' : 'I');
        const auto at = MakerNotePlace(saved, bigNote);
        ASSERT_EQ(Number(saved, at.first + 4, 4, bigNote), note.size());
        ASSERT_LE(at.second + note.size(), saved.size());
        EXPECT_TRUE(std::equal(note.begin(), note.end(), saved.begin() + at.second));
    }
    // A Canon PowerShot S40's note (12 entries, little-endian), carried by exiftool into a TIFF of
    // either order (it keeps the note's order), and turned big-endian in either, with one change
    // each: exiv2 reads it in its file's order (with a warning for a type it does not know), or,
    // where it reads nothing in that order (its count 12 reads 3072 the other way round), in the
    // note's own; the save keeps every value as exiv2 read it in the note's order and exiftool
    // reads it, in a file of the note's order. Its directory's count set to 200, which reads
    // entries of types exiv2 does not know from its values and the bytes after it (and 51200 the
    // other way round), is refused at open for what is wrong with it.
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const std::string camera = imaging_test::TestDataPath("makernote_canon_S40_npmexif.jpg");
    ASSERT_FALSE(camera.empty());
    using Bytes = std::vector<unsigned char>;
    const struct Change {
        const char* name;
        // On the note at `note` of byte order `big`, or on its MakerNote entry at `entry` of the
        // file's order `bigFile`.
        std::function<void(Bytes&, size_t entry, size_t note, bool big, bool bigFile)> apply;
        std::string refusal = {};
    } changes[] = {
        {"its first entry of tag 0x0000 given type 0",
         [](Bytes& b, size_t, size_t note, bool big, bool) {
             size_t e = note + 2;
             while (Number(b, e, 2, big) != 0) e += 12;
             PutNumber(b, e + 2, 2, 0, big);
         }},
        {"its 9th entry given type 16",
         [](Bytes& b, size_t, size_t note, bool big, bool) {
             PutNumber(b, note + 2 + 12 * 8 + 2, 2, 16, big);
         }},
        {"its last entry all zero bytes",
         [](Bytes& b, size_t, size_t note, bool big, bool) {
             std::fill_n(b.begin() + note + 2 + 12 * (Number(b, note, 2, big) - 1), 12, 0);
         }},
        {"its MakerNote count 100, less than its directory",
         [](Bytes& b, size_t entry, size_t, bool, bool bigFile) {
             PutNumber(b, entry + 4, 4, 100, bigFile);
         }},
        {"its directory's count 200, more than it holds",
         [](Bytes& b, size_t, size_t note, bool big, bool) { PutNumber(b, note, 2, 200, big); },
         kRunsPast},
    };
    // Each note in a file of its own order first: what exiv2 reads of it there, by change and the
    // note's order, is what a file of the other order is saved with.
    std::map<std::pair<const Change*, bool>, std::map<std::string, std::string>> inItsOrder;
    for (const auto& [big, bigNote] :
         {std::pair{false, false}, {true, true}, {true, false}, {false, true}}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string("S40 note, ") + (bigNote ? "big" : "little") +
                         "-endian, in a " + (big ? "big" : "little") + "-endian TIFF, " +
                         change.name);
            ASSERT_NO_FATAL_FAILURE(WriteCameraTiff(path, camera, big, true));
            Bytes bytes = imaging_test::ReadBytes(path);
            const auto [entry, note] = MakerNotePlace(bytes, big);
            ASSERT_EQ(Number(bytes, note, 2, false), 12u);
            if (bigNote) TurnNoteBigEndian(bytes, note);
            change.apply(bytes, entry, note, bigNote, big);
            imaging_test::WriteBytes(path, bytes);
            if (!change.refusal.empty()) {
                ExpectSavedOrRefused(path, SaveFormat::kTiff, change.refusal, "", "", false);
                continue;
            }
            auto& items = inItsOrder[{&change, bigNote}];
            if (big == bigNote) items = Exiv2MakerNote(path);
            ASSERT_GT(items.size(), 12u);
            const std::string values = ExiftoolMakerNotes({path}, " -u").at(0);
            ASSERT_NE(values.find("\"CanonFirmwareVersion\""), std::string::npos) << values;
            ExpectSavedOrRefused(path, SaveFormat::kTiff, "", values, " -u");
            EXPECT_EQ(Exiv2MakerNote(path), items);
            EXPECT_EQ(imaging_test::ReadBytes(path).at(0), bigNote ? 'M' : 'I');
        }
    }
    // So is a Sigma note (after its header of 10 bytes) written by exiv2 into a little-endian
    // TIFF, its count alone damaged so.
    for (const uint32_t count : {256, 512, 768}) {
        SCOPED_TRACE("Sigma note counted as " + std::to_string(count) + " entries");
        imaging_test::TiffStorage storage;
        ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        AddMakerNote(path, imaging::Kind("Sigma"), Exiv2::littleEndian);
        Bytes bytes = imaging_test::ReadBytes(path);
        const size_t note = MakerNotePlace(bytes, false).second;
        ASSERT_EQ(Number(bytes, note + 10, 2, false), 3u);
        PutNumber(bytes, note + 10, 2, count, false);
        imaging_test::WriteBytes(path, bytes);
        ExpectSavedOrRefused(path, SaveFormat::kTiff, kRunsPast, "", "", false);
    }
    // A Pentax K10D's note (big-endian, after its header "AOC\0MM"), carried by exiftool into a
    // TIFF of either order, its directory's count alone damaged to 256, 512 or 768, which its
    // size does not hold: the other order reads 1, 2 or 3 entries of it, of types exiv2 does not
    // know where the note is the file's (its first entries whole in the file's order), and its
    // first entries whole where it is of the other order. Refused at open in either file for its
    // entries running past its end, and left as it was: never a few entries of its bytes read in
    // the other order written back in place of the camera's values, the file turned round.
    SK_REQUIRE_PHOTOS("makernote_pentax_K10D_exiftool.jpg");
    const std::string pentax = imaging_test::TestDataPath("makernote_pentax_K10D_exiftool.jpg");
    for (const bool big : {true, false}) {
        for (const uint32_t count : {256, 512, 768}) {
            SCOPED_TRACE(std::string("K10D note counted as ") + std::to_string(count) +
                         " entries, in a " + (big ? "big" : "little") + "-endian TIFF");
            ASSERT_NO_FATAL_FAILURE(WriteCameraTiff(path, pentax, big, true));
            Bytes bytes = imaging_test::ReadBytes(path);
            const size_t note = MakerNotePlace(bytes, big).second;
            ASSERT_EQ(std::string(bytes.begin() + note, bytes.begin() + note + 6),
                      std::string("AOC\0MM", 6));
            ASSERT_EQ(Number(bytes, note + 6, 2, true), 72u);
            PutNumber(bytes, note + 6, 2, count, true);
            imaging_test::WriteBytes(path, bytes);
            ExpectSavedOrRefused(path, SaveFormat::kTiff, kRunsPast, "", "", false);
        }
    }
}

// A maker note of the other byte order than its TIFF (as exiftool carries a camera's) whose
// directory's count alone is damaged to 256, 512 or 768, which its size holds, is refused when the
// photograph is opened, and left as it was: the file's order reads that count as 1, 2 or 3
// entries of no TIFF type (3 as 768), which exiv2 would write back alone in place of the note's
// values, the note's own order its first entries whole and then its values as entries of no TIFF
// type. The notes are of kinds whose directory lies at their first byte (Minolta, Sony2) or after
// a header (Panasonic, Sony1), SHORT and LONG entries followed by bytes 0xEE, in TIFFs of either
// order; intact, each is read in its own order and saved so, every entry with its value. So with
// a Minolta DiMAGE 7i's note (big-endian, 8 entries and 12,252 bytes) in a little-endian TIFF.
TEST(SaveFile, AMakerNoteOfTheOtherByteOrderWhoseCountAloneIsDamagedIsRefusedWhenItIsOpened) {
    const std::string kCount =
        "its maker note is damaged (its count of entries is wrong), so it would not be written "
        "back with its values";
    using Bytes = std::vector<unsigned char>;
    const struct Kind {
        const char *group, *make, *model;
        std::string header;
    } kinds[] = {
        {"Minolta", "Minolta", "DiMAGE 7", ""},
        {"Sony2", "SONY", "DSC-W55", ""},
        {"Panasonic", "Panasonic", "DMC-FZ30", std::string("Panasonic\0\0\0", 12)},
        {"Sony1", "SONY", "DSLR-A700", std::string("SONY DSC \0\0\0", 12)},
    };
    ScratchDir dir;
    const std::string path = dir.Path() + "/p.tif";
    for (const Kind& kind : kinds) {
        for (const bool bigFile : {false, true}) {
            for (const uint32_t count : {0, 256, 512, 768}) {
                SCOPED_TRACE(std::string(kind.group) + (bigFile ? " little" : " big") +
                             "-endian note in a " + (bigFile ? "big" : "little") +
                             "-endian TIFF, " +
                             (count == 0 ? "intact" : "counted as " + std::to_string(count)));
                const bool bigNote = !bigFile;
                const auto number = [bigNote](uint32_t v, int n) {
                    Bytes b;
                    for (int i = 0; i < n; ++i)
                        b.push_back(uint8_t(v >> 8 * (bigNote ? n - 1 - i : i)));
                    return b;
                };
                const auto join = [](Bytes a, const Bytes& b) {
                    a.insert(a.end(), b.begin(), b.end());
                    return a;
                };
                const std::vector<NoteEntry> entries = {
                    {0x0101, 4, 1, number(77, 4)},
                    {0x0102, 4, 1, number(2, 4)},
                    {0x0104, 3, 1, number(3, 2)},
                    {0x0105, 3, 2, join(number(5, 2), number(6, 2))}};
                Bytes note(kind.header.begin(), kind.header.end());
                for (unsigned char b : DirectoryNote(bigNote, entries, 0)) note.push_back(b);
                note.resize(kind.header.size() + 2 + 12 * 768 + 100, 0xEE);
                if (count != 0) {
                    const Bytes counted = number(count, 2);
                    std::copy(counted.begin(), counted.end(), note.begin() + kind.header.size());
                }
                imaging_test::TiffStorage storage;
                storage.bigEndian = bigFile;
                ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
                PutRawMakerNote(path, bigFile, kind.make, kind.model, note);
                ExpectSavedOrRefused(path, SaveFormat::kTiff, count == 0 ? "" : kCount, "", "",
                                     false);
                if (count != 0 || testing::Test::HasFailure()) continue;
                // Saved in the note's order, every entry with its value.
                EXPECT_EQ(imaging_test::ReadBytes(path).at(0), bigNote ? 'M' : 'I');
                std::map<std::string, std::string> items = Exiv2MakerNote(path);
                for (const auto& [tag, value] :
                     std::map<const char*, const char*>{{"0x0101", "Long 77"},
                                                        {"0x0102", "Long 2"},
                                                        {"0x0104", "Short 3"},
                                                        {"0x0105", "Short 5 6"}}) {
                    const std::string key = std::string("Exif.") + kind.group + ".";
                    bool found = false;
                    for (const auto& [k, v] : items) {
                        if (k.rfind(key, 0) == 0 && v == value &&
                            Exiv2::ExifKey(k).tag() == std::stoul(tag, nullptr, 16))
                            found = true;
                    }
                    EXPECT_TRUE(found) << tag;
                }
            }
        }
    }
    SK_REQUIRE_PHOTOS("makernote_minolta_7i_exiftool.jpg");
    const std::string minolta = imaging_test::TestDataPath("makernote_minolta_7i_exiftool.jpg");
    for (const uint32_t count : {256, 512, 768}) {
        SCOPED_TRACE("DiMAGE 7i note counted as " + std::to_string(count) + " entries");
        ASSERT_NO_FATAL_FAILURE(WriteCameraTiff(path, minolta, false, true));
        Bytes bytes = imaging_test::ReadBytes(path);
        const size_t note = MakerNotePlace(bytes, false).second;
        ASSERT_EQ(Number(bytes, note, 2, true), 8u);
        PutNumber(bytes, note, 2, count, true);
        imaging_test::WriteBytes(path, bytes);
        ExpectSavedOrRefused(path, SaveFormat::kTiff, kCount, "", "", false);
    }
}

// A maker note whose trial write when the photograph is opened fails in exiv2 (a Minolta camera's
// whose thumbnail's place, tag 0x0088, is given as UNDEFINED bytes, which exiv2 reads but cannot
// write) is refused for that, in exiv2's words, from a TIFF and from a JPEG named .tif, and left as
// it was. A Minolta note of the file's order counted as 256 entries, which its size does not hold,
// is refused for its entries running past its end.
TEST(SaveFile, AMakerNoteExiv2FailsToWriteIsRefusedForThatWhenItIsOpened) {
    const std::string kNotWritten =
        "its maker note cannot be written back (Unsupported data area offset type)";
    using Bytes = std::vector<unsigned char>;
    ScratchDir dir;
    for (const bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "in a JPEG named .tif" : "in a TIFF");
        const std::string path = dir.Path() + "/p.tif";
        if (jpeg) {
            ASSERT_TRUE(imaging_test::WriteJpeg(path, 64, 48, 3,
                                                [](int x, int, int) { return uint8_t(x * 3); }));
        } else {
            imaging_test::TiffStorage storage;
            storage.bigEndian = true;
            ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        }
        PutRawMakerNote(path, true, "Minolta", "DiMAGE 7",
                        DirectoryNote(true,
                                      {{0x0000, 7, 4, {'M', 'L', 'T', '0'}},
                                       {0x0040, 4, 1, {0, 1, 0xE2, 0x40}},
                                       {0x0088, 7, 4, {0, 0, 0, 8}}},
                                      0));
        ASSERT_FALSE(Exiv2MakerNote(path).empty());
        ExpectSavedOrRefused(path, SaveFormat::kTiff, kNotWritten, "", "", false);
    }
    const std::string path = dir.Path() + "/counted.tif";
    imaging_test::TiffStorage storage;
    storage.bigEndian = true;
    ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
    AddMakerNote(path, Kind("Minolta"), Exiv2::bigEndian);
    Bytes bytes = imaging_test::ReadBytes(path);
    const size_t note = MakerNotePlace(bytes, true).second;
    ASSERT_EQ(Number(bytes, note, 2, true), 4u);
    PutNumber(bytes, note, 2, 256, true);
    imaging_test::WriteBytes(path, bytes);
    ExpectSavedOrRefused(path, SaveFormat::kTiff, kRunsPast, "", "", false);
}

// A maker note of a kind exiv2 does not know (a Nintendo camera's) is carried as its bytes to
// another place in the written file: one that points at its values by offsets from the TIFF
// header (as the camera writes it, of either byte order) is refused when the photograph is
// opened, as a TIFF, a TIFF named .jpg and a JPEG named .tif; one whose values lie in its entries,
// or are pointed at from the note's start (of a make that exiftool does not know either, which it
// reads so), is saved and reads the same in exiftool, and so is any in a JPEG saved as JPEG. So
// with a directory after a header, as Ricoh cameras write it, offsets from the TIFF header after
// "Ricoh\0\0\0" or "SANYO\0\1\0" and from the note's start after "RICOH\0II" (which exiftool
// reads so); one whose every value reads inside it both from its start and from the TIFF header
// is told by where its values begin: from its start where they begin right after its directory.
TEST(SaveFile, AMakerNoteOfAnUnknownKindIsSavedOnlyWhereItsValuesReadTheSame) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    using Bytes = std::vector<unsigned char>;
    const std::string kMoves =
        "its maker note (of Nintendo) points at its values by their place in the file, which "
        "changes when it is written back, so it would not be written back with its values";
    const std::string kMovesRicoh =
        "its maker note (of RICOH) points at its values by their place in the file, which "
        "changes when it is written back, so it would not be written back with its values";
    const std::string kMovesSanyo =
        "its maker note (of SANYO Electric Co.,Ltd.) points at its values by their place in the "
        "file, which changes when it is written back, so it would not be written back with its "
        "values";
    const auto text = [](const char* s) { return Bytes(s, s + std::strlen(s) + 1); };
    const auto inOrder = [](bool big, std::vector<uint32_t> words) {
        Bytes bytes;
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> 8 * (big ? 3 - i : i)));
        }
        return bytes;
    };
    // The camera's information block, a name and a rational at offsets; or values in their
    // entries alone.
    const auto atOffsets = [&](bool big) {
        return std::vector<NoteEntry>{{0x1101, 7, 16, inOrder(big, {0x31534433, 2, 0x2A4B1C00, 7})},
                                      {0x0001, 2, 20, text("NINTENDO 3DS CAMERA")},
                                      {0x0002, 5, 1, inOrder(big, {1, 3})}};
    };
    const auto largeFirst = [&](bool big) {
        return std::vector<NoteEntry>{{0x0001, 2, 20, text("NINTENDO 3DS CAMERA")},
                                      {0x1101, 7, 600, Bytes(600, 0x11)},
                                      {0x0002, 5, 1, inOrder(big, {1, 3})}};
    };
    const auto inEntries = [&](bool big) {
        return std::vector<NoteEntry>{{0x0001, 2, 4, text("3DS")},
                                      {0x0003, 4, 1, inOrder(big, {77})},
                                      {0x1001, 7, 4, {1, 2, 3, 4}}};
    };
    // Those at offsets after 40 entries of values in them (little-endian): a directory that
    // ends past the note's place in a JPEG's Exif block, so that its values, from the note's
    // start, read inside it from the TIFF header too.
    const auto afterMany = [&]() {
        std::vector<NoteEntry> entries;
        for (uint16_t i = 0; i < 40; ++i) entries.push_back({uint16_t(0x2000 + i), 3, 1, {7, 0}});
        for (const NoteEntry& e : atOffsets(false)) entries.push_back(e);
        return entries;
    };
    const struct Case {
        const char* name;
        bool jpeg;
        SaveFormat target;
        bool bigFile, bigNote;
        std::vector<NoteEntry> entries;
        bool
            fromHeader;  // offsets from the TIFF header (a Nintendo note), or from the note's start
        std::string refusal = {};
        // Bytes after the values: a note larger than its place in a JPEG's Exif block, so that
        // its offsets from the header point inside it from its start too.
        size_t padding = 0;
        // A header before the directory (a maker's name and a byte-order mark), and the make
        // that exiftool reads such a note by.
        std::string header = {};
        const char* make = nullptr;
        // The bytes between the directory's entries and its values: its pointer to a next
        // directory, none, or a gap after it.
        uint32_t between = 4;
    } cases[] = {
        {"offsets from the header, TIFF", false, SaveFormat::kTiff, false, false, atOffsets(false),
         true, kMoves},
        {"offsets from the header, TIFF named .jpg", false, SaveFormat::kJpeg, true, true,
         atOffsets(true), true, kMoves},
        {"offsets from the header, JPEG named .tif", true, SaveFormat::kTiff, false, false,
         atOffsets(false), true, kMoves},
        {"big-endian note, offsets from the header, little-endian TIFF", false, SaveFormat::kTiff,
         false, true, atOffsets(true), true, kMoves},
        // An offset that reads right both ways is taken for one from the header.
        {"offsets from the header that read right from the note's start too, JPEG named .tif", true,
         SaveFormat::kTiff, false, false, atOffsets(false), true, kMoves, 1024},
        // A JPEG saved as JPEG keeps its Exif block as it is, the note with it.
        {"offsets from the header, JPEG", true, SaveFormat::kJpeg, false, false, atOffsets(false),
         true, ""},
        {"values in their entries, TIFF", false, SaveFormat::kTiff, true, true, inEntries(true),
         false, ""},
        {"values in their entries, TIFF named .jpg", false, SaveFormat::kJpeg, false, false,
         inEntries(false), false, ""},
        {"values in their entries, JPEG named .tif", true, SaveFormat::kTiff, true, true,
         inEntries(true), false, ""},
        {"offsets from the note's start, TIFF", false, SaveFormat::kTiff, false, false,
         atOffsets(false), false, ""},
        {"offsets from the note's start, JPEG named .tif", true, SaveFormat::kTiff, false, false,
         atOffsets(false), false, ""},
        // A directory after a header, as a Ricoh camera writes it ("Ricoh\0\0\0", offsets from
        // the TIFF header) or a later one ("RICOH\0II", offsets from the note's start).
        {"after a header, offsets from the header, TIFF", false, SaveFormat::kTiff, false, true,
         atOffsets(true), true, kMovesRicoh, 0, std::string("Ricoh\0\0\0", 8), "RICOH"},
        {"after a header, offsets from the header, big-endian TIFF named .jpg", false,
         SaveFormat::kJpeg, true, true, atOffsets(true), true, kMovesRicoh, 0,
         std::string("Ricoh\0\0\0", 8), "RICOH"},
        {"after a header, little-endian note, offsets from the header, JPEG named .tif", true,
         SaveFormat::kTiff, true, false, atOffsets(false), true, kMovesRicoh, 0,
         std::string("Ricoh\0\0\0", 8), "RICOH"},
        {"after a header, offsets from the note's start, TIFF", false, SaveFormat::kTiff, false,
         false, atOffsets(false), false, "", 0, std::string("RICOH\0II", 8), "RICOH"},
        {"after a header, offsets from the note's start, JPEG named .tif", true, SaveFormat::kTiff,
         true, false, atOffsets(false), false, "", 0, std::string("RICOH\0II", 8), "RICOH"},
        {"after a header, values in their entries, TIFF", false, SaveFormat::kTiff, false, true,
         inEntries(true), false, "", 0, std::string("Ricoh\0\0\0", 8), "RICOH"},
        // Offsets from the note's start, the last of which reads inside the note from the TIFF
        // header too (as an Apple camera's may): taken from the note's start as the others.
        {"after a header, offsets from the note's start, one inside it from the header too, JPEG "
         "named .tif",
         true, SaveFormat::kTiff, false, false, largeFirst(false), false, "", 0,
         std::string("RICOH\0II", 8), "RICOH"},
        // After a header, every value inside the note read both from its start and from the TIFF
        // header: offsets from the note's start where the values begin right after the directory
        // (after its pointer to a next one, or without one), from the header otherwise.
        {"after a header, offsets from the note's start, all inside it from the header too, JPEG "
         "named .tif",
         true, SaveFormat::kTiff, false, false, afterMany(), false, "", 0,
         std::string("RICOH\0II", 8), "RICOH"},
        {"after a header, offsets from the note's start, all inside it from the header too, no "
         "pointer to a next directory, JPEG named .tif",
         true, SaveFormat::kTiff, false, false, afterMany(), false, "", 0,
         std::string("RICOH\0II", 8), "RICOH", 0},
        // Wherever its values begin where one alone reads inside it from the header too.
        {"after a header, offsets from the note's start, one inside it from the header too, a gap "
         "before its values, JPEG named .tif",
         true, SaveFormat::kTiff, false, false, largeFirst(false), false, "", 0,
         std::string("RICOH\0II", 8), "RICOH", 8},
        {"after a header, offsets from the header, all inside it from its start too, JPEG named "
         ".tif",
         true, SaveFormat::kTiff, false, false, atOffsets(false), true, kMovesRicoh, 1024,
         std::string("Ricoh\0\0\0", 8), "RICOH"},
        // A Sanyo camera's note, little-endian after "SANYO\0\1\0", offsets from the TIFF header.
        {"after a Sanyo header, offsets from the header, big-endian TIFF", false, SaveFormat::kTiff,
         true, false, atOffsets(false), true, kMovesSanyo, 0, std::string("SANYO\0\1\0", 8),
         "SANYO Electric Co.,Ltd."},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + (c.target == SaveFormat::kTiff ? "/p.tif" : "/p.jpg");
        if (c.jpeg) {
            ASSERT_TRUE(imaging_test::WriteJpeg(path, 64, 48, 3,
                                                [](int x, int, int) { return uint8_t(x * 3); }));
        } else {
            imaging_test::TiffStorage storage;
            storage.bigEndian = c.bigFile;
            ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        }
        // exiv2 writes the note as its bytes; its offsets are set once its place is known.
        const Bytes head(c.header.begin(), c.header.end());
        const uint32_t h = static_cast<uint32_t>(head.size());
        Bytes draft = head;
        for (unsigned char b : DirectoryNote(c.bigNote, c.entries, 0, c.between))
            draft.push_back(b);
        draft.resize(draft.size() + c.padding, 0x55);
        const char* make = c.make ? c.make : c.fromHeader ? "Nintendo" : "Kestrel Optics";
        PutRawMakerNote(path, c.bigFile, make, "Nintendo 3DS", draft);
        Bytes file = imaging_test::ReadBytes(path);
        const auto at = std::search(file.begin(), file.end(), draft.begin(), draft.end());
        ASSERT_NE(at, file.end());
        const Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
        const auto header =
            c.jpeg ? std::search(file.begin(), file.end(), exif.begin(), exif.end()) + 6
                   : file.begin();
        Bytes note = head;
        for (unsigned char b : DirectoryNote(
                 c.bigNote, c.entries, (c.fromHeader ? uint32_t(at - header) : 0) + h, c.between))
            note.push_back(b);
        note.resize(note.size() + c.padding, 0x55);
        std::copy(note.begin(), note.end(), at);
        imaging_test::WriteBytes(path, file);
        const std::string before = ExiftoolMakerNotes({path}, " -u").at(0);
        ASSERT_NE(before.find("3DS"), std::string::npos) << before;
        ExpectSavedOrRefused(path, c.target, c.refusal, before, " -u");
    }
}

// A Pentax maker note's header names its byte order ("AOC\0II" in a camera's little-endian Exif),
// which exiv2 writes as "MM" whatever the order of the values: the saved note's header says the
// order its source's said, in a TIFF, a JPEG named .tif and a TIFF named .jpg, also when exiftool
// copied it into a big-endian file, and its values read the same.
TEST(SaveFile, APentaxMakerNoteKeepsTheByteOrderItsHeaderSays) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    using Bytes = std::vector<unsigned char>;
    const struct Case {
        const char* kind;
        std::string header;  // up to its byte-order mark
        bool jpeg;
        SaveFormat target;
        bool bigEndianFile;  // copied by exiftool from a camera's little-endian file
    } cases[] = {
        {"Pentax", std::string("AOC\0", 4), false, SaveFormat::kTiff, false},
        {"Pentax", std::string("AOC\0", 4), true, SaveFormat::kTiff, false},
        {"Pentax", std::string("AOC\0", 4), false, SaveFormat::kJpeg, false},
        {"Pentax", std::string("AOC\0", 4), false, SaveFormat::kTiff, true},
        {"Pentax", std::string("AOC\0", 4), true, SaveFormat::kTiff, true},
        {"Pentax", std::string("AOC\0", 4), false, SaveFormat::kJpeg, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.bigEndianFile ? " in a big-endian" : " in a") +
                     (c.jpeg ? " JPEG" : " TIFF") +
                     (c.target == SaveFormat::kTiff ? " saved as TIFF" : " saved as JPEG"));
        const std::string named =
            dir.Path() + (c.target == SaveFormat::kTiff ? "/p.tif" : "/p.jpg");
        // exiftool writes a file of the kind its name says: it copies into one so named.
        std::string path = c.bigEndianFile ? dir.Path() + (c.jpeg ? "/p.jpg" : "/p.tif") : named;
        const std::string note = c.bigEndianFile ? dir.Path() + "/camera.jpg" : path;
        if (c.jpeg || c.bigEndianFile) {
            ASSERT_TRUE(imaging_test::WriteJpeg(note, 64, 48, 3,
                                                [](int x, int, int) { return uint8_t(x * 3); }));
        } else {
            ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48));
        }
        AddMakerNote(note, Kind(c.kind), Exiv2::littleEndian);
        if (testing::Test::HasFatalFailure()) return;
        const Bytes mm(c.header.begin(), c.header.end());
        Bytes big = mm, little = mm;
        big.insert(big.end(), {'M', 'M'});
        little.insert(little.end(), {'I', 'I'});
        const auto holds = [](const Bytes& file, const Bytes& part) {
            return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
        };
        Bytes file = imaging_test::ReadBytes(note);
        const auto header = std::search(file.begin(), file.end(), big.begin(), big.end());
        ASSERT_NE(header, file.end());  // as exiv2 writes it
        std::copy(little.begin(), little.end(), header);
        imaging_test::WriteBytes(note, file);
        const auto items = Exiv2MakerNote(note);
        if (c.bigEndianFile) {
            if (c.jpeg) {
                ASSERT_TRUE(imaging_test::WriteJpeg(
                    path, 64, 48, 3, [](int, int y, int) { return uint8_t(y * 5); }));
                auto image = Exiv2::ImageFactory::open(path);
                image->readMetadata();
                image->setByteOrder(Exiv2::bigEndian);
                image->exifData()["Exif.Image.Artist"] = "A. Photographer";
                image->writeMetadata();
            } else {
                imaging_test::TiffStorage storage;
                storage.bigEndian = true;
                ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
            }
            imaging_test::Exiftool("-q -overwrite_original -tagsfromfile '" + note + "' -all:all",
                                   path);
            ASSERT_EQ(std::rename(path.c_str(), named.c_str()), 0);
            path = named;
        }
        const std::string before = ExiftoolMakerNotes({path}).at(0);
        ASSERT_NE(before.find(':'), std::string::npos);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, c.target, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        file = imaging_test::ReadBytes(path);
        EXPECT_TRUE(holds(file, little));
        EXPECT_FALSE(holds(file, big));
        EXPECT_EQ(ExiftoolMakerNotes({path}).at(0), before);
        EXPECT_EQ(Exiv2MakerNote(path), items);
    }
}

// A maker note of a kind exiv2 knows that holds a sub-directory a save would not write back with
// its values is refused when the photograph is opened, in a TIFF of either byte order, and left as
// it was: a block of bytes (UNDEFINED) holding a directory whose offsets count from outside the
// block, which exiv2 writes to another place (an Olympus note's equipment information, its
// offsets from the TIFF header as an Olympus E-1 writes them, or a Nikon note's block whose
// offsets count from the note's own TIFF header, which exiv2 writes after the entries before it
// by tag); and a LONG entry pointing at a directory that exiv2 reads as a number alone (a Nikon
// camera's scan information, 0x0e10), which exiv2 does not write. A block whose values all lie in
// its entries, one that exiv2 writes to its place, and a directory pointed at by an entry of type
// IFD or LONG that exiv2 writes back and points at (an OM System camera's equipment; a Sony
// DSLR-A100's Minolta directory, some of whose entries exiv2 reads into groups of their own), are
// saved, and read the same (the place of a preview that exiv2 writes elsewhere aside). The notes
// are written as bytes under a make exiv2 does not know (its second letter changed), which is then
// mended.
TEST(SaveFile, AMakerNoteWhoseSubDirectoryASaveWouldNotKeepIsRefusedWhenItIsOpened) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    using Bytes = std::vector<unsigned char>;
    const auto text = [](const char* s, size_t n) { return Bytes(s, s + n); };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // An Olympus note ("OLYMP\0\2\0") at `place` from the TIFF header: its directory at 8, its
    // equipment block first among its values at 50 (though its entry is the last by tag), the
    // block's values from 80 on.
    const auto olympus = [&](bool pointing, uint32_t place) {
        const std::vector<NoteEntry> block =
            pointing ? std::vector<NoteEntry>{{0x0100, 2, 6, text("E-1\0\0\0", 6)},
                                              {0x0101, 2, 10, text("143008611\0", 10)}}
                     : std::vector<NoteEntry>{{0x0000, 7, 4, text("0100", 4)},
                                              {0x0201, 1, 3, {8, 0x2d, 0}}};
        const Bytes equipment = DirectoryNote(false, block, place + 50);
        return join({text("OLYMP\0\2\0", 8),
                     DirectoryNote(false,
                                   {{0x2010, 7, uint32_t(equipment.size()), equipment},
                                    {0x0200, 4, 3, {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
                                    {0x0207, 2, 6, text("D4040\0", 6)}},
                                   place + 8)});
    };
    // A Nikon note (its own big-endian TIFF header at 10, offsets from there): its directory at 8,
    // the value of its quality at 50, and at 58 the scan directory that 0x0e10 points at; or a
    // block of tag 0x00f0 at 50 holding the same directory, before the quality's value, as exiv2
    // writes it, or after a gap of four bytes, which exiv2 does not write.
    const auto nikon = [&](bool block, uint32_t gap) {
        const Bytes scan =
            DirectoryNote(true, {{0x0002, 2, 9, text("Negative\0", 9)}, {0x0040, 3, 1, {0, 1}}},
                          block ? 50 + gap : 58);
        Bytes directory = DirectoryNote(true,
                                        {{0x0001, 7, 4, text("0210", 4)},
                                         block ? NoteEntry{0x00f0, 7, uint32_t(scan.size()), scan}
                                               : NoteEntry{0x0e10, 4, 1, {0, 0, 0, 58}},
                                         {0x0004, 2, 8, text("FINE   \0", 8)}},
                                        8 + gap);
        directory.insert(directory.begin() + 42, gap, 0);
        return join(
            {text("Nikon\0\2\x10\0\0MM\0*\0\0\0\x08", 18), directory, block ? Bytes() : scan});
    };
    // An OM System note ("OM SYSTEM\0\0\0II\4\0", offsets from its start) whose equipment
    // directory, at 76, is pointed at by an entry of type `type` (IFD or LONG), as later Olympus
    // cameras write it: exiv2 reads it as a directory and writes it back.
    const auto omSystem = [&](uint16_t type) {
        const Bytes ifd = DirectoryNote(
            false, {{0x0000, 7, 4, text("0100", 4)}, {0x0100, 2, 6, text("E-3\0\0\0", 6)}}, 76);
        return join({text("OM SYSTEM\0\0\0II\4\0", 16),
                     DirectoryNote(false,
                                   {{0x0200, 4, 3, {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
                                    {0x0207, 2, 6, text("D4040\0", 6)},
                                    {0x2010, type, 1, {76, 0, 0, 0}}},
                                   16),
                     ifd});
    };
    // A Sony DSLR-A100's note ("SONY DSC \0\0\0", offsets from the TIFF header) as the camera
    // writes it: its directory at 12 points (0xb028, LONG) at a Minolta directory after its
    // values, at 52, whose camera settings (0x0114) exiv2 reads as the items of a group of their
    // own, and whose preview's place (0x0088, a preview of no bytes at the note's end) exiv2 sets
    // as it writes the note.
    const auto sonyA100 = [&](uint32_t place) {
        const auto number = [](uint32_t v) {
            return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        };
        Bytes settings(260);
        for (size_t i = 0; i < settings.size(); ++i) settings[i] = uint8_t(i * 7 + 3);
        const uint32_t end = 52 + 2 + 12 * 5 + 4 + 260;
        const Bytes minolta = DirectoryNote(false,
                                            {{0x0000, 7, 4, text("MLT0", 4)},
                                             {0x0088, 4, 1, number(place + end)},
                                             {0x0089, 4, 1, number(0)},
                                             {0x0114, 7, 260, settings},
                                             {0x0115, 4, 1, number(2)}},
                                            place + 52);
        return join({text("SONY DSC \0\0\0", 12),
                     DirectoryNote(false,
                                   {{0xb020, 2, 10, text("Standard\0\0", 10)},
                                    {0xb028, 4, 1, number(place + 52)}},
                                   place + 12),
                     minolta});
    };
    const std::string kEquipment =
        "its maker note's equipment info (Equipment) (a sub-directory) cannot be written back";
    const std::string kScan =
        "its maker note's scan IFD (ScanIFD) (a sub-directory) cannot be written back";
    const std::string kBlock =
        "its maker note's item 0x00f0 (a sub-directory) cannot be written back";
    const struct Case {
        const char* name;
        bool bigFile;
        const char *make, *model;             // as the camera writes it
        std::function<Bytes(uint32_t)> note;  // at a place from the TIFF header
        const std::string refusal;
    } cases[] = {
        {"Olympus equipment block, offsets from the TIFF header", false, "OLYMPUS", "E-1",
         [&](uint32_t place) { return olympus(true, place); }, kEquipment},
        {"Olympus equipment block, offsets from the TIFF header, big-endian TIFF", true, "OLYMPUS",
         "E-1", [&](uint32_t place) { return olympus(true, place); }, kEquipment},
        {"Olympus equipment block, values in its entries", false, "OLYMPUS", "E-1",
         [&](uint32_t place) { return olympus(false, place); }, ""},
        {"OM System equipment directory (IFD)", false, "OM Digital Solutions", "OM-1",
         [&](uint32_t) { return omSystem(13); }, ""},
        {"OM System equipment directory (LONG), big-endian TIFF", true, "OM Digital Solutions",
         "OM-1", [&](uint32_t) { return omSystem(4); }, ""},
        {"Sony A100 Minolta directory (LONG)", false, "SONY", "DSLR-A100", sonyA100, ""},
        {"Sony A100 Minolta directory (LONG), big-endian TIFF", true, "SONY", "DSLR-A100", sonyA100,
         ""},
        {"Nikon scan directory", false, "NIKON", "D70", [&](uint32_t) { return nikon(false, 0); },
         kScan},
        {"Nikon scan directory, big-endian TIFF", true, "NIKON", "D70",
         [&](uint32_t) { return nikon(false, 0); }, kScan},
        {"Nikon block, offsets from the note's TIFF header, after a gap", false, "NIKON", "D70",
         [&](uint32_t) { return nikon(true, 4); }, kBlock},
        {"Nikon block, offsets from the note's TIFF header, where exiv2 writes it", false, "NIKON",
         "D70", [&](uint32_t) { return nikon(true, 0); }, ""},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/p.tif";
        imaging_test::TiffStorage storage;
        storage.bigEndian = c.bigFile;
        ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48, storage));
        std::string unknown = c.make;
        unknown[1] = 'X';
        const Bytes draft = c.note(0);
        PutRawMakerNote(path, c.bigFile, unknown.c_str(), c.model, draft);
        Bytes file = imaging_test::ReadBytes(path);
        const Bytes was = text(unknown.c_str(), unknown.size() + 1);
        const auto make = std::search(file.begin(), file.end(), was.begin(), was.end());
        ASSERT_NE(make, file.end());
        *(make + 1) = static_cast<unsigned char>(c.make[1]);
        // The note's offsets are set once its place is known.
        const auto at = std::search(file.begin(), file.end(), draft.begin(), draft.end());
        ASSERT_NE(at, file.end());
        const Bytes note = c.note(static_cast<uint32_t>(at - file.begin()));
        std::copy(note.begin(), note.end(), at);
        imaging_test::WriteBytes(path, file);
        // The place of a preview, which exiv2 writes elsewhere, is not compared.
        const char* notPlaces = " --PreviewImageStart";
        ExpectSavedOrRefused(path, SaveFormat::kTiff, c.refusal,
                             ExiftoolMakerNotes({path}, notPlaces).at(0), notPlaces);
    }
}

// Real cameras' maker notes that a save would move or drop values of are refused when the
// photograph is opened, in a TIFF of either byte order as exiftool copies them: a Ricoh Caplio
// RR1's, which exiv2 reads no item of and carries as its bytes, its directory after a header
// pointing at its values by their place in the file; an Olympus E-1's, whose equipment, camera
// settings and focus information are blocks of bytes holding directories whose offsets count
// from the file's header.
TEST(SaveFile, RealCameraNotesWhoseValuesASaveWouldMoveAreRefusedWhenTheyAreOpened) {
    if (!imaging_test::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const struct Case {
        const char* camera;
        std::string refusal;
    } cases[] = {
        {"makernote_ricoh_RR1_exiftool.jpg",
         "its maker note (of RICOH) points at its values by their place in the file, which changes "
         "when it is written back, so it would not be written back with its values"},
        {"makernote_olympus_E1_exiftool.jpg",
         "its maker note's equipment info (Equipment) (a sub-directory) cannot be written back"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string camera = imaging_test::TestDataPath(c.camera);
        if (camera.empty()) GTEST_SKIP() << sk::test::AbsentPhotoReason(c.camera);
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.camera) + (big ? ", big-endian TIFF" : ", TIFF"));
            const std::string path = dir.Path() + "/p.tif";
            ASSERT_NO_FATAL_FAILURE(WriteCameraTiff(path, camera, big, false));
            ExpectSavedOrRefused(path, SaveFormat::kTiff, c.refusal, "");
        }
    }
}

}  // namespace
}  // namespace platform::imaging

#pragma GCC diagnostic pop
