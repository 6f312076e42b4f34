#include "platform/imaging/maker_notes.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/tiff_directory_walk.h"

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

uint32_t U16(const uint8_t* p, bool little) {
    return little ? Little16(p) : Big16(p);
}

uint32_t U32(const uint8_t* p, bool little) {
    return little ? Little32(p) : Big32(p);
}

void Put16(uint8_t* p, uint32_t v, bool little) {
    p[little ? 0 : 1] = static_cast<uint8_t>(v);
    p[little ? 1 : 0] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v, bool little) {
    Put16(p + (little ? 0 : 2), v & 0xFFFF, little);
    Put16(p + (little ? 2 : 0), v >> 16, little);
}

// Whether a directory entry may have this TIFF type (BYTE to IFD).
bool KnownType(uint32_t type) {
    return type >= 1 && type <= 13;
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
        const uint32_t count = U16(two, little);
        std::vector<uint8_t> entries(12 * size_t{count});
        if (count == 0 || !file.read(ifd + 2, entries.size(), entries.data())) return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (U16(&entries[12 * i], little) == tag) {
                std::memcpy(entry, &entries[12 * i], 12);
                return true;
            }
        }
        return false;
    };
    uint8_t head[8], entry[12];
    if (!file.read(0, 8, head) || !entryOf(U32(head + 4, little), 0x8769, entry) ||
        !entryOf(U32(entry + 8, little), 0x927C, entry))
        return false;
    const uint32_t type = U16(entry + 2, little);
    if (!KnownType(type)) return false;
    *size = uint64_t{U32(entry + 4, little)} * TypeBytes(type);
    *at = *size <= 4 ? 0 : U32(entry + 8, little);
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

// True when exiv2 said, as it read a maker note of `size` bytes, that the note's directory has
// more entries than it reads, and the entries fit in the note (in the byte order it was read in
// the note's, not the other order's turned-round count).
bool SaidTooManyEntries(const std::string& said, uint64_t size) {
    const std::string kWith = " with ", kInvalid = " entries considered invalid";
    for (size_t at = said.find("Directory "); at != std::string::npos;
         at = said.find("Directory ", at + 1)) {
        const size_t with = said.find(kWith, at), end = said.find(kInvalid, at);
        if (with == std::string::npos || end == std::string::npos || with > end) continue;
        const std::string group = said.substr(at + 10, with - at - 10);
        uint64_t count = 0;
        for (size_t i = with + kWith.size(); i < end && said[i] >= '0' && said[i] <= '9'; ++i)
            count = count * 10 + static_cast<uint64_t>(said[i] - '0');
        if (Exiv2::ExifTags::isMakerGroup(group) && count > kMostEntriesRead &&
            2 + 12 * count <= size)
            return true;
    }
    return false;
}

// Why a maker note that exiv2 knows by its make, but reads no item of in the file's byte order,
// would not be written back with its values; empty when it was read in the other order (its
// items then in `tags`).
std::string ReadForeignNote(const Exiv2Use& use, const TiffBytes& file, TiffTags* tags) {
    uint64_t at = 0, size = 0;
    const bool little = tags->byteOrder == Exiv2::littleEndian;
    // The copy's own directories follow the file's bytes.
    if (!NotePlace(file, little, &at, &size) || file.size > UINT32_MAX - 1024) return kUnreadNote;
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
    if (!file.read(0, bytes.size(), bytes.data())) return kUnreadNote;
    const Exiv2::ByteOrder other = Other(tags->byteOrder);
    std::string said;
    Exiv2::ExifData note =
        ReadNoteInOrder(use, &bytes, file.size, tags->exif, at, size, other, &said);
    if (HasNoteItems(note)) {
        // exiv2 writes a Sony note's block 0x9402, which it reads as the items of Sony2Fp, with
        // other bytes than it read: a note of the file's order has it rewritten so too, but one of
        // the other order would only be read by exiv2 to be written so.
        for (const Exiv2::Exifdatum& d : note) {
            if (d.groupName() == "Sony2Fp") return kSonyBlock;
        }
        Exiv2::ExifData& exif = tags->exif;
        for (auto it = exif.begin(); it != exif.end();) it = OfNote(*it) ? exif.erase(it) : ++it;
        for (const Exiv2::Exifdatum& d : note) {
            if (OfNote(d)) exif.add(d);
        }
        tags->noteOrder = other;
        return {};
    }
    std::string saidInOrder;
    ReadNoteInOrder(use, &bytes, file.size, tags->exif, at, size, tags->byteOrder, &saidInOrder);
    if (SaidTooManyEntries(saidInOrder + said, size)) {
        return "its maker note has more than " + std::to_string(kMostEntriesRead) +
               " entries, more than are read back, so it would not be written back with its "
               "values";
    }
    return kUnreadNote;
}

