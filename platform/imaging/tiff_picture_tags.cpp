#include "platform/imaging/tiff_picture_tags.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "platform/system/file_writes.h"

namespace platform::imaging::detail {

namespace {

// The TIFF/EP tags of the first directory (spectral sensitivity, OECF, compressed bits per
// pixel, sensing method) that exiv2 also takes from the written file: SetPictureTags writes them
// with the source's type, and the save then puts back the source's bytes of their values.
const uint16_t kEpTags[] = {0x8824, 0x8828, 0x9102, 0x9217};

bool IsEpTag(uint16_t tag) {
    return std::find(std::begin(kEpTags), std::end(kEpTags), tag) != std::end(kEpTags);
}

// The number of bits of the samples a transfer function of `entries` values is made for (one
// curve or three of 1 << bits entries); 0 when it is made for none.
int CurveBits(long entries) {
    if (entries > 0 && entries % 3 == 0) entries /= 3;
    for (int bits = 1; bits <= 16; ++bits) {
        if (entries == long{1} << bits) return bits;
    }
    return 0;
}

// The source's transfer function for samples of `bits` bits, one curve or three: a curve made for
// samples of another size is carried over to these, each value of a source sample keeping its
// entry (value k of b bits is written as k * (2^bits - 1) / (2^b - 1); entries between are
// interpolated linearly). Empty when there is none.
std::vector<uint16_t> WrittenCurves(const Exiv2::ExifData& exif, int bits) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.TransferFunction"));
    if (it == exif.end()) return {};
    const long count = it->count();
    const int sourceBits = CurveBits(count);
    if (sourceBits == 0) return {};
    const auto values = ItemValues<uint16_t>(exif, "Exif.Image.TransferFunction", count);
    const long from = long{1} << sourceBits;
    const long curves = count / from;
    if (sourceBits == bits) return values;
    const long to = long{1} << bits;
    std::vector<uint16_t> out(static_cast<size_t>(curves * to));
    for (long c = 0; c < curves; ++c) {
        const std::vector<int64_t> curve(values.begin() + c * from,
                                         values.begin() + (c + 1) * from);
        for (long j = 0; j < to; ++j) {
            // Entry j lies at (j * (from - 1)) / (to - 1) of the source curve.
            const int64_t at = int64_t{j} * (from - 1);
            const int64_t k = at / (to - 1), rest = at % (to - 1);
            int64_t v = curve[static_cast<size_t>(k)];
            if (rest != 0) {
                const int64_t step = (curve[static_cast<size_t>(k + 1)] - v) * rest;
                const int64_t half = (to - 1) / 2;
                v += step >= 0 ? (step + half) / (to - 1) : -((-step + half) / (to - 1));
            }
            out[static_cast<size_t>(c * to + j)] = static_cast<uint16_t>(v);
        }
    }
    return out;
}

// Sets in `tif` a TIFF/EP tag of the first directory with the type and values of the source's
// item (rationals as the nearest floats libtiff takes: the save puts back their bytes).
void SetEpTag(TIFF* tif, const Exiv2::Exifdatum& d) {
    static char kName[] = "TIFF/EP tag";  // libtiff keeps the pointer
    const long n = d.count();
    const auto type = static_cast<TIFFDataType>(d.typeId());
    if (n <= 0 || type < TIFF_BYTE || type > TIFF_DOUBLE) return;
    const TIFFFieldInfo info = {d.tag(), TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1,
                                1,       kName};
    if (TIFFMergeFieldInfo(tif, &info, 1) != 0) return;
    const auto count = static_cast<uint32_t>(n);
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
        std::vector<float> values(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) values[static_cast<size_t>(i)] = d.toFloat(i);
        TIFFSetField(tif, d.tag(), count, values.data());
        return;
    }
    // The values in the order of this machine, as libtiff takes them.
    std::vector<uint8_t> bytes(static_cast<size_t>(d.size()));
    const uint16_t one = 1;
    const bool little = *reinterpret_cast<const uint8_t*>(&one) == 1;
    d.copy(bytes.data(), little ? Exiv2::littleEndian : Exiv2::bigEndian);
    TIFFSetField(tif, d.tag(), count, bytes.data());
}

