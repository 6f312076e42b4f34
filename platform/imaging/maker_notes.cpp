#include "platform/imaging/maker_notes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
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
// `little`: at least one entry and no more than `most`, every entry inside the note (before its
// byte `end`) and of a TIFF type. 0 where there is none.
uint32_t EntriesAt(const std::vector<uint8_t>& note, uint64_t p, bool little,
                   uint64_t most = kMostEntriesRead, uint64_t end = UINT64_MAX) {
    end = std::min<uint64_t>(end, note.size());
    if (p + 2 > end) return 0;
    const uint32_t count = Ordered16(&note[p], little);
    if (count == 0 || count > most || p + 2 + 12 * uint64_t{count} > end) return 0;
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

// The count of the directory at `place` in a maker note's bytes (`note`, of byte order `little`)
// whose every value, counted from `base`, lies inside [from, to) of the note; 0 where there is
// none. Whether a value lies outside its entry goes to `pointing`. Read where it lies.
uint32_t DirectoryWithin(const std::vector<uint8_t>& note, uint64_t place, bool little,
                         int64_t base, uint64_t from, uint64_t to, bool* pointing = nullptr) {
    if (place < from) return 0;
    const uint32_t count = EntriesAt(note, place, little, kMostEntriesRead, to);
    bool outside = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &note[place + 2 + 12 * i];
        const uint64_t n = ValueBytes(e, little);
        if (n <= 4) continue;
        const int64_t value = base + int64_t{Ordered32(e + 8, little)};
        if (value < int64_t(from) || uint64_t(value) + n > to) return 0;
        outside = true;
    }
    if (pointing) *pointing = outside;
    return count;
}

// Whether the `n` bytes at `a` (in byte order `aLittle`) and at `b` (`bLittle`) hold the same
// value of TIFF type `type`: its numbers the same, in either order.
bool SameValue(const uint8_t* a, bool aLittle, const uint8_t* b, bool bLittle, uint64_t n,
               uint32_t type) {
    if (aLittle == bLittle) return std::equal(a, a + n, b);
    const uint64_t unit = type == 12 ? 8 : type == 5 || type == 10 ? 4 : TypeBytes(type);
    for (uint64_t k = 0; k + unit <= n; k += unit) {
        if (!std::equal(a + k, a + k + unit, std::make_reverse_iterator(b + k + unit)))
            return false;
    }
    return true;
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

// The maker note of `exif` as exiv2 writes it alone in byte order `order`, where the note begins
// in those bytes and its byte order there; made once, on the first question.
class NoteWrittenAlone {
  public:
    NoteWrittenAlone(const Exiv2::ExifData& exif, Exiv2::ByteOrder order)
        : exif_(exif), order_(order) {}

    // Whether the `n` bytes at `from` in the source's note (`note`) are written at the same place
    // in the written note.
    bool HoldsInPlace(const std::vector<uint8_t>& note, uint64_t from, uint64_t n) {
        if (!Write()) return false;
        const uint64_t place = uint64_t(noteAt_) + from;
        return place + n <= blob_.size() && std::equal(note.begin() + static_cast<long>(from),
                                                       note.begin() + static_cast<long>(from + n),
                                                       blob_.begin() + static_cast<long>(place));
    }

    // Whether the sub-directory at `place` in the source's note (`note`, of byte order `little`,
    // its directory `dir`), pointed at by its entry of `tag`, is written back: the written note's
    // entry of `tag` points at a directory that holds each of its entries, of its type and count,
    // with its value, or with one that exiv2 sets as it writes (the place of a preview that it
    // writes elsewhere). Each place is judged once; a value that the written directories hold is
    // compared once, as exiv2 writes each value of a directory to a place of its own.
    bool KeepsSubDirectory(const std::vector<uint8_t>& note, bool little, const NoteDirectory& dir,
                           uint16_t tag, uint64_t place) {
        if (!Write()) return false;
        const std::vector<uint8_t>& b = blob_;
        // Offsets from the file's header count from the written bytes' start; others from the
        // same place in the written note as in the source's.
        const int64_t base = dir.base < 0 ? 0 : noteAt_ + dir.base;
        const uint64_t top = uint64_t(noteAt_) + dir.place;
        const uint32_t topCount = EntriesAt(b, top, little_);
        int64_t at = -1;
        for (uint32_t i = 0; i < topCount && at < 0; ++i) {
            const uint8_t* e = &b[top + 2 + 12 * i];
            const uint32_t type = Ordered16(e + 2, little_);
            if (Ordered16(e, little_) == tag && (type == 4 || type == 9 || type == 13) &&
                Ordered32(e + 4, little_) == 1)
                at = base + int64_t{Ordered32(e + 8, little_)};
        }
        if (at < 0) return false;
        const auto [judged, first] = judged_.try_emplace({place, uint64_t(at)}, false);
        if (!first) return judged->second;
        const uint32_t count = DirectoryWithin(b, uint64_t(at), little_, base, 0, b.size());
        const uint32_t wanted = DirectoryWithin(note, place, little, dir.base, 0, note.size());
        if (count == 0 || wanted == 0) return false;
        // Where a value of the entry `e` lies, in `bytes` of byte order `l`, offsets from `from`.
        const auto valueOf = [](const std::vector<uint8_t>& bytes, const uint8_t* e, bool l,
                                int64_t from) {
            return ValueBytes(e, l) <= 4 ? e + 8 : &bytes[uint64_t(from + Ordered32(e + 8, l))];
        };
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &b[uint64_t(at) + 2 + 12 * i];
            const uint64_t n = ValueBytes(e, little_);
            if (n > 4 && !Claim(uint64_t(valueOf(b, e, little_, base) - b.data()), n)) return false;
        }
        // Each entry is compared with the first written one of its tag, type and count not yet
        // taken by another.
        std::vector<bool> taken(count, false);
        for (uint32_t k = 0; k < wanted; ++k) {
            const uint8_t* s = &note[place + 2 + 12 * k];
            const uint16_t t = static_cast<uint16_t>(Ordered16(s, little));
            const uint32_t type = Ordered16(s + 2, little), n = Ordered32(s + 4, little);
            uint32_t i = 0;
            for (; i < count; ++i) {
                const uint8_t* w = &b[uint64_t(at) + 2 + 12 * i];
                if (!taken[i] && Ordered16(w, little_) == t && Ordered16(w + 2, little_) == type &&
                    Ordered32(w + 4, little_) == n)
                    break;
            }
            if (i == count) return false;
            taken[i] = true;
            const uint8_t* w = &b[uint64_t(at) + 2 + 12 * i];
            if (!SameValue(valueOf(note, s, little, dir.base), little, valueOf(b, w, little_, base),
                           little_, ValueBytes(s, little), type) &&
                !SetByExiv2(t))
                return false;
        }
        judged->second = true;
        return true;
    }

  private:
    bool Write() {
        if (!written_) {
            written_ = true;
            given_ = NoteAlone(exif_);
            blob_ = WriteNoteAlone(given_, order_, &back_);
            const auto at = back_.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
            const auto mark = back_.findKey(Exiv2::ExifKey("Exif.MakerNote.ByteOrder"));
            if (at != back_.end() && at->count() == 1 && mark != back_.end()) {
                noteAt_ = at->toLong();
                little_ = mark->toString() == "II";
            }
        }
        return noteAt_ >= 0;
    }

    // Whether exiv2 wrote an item of the note of `tag` with another value than it was given:
    // one it sets itself, as the place of a preview it writes after the note. The items of one
    // value are looked at once, on the first question.
    bool SetByExiv2(uint16_t tag) {
        if (!setLooked_) {
            setLooked_ = true;
            std::map<std::string, std::string> given;
            for (const Exiv2::Exifdatum& d : given_) {
                if (d.count() == 1 && Exiv2::ExifTags::isMakerGroup(d.groupName()))
                    given.emplace(d.key(), d.toString());
            }
            for (const Exiv2::Exifdatum& d : back_) {
                if (d.count() != 1 || !Exiv2::ExifTags::isMakerGroup(d.groupName())) continue;
                const auto it = given.find(d.key());
                if (it != given.end() && it->second != d.toString()) set_.push_back(d.tag());
            }
        }
        return std::find(set_.begin(), set_.end(), tag) != set_.end();
    }

    // Takes the `n` bytes at `from` of the written bytes for a value of a written directory:
    // false where another value took any of them (its directory is not one exiv2 wrote).
    bool Claim(uint64_t from, uint64_t n) {
        const auto next = claimed_.upper_bound(from);
        if (next != claimed_.end() && next->first < from + n) return false;
        if (next != claimed_.begin() && std::prev(next)->second > from) return false;
        claimed_.emplace(from, from + n);
        return true;
    }

    const Exiv2::ExifData& exif_;
    Exiv2::ByteOrder order_;
    bool written_ = false;
    Exiv2::ExifData given_, back_;
    Exiv2::Blob blob_;
    long noteAt_ = -1;
    bool little_ = false;
    bool setLooked_ = false;
    std::vector<uint16_t> set_;  // the tags of the items exiv2 set itself
    // The sub-directories judged, by their places in the source's note and in the written bytes.
    std::map<std::pair<uint64_t, uint64_t>, bool> judged_;
    // The written bytes of the values compared, by where they begin and end.
    std::map<uint64_t, uint64_t> claimed_;
};

