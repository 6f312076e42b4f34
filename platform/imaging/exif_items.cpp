#include "platform/imaging/exif_items.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::imaging::detail {

namespace {

// Items a save sets itself, or that only point at others: not compared after a conversion.
bool SetBySave(const std::string& key) {
    return key == "Exif.Image.Software" || key == "Exif.Image.ExifTag" ||
           key == "Exif.Image.GPSTag" || key == "Exif.Photo.InteroperabilityTag" ||
           key == "Exif.Photo.MakerNote";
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

// The directory of an exiv2 group, as a person names it; empty for a group of no directory.
std::string DirectoryInWords(const std::string& group) {
    if (group == "Image") return "its first directory";
    if (group == "Thumbnail") return "its thumbnail directory (its second)";
    if (group == "Image2") return "its third directory (after the thumbnail's)";
    if (group == "Image3") return "its fourth directory";
    if (group == "Photo") return "its Exif directory";
    if (group == "GPSInfo") return "its GPS directory";
    if (group == "Iop") return "its interoperability directory";
    if (group.rfind("SubImage", 0) == 0) return "its sub-picture directory " + group.substr(8);
    if (group.rfind("SubThumb", 0) == 0) return "its sub-thumbnail directory " + group.substr(8);
    if (Exiv2::ExifTags::isMakerGroup(group)) return "its maker note";
    return {};
}

// A tag's label in running text: words of capital and small letters lose their capital
// ("Image Description" is "image description"); acronyms ("GPS") and names ("SubIFDs") stay.
std::string LabelInText(std::string label) {
    for (size_t at = 0; at < label.size();) {
        size_t end = label.find(' ', at);
        if (end == std::string::npos) end = label.size();
        const bool restSmall = std::all_of(label.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                           label.begin() + static_cast<std::ptrdiff_t>(end),
                                           [](char c) { return c >= 'a' && c <= 'z'; });
        if (end - at > 1 && restSmall && label[at] >= 'A' && label[at] <= 'Z')
            label[at] = static_cast<char>(label[at] - 'A' + 'a');
        at = end + 1;
    }
    return label;
}

}  // namespace

std::string ExifItemInWords(const std::string& key) {
    try {
        const Exiv2::ExifKey item(key);
        const std::string group = item.groupName();
        const std::string name = item.tagName();
        if (name == "SubIFDs") return "its Exif sub-pictures (SubIFDs)";
        const std::string label = LabelInText(item.tagLabel());
        std::string words = label.empty() || label == name ? "the item " + name
                                                           : "the " + label + " (" + name + ")";
        const std::string directory = DirectoryInWords(group);
        return directory.empty() ? words + " of its Exif data (" + group + ")"
                                 : words + " of " + directory;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return "its Exif item " + key;
    }
}

std::vector<uint8_t> ItemBytes(const Exiv2::ExifData& exif, const char* key,
                               Exiv2::ByteOrder order) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->size() <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(it->size()));
    it->copy(bytes.data(), order);
    return bytes;
}

bool HoldsItem(const Exiv2::ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

void EraseAll(Exiv2::ExifData* exif, const char* key) {
    Exiv2::ExifData::iterator it;
    while ((it = exif->findKey(Exiv2::ExifKey(key))) != exif->end()) exif->erase(it);
}

bool HoldsData(const std::vector<uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) {
        return b != 0 && b != ' ' && b != '\t' && b != '\n' && b != '\r';
    });
}

std::string FirstMissing(const Exiv2::ExifData& wanted, const Exiv2::ExifData& got) {
    for (const Exiv2::Exifdatum& d : wanted) {
        if (SetBySave(d.key())) continue;
        if (got.findKey(Exiv2::ExifKey(d.key())) == got.end()) return d.key();
    }
    return {};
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
    // exiv2 gives these two whenever it took the maker note for one of a kind it knows.
    if (!HoldsItem(exif, "Exif.MakerNote.ByteOrder")) return {};
    // The note's items, and what exiv2 writes them by.
    Exiv2::ExifData note;
    bool items = false;
    for (const Exiv2::Exifdatum& d : exif) {
        const std::string group = d.groupName();
        const bool item = group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group);
        items = items || item;
        if (item || group == "MakerNote" || d.key() == "Exif.Image.Make" ||
            d.key() == "Exif.Image.Model" || d.key() == "Exif.Photo.MakerNote")
            note.add(d);
    }
    if (!items) {
        if (!HoldsItem(exif, "Exif.Photo.MakerNote")) return {};
        return "its maker note cannot be read (it may be in the other byte order than the rest "
               "of the file), so it would not be written back with its values";
    }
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