// Calls `edit` with the TIFF file open as `fd` (for reading and writing), its directories and
// the entries of its first directory; false when that directory cannot be read, or `edit` fails.
bool EditFirstDirectory(int fd,
                        const std::function<bool(int fd, const FileDirectories& file,
                                                 const std::vector<uint8_t>& table)>& edit) {
    const FileDirectories file(fd);
    std::vector<uint8_t> table;
    if (!file.Ok() || !file.Entries(file.First(), &table)) return false;
    return edit(fd, file, table);
}

}  // namespace

std::string NotCarried(const Exiv2::ExifData& exif) {
    const auto count = [&exif](const char* key) -> long {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? 0 : it->count();
    };
    const auto photometric = exif.findKey(Exiv2::ExifKey("Exif.Image.PhotometricInterpretation"));
    const bool rgb = photometric != exif.end() && photometric->count() == 1 &&
                     photometric->toLong() == PHOTOMETRIC_RGB;
    for (const Exiv2::Exifdatum& d : exif) {
        if (d.groupName() != "Image") continue;
        const long n = d.count();
        bool written = true;
        switch (d.tag()) {
            case 0x011A:  // XResolution
            case 0x011B:  // YResolution: a half without the other too
                written = n == 1;
                break;
            case 0x0128:  // ResolutionUnit
                written = n == 1 && d.toLong() >= RESUNIT_NONE && d.toLong() <= RESUNIT_CENTIMETER;
                break;
            case 0x013E:  // WhitePoint
            case 0x0129:  // PageNumber
            case 0x0141:  // HalftoneHints
                written = n == 2;
                break;
            case 0x013F:  // PrimaryChromaticities
                written = n == 6;
                break;
            case 0x0214:  // ReferenceBlackWhite: levels of YCbCr samples are dropped
                written = !rgb || n == 6;
                break;
            case 0x012D:  // TransferFunction
                written = CurveBits(n) > 0;
                break;
            case 0x0157:  // ClipPath
                written = d.size() > 0 && count("Exif.Image.XClipPathUnits") == 1;
                break;
            case 0x0158:  // XClipPathUnits
                written = n == 1 && count("Exif.Image.ClipPath") > 0;
                break;
            case 0x0159:  // YClipPathUnits
                written = n == 1 && count("Exif.Image.ClipPath") > 0 &&
                          count("Exif.Image.XClipPathUnits") == 1;
                break;
            default:
                // Of the types a TIFF file knows: libtiff writes no other.
                if (IsEpTag(d.tag())) written = d.typeId() >= 1 && d.typeId() <= 12 && n > 0;
                break;
        }
        if (!written) return d.key();
    }
    return {};
}

void SetPictureTags(TIFF* tif, const TiffTags& tags, int bitsPerSample) {
    Exiv2Use use;
    try {
        const Exiv2::ExifData& exif = tags.exif;
        if (auto v = ItemValues<float>(exif, "Exif.Image.WhitePoint", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_WHITEPOINT, v.data());
        if (auto v = ItemValues<float>(exif, "Exif.Image.PrimaryChromaticities", 6); !v.empty())
            TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, v.data());
        // Levels of the source's RGB samples; those of YCbCr samples describe no RGB picture.
        const auto photometric = ItemValues<int>(exif, "Exif.Image.PhotometricInterpretation", 1);
        const bool rgb = !photometric.empty() && photometric[0] == PHOTOMETRIC_RGB;
        if (auto v = ItemValues<float>(exif, "Exif.Image.ReferenceBlackWhite", 6);
            rgb && !v.empty())
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, v.data());
        // A curve has an entry for each value of a sample (1 << bits of them).
        const long entries = long{1} << bitsPerSample;
        if (auto curves = WrittenCurves(exif, bitsPerSample); !curves.empty()) {
            const bool three = curves.size() == static_cast<size_t>(3 * entries);
            uint16_t* r = curves.data();
            uint16_t* g = three ? r + entries : r;
            uint16_t* b = three ? r + 2 * entries : r;
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, r, g, b);
        }
        if (auto v = ItemValues<uint16_t>(exif, "Exif.Image.PageNumber", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, v[0], v[1]);
        if (auto v = ItemValues<uint16_t>(exif, "Exif.Image.HalftoneHints", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, v[0], v[1]);
        // A clipping path in the picture's own coordinates, which the save keeps.
        const std::vector<uint8_t> path = ItemBytes(exif, "Exif.Image.ClipPath", tags.byteOrder);
        const auto x = ItemValues<uint32_t>(exif, "Exif.Image.XClipPathUnits", 1);
        const auto y = ItemValues<uint32_t>(exif, "Exif.Image.YClipPathUnits", 1);
        if (!path.empty() && !x.empty()) {
            TIFFSetField(tif, TIFFTAG_CLIPPATH, static_cast<uint32_t>(path.size()), path.data());
            TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, x[0]);
            if (!y.empty()) TIFFSetField(tif, TIFFTAG_YCLIPPATHUNITS, y[0]);
        }
        for (uint16_t tag : kEpTags) {
            const auto it = exif.findKey(Exiv2::ExifKey(tag, "Image"));
            if (it != exif.end()) SetEpTag(tif, *it);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // An item that cannot be read as numbers is not written; the check after the metadata
        // is written names it.
    }
}

