#pragma once
// This binary's open, openat, fopen and freopen (every form, 64-bit ones too): linked into a
// test binary, they stand in front of the C library's (for this binary's code and the libraries
// it loads, exiv2's and libtiff's among them) and, while an OpenCount is alive, count the opens
// of names that hold a given part. Each open is counted, wherever it comes from and whatever
// else is open.

#include <string>

namespace sk::test {

class OpenCount {
  public:
    // Counts the opens of names (as passed to open) that hold `part`. One at a time.
    explicit OpenCount(const std::string& part);
    ~OpenCount();
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

    int Opens() const;
};

}  // namespace sk::test
