#include "platform/imaging/maker_notes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

constexpr const char* kUnreadNote =
    "its maker note cannot be read (it may be in the other byte order than the rest of the file), "
    "so it would not be written back with its values";

constexpr const char* kSonyBlock =
    "its Sony maker note is in the other byte order than the rest of the file and holds a block "
    "(tag 0x9402) that would be written back with other bytes, so it would not be written back "
    "with its values";

Exiv2::ByteOrder Other(Exiv2::ByteOrder order) {
    return order == Exiv2::bigEndian ? Exiv2::littleEndian : Exiv2::bigEndian;
}

void Put16(uint8_t* p, uint32_t v, bool little) {
    p[little ? 0 : 1] = static_cast<uint8_t>(v);
    p[little ? 1 : 0] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v, bool little) {
    Put16(p + (little ? 0 : 2), v & 0xFFFF, little);
    Put16(p + (little ? 2 : 0), v >> 16, little);
}

// True for a maker note's item as exiv2 reads it (of its maker's groups, or where it lies and
// its byte order).
bool OfNote(const Exiv2::Exifdatum& d) {
    return Exiv2::ExifTags::isMakerGroup(d.groupName()) || d.key() == "Exif.Photo.MakerNote";
}

bool HasNoteItems(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& d : exif) {
        const std::string group = d.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group)) return true;
    }
    return false;
}

// Where the maker note lies in `file` and its size, as its Exif directory's entry says: the
// first directory's pointer to the Exif directory, and that directory's MakerNote entry.
bool NotePlace(const TiffBytes& file, bool little, uint64_t* at, uint64_t* size) {
    const auto entryOf = [&file, little](uint64_t ifd, uint32_t tag, uint8_t* entry) {
        uint8_t two[2];
        if (ifd < 8 || !file.read(ifd, 2, two)) return false;
        const uint32_t count = Ordered16(two, little);
        std::vector<uint8_t> entries(12 * size_t{count});
        if (count == 0 || !file.read(ifd + 2, entries.size(), entries.data())) return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (Ordered16(&entries[12 * i], little) == tag) {
                std::memcpy(entry, &entries[12 * i], 12);
                return true;
            }
        }
        return false;
    };
    uint8_t head[8], entry[12];
    if (!file.read(0, 8, head) || !entryOf(Ordered32(head + 4, little), 0x8769, entry) ||
        !entryOf(Ordered32(entry + 8, little), 0x927C, entry))
        return false;
    const uint32_t type = Ordered16(entry + 2, little);
    if (!KnownTiffType(type)) return false;
    *size = uint64_t{Ordered32(entry + 4, little)} * TypeBytes(type);
    *at = *size <= 4 ? 0 : Ordered32(entry + 8, little);
    return *at != 0 && *at + *size <= file.size;
}

