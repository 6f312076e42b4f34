#pragma once
// Rewrites the padding bits of a Huffman-coded JPEG: the bits an encoder adds after the last
// block of a scan, and before each restart marker, to fill the last byte. Encoders following
// libjpeg pad with 1 bits; some cameras and programs pad with 0 bits. The entropy-coded data is
// re-packed: a byte that becomes or stops being 0xFF gains or loses its stuffed 0x00.

#include <cstdint>

#include "tests/support/jpeg_mutants.h"

namespace sk::test {

struct Repadding {
    bool endOfScan = true;       // after the last block of each scan
    bool beforeRestarts = true;  // before each restart marker
    // The new padding bits, taken from the most significant bit down: 0x00 pads with 0 bits,
    // 0xFF with 1 bits, 0xAA with 1, 0, 1, ... (mixed wherever two bits or more are padding).
    uint8_t bits = 0x00;
};

// What a rewrite did, counted over the stretches of scan data that end in padding.
struct RepadCount {
    int stretches = 0;  // scans and stretches before restart markers chosen
    int rewritten = 0;  // whose padding bits changed
    int unstuffed = 0;  // whose last byte was 0xFF and is no longer
    int stuffed = 0;    // whose last byte became 0xFF
    // Chosen stretches whose padding bits are followed by zero bytes: with 0 bits after a last
    // block that ends in a zero byte, such an end cannot be told from lost data filled with
    // zeros.
    int zeroBytesAfter = 0;
};

// The file with the padding of its first picture rewritten; whatever follows that picture's end
// of image is kept as it is. Empty when the file is not a sound Huffman-coded JPEG (its data
// cannot be decoded block by block, or arithmetic coded).
JpegBytes Repadded(const JpegBytes& jpeg, const Repadding& how, RepadCount* count = nullptr);

}  // namespace sk::test
