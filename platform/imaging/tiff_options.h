#pragma once
// libtiff open options that keep the library quiet: errors are collected, not printed.

#include <tiffio.h>

#include <string>

namespace platform::imaging::detail {

// What the JPEG codec inside libtiff says while a picture's strips or tiles are decoded. libtiff
// passes the JPEG library's warnings on as its own and goes on with made-up data (grey blocks,
// a strip's missing rows or columns); the first such warning is kept here.
struct JpegStripWarnings {
    bool watching = false;  // set while pixels are read
    // Set when every strip's or tile's JPEG data was checked complete: the codec's warning that
    // a stream (or JPEGTables) ends without its end of image then loses nothing, as in a JPEG
    // file whose complete data lacks it. (Arithmetic-coded data draws that warning wherever it
    // ends without one, complete or not: the check tells the two apart by how its decoder reads
    // on past the data.)
    bool dataComplete = false;
    std::string lost;  // the first warning after which picture data was made up
};

// Options whose error handler keeps the first error's text in `*message` and whose warning
// handler drops warnings; with `warnings`, those that mean lost picture data are kept there
// while it is watching. Texts are kept without the file's name that libtiff begins some of them
// with. Null when out of memory; free with TIFFOpenOptionsFree.
TIFFOpenOptions* QuietTiffOptions(std::string* message, JpegStripWarnings* warnings = nullptr);

}  // namespace platform::imaging::detail
