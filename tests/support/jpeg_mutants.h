#pragma once
// JPEG files made from photographs for the tests: the same picture recoded (arithmetic coding,
// progressive, restart markers), and damaged copies of the kinds that a decoder may pass over.
// The inputs are sound JPEG files; the functions trust their structure.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk::test {

using JpegBytes = std::vector<unsigned char>;

// Lossless recoding of the file's coefficients, its metadata segments kept. Empty on failure.
struct Recoding {
    bool arithmetic = false;
    bool progressive = false;
    int restartRows = 0;    // a restart marker after every this many rows of blocks
    bool optimize = false;  // Huffman tables made for the picture (progressive ones always are)
};
JpegBytes Recode(const JpegBytes& jpeg, const Recoding& how);

// Where the entropy-coded data of each scan lies: [begin, end).
struct ScanSpan {
    size_t begin = 0;
    size_t end = 0;
};
std::vector<ScanSpan> ScanSpans(const JpegBytes& jpeg);

// The first value of the first AC Huffman table set to 0xFF: the code of the most frequent
// symbol now stands for another. With `lastValue`, its last value: that of the rarest symbol.
JpegBytes HuffmanValueSetToFF(const JpegBytes& jpeg, bool lastValue = false);
// `count` bytes other than 0xFF from a fixed random sequence, written over (or inserted into)
// the middle of the first scan's data.
JpegBytes RandomBytesMidScan(const JpegBytes& jpeg, size_t count, bool insert);
// The file cut after `fraction` of its scans' data; with `endOfImage`, an end-of-image marker
// added.
JpegBytes ScanCut(const JpegBytes& jpeg, double fraction, bool endOfImage);
// Only the first `keep` scans, then the end of image.
JpegBytes ScansDropped(const JpegBytes& jpeg, size_t keep);
// Where the restart markers of the first scan lie (their 0xFF), in file order.
std::vector<size_t> RestartMarkers(const JpegBytes& jpeg);
// The second and third restart markers of the first scan exchanged.
JpegBytes RestartMarkersSwapped(const JpegBytes& jpeg);
// The frame header declaring `width` x `height`.
JpegBytes DeclaredSize(const JpegBytes& jpeg, int width, int height);
// Comment segments of `bytes` bytes in all after the start of image.
JpegBytes WithComment(const JpegBytes& jpeg, size_t bytes);

}  // namespace sk::test
