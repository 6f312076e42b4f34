#pragma once
// This binary's open, openat, fopen, freopen and pwrite (every form, 64-bit ones too): linked
// into a test binary, they stand in front of the C library's (for this binary's code and the
// libraries it loads, exiv2's and libtiff's among them). While an OpenCount is alive they count
// the opens of names that hold a given part, each open wherever it comes from and whatever else
// is open; while a FailingWrite is alive, a positioned write fails on request.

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

// While alive, this thread's first positioned write (pwrite) fails with `error`, as it fails
// when the system is short of it; the others go through.
class FailingWrite {
  public:
    explicit FailingWrite(int error);
    ~FailingWrite();
    FailingWrite(const FailingWrite&) = delete;
    FailingWrite& operator=(const FailingWrite&) = delete;

    bool Failed() const;  // whether the write failed
};

}  // namespace sk::test
