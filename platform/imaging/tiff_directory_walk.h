#pragma once
// The walk of a classic TIFF file's directories as its bytes hold them: whether exiv2's items
// hold every entry of the first directory and of the Exif, GPS and interoperability directories
// it points at. Each directory is read whole, once, however often it is pointed at.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/exif_items.h"

namespace platform::imaging::detail {

// The directories of a classic TIFF file as its bytes hold them, each read whole once.
class FileDirectories {
  public:
    explicit FileDirectories(int fd);
    bool Ok() const { return ok_; }
    bool Little() const { return little_; }
    uint64_t First() const { return first_; }
    uint64_t Size() const { return size_; }
    uint32_t U16(const uint8_t* p) const { return Ordered16(p, little_); }
    uint32_t U32(const uint8_t* p) const { return Ordered32(p, little_); }

    // The entries of the directory at `at`, 12 bytes each, in one read; false when it does not
    // lie inside the file.
    bool Entries(uint64_t at, std::vector<uint8_t>* entries) const;

    // Calls `each` with every entry (12 bytes) of the directory at `at` that lies inside the
    // file, read in pieces on the stack: nothing is allocated. False when its count cannot be
    // read.
    template <typename Each>
    bool EachEntry(uint64_t at, Each each) const {
        uint8_t two[2];
        if (at < 8 || !Read(at, 2, two)) return false;
        const uint32_t count = U16(two);
        uint8_t piece[64 * 12];
        for (uint32_t first = 0; first < count; first += 64) {
            const size_t n = (count - first < 64 ? count - first : 64) * size_t{12};
            if (!Read(at + 2 + first * uint64_t{12}, n, piece)) break;
            for (size_t e = 0; e < n; e += 12) each(piece + e);
        }
        return true;
    }

    // Why exiv2's items of group `group` (and of the directories this one points at) lack an
    // entry of the directory at `at`, or hold it cut short, or would not be written back as the
    // file holds them (two directories of a kind: see OneDirectoryEach); empty when they hold
    // every one. A directory already walked as one of `group` (pointed at again, or in a loop) is
    // not walked again, so that the walk grows with the file's size.
    std::string Unread(uint64_t at, const char* group, const Exiv2::ExifData& exif) const;

  private:
    bool Read(uint64_t at, size_t n, uint8_t* out) const;
    // The largest size of exiv2's items of each group and tag of the walked directories.
    void Index(const Exiv2::ExifData& exif) const;

    int fd_;
    uint64_t size_ = 0;
    bool ok_ = false;
    bool little_ = true;
    uint64_t first_ = 0;
    // What the walk learnt so far (a check of the file's directories is one walk).
    mutable bool indexed_ = false;
    mutable std::unordered_map<uint32_t, uint64_t> largest_;
    mutable std::set<std::pair<uint32_t, uint64_t>> walked_;
    mutable OneDirectoryEach each_;
};

// Why an item of `tags`, read by exiv2 from the file open as `fd`, is not the file's whole item
// or would not be written back; empty when every one is kept.
std::string WhyTagsNotWhole(int fd, const TiffTags& tags);

}  // namespace platform::imaging::detail
