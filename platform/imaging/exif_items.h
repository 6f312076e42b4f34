#pragma once
// A TIFF's metadata as exiv2 holds it, and the reading of its items as bytes and numbers.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/imaging/exiv2_use.h"

namespace platform::imaging {

namespace detail {
struct XmpReading;
}  // namespace detail

struct TiffTags {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    std::string xmpPacket;
    // Our reading of xmpPacket, made when the file was opened, for the save that sets its
    // creator tool; null when it names none.
    std::shared_ptr<const detail::XmpReading> xmpReading;
    Exiv2::ByteOrder byteOrder = Exiv2::bigEndian;
    // Made from another format's metadata: the save checks that every item arrived.
    bool converted = false;
};

namespace detail {

// The items that describe how a TIFF's pixels are stored; the written file has its own.
inline constexpr const char* kLayoutKeys[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.ColorMap",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGTables",
    "Exif.Image.YCbCrCoefficients",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.YCbCrPositioning",
    "Exif.Image.SubIFDs",
    "Exif.Image.InkSet",
    "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",
};

// The bytes of an Exif item as the file holds them; empty when there is none.
std::vector<uint8_t> ItemBytes(const Exiv2::ExifData& exif, const char* key,
                               Exiv2::ByteOrder order);

// The values of an Exif item as numbers; empty when it is missing or holds another count.
template <typename T>
std::vector<T> ItemValues(const Exiv2::ExifData& exif, const char* key, long count) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() != count) return {};
    std::vector<T> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            values[static_cast<size_t>(i)] = static_cast<T>(it->toFloat(i));
        } else {
            values[static_cast<size_t>(i)] = static_cast<T>(it->toLong(i));
        }
    }
    return values;
}

// True when `exif` holds an item of `key`.
bool HoldsItem(const Exiv2::ExifData& exif, const char* key);

// Removes every item of `key`.
void EraseAll(Exiv2::ExifData* exif, const char* key);

// True when the bytes hold more than padding (zeros and white space).
bool HoldsData(const std::vector<uint8_t>& bytes);

// An Exif item named for a person, from its exiv2 key ("Exif.Image2.ImageDescription"): its
// tag's label and name, and the directory that holds it ("the image description
// (ImageDescription) of its third directory, after the thumbnail's"). Sub-pictures are "its Exif
// sub-pictures (SubIFDs)". Reasons that name an item use it in place of the key.
std::string ExifItemInWords(const std::string& key);

// The first item of `wanted` that `got` lacks (a maker note's items are compared one by one);
// empty when it has all.
std::string FirstMissing(const Exiv2::ExifData& wanted, const Exiv2::ExifData& got);

// Why the maker note of `exif` would not be written back with its values in byte order `order`
// (the written file's): exiv2 knows its kind (by the make) but could not read its directory, as
// when a program copied a camera's maker note into a file of the other byte order (most kinds do
// not say theirs, and exiv2 reads them in the file's), or it is damaged, and would write it back
// as a block at another place in the file, where the offsets of its values point elsewhere; or
// exiv2 writes an item of it that it would not read back (it writes an Olympus note with another
// header than it reads it by). Empty when every item comes back, or there is no maker note.
std::string WhyMakerNoteNotKept(const Exiv2::ExifData& exif, Exiv2::ByteOrder order);

// Sets the byte-order mark in the header of a written maker note (`note`, `size` bytes from its
// start) to the mark of the source's note (in `source`): exiv2 writes a Pentax note's header with
// "MM" whatever byte order it writes the values in, which is the source's. True when it changed
// the mark.
bool KeepMakerNoteMark(const Exiv2::ExifData& source, uint8_t* note, size_t size);

}  // namespace detail
}  // namespace platform::imaging