// The items of the maker note at `at` (`size` bytes) of a file, read as exiv2 reads a note of
// the make and model of `exif` in a file of byte order `order`: `file` holds the file's first
// `fileSize` bytes, and is given a header and a first directory of that order holding the make,
// the model and an Exif directory that points at the note where it lies, so that offsets from
// the TIFF header still land on the note's values. What exiv2 said as it read them goes to
// `said`.
Exiv2::ExifData ReadNoteInOrder(const Exiv2Use& use, std::vector<uint8_t>* file, size_t fileSize,
                                const Exiv2::ExifData& exif, uint64_t at, uint64_t size,
                                Exiv2::ByteOrder order, std::string* said) {
    const auto text = [&exif](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string() : it->toString();
    };
    // exiv2 takes the kind of note by the start of the make and model.
    const std::string make = text("Exif.Image.Make").substr(0, 256);
    const std::string model = text("Exif.Image.Model").substr(0, 256);
    const bool little = order == Exiv2::littleEndian;
    std::vector<uint8_t>& copy = *file;
    copy.resize(fileSize);
    const uint32_t first = static_cast<uint32_t>((fileSize + 1) & ~size_t{1});
    const uint32_t exifIfd = first + 2 + 3 * 12 + 4;
    uint32_t strings = exifIfd + 2 + 12 + 4;
    copy.resize(strings + make.size() + model.size() + 2);
    std::memcpy(copy.data(), little ? "II" : "MM", 2);
    Put16(&copy[2], 42, little);
    Put32(&copy[4], first, little);
    const auto put = [&copy, little](uint32_t entry, uint32_t tag, uint32_t type, uint32_t count,
                                     uint32_t value) {
        Put16(&copy[entry], tag, little);
        Put16(&copy[entry + 2], type, little);
        Put32(&copy[entry + 4], count, little);
        Put32(&copy[entry + 8], value, little);
    };
    const auto putText = [&](uint32_t entry, uint32_t tag, const std::string& s) {
        const uint32_t count = static_cast<uint32_t>(s.size() + 1);
        put(entry, tag, 2, count, 0);
        if (count <= 4) {
            std::memcpy(&copy[entry + 8], s.c_str(), count);
        } else {
            Put32(&copy[entry + 8], strings, little);
            std::memcpy(&copy[strings], s.c_str(), count);
        }
        strings += count;
    };
    Put16(&copy[first], 3, little);
    putText(first + 2, 0x010F, make);
    putText(first + 14, 0x0110, model);
    put(first + 26, 0x8769, 4, 1, exifIfd);
    Put16(&copy[exifIfd], 1, little);
    put(exifIfd + 2, 0x927C, 7, static_cast<uint32_t>(size), static_cast<uint32_t>(at));
    Exiv2::ExifData note;
    const size_t mark = use.Mark();
    try {
        Exiv2::ExifParser::decode(note, copy.data(), static_cast<uint32_t>(copy.size()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        note.clear();
    }
    *said = use.SaidSince(mark);
    return note;
}

constexpr const char* kTooManyEntries =
    "its maker note (the camera's own data) is too large to be kept: it has more than 256 entries";

constexpr const char* kNoteRunsPastItsEnd =
    "its maker note is damaged (its entries run past its end), so it would not be written back "
    "with its values";

constexpr const char* kNoteCountDamaged =
    "its maker note is damaged (its count of entries is wrong), so it would not be written back "
    "with its values";

constexpr const char* kNoteEntriesDamaged =
    "its maker note is damaged (in neither byte order are its entries of TIFF types with their "
    "values inside the file), so it would not be written back with its values";

// What a reading of a maker note's directory in one byte order makes of it.
struct NoteReading {
    // The count fitting the note, and every entry of a type exiv2 knows.
    bool entries = false;
    // Those, and every value inside the note (or the file, for a kind whose offsets count from
    // the file): read as it was written.
    bool whole = false;
    // More entries than exiv2 reads, which the note's size holds.
    bool tooMany = false;
    // Entries that run past the note's end.
    bool runsPast = false;
    // An entry at least inside the note, and every entry inside it of a TIFF type, whatever the
    // count: a directory written in this order (one of the other order reads with its types
    // turned round, 3 as 768).
    bool typed = false;
};

// Where exiv2 reads the directory of a maker note of `group` (its header's size), and the
// largest end of a value's bytes past the start its offsets count from: the file's header, the
// note's start, or not known here (the note's header's, or none). False for a kind whose directory
// exiv2 finds from its header, or reads in one byte order (Nikon3, Fujifilm, Casio2).
bool NoteLayout(const std::string& group, const std::vector<uint8_t>& note, uint64_t fileSize,
                uint64_t* start, uint64_t* limit) {
    enum Base { kFile, kNote, kUnknown };
    static const struct {
        const char* group;
        uint64_t header;
        Base base;
    } kLayouts[] = {
        {"Canon", 0, kFile},         {"Nikon1", 0, kFile},       {"Sony2", 0, kFile},
        {"Minolta", 0, kFile},       {"Casio", 0, kFile},        {"Samsung2", 0, kNote},
        {"Panasonic", 12, kFile},    {"Sony1", 12, kFile},       {"Olympus", 8, kFile},
        {"Nikon2", 8, kFile},        {"Sigma", 10, kUnknown},    {"Pentax", 6, kUnknown},
        {"PentaxDng", 10, kUnknown}, {"Olympus2", 12, kUnknown},
    };
    for (const auto& layout : kLayouts) {
        if (group != layout.group) continue;
        // exiv2 reads a note of the "OM SYSTEM\0\0\0II" header as one of Olympus2 too.
        const bool omSystem = note.size() >= 10 && std::memcmp(note.data(), "OM SYSTEM\0", 10) == 0;
        *start = omSystem ? 16 : layout.header;
        *limit = layout.base == kFile ? fileSize : layout.base == kNote ? note.size() : UINT64_MAX;
        return true;
    }
    return false;
}

// The maker note's directory at `start` in the note (`note`), read in byte order `little`
// directly: its values may end up to `limit` bytes from the start their offsets count from.
NoteReading ReadNoteDirectory(const std::vector<uint8_t>& note, uint64_t start, bool little,
                              uint64_t limit) {
    NoteReading r;
    if (note.size() < start + 2) {
        r.runsPast = true;
        return r;
    }
    const uint64_t count = Ordered16(&note[start], little);
    const bool fits = start + 2 + 12 * count <= note.size();
    r.tooMany = count > kMostEntriesRead && fits;
    r.runsPast = !fits;
    const uint64_t held = std::min(count, (note.size() - start - 2) / 12);
    r.typed = held > 0;
    for (uint64_t i = 0; i < held && r.typed; ++i)
        r.typed = KnownTiffType(Ordered16(&note[start + 2 + 12 * i + 2], little));
    if (count == 0 || count > kMostEntriesRead || !fits) return r;
    bool inside = true;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = &note[start + 2 + 12 * i];
        const uint32_t type = Ordered16(e + 2, little);
        if (!KnownTiffType(type)) return r;
        const uint64_t bytes = uint64_t{Ordered32(e + 4, little)} * TypeBytes(type);
        if (bytes > 4 && Ordered32(e + 8, little) + bytes > limit) inside = false;
    }
    r.entries = true;
    r.whole = inside;
    return r;
}

// Whether an entry that both byte orders' counts of the maker note's directory at `start` in the
// note (`note`) cover (the first as many as the smaller count gives) reads whole in byte order
// `little`: of a TIFF type, of one value or more, its value ending at most `limit` bytes from the
// start its offsets count from. A directory written in the other order gives none (its types
// read turned round, 3 as 768); one whose count alone is damaged gives its first entries. Past
// those lie the note's values, where 12 bytes may read as an entry by chance.
bool ACoveredEntryWhole(const std::vector<uint8_t>& note, uint64_t start, bool little,
                        uint64_t limit) {
    if (note.size() < start + 2) return false;
    const uint64_t covered =
        std::min({uint64_t{Ordered16(&note[start], little)},
                  uint64_t{Ordered16(&note[start], !little)}, (note.size() - start - 2) / 12});
    for (uint64_t i = 0; i < covered; ++i) {
        const uint8_t* e = &note[start + 2 + 12 * i];
        const uint32_t type = Ordered16(e + 2, little), count = Ordered32(e + 4, little);
        if (!KnownTiffType(type) || count == 0) continue;
        const uint64_t bytes = uint64_t{count} * TypeBytes(type);
        if (bytes <= 4 || Ordered32(e + 8, little) + bytes <= limit) return true;
    }
    return false;
}

// Whether exiv2, reading the maker note's directory at `at` in `file` in byte order `little`,
// reads a value that ends past `limit` bytes from the start its offsets count from: it reads the
// entries that the note's count leaves out from the bytes after the note, and the value of a type
// it does not know as bytes. A note of the other order reads so, each count turned round (1 as
// 16777216).
bool ReadsAValuePast(const TiffBytes& file, uint64_t at, bool little, uint64_t limit) {
    uint8_t two[2], e[12];
    if (!file.read(at, 2, two)) return false;
    const uint32_t count = std::min<uint32_t>(Ordered16(two, little), kMostEntriesRead);
    for (uint32_t i = 0; i < count && file.read(at + 2 + 12 * uint64_t{i}, 12, e); ++i) {
        const uint64_t bytes =
            uint64_t{Ordered32(e + 4, little)} * TypeBytes(Ordered16(e + 2, little));
        if (bytes > 4 && Ordered32(e + 8, little) + bytes > limit) return true;
    }
    return false;
}

// Whether most of the entries that the count of the maker note's directory at `at` in `file`
// gives, read in byte order `little`, are of types exiv2 does not know, or lie past the file's
// end: the count of a directory of the other order, turned round (1 as 256), reads the bytes
// after the note as entries.
bool MostlyOfUnknownTypes(const TiffBytes& file, uint64_t at, bool little) {
    uint8_t two[2], e[12];
    if (!file.read(at, 2, two)) return false;
    const uint32_t count = std::min<uint32_t>(Ordered16(two, little), kMostEntriesRead);
    uint32_t known = 0;
    for (uint32_t i = 0; i < count && file.read(at + 2 + 12 * uint64_t{i}, 12, e); ++i)
        known += KnownTiffType(Ordered16(e + 2, little)) ? 1 : 0;
    return 2 * (count - known) > count;
}

// The maker group that a line of what exiv2 said names ("Directory Canon, entry ...", "Failed to
// read Nikon3 IFD Makernote header"); empty when it names none.
std::string MakerGroupNamed(const std::string& line) {
    for (const char* before : {"irectory ", "Failed to read "}) {
        const size_t at = line.find(before);
        if (at == std::string::npos) continue;
        const size_t from = at + std::strlen(before);
        const size_t end = line.find_first_of(" ,:", from);
        const std::string group = line.substr(from, end == std::string::npos ? end : end - from);
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group)) return group;
    }
    return {};
}

