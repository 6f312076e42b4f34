#pragma once
// A camera's maker note: in which byte order it is read, whether a save writes it back with its
// values, and the byte-order mark of its header.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/imaging/exif_items.h"
#include "platform/imaging/exiv2_use.h"

namespace platform::imaging::detail {

// The bytes of a TIFF structure from its header on (a TIFF file, or the Exif block of a JPEG
// after its "Exif\0\0"): its size, and a read of `n` bytes at `at` (false when they do not lie
// inside it).
struct TiffBytes {
    uint64_t size = 0;
    std::function<bool(uint64_t at, size_t n, uint8_t* out)> read;
};

// Reads the maker note of `tags` (read by exiv2 from `file`, in tags->byteOrder) so that a save
// writes it back with its values, or says why it would not: empty when it will, or there is none.
// A note of a kind exiv2 knows by its make, in the other byte order than its file (as exiftool
// leaves a camera's note that it copies into a file of the other order), is read in its own
// order where that reading is whole (every entry of a TIFF type, every value inside the note or,
// for a kind whose offsets count from the file, the file, the count fitting the note): its items
// take the place of the file order's and tags->noteOrder is set, so that the save writes the
// file in the note's order. Where neither order reads whole, a note that exiv2 reads in its
// file's order is kept so (an entry of a type it does not know, a filler entry, a count shorter
// than its directory), unless the other order shows itself the note's (its entries of TIFF types,
// where the file's order reads a value past the file's end), or the file's order reads the bytes
// after the note (its count running past the note's end, most of its entries of types exiv2 does
// not know); one that exiv2 reads nothing of in its file's order, or whose file's order reads the
// bytes after it, is taken as exiv2 reads it in the other, with the same tolerance, unless that
// order reads the bytes after it too, or the file's order shows itself the note's (its entries of
// TIFF types). One that no order is taken in is refused for what is wrong in the order it is
// written in; the file's order is never taken where an entry that both orders' counts cover reads
// whole in the other order, none in the file's (a note of the other order whose count alone is
// damaged, refused for its entries running past its end or for its count).
// More entries in the file's order than exiv2 reads, where its size holds them, refuse it
// whatever the other order makes of them. A note of a kind exiv2 knows is refused too when it holds
// a sub-directory that exiv2 writes to another place (a block of bytes whose directory's offsets
// count from outside it) or not at all (a directory pointed at by an entry of type LONG or IFD
// where the note exiv2 writes does not point at one holding its entries with their values, as for
// an entry exiv2 reads as a number alone). A note of a kind exiv2 does not know is carried as its
// bytes to another place: it is refused when it is a directory (at its start, or after a header)
// that points at its values by their place in the file.
std::string ReadMakerNote(const Exiv2Use& use, const TiffBytes& file, TiffTags* tags);

// Why the maker note of `exif` would not be written back with its values in byte order `order`
// (the written file's): exiv2 knows its kind (by the make) but could not read its directory
// (ReadMakerNote says why first), and would write it back as a block at another place in the
// file, where the offsets of its values point elsewhere; or exiv2 writes an item of it that it
// would not read back (it writes an Olympus note with another header than it reads it by). Empty
// when every item comes back, or there is no maker note.
std::string WhyMakerNoteNotKept(const Exiv2::ExifData& exif, Exiv2::ByteOrder order);

// WhyMakerNoteNotKept, asked when the photograph is opened: where exiv2 fails to write the maker
// note back at all (it throws), that is the reason, in its words.
std::string WhyMakerNoteNotWrittenBack(const Exiv2::ExifData& exif, Exiv2::ByteOrder order);

// Sets the byte-order mark in the header of a written maker note (`note`, `size` bytes from its
// start) to the mark of the source's note (in `source`): exiv2 writes a Pentax note's header with
// "MM" whatever byte order it writes the values in, which is the source's. True when it changed
// the mark.
bool KeepMakerNoteMark(const Exiv2::ExifData& source, uint8_t* note, size_t size);

}  // namespace platform::imaging::detail
