#pragma once
// exiv2 as this library uses it: one user at a time (it keeps process-wide state), with what it
// says of errors kept, and a shortage of memory that it only reports turned into std::bad_alloc.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>

// exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace platform::imaging::detail {

// True when exiv2's words say that it could not make an XML parser for an XMP packet, which
// fails only when memory runs out (its check before the parse throws this, its XMP toolkit
// says it).
bool SaysXmpParserNotMade(const std::string& said);

// One use of exiv2: its lock held, and what it says of errors meanwhile kept. Its XMP toolkit
// tells of a failed allocation only so ("XMP Toolkit error 13: std::bad_alloc"), reading the
// packet as none.
class Exiv2Use {
  public:
    Exiv2Use();
    ~Exiv2Use();
    Exiv2Use(const Exiv2Use&) = delete;
    Exiv2Use& operator=(const Exiv2Use&) = delete;

    // Throws std::bad_alloc when exiv2 said that memory ran out.
    void ThrowIfMemoryRanOut() const;
    // Where what exiv2 says next begins, and what it said since then.
    size_t Mark() const { return said_.size(); }
    std::string SaidSince(size_t mark) const { return said_.substr(std::min(mark, said_.size())); }

  private:
    std::lock_guard<std::mutex> hold_;
    std::string said_;
};

}  // namespace platform::imaging::detail