// The count of entries that exiv2 said a maker note's directory has in `line`, where it took it
// for more than it reads ("Directory Canon with 512 entries considered invalid"); 0 when it says
// no such thing.
uint64_t CountSaidInvalid(const std::string& line) {
    const std::string kWith = " with ", kInvalid = " entries considered invalid";
    const size_t with = line.find(kWith), end = line.find(kInvalid);
    if (with == std::string::npos || end == std::string::npos || with > end) return 0;
    uint64_t count = 0;
    for (size_t i = with + kWith.size(); i < end && line[i] >= '0' && line[i] <= '9'; ++i)
        count = count * 10 + static_cast<uint64_t>(line[i] - '0');
    return count;
}

// Each line of what exiv2 said that complains of a maker note's directory (of `group` when it is
// not empty): an entry of a type it does not know, a value or an entry outside the data, too many
// entries, a header it cannot read.
template <typename Each>
void EachNoteComplaint(const std::string& said, Each each) {
    static const char* const kComplaints[] = {"has unknown Exif (TIFF) type",
                                              "lies outside of the data buffer",
                                              "is out of bounds",
                                              "has invalid size",
                                              "considered invalid",
                                              "exceeds data buffer",
                                              "Makernote header"};
    for (size_t at = 0; at < said.size();) {
        size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        const std::string line = said.substr(at, end - at);
        at = end + 1;
        const std::string group = MakerGroupNamed(line);
        if (group.empty()) continue;
        for (const char* complaint : kComplaints) {
            if (line.find(complaint) != std::string::npos) {
                each(group, line);
                break;
            }
        }
    }
}

// The maker groups of a maker note's items.
std::vector<std::string> NoteGroups(const Exiv2::ExifData& exif) {
    std::vector<std::string> groups;
    for (const Exiv2::Exifdatum& d : exif) {
        const std::string group = d.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group) &&
            std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    return groups;
}

// What exiv2's reading of a maker note of `size` bytes (its items `items`, what it said `said`)
// makes of it, where the directory's place in the note is its own to know.
NoteReading JudgeExiv2Reading(const Exiv2::ExifData& items, const std::string& said,
                              uint64_t size) {
    NoteReading r;
    bool complained = false;
    EachNoteComplaint(said, [&](const std::string&, const std::string& line) {
        complained = true;
        const uint64_t count = CountSaidInvalid(line);
        if (count > kMostEntriesRead && 2 + 12 * count <= size) r.tooMany = true;
        if ((count > kMostEntriesRead && 2 + 12 * count > size) ||
            line.find("lies outside of the data buffer") != std::string::npos)
            r.runsPast = true;
    });
    r.whole = r.entries = !complained && HasNoteItems(items);
    return r;
}

// Whether exiv2 read an item of a maker note with a type it does not know: an entry of the other
// byte order's directory is read with its type turned round (3, SHORT, as 768).
bool AnyOfUnknownType(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& d : exif) {
        const std::string group = d.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group) &&
            !KnownTiffType(static_cast<uint32_t>(d.typeId())))
            return true;
    }
    return false;
}

