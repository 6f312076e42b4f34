#include "platform/imaging/tiff_directory_walk.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/maker_notes.h"

namespace platform::imaging::detail {

namespace {

// The group of the directory an entry of `group` points at with `tag`; null for a value.
const char* SubDirectory(const std::string& group, uint32_t tag) {
    if (group == "Image" && tag == 0x8769) return "Photo";
    if (group == "Image" && tag == 0x8825) return "GPSInfo";
    if (group == "Photo" && tag == 0xA005) return "Iop";
    return nullptr;
}

// The groups of the directories walked, numbered; 0 for any other.
uint32_t GroupNumber(const std::string& group) {
    return group == "Image"     ? 1
           : group == "Photo"   ? 2
           : group == "GPSInfo" ? 3
           : group == "Iop"     ? 4
                                : 0;
}

uint32_t Key(uint32_t group, uint32_t tag) {
    return group << 16 | tag;
}

std::string DirectoryRefusal(const std::string& group) {
    const char* name = group == "Image"     ? "first"
                       : group == "Photo"   ? "Exif"
                       : group == "GPSInfo" ? "GPS"
                                            : "interoperability";
    return std::string("its ") + name + " directory cannot be read";
}

}  // namespace

FileDirectories::FileDirectories(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    uint8_t head[8] = {};
    ok_ = Read(0, 8, head) &&
          ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'));
    little_ = head[0] == 'I';
    if (ok_) first_ = U32(head + 4);
}

bool FileDirectories::Entries(uint64_t at, std::vector<uint8_t>* entries) const {
    uint8_t two[2];
    if (at < 8 || !Read(at, 2, two)) return false;
    const uint64_t count = U16(two);
    if (at + 2 + 12 * count > size_) return false;
    entries->resize(static_cast<size_t>(12 * count));
    return count == 0 || Read(at + 2, entries->size(), entries->data());
}

std::string FileDirectories::Unread(uint64_t at, const char* group,
                                    const Exiv2::ExifData& exif) const {
    if (!indexed_) Index(exif);
    if (!walked_.insert({GroupNumber(group), at}).second) return {};
    std::vector<uint8_t> entries;
    if (!Entries(at, &entries)) return DirectoryRefusal(group);
    const uint64_t count = entries.size() / 12;
    if (count > kMostEntriesRead) {
        return DirectoryRefusal(group) + ": it has more than " + std::to_string(kMostEntriesRead) +
               " entries";
    }
    CountDirectoryEntries(count);
    // The directories this one points at are walked after its own entries, each pointer seen, so
    // that the reason names the outermost directory that points at two of a kind.
    std::vector<std::pair<uint64_t, const char*>> subs;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + 12 * i;
        const uint32_t tag = U16(e);
        const uint64_t bytes = U32(e + 4) * TypeBytes(U16(e + 2));
        if (const char* sub = SubDirectory(group, tag)) {
            const uint64_t offset = U32(e + 8);
            if (offset == 0) continue;  // points at nothing: nothing to lose
            if (std::string why = each_.Another(tag, offset); !why.empty()) return why;
            subs.emplace_back(offset, sub);
            continue;
        }
        // A maker note is read as the items of its maker's groups, and sub-pictures are
        // not metadata (a file holding any is refused as a whole).
        if (bytes == 0 || tag == 0x927C || tag == 0xC634 || tag == 0x014A) continue;
        const auto item = largest_.find(Key(GroupNumber(group), tag));
        if (item == largest_.end() || item->second < bytes) {
            return ExifItemInWords(Exiv2::ExifKey(static_cast<uint16_t>(tag), group).key()) +
                   " cannot be read";
        }
    }
    for (const auto& [offset, sub] : subs) {
        if (std::string why = Unread(offset, sub, exif); !why.empty()) return why;
    }
    return {};
}

bool FileDirectories::Read(uint64_t at, size_t n, uint8_t* out) const {
    return at + n <= size_ && ReadAt(fd_, at, n, out) == n;
}

void FileDirectories::Index(const Exiv2::ExifData& exif) const {
    for (const Exiv2::Exifdatum& d : exif) {
        const uint32_t group = GroupNumber(d.groupName());
        if (group == 0 || d.size() <= 0) continue;
        uint64_t& largest = largest_[Key(group, d.tag())];
        largest = std::max(largest, static_cast<uint64_t>(d.size()));
    }
    indexed_ = true;
}

// Why an item of `tags`, read by exiv2 from the file open as `fd`, is not the file's whole item
// or would not be written back; empty when every one is kept.
std::string WhyTagsNotWhole(int fd, const TiffTags& tags) {
    const Exiv2::ExifData& exif = tags.exif;
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.SubIFDs")) != exif.end())
        return "a TIFF file with sub-pictures is not saved: only its main picture was opened";
    const FileDirectories file(fd);
    if (!file.Ok()) return "its TIFF tags cannot be read";
    if (std::string why = file.Unread(file.First(), "Image", exif); !why.empty()) return why;
    if (std::string why = WhyMakerNoteNotWrittenBack(exif, tags.WrittenOrder()); !why.empty())
        return why;
    // The IPTC tag, image resources and XMP packet that exiv2 would not write back whole are put
    // back as they were read, and what the TIFF writer cannot write is asked by
    // WhyNotWrittenAsTiff.
    return {};
}

}  // namespace platform::imaging::detail
