#pragma once
// The scans of a JPEG file read from its markers alone, without decoding: which components and
// coefficients each scan codes and how many bytes of entropy-coded data it holds. Tells a file
// whose data cannot fill its declared picture, or whose scans stop before the picture is
// complete, before any pixel is decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::imaging::detail {

struct JpegScan {
    int componentCount = 0;
    std::array<int, 4> componentIds{};
    int spectralStart = 0;  // Ss
    int spectralEnd = 63;   // Se
    int bitLow = 0;         // Al: 0 for a scan that codes its coefficients to their last bit
    // Entropy-coded bytes: a stuffed 0xFF 0x00 counts one, restart markers none.
    uint64_t dataBytes = 0;
};

struct JpegScans {
    std::vector<JpegScan> scans;
    bool tooMany = false;  // the walk stopped at kMaxJpegScans
    // A Huffman table holds a value that no 8-bit JPEG data has (a DC size above 11, an AC size
    // above 10) or one value twice: no encoder writes such a table, and the library would
    // decode the codes for it into a different picture, often without a warning.
    bool corruptTable = false;
    // The offset just after the end-of-image marker that ended the walk; 0 when none did.
    uint64_t pictureEnd = 0;
    uint64_t DataBytes() const;
};

// Progressive files can carry any number of scans; more than this is refused.
inline constexpr int kMaxJpegScans = 1000;

// True for the markers without a segment after them (a restart, the start of image, TEM).
bool JpegMarkerStandsAlone(uint8_t marker);
// Finds the next marker at or after `at`, passing over stray bytes between segments and fill
// bytes; the offset just after the marker, with the marker's code in `marker`, or 0 for none.
size_t NextJpegMarker(const uint8_t* data, size_t size, size_t at, uint8_t* marker);
// The length of the segment whose length field stands at `at` (the field's two bytes included),
// or 0 when it is malformed or runs past the data.
size_t JpegSegmentLength(const uint8_t* data, size_t size, size_t at);

// Walks the markers from the start of image to the end of image (or of the data) and collects
// every scan. Never reads outside `data`; a malformed segment ends the walk.
JpegScans WalkJpegScans(const uint8_t* data, size_t size);

// Where a stretch of arithmetic-coded scan data (a scan, or the stretch before a restart marker)
// ends: the offsets just after its last byte that is not zero (or of its start: the encoder
// leaves out the zero bytes at the end of a stretch), and of the marker that ends it (its first
// 0xFF) or of the end of the data.
struct ArithmeticStretch {
    size_t lastData = 0;
    size_t end = 0;
};

// The stretches of every scan of an arithmetic-coded frame, in file order; empty for a stream
// whose frame is Huffman-coded or that has none. Never reads outside `data`.
std::vector<ArithmeticStretch> ArithmeticStretches(const uint8_t* data, size_t size);

// One component of the frame as the decoder sized it.
struct JpegComponent {
    int id = 0;
    uint64_t blocks = 0;  // 8 x 8 blocks of the component's samples
};

// The fewest entropy-coded bits that can hold the picture with Huffman coding: every block of a
// sequential picture takes a DC code and an end-of-block code of at least one bit each; a
// progressive picture's first DC scan alone takes one bit per block.
uint64_t LeastHuffmanBits(const std::vector<JpegComponent>& components, bool progressive);

// True when the scans code the whole picture: every component in a sequential file, every
// coefficient of every component down to its last bit in a progressive one.
bool ScansCoverPicture(const JpegScans& scans, const std::vector<JpegComponent>& components,
                       bool progressive);

}  // namespace platform::imaging::detail