// Why a maker note of a kind exiv2 knows by its make would not be written back with its values;
// empty when it will, read in its file's byte order or in the other (its items then in `tags`).
// The reading of the file's order stands when it is whole, and the other order's is taken where
// it is whole. Where neither is, the note is read as exiv2 reads it (an entry of a type it does
// not know, a filler entry, a count shorter than its directory) in its file's order, or in the
// other where exiv2 reads nothing in the file's, or the file's reads the bytes after the note,
// unless the order not read shows itself the note's: refused then for what is wrong in that
// order. The other order is never taken where an entry that both orders' counts cover reads whole
// in the file's (a note whose count alone is damaged), nor the file's where one reads whole in the
// other, none in the file's (refused then). More entries in the file's order than exiv2 reads,
// which the note's size holds, refuse it whatever the other order makes of it.
std::string ReadKnownNote(const Exiv2Use& use, const TiffBytes& file, TiffTags* tags) {
    const bool fileItems = HasNoteItems(tags->exif);
    if (!fileItems && !HoldsItem(tags->exif, "Exif.Photo.MakerNote")) return {};
    const char* unread = fileItems ? "" : kUnreadNote;
    uint64_t at = 0, size = 0;
    const bool little = tags->byteOrder == Exiv2::littleEndian;
    // A note whose header gives its byte order (a Nikon3, Fujifilm or Casio2 note) is read in it.
    const auto order = tags->exif.findKey(Exiv2::ExifKey("Exif.MakerNote.ByteOrder"));
    if (fileItems && order != tags->exif.end() && order->toString() != (little ? "II" : "MM"))
        return {};
    // The copy's own directories follow the file's bytes.
    if (!NotePlace(file, little, &at, &size) || file.size > UINT32_MAX - 1024) return unread;
    std::vector<uint8_t> note(static_cast<size_t>(size));
    if (!file.read(at, note.size(), note.data())) return unread;
    // The kind exiv2 read the note as (by its make, and the note's header).
    std::vector<std::string> groups = NoteGroups(tags->exif);
    uint64_t start = 0, limit = 0;
    const auto layoutKnown = [&]() {
        for (const std::string& group : groups) {
            if (NoteLayout(group, note, file.size, &start, &limit)) return true;
        }
        return false;
    };
    const auto direct = [&](bool inOrder) {
        return ReadNoteDirectory(note, start, inOrder, limit);
    };
    // A reading in the file's order stands where its entries are whole (exiv2 reads their values
    // wherever they lie, as it writes them back).
    if (fileItems && (layoutKnown() ? direct(little).entries : !AnyOfUnknownType(tags->exif)))
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
    if (!file.read(0, bytes.size(), bytes.data())) return unread;
    const Exiv2::ByteOrder other = Other(tags->byteOrder);
    std::string said;
    Exiv2::ExifData otherItems =
        ReadNoteInOrder(use, &bytes, file.size, tags->exif, at, size, other, &said);
    for (const std::string& group : NoteGroups(otherItems)) groups.push_back(group);
    EachNoteComplaint(
        said, [&groups](const std::string& group, const std::string&) { groups.push_back(group); });
    NoteReading inOtherOrder = JudgeExiv2Reading(otherItems, said, size);
    const bool known = layoutKnown();
    // The note's directory read in each order, where its place is known.
    const NoteReading inFile = known ? direct(little) : NoteReading{};
    const NoteReading inOther = known ? direct(!little) : NoteReading{};
    // An entry that both orders' counts cover, read whole in the file's order, shows that order
    // the note's: its count alone is damaged, and the other order is not taken for it.
    const bool fileOrdersEntry =
        known && ACoveredEntryWhole(note, start, little, std::min(limit, file.size));
    // More entries in the file's order than exiv2 reads back, which the note's size holds, refuse
    // it whatever the other order makes of its count.
    if (inFile.tooMany) return kTooManyEntries;
    if (known) {
        inOtherOrder.whole = inOtherOrder.whole && inOther.whole;
        inOtherOrder.entries = HasNoteItems(otherItems) && inOther.entries;
    }
    // A reading whose count runs past the note's end, most of its entries of types exiv2 does
    // not know, reads the bytes after the note as entries (as the count of the other order, 1,
    // reads 256): it is not the note's.
    const auto readsBytesAfter = [&](const NoteReading& d, bool inOrder) {
        return d.runsPast && MostlyOfUnknownTypes(file, at + start, inOrder);
    };
    const bool fileOrderReadsAfter = fileItems && readsBytesAfter(inFile, little);
    // Where exiv2 reads nothing of the note in its file's order, or reads the bytes after it, the
    // other order's reading is its only one, and is taken as exiv2 reads it, as one in the file's
    // order is (an entry of a type it does not know, a filler entry, a count shorter than its
    // directory), unless it reads the bytes after the note too, or the file's order shows itself
    // the note's: its entries inside the note of TIFF types (those of the other order read with
    // their types turned round).
    const bool onlyReading = known && HasNoteItems(otherItems) &&
                             !readsBytesAfter(inOther, !little) &&
                             (fileItems ? fileOrderReadsAfter : !inFile.typed);
    // exiv2 writes a Sony note's block 0x9402, which it reads as the items of Sony2Fp, with other
    // bytes than it read: a note of the file's order has it rewritten so too, but one of the other
    // order would only be read by exiv2 to be written so.
    if (!fileOrdersEntry && (inOtherOrder.entries || onlyReading)) {
        for (const Exiv2::Exifdatum& d : otherItems) {
            if (d.groupName() == "Sony2Fp") return kSonyBlock;
        }
    }
    if (!fileOrdersEntry && (inOtherOrder.whole || onlyReading)) {
        Exiv2::ExifData& exif = tags->exif;
        for (auto it = exif.begin(); it != exif.end();) it = OfNote(*it) ? exif.erase(it) : ++it;
        for (const Exiv2::Exifdatum& d : otherItems) {
            if (OfNote(d)) exif.add(d);
        }
        tags->noteOrder = other;
        return {};
    }
    if (known) {
        // An entry that both orders' counts cover reads whole in the other order, none in the
        // file's: a note of the other order whose count alone is damaged, its first entries read
        // in the file's order as entries of no TIFF type, its count reading past its end or its
        // values as entries.
        const bool otherOrdersEntry =
            !fileOrdersEntry &&
            ACoveredEntryWhole(note, start, !little, std::min(limit, file.size));
        // The other order shows itself the note's so, or where its entries inside the note are of
        // TIFF types, and the file's order reads nothing, or a value past the file's end, of it.
        const bool othersNote =
            otherOrdersEntry || (!fileOrdersEntry && inOther.typed &&
                                 (!fileItems || ReadsAValuePast(file, at + start, little, limit)));
        if (fileItems && !othersNote) return fileOrderReadsAfter ? kNoteRunsPastItsEnd : "";
        const NoteReading& why = othersNote ? inOther : inFile;
        // Its count fits the note, but reads entries of no TIFF type from its values.
        if (otherOrdersEntry && !why.runsPast && !why.typed) return kNoteCountDamaged;
        if (why.tooMany) return kTooManyEntries;
        if (why.runsPast) return kNoteRunsPastItsEnd;
        return kNoteEntriesDamaged;
    }
    // A note of a kind whose directory's place is exiv2's to know is kept as exiv2 reads it in its
    // file's order.
    if (fileItems) return {};
    std::string saidInOrder;
    const Exiv2::ExifData items = ReadNoteInOrder(use, &bytes, file.size, tags->exif, at, size,
                                                  tags->byteOrder, &saidInOrder);
    const NoteReading inFileOrder = JudgeExiv2Reading(items, saidInOrder, size);
    if (inFileOrder.tooMany || inOtherOrder.tooMany) return kTooManyEntries;
    if (inFileOrder.runsPast || inOtherOrder.runsPast) return kNoteRunsPastItsEnd;
    // Neither order reads it, and nothing says that it is damaged in both.
    return kUnreadNote;
}

