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
    // The byte order its items were read in.
    Exiv2::ByteOrder byteOrder = Exiv2::bigEndian;
    // The byte order of its maker note when that is the other (see ReadMakerNote); invalid when
    // it is byteOrder.
    Exiv2::ByteOrder noteOrder = Exiv2::invalidByteOrder;
    // Made from another format's metadata: the save checks that every item arrived.
    bool converted = false;

    // The byte order a save writes them in: the maker note's, which most kinds of note do not
    // say (exiv2 writes one in the file's order).
    Exiv2::ByteOrder WrittenOrder() const {
        return noteOrder != Exiv2::invalidByteOrder ? noteOrder : byteOrder;
    }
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

}  // namespace detail
}  // namespace platform::imaging
