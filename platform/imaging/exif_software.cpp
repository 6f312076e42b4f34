// Sets the software tag of a JPEG's Exif block by editing its TIFF structure in place: the new
// text is appended, and only the first directory's entry (or, when it has no such entry, a copy
// of the directory with the entry added) changes. Every other byte keeps its offset, so maker
// notes and thumbnails stay valid.

#include "platform/imaging/exif_software.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

constexpr size_t kHeader = 6;  // "Exif\0\0"
constexpr uint16_t kSoftwareTag = 305;
constexpr uint16_t kAscii = 2;

class TiffBytes {
  public:
    TiffBytes(std::vector<uint8_t>* bytes, size_t base, bool little)
        : b_(bytes), base_(base), little_(little) {}

    size_t Size() const { return b_->size() - base_; }
    uint32_t U16(size_t at) const {
        const uint8_t* p = b_->data() + base_ + at;
        return little_ ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    }
    uint32_t U32(size_t at) const {
        return little_ ? U16(at) | (U16(at + 2) << 16) : (U16(at) << 16) | U16(at + 2);
    }
    void Put16(size_t at, uint32_t v) {
        uint8_t* p = b_->data() + base_ + at;
        p[little_ ? 0 : 1] = static_cast<uint8_t>(v);
        p[little_ ? 1 : 0] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        Put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        Put16(at + (little_ ? 2 : 0), v >> 16);
    }
    // Appends `n` zero bytes at an even offset; returns that offset.
    size_t Append(size_t n) {
        if (Size() % 2) b_->push_back(0);
        const size_t at = Size();
        b_->resize(b_->size() + n, 0);
        return at;
    }
    uint8_t* At(size_t at) { return b_->data() + base_ + at; }

  private:
    std::vector<uint8_t>* b_;
    size_t base_;
    bool little_;
};

size_t AppendText(TiffBytes& t, const std::string& text) {
    const size_t at = t.Append(text.size() + 1);
    std::memcpy(t.At(at), text.data(), text.size());
    return at;
}

void FillEntry(TiffBytes& t, size_t entry, const std::string& text, size_t valueAt) {
    t.Put16(entry, kSoftwareTag);
    t.Put16(entry + 2, kAscii);
    t.Put32(entry + 4, static_cast<uint32_t>(text.size() + 1));
    t.Put32(entry + 8, static_cast<uint32_t>(valueAt));
}

}  // namespace

bool SetExifSoftware(std::vector<uint8_t>* payload, const std::string& text) {
    if (payload->size() < kHeader + 8 || text.size() < 4) return false;
    std::vector<uint8_t> out = *payload;
    const uint8_t* h = out.data() + kHeader;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) return false;
    TiffBytes t(&out, kHeader, little);
    if (t.U16(2) != 42) return false;
    const size_t ifd = t.U32(4);
    if (ifd < 8 || ifd + 2 > t.Size()) return false;
    const size_t count = t.U16(ifd);
    const size_t end = ifd + 2 + 12 * count;
    if (end + 4 > t.Size()) return false;
    size_t existing = 0;
    for (size_t i = 0; i < count; ++i) {
        if (t.U16(ifd + 2 + 12 * i) == kSoftwareTag) existing = ifd + 2 + 12 * i;
    }
    if (existing) {
        const size_t valueAt = AppendText(t, text);
        FillEntry(t, existing, text, valueAt);
    } else {
        // A copy of the directory with the entry added in tag order; the old one is left unused.
        const size_t copyAt = t.Append(2 + 12 * (count + 1) + 4);
        const size_t valueAt = AppendText(t, text);
        t.Put16(copyAt, static_cast<uint32_t>(count + 1));
        size_t w = copyAt + 2;
        bool placed = false;
        for (size_t i = 0; i < count; ++i, w += 12) {
            const size_t e = ifd + 2 + 12 * i;
            if (!placed && t.U16(e) > kSoftwareTag) {
                FillEntry(t, w, text, valueAt);
                w += 12;
                placed = true;
            }
            std::memmove(t.At(w), t.At(e), 12);
        }
        if (!placed) {
            FillEntry(t, w, text, valueAt);
            w += 12;
        }
        t.Put32(w, t.U32(end));  // the next directory (thumbnail)
        t.Put32(4, static_cast<uint32_t>(copyAt));
    }
    if (out.size() > kMaxSegmentPayload) return false;
    *payload = std::move(out);
    return true;
}

std::vector<uint8_t> NewExifWithSoftware(const std::string& text) {
    std::vector<uint8_t> out = {
        'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0,
        0,   0,   0,   0,   0, 0, 0,   0,   0, 0,  0, 0, 0, 0, 0};  // one entry, no next directory
    TiffBytes t(&out, kHeader, false);
    const size_t valueAt = AppendText(t, text);
    FillEntry(t, 10, text, valueAt);
    return out;
}

}  // namespace platform::imaging::detail