// The count of the directory at `p` in a maker note's bytes (`note`), read in byte order
// `little`: at least one entry and no more than `most`, every entry inside the note and of a TIFF
// type. 0 where there is none.
uint32_t EntriesAt(const std::vector<uint8_t>& note, uint64_t p, bool little,
                   uint64_t most = kMostEntriesRead) {
    if (p + 2 > note.size()) return 0;
    const uint32_t count = Ordered16(&note[p], little);
    if (count == 0 || count > most || p + 2 + 12 * uint64_t{count} > note.size()) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!KnownTiffType(Ordered16(&note[p + 2 + 12 * i + 2], little))) return 0;
    }
    return count;
}

// The bytes of the value of the directory entry `e` in byte order `little`.
uint64_t ValueBytes(const uint8_t* e, bool little) {
    return uint64_t{Ordered32(e + 4, little)} * TypeBytes(Ordered16(e + 2, little));
}

// A note's headers (a maker's name, a version, a byte-order mark) are of a few words: the first
// directory after one lies within this many bytes of the note's start.
constexpr uint64_t kLongestNoteHeader = 64;

// Why a maker note of a kind exiv2 does not know (carried as its bytes, to another place in the
// written file) would not read the same after a save: it is a directory (in either byte order)
// that points at a value by its place in the file. Its values are kept when every one lies in its
// entry or is pointed at from the note's start; an offset that reads right both ways is taken for
// one from the file's header. The directory lies at the note's first byte, or after a header (as
// a Ricoh or Sanyo camera's, "Ricoh\0\0\0" or "SANYO\0\1\0"): at the first word's boundary
// where one of at most 256 entries lies whose every value is inside the note, from the note's
// start or from the file's header. One there whose every value reads inside the note from its
// start counts from there, unless all read so from the file's header too and its values do not
// begin where the directory ends.
std::string WhyUnknownNoteMoves(const TiffBytes& file, const TiffTags& tags) {
    const std::vector<uint8_t> note =
        ItemBytes(tags.exif, "Exif.Photo.MakerNote", Exiv2::bigEndian);
    uint64_t at = 0, size = 0;
    const bool fileLittle = tags.byteOrder == Exiv2::littleEndian;
    if (note.size() < 14 || !NotePlace(file, fileLittle, &at, &size) || size != note.size())
        return {};
    // Where a value of `bytes` at `offset` lies: inside the note from its start, or from the
    // file's header.
    const auto fromNote = [size](uint64_t offset, uint64_t bytes) {
        return offset + bytes <= size;
    };
    const auto fromFile = [at, size](uint64_t offset, uint64_t bytes) {
        return offset >= at && offset + bytes <= at + size;
    };
    // Whether the directory of `count` entries at `p` has its every value inside the note, read
    // from the note's start or from the file's header; whether all read so from the file's header
    // (`allFile`); and where its first value from the note's start begins (the note's size where
    // none lies outside its entry).
    const auto inside = [&](uint64_t p, uint32_t count, bool little, bool* allFile,
                            uint64_t* first) {
        *allFile = true;
        *first = size;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &note[p + 2 + 12 * i];
            const uint64_t bytes = ValueBytes(e, little);
            if (bytes <= 4) continue;
            const uint64_t offset = Ordered32(e + 8, little);
            if (!fromNote(offset, bytes) && !fromFile(offset, bytes)) return false;
            *allFile = *allFile && fromFile(offset, bytes);
            if (fromNote(offset, bytes)) *first = std::min(*first, offset);
        }
        return true;
    };
    bool little = fileLittle;
    uint64_t p = 0;
    // At its first byte, a directory of any count.
    uint32_t count = EntriesAt(note, 0, little, UINT16_MAX);
    if (count == 0) count = EntriesAt(note, 0, little = !fileLittle, UINT16_MAX);
    // A directory after a header whose every value reads inside the note from the note's start
    // counts from there, unless all read so from the file's header too and its values do not
    // begin at its end (or after its pointer to a next directory). (One with a value that does
    // not read inside the note from its start is refused below whatever its offsets count from.)
    bool fromStart = false;
    for (uint64_t q = 2; count == 0 && q < std::min<uint64_t>(kLongestNoteHeader, size); q += 2) {
        for (const bool inOrder : {fileLittle, !fileLittle}) {
            const uint32_t n = EntriesAt(note, q, inOrder);
            bool allFile = false;
            uint64_t first = 0;
            if (n == 0 || !inside(q, n, inOrder, &allFile, &first)) continue;
            const uint64_t end = q + 2 + 12 * uint64_t{n};
            fromStart = !allFile || first == end || first == end + 4;
            little = inOrder;
            p = q;
            count = n;
            break;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &note[p + 2 + 12 * i];
        const uint64_t bytes = ValueBytes(e, little);
        if (bytes <= 4) continue;
        const uint64_t offset = Ordered32(e + 8, little);
        if (!fromNote(offset, bytes) || (fromFile(offset, bytes) && !fromStart)) {
            const auto it = tags.exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
            const std::string make = it == tags.exif.end() ? "" : it->toString().substr(0, 64);
            const std::string kind = make.empty() ? "" : " (of " + make + ")";
            return "its maker note" + kind +
                   " points at its values by their place in the file, which changes when it is "
                   "written back, so it would not be written back with its values";
        }
    }
    return {};
}