// Why a maker note of a kind exiv2 does not know (carried as its bytes, to another place in the
// written file) would not read the same after a save: it is a directory (in either byte order)
// that points at a value by its place in the file. Its values are kept when every one lies in its
// entry or is pointed at from the note's start; an offset that reads right both ways is taken for
// one from the file's header.
std::string WhyUnknownNoteMoves(const TiffBytes& file, const TiffTags& tags) {
    const std::vector<uint8_t> note =
        ItemBytes(tags.exif, "Exif.Photo.MakerNote", Exiv2::bigEndian);
    uint64_t at = 0, size = 0;
    const bool fileLittle = tags.byteOrder == Exiv2::littleEndian;
    if (note.size() < 14 || !NotePlace(file, fileLittle, &at, &size) || size != note.size())
        return {};
    const auto entries = [&note](bool little) -> uint32_t {
        const uint32_t count = U16(note.data(), little);
        if (count == 0 || 2 + 12 * uint64_t{count} > note.size()) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!KnownType(U16(&note[2 + 12 * i + 2], little))) return 0;
        }
        return count;
    };
    bool little = fileLittle;
    uint32_t count = entries(little);
    if (count == 0) count = entries(little = !fileLittle);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &note[2 + 12 * i];
        const uint64_t bytes = uint64_t{U32(e + 4, little)} * TypeBytes(U16(e + 2, little));
        if (bytes <= 4) continue;
        const uint64_t offset = U32(e + 8, little);
        const bool fromNote = offset + bytes <= size;
        const bool fromFile = offset >= at && offset + bytes <= at + size;
        if (!fromNote || fromFile) {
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
    const bool known = HoldsItem(tags->exif, "Exif.MakerNote.ByteOrder");
    if (known && HasNoteItems(tags->exif)) return {};
    if (!HoldsItem(tags->exif, "Exif.Photo.MakerNote")) return {};
    return known ? ReadForeignNote(use, file, tags) : WhyUnknownNoteMoves(file, *tags);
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
    // The note's items, and what exiv2 writes them by.
    Exiv2::ExifData note;
    for (const Exiv2::Exifdatum& d : exif) {
        if (OfNote(d) || d.key() == "Exif.Image.Make" || d.key() == "Exif.Image.Model") note.add(d);
    }
    if (!HasNoteItems(note)) return HoldsItem(exif, "Exif.Photo.MakerNote") ? kUnreadNote : "";
    // A write of the note alone, read back as the save reads back the file it writes.
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, nullptr, 0, order, note);
    Exiv2::ExifData back;
    if (!blob.empty())
        Exiv2::ExifParser::decode(back, blob.data(), static_cast<uint32_t>(blob.size()));
    for (const Exiv2::Exifdatum& d : note) {
        const std::string group = d.groupName();
        if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group) &&
            !HoldsItem(back, d.key().c_str()))
            return ExifItemInWords(d.key()) + " cannot be written back";
    }
    return {};
}

}  // namespace platform::imaging::detail