// Why a sub-directory of a maker note of a kind exiv2 knows (read from `file`, its items in
// `tags`) would not be written back with its values: exiv2 writes back the entries of the note's
// directory, and of the sub-directories it reads as such, but a sub-directory held as a block of
// bytes (UNDEFINED, as an Olympus E-1 holds its equipment and camera settings) whose offsets
// count from outside the block is written to another place, its offsets then pointing elsewhere,
// and one pointed at by an entry that exiv2 reads as a number alone (a Nikon camera's scan
// information, 0x0e10) is not written at all. A sub-directory is a directory of TIFF types whose
// every value lies inside the note (inside the block, for a block). A block is kept where exiv2
// writes it to its place from the start its offsets count from; a sub-directory pointed at by an
// entry of type LONG or IFD where exiv2 writes it back with its entries and points at it (as a
// Sony DSLR-A100's Minolta directory). Each place is looked at where it lies, and judged once.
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
    const auto named = [&](uint16_t tag) {
        std::string group;
        for (const Exiv2::Exifdatum& d : exif) {
            if (OfNote(d) && d.tag() == tag) {
                group = d.groupName();
                break;
            }
        }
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
    std::map<std::pair<uint64_t, uint64_t>, bool> blocks;  // judged, by place and size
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
            bool pointing = false;
            if (DirectoryWithin(note, value, little, dir.base, value, value + n, &pointing) == 0 ||
                !pointing)
                continue;
            // Offsets from the file's header point elsewhere wherever the note is written.
            if (dir.base < 0) return named(tag);
            const auto [judged, first] = blocks.try_emplace({value, n}, false);
            if (first) judged->second = written.HoldsInPlace(note, value, n);
            if (!judged->second) return named(tag);
        } else if ((type == 4 || type == 9 || type == 13) && Ordered32(e + 4, little) == 1 &&
                   value != dir.place) {
            if (DirectoryWithin(note, value, little, dir.base, 0, size) != 0 &&
                !written.KeepsSubDirectory(note, little, dir, tag, value))
                return named(tag);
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