// A maker note's directory: its place in the note, and the place its offsets count from, from
// the note's start (before it, for the file's header).
struct NoteDirectory {
    uint64_t place = 0;
    int64_t base = 0;
    uint32_t count = 0;
};

// How many of the values of more than four bytes of the directory of `count` entries at `place`
// in a maker note's bytes (`note`, of byte order `little`) lie inside the note, counted from
// `base`, and are the bytes of an item exiv2 read of the note with the entry's tag (of `items`,
// their tags and bytes).
size_t ValuesMatched(const std::vector<uint8_t>& note, uint64_t place, uint32_t count, bool little,
                     int64_t base,
                     const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& items) {
    size_t matched = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &note[place + 2 + 12 * i];
        const uint64_t bytes = ValueBytes(e, little);
        const int64_t value = base + int64_t{Ordered32(e + 8, little)};
        if (bytes <= 4 || value < 0 || uint64_t(value) + bytes > note.size()) continue;
        const uint16_t tag = static_cast<uint16_t>(Ordered16(e, little));
        for (const auto& [t, held] : items) {
            if (t == tag && held.size() == bytes &&
                std::equal(held.begin(), held.end(), note.begin() + value)) {
                ++matched;
                break;
            }
        }
    }
    return matched;
}

// The directory of the maker note `note`, at `at` in its file, read in byte order `little` as
// exiv2 read it into `exif`: after a TIFF header of the note's own (a Nikon camera's), or at the
// first word's boundary of its header; its offsets count from the note's own header, the note's
// start or the file's header, whichever finds there the most values exiv2 read. False where none
// finds one.
bool FindNoteDirectory(const std::vector<uint8_t>& note, uint64_t at, bool little,
                       const Exiv2::ExifData& exif, NoteDirectory* dir) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> items;
    for (const Exiv2::Exifdatum& d : exif) {
        if (!OfNote(d) || d.size() <= 4 || uint64_t(d.size()) > note.size()) continue;
        std::vector<uint8_t> held(static_cast<size_t>(d.size()));
        d.copy(held.data(), little ? Exiv2::littleEndian : Exiv2::bigEndian);
        items.emplace_back(d.tag(), std::move(held));
    }
    std::vector<std::pair<uint64_t, int64_t>> tries;  // place and the note's own header
    for (uint64_t q = 0; q + 8 <= std::min<uint64_t>(note.size(), 32); q += 2) {
        if (std::memcmp(&note[q], little ? "II*\0" : "MM\0*", 4) == 0)
            tries.emplace_back(q + Ordered32(&note[q + 4], little), int64_t(q));
    }
    for (uint64_t q = 0; q < std::min<uint64_t>(kLongestNoteHeader, note.size()); q += 2) {
        tries.emplace_back(q, 0);
    }
    for (const auto& [q, header] : tries) {
        const uint32_t count = EntriesAt(note, q, little);
        if (count == 0) continue;
        size_t best = 0;
        // The note's own header, its start, the file's header.
        for (const int64_t base : {header, int64_t{0}, -int64_t(at)}) {
            const size_t matched = ValuesMatched(note, q, count, little, base, items);
            if (matched > best) {
                best = matched;
                *dir = {q, base, count};
            }
        }
        if (best > 0) return true;
    }
    return false;
}

