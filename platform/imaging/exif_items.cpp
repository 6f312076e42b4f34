/*
 * Names Exif items in words for reasons given to people, and reads, tests, removes and compares
 * items of an exiv2 ExifData by key. ExifItemInWords builds its phrase from the tag's name, its
 * exiv2 label (lowered by LabelInText) and its group's directory (from DirectoryInWords).
 * FirstMissing compares two sets of items and skips those SetBySave lists. No function keeps state
 * between calls.
 */
#include "platform/imaging/exif_items.h"

#include <algorithm>
#include <new>

namespace platform::imaging::detail {

namespace {

// Items a save sets itself, or that only point at others: not compared after a conversion.
bool SetBySave(const std::string& key) {
    // FirstMissing skips these keys, so a written file that lacks or changes them still passes its
    // check.
    return key == "Exif.Image.Software" || key == "Exif.Image.ExifTag" ||
           key == "Exif.Image.GPSTag" || key == "Exif.Photo.InteroperabilityTag" ||
           key == "Exif.Photo.MakerNote";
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
    // substr(8) drops the eight letters of "SubImage" or "SubThumb" and keeps what follows:
    // "SubImage1" gives "its sub-picture directory 1".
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
        // Only the letters after the first are checked; a one-letter word fails the length test
        // below and keeps its capital, and "GPS" keeps its capital because 'P' is not small.
        const bool restSmall = std::all_of(label.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                           label.begin() + static_cast<std::ptrdiff_t>(end),
                                           [](char c) { return c >= 'a' && c <= 'z'; });
        if (end - at > 1 && restSmall && label[at] >= 'A' && label[at] <= 'Z')
            label[at] = static_cast<char>(label[at] - 'A' + 'a');
        // Steps past the space; after the last word this passes the label's end and ends the loop.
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
        // With no label, or a label equal to the tag's name, the name alone is used.
        std::string words = label.empty() || label == name ? "the item " + name
                                                           : "the " + label + " (" + name + ")";
        const std::string directory = DirectoryInWords(group);
        // A group with no directory in words, such as one exiv2 names but DirectoryInWords does
        // not, is named as exiv2 names it.
        return directory.empty() ? words + " of its Exif data (" + group + ")"
                                 : words + " of " + directory;
    } catch (const std::bad_alloc&) {
        // A shortage of memory reaches the caller; any other failure, such as a key exiv2 cannot
        // parse, gives the key as it stands.
        throw;
    } catch (...) {
        return "its Exif item " + key;
    }
}

std::vector<uint8_t> ItemBytes(const Exiv2::ExifData& exif, const char* key,
                               Exiv2::ByteOrder order) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    // An item holding no bytes gives the same empty result as a missing one.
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
        // Only the key is looked up, so an item whose value changed still counts as arrived.
        if (got.findKey(Exiv2::ExifKey(d.key())) == got.end()) return d.key();
    }
    return {};
}

}  // namespace platform::imaging::detail
