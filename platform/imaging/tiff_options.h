#pragma once
// libtiff open options that keep the library quiet: errors are collected, not printed.

#include <tiffio.h>

#include <string>

namespace platform::imaging::detail {

// Options whose error handler keeps the first error's text in `*message` and whose warning
// handler drops warnings. Null when out of memory; free with TIFFOpenOptionsFree.
TIFFOpenOptions* QuietTiffOptions(std::string* message);

}  // namespace platform::imaging::detail