// The entries of the directory at `place` in a maker note's bytes (`note`, of byte order
// `little`), each with its value's bytes counted from `base` (each number of them most
// significant byte first); empty where it is not a directory whose every value lies inside
// [from, to) of the note.
std::vector<std::vector<uint8_t>> DirectoryEntries(const std::vector<uint8_t>& note, uint64_t place,
                                                   bool little, int64_t base, uint64_t from,
                                                   uint64_t to) {
    if (place < from || place >= to || to > note.size()) return {};
    const std::vector<uint8_t> head(note.begin() + static_cast<long>(place),
                                    note.begin() + static_cast<long>(to));
    const uint32_t count = EntriesAt(head, 0, little);
    if (count == 0) return {};
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &head[2 + 12 * i];
        const uint32_t type = Ordered16(e + 2, little);
        const uint64_t n = ValueBytes(e, little);
        const int64_t value =
            n <= 4 ? int64_t(place + 2 + 12 * i + 8) : base + int64_t{Ordered32(e + 8, little)};
        if (value < int64_t(from) || uint64_t(value) + n > to) return {};
        std::vector<uint8_t> entry = {e[little ? 1 : 0], e[little ? 0 : 1],
                                      static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
        const uint64_t unit = type == 12 ? 8 : type == 5 || type == 10 ? 4 : TypeBytes(type);
        for (uint64_t k = 0; k < n; ++k)
            entry.push_back(
                note[uint64_t(value) + (little ? k - k % unit + unit - 1 - k % unit : k)]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The maker note's items of `exif`, and what exiv2 writes them by.
Exiv2::ExifData NoteAlone(const Exiv2::ExifData& exif) {
    Exiv2::ExifData note;
    for (const Exiv2::Exifdatum& d : exif) {
        if (OfNote(d) || d.key() == "Exif.Image.Make" || d.key() == "Exif.Image.Model") note.add(d);
    }
    return note;
}

// A write of the maker note's items `note` (NoteAlone) in byte order `order`, as a TIFF
// structure's bytes, and its items read back (in `back`) as the save reads back the file it writes.
Exiv2::Blob WriteNoteAlone(const Exiv2::ExifData& note, Exiv2::ByteOrder order,
                           Exiv2::ExifData* back) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, nullptr, 0, order, note);
    if (!blob.empty())
        Exiv2::ExifParser::decode(*back, blob.data(), static_cast<uint32_t>(blob.size()));
    return blob;
}

// The maker note of `exif` as exiv2 writes it alone in byte order `order`, and where the note
// begins in those bytes; made once, on the first question.
class NoteWrittenAlone {
  public:
    NoteWrittenAlone(const Exiv2::ExifData& exif, Exiv2::ByteOrder order)
        : exif_(exif), order_(order) {}

    // Whether `block`, the value of one of the note's entries, is written `offset` bytes from
    // the place its offsets count from, `base` bytes into the note, as it lies in the source.
    bool HoldsInPlace(const std::vector<uint8_t>& block, uint64_t offset, uint64_t base) {
        if (!written_) {
            written_ = true;
            Exiv2::ExifData back;
            blob_ = WriteNoteAlone(NoteAlone(exif_), order_, &back);
            const auto it = back.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
            noteAt_ = it == back.end() || it->count() != 1 ? -1 : it->toLong();
        }
        if (noteAt_ < 0) return false;
        const uint64_t place = uint64_t(noteAt_) + base + offset;
        return place + block.size() <= blob_.size() &&
               std::equal(block.begin(), block.end(), blob_.begin() + static_cast<long>(place));
    }

  private:
    const Exiv2::ExifData& exif_;
    Exiv2::ByteOrder order_;
    bool written_ = false;
    Exiv2::Blob blob_;
    long noteAt_ = -1;
};

// Why a sub-directory of a maker note of a kind exiv2 knows (read from `file`, its items in
// `tags`) would not be written back with its values: exiv2 writes back the entries of the note's
// directory, and of the sub-directories it reads as such, but a sub-directory held as a block of
// bytes (UNDEFINED, as an Olympus E-1 holds its equipment and camera settings) whose offsets
// count from outside the block is written to another place, its offsets then pointing elsewhere,
// and one pointed at by an entry that exiv2 reads as a number alone (a Nikon camera's scan
// information, 0x0e10) is not written at all. A sub-directory is a directory of TIFF types whose
// every value lies inside the note (inside the block, for a block). A block is kept where exiv2
// writes it to its place from the start its offsets count from.
std::string WhySubDirectoryNotKept(const TiffBytes& file, const TiffTags& tags) {
    const Exiv2::ExifData& exif = tags.exif;
    const auto mark = exif.findKey(Exiv2::ExifKey("Exif.MakerNote.ByteOrder"));
    if (mark == exif.end() || !HasNoteItems(exif)) return {};
    const bool little = mark->toString() == "II";
    uint64_t at = 0, size = 0;
    if (!NotePlace(file, tags.byteOrder == Exiv2::littleEndian, &at, &size)) return {};
    std::vector<uint8_t> note(static_cast<size_t>(size));
    NoteDirectory dir;
    if (!file.read(at, note.size(), note.data()) ||
        !FindNoteDirectory(note, at, little, exif, &dir))
        return {};
    // The maker groups that hold an item of each tag.
    std::vector<std::pair<std::string, uint16_t>> held;
    for (const Exiv2::Exifdatum& d : exif) {
        if (OfNote(d)) held.emplace_back(d.groupName(), d.tag());
    }
    const auto groupOf = [&held](uint16_t tag) {
        for (const auto& [group, t] : held) {
            if (t == tag) return group;
        }
        return std::string();
    };
    // Whether exiv2 read the sub-directory `entries` as such: a maker group other than its
    // pointer's holds an item of each of its tags.
    const auto readByExiv2 = [&held](const std::vector<std::vector<uint8_t>>& entries,
                                     const std::string& pointers) {
        std::vector<std::string> groups;
        for (const auto& [group, t] : held) {
            if (group != pointers && std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
        }
        for (const std::string& group : groups) {
            bool all = true;
            for (const auto& e : entries) {
                const uint16_t tag = static_cast<uint16_t>(e[0] << 8 | e[1]);
                all =
                    all && std::find(held.begin(), held.end(), std::pair{group, tag}) != held.end();
            }
            if (all) return true;
        }
        return false;
    };
    const auto named = [&](uint16_t tag) {
        std::string group = groupOf(tag);
        if (group.empty()) {
            const std::vector<std::string> groups = NoteGroups(exif);
            group = groups.empty() ? "MakerNote" : groups[0];
        }
        std::string words = ExifItemInWords(Exiv2::ExifKey(tag, group).key());
        const std::string kOf = " of its maker note";
        if (words.size() > kOf.size() &&
            words.compare(words.size() - kOf.size(), kOf.size(), kOf) == 0)
            words.resize(words.size() - kOf.size());
        if (words.compare(0, 4, "the ") == 0) words.erase(0, 4);
        return "its maker note's " + words + " (a sub-directory) cannot be written back";
    };
    NoteWrittenAlone written(exif, tags.WrittenOrder());
    for (uint32_t i = 0; i < dir.count; ++i) {
        const uint8_t* e = &note[dir.place + 2 + 12 * i];
        const uint16_t tag = static_cast<uint16_t>(Ordered16(e, little));
        const uint32_t type = Ordered16(e + 2, little);
        const uint64_t n = ValueBytes(e, little);
        // Where its value lies in the note, or what it points at.
        const int64_t place = dir.base + int64_t{Ordered32(e + 8, little)};
        if (place < 0 || uint64_t(place) >= size) continue;
        const uint64_t value = uint64_t(place);
        if (type == 7 && n > 4 && value + n <= size) {
            // A block whose directory's values lie inside it, counted from the note's base, and
            // not all in its entries.
            const auto entries = DirectoryEntries(note, value, little, dir.base, value, value + n);
            bool pointing = false;
            const std::vector<uint8_t> block(note.begin() + static_cast<long>(value),
                                             note.begin() + static_cast<long>(value + n));
            for (uint32_t k = 0; !entries.empty() && k < EntriesAt(block, 0, little); ++k)
                pointing = pointing || ValueBytes(&block[2 + 12 * k], little) > 4;
            if (!pointing) continue;
            // Offsets from the file's header point elsewhere wherever the note is written.
            if (dir.base < 0 ||
                !written.HoldsInPlace(block, value - uint64_t(dir.base), uint64_t(dir.base)))
                return named(tag);
        } else if ((type == 4 || type == 9 || type == 13) && Ordered32(e + 4, little) == 1 &&
                   value != dir.place) {
            const auto entries = DirectoryEntries(note, value, little, dir.base, 0, size);
            if (!entries.empty() && !readByExiv2(entries, groupOf(tag))) return named(tag);
        }
    }
    return {};
}

// Where the byte-order mark lies in the header of the maker note `p` (`n` bytes) of a kind whose
// mark exiv2 writes as a fixed one (a Pentax note's "AOC\0MM"); 0 when it has none. (exiv2 gives
// no bytes of the source's note of the "PENTAX \0" kind, whose mark it writes as fixed too.)
size_t MarkAt(const uint8_t* p, size_t n) {
    return n >= 6 && std::memcmp(p, "AOC\0", 4) == 0 ? 4 : 0;
}

bool IsMark(const uint8_t* p) {
    return (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M');
}

}  // namespace

std::string ReadMakerNote(const Exiv2Use& use, const TiffBytes& file, TiffTags* tags) {
    // exiv2 gives its byte order whenever it took the note for one of a kind it knows.
    if (HoldsItem(tags->exif, "Exif.MakerNote.ByteOrder")) {
        if (std::string why = ReadKnownNote(use, file, tags); !why.empty()) return why;
        return WhySubDirectoryNotKept(file, *tags);
    }
    if (!HoldsItem(tags->exif, "Exif.Photo.MakerNote")) return {};
    return WhyUnknownNoteMoves(file, *tags);
}

bool KeepMakerNoteMark(const Exiv2::ExifData& source, uint8_t* note, size_t size) {
    // Bytes, so in no byte order.
    const std::vector<uint8_t> was = ItemBytes(source, "Exif.Photo.MakerNote", Exiv2::bigEndian);
    const size_t at = MarkAt(was.data(), was.size());
    if (at == 0 || MarkAt(note, size) != at || !IsMark(&was[at]) || !IsMark(note + at) ||
        note[at] == was[at])
        return false;
    note[at] = was[at];
    note[at + 1] = was[at + 1];
    return true;
}

std::string WhyMakerNoteNotKept(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    if (!HoldsItem(exif, "Exif.MakerNote.ByteOrder")) return {};
    const Exiv2::ExifData note = NoteAlone(exif);
    if (!HasNoteItems(note)) return HoldsItem(exif, "Exif.Photo.MakerNote") ? kUnreadNote : "";
    Exiv2::ExifData back;
    WriteNoteAlone(note, order, &back);
    for (const Exiv2::Exifdatum& d : note) {
        const std::string group = d.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group) &&
            !HoldsItem(back, d.key().c_str()))
            return ExifItemInWords(d.key()) + " cannot be written back";
    }
    return {};
}

std::string WhyMakerNoteNotWrittenBack(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    try {
        return WhyMakerNoteNotKept(exif, order);
    } catch (const Exiv2::AnyError& e) {
        // exiv2 says so when it cannot take memory for a value.
        if (SaysMemoryRanOut(e.what())) throw std::bad_alloc();
        return std::string("its maker note cannot be written back (") + e.what() + ")";
    }
}

}  // namespace platform::imaging::detail