std::string WhyNotWrittenAsTiff(const TiffTags& tags) {
    Exiv2Use use;
    try {
        const std::string key = NotCarried(tags.exif);
        return key.empty() ? std::string() : ExifItemInWords(key) + " cannot be written back";
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return {};  // the save asks again, and says why
    }
}

bool PutBackEpValues(int fd, const Exiv2::ExifData& exif) {
    std::vector<const Exiv2::Exifdatum*> items;
    for (uint16_t tag : kEpTags) {
        const auto it = exif.findKey(Exiv2::ExifKey(tag, "Image"));
        if (it != exif.end()) items.push_back(&*it);
    }
    if (items.empty()) return true;
    return EditFirstDirectory(fd, [&items](int fd, const FileDirectories& file,
                                           const std::vector<uint8_t>& table) {
        for (const Exiv2::Exifdatum* d : items) {
            std::vector<uint8_t> bytes(static_cast<size_t>(d->size()));
            d->copy(bytes.data(), file.Little() ? Exiv2::littleEndian : Exiv2::bigEndian);
            bool put = false;
            for (size_t e = 0; e < table.size() && !put; e += 12) {
                const uint8_t* entry = &table[e];
                if (file.U16(entry) != d->tag()) continue;
                if (file.U16(entry + 2) != static_cast<uint32_t>(d->typeId()) ||
                    file.U32(entry + 4) != static_cast<uint32_t>(d->count()))
                    return false;
                const uint64_t at =
                    bytes.size() <= 4 ? file.First() + 2 + e + 8 : file.U32(entry + 8);
                put = platform::WriteAllAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
            }
            if (!put) return false;
        }
        return true;
    });
}

bool RemoveFirstDirectoryEntry(int fd, uint16_t tag) {
    return EditFirstDirectory(fd, [tag](int fd, const FileDirectories& file,
                                        const std::vector<uint8_t>& table) {
        size_t e = 0;
        while (e < table.size() && file.U16(&table[e]) != tag) e += 12;
        if (e == table.size()) return true;  // not there
        // The directory in its place, one entry shorter: its count, the other entries, the
        // offset of the next directory, then zeros where the last 12 bytes were.
        const uint64_t at = file.First();
        const size_t size = 2 + table.size() + 4;
        std::vector<uint8_t> directory(size);
        const auto count = static_cast<uint16_t>(table.size() / 12 - 1);
        directory[0] = static_cast<uint8_t>(file.Little() ? count : count >> 8);
        directory[1] = static_cast<uint8_t>(file.Little() ? count >> 8 : count);
        std::copy(table.begin(), table.begin() + static_cast<ptrdiff_t>(e), &directory[2]);
        std::copy(table.begin() + static_cast<ptrdiff_t>(e + 12), table.end(), &directory[2 + e]);
        uint8_t* next = &directory[2 + table.size() - 12];
        if (ReadAt(fd, at + 2 + table.size(), 4, next) != 4) return false;
        return platform::WriteAllAt(fd, directory.data(), size, static_cast<off_t>(at));
    });
}

}  // namespace platform::imaging::detail
