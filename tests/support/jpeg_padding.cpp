#include "tests/support/jpeg_padding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>
// (after jpeglib.h) the warning codes
#include <jerror.h>
// (after jpeglib.h) the decoder modules' interfaces
#include <jpegint.h>

namespace sk::test {

namespace {

// One stretch of entropy-coded data: [begin, end), `end` being the first 0xFF of the marker
// after it.
struct Stretch {
    size_t begin = 0;
    size_t end = 0;
    bool beforeRestart = false;
};

// The stretches of every scan of the first picture, in file order: each scan's data split at
// its restart markers (a scan's data ends at any other marker).
std::vector<Stretch> StretchesOf(const JpegBytes& j) {
    std::vector<Stretch> out;
    for (const ScanSpan& scan : ScanSpans(j)) {
        size_t begin = scan.begin;
        for (size_t i = scan.begin; i + 1 < scan.end; ++i) {
            if (j[i] != 0xFF) continue;
            if (j[i + 1] != 0x00) {  // a restart marker
                out.push_back({begin, i, true});
                begin = i + 2;
            }
            ++i;
        }
        out.push_back({begin, scan.end, false});
    }
    return out;
}

// The Huffman decoders' state begins with their public part and then the bits read ahead of
// the blocks decoded: a buffer register and the count of its bits not yet used (the low ones).
struct HuffmanBits {
    jpeg_entropy_decoder pub;
    size_t buffer;
    int left;
};

// Where a stretch's last block ended: the bits not used, and the offset of the next byte the
// library would read.
struct StretchEnd {
    int left = 0;
    size_t next = 0;
};

struct Probe {
    jpeg_error_mgr mgr;  // first, so that the library's error pointer is also ours
    jmp_buf jump;
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*);
    const JpegBytes* file;
    int scan;
    uint64_t mcus;
    bool failed;
    std::vector<StretchEnd> ends;
};

Probe& ProbeOf(j_decompress_ptr d) {
    return *reinterpret_cast<Probe*>(d->err);
}

void Jump(j_common_ptr common) {
    longjmp(reinterpret_cast<Probe*>(common->err)->jump, 1);
}

// Any warning but bytes left over after a stretch (which count as padding here) means the data
// is not what an encoder wrote.
void Warn(j_common_ptr common, int level) {
    if (level < 0 && common->err->msg_code != JWRN_EXTRANEOUS_DATA)
        reinterpret_cast<Probe*>(common->err)->failed = true;
}

boolean RecordingDecodeMcu(j_decompress_ptr d, JBLOCKROW* blocks) {
    Probe& p = ProbeOf(d);
    if (d->input_scan_number != p.scan) {
        p.scan = d->input_scan_number;
        p.mcus = 0;
    }
    if (!p.decodeMcu(d, blocks)) return FALSE;
    ++p.mcus;
    if (d->entropy->insufficient_data) p.failed = true;
    const bool last = p.mcus == uint64_t{d->MCUs_per_row} * d->MCU_rows_in_scan;
    const bool restart = d->restart_interval != 0 && p.mcus % d->restart_interval == 0;
    if (last || restart) {
        const auto& bits = *reinterpret_cast<const HuffmanBits*>(d->entropy);
        p.ends.push_back(
            {bits.left, static_cast<size_t>(d->src->next_input_byte - p.file->data())});
    }
    return TRUE;
}

// Called before each step of reading the file; puts RecordingDecodeMcu in front of the block
// decoder, which the progressive decoder chooses anew at the start of every scan.
void Monitor(j_common_ptr common) {
    auto* d = reinterpret_cast<j_decompress_ptr>(common);
    if (!d->entropy || d->entropy->decode_mcu == RecordingDecodeMcu) return;
    ProbeOf(d).decodeMcu = d->entropy->decode_mcu;
    d->entropy->decode_mcu = RecordingDecodeMcu;
}

// Decodes every block of the file and records where each stretch's last block ended.
bool RunProbe(Probe& p) {
    p.cinfo.err = jpeg_std_error(&p.mgr);
    p.mgr.error_exit = Jump;
    p.mgr.emit_message = Warn;
    if (setjmp(p.jump)) return false;
    jpeg_create_decompress(&p.cinfo);
    p.progress.progress_monitor = Monitor;
    p.cinfo.progress = &p.progress;
    jpeg_mem_src(&p.cinfo, p.file->data(), static_cast<unsigned long>(p.file->size()));
    jpeg_read_header(&p.cinfo, TRUE);
    if (p.cinfo.arith_code) return false;
    jpeg_read_coefficients(&p.cinfo);
    jpeg_finish_decompress(&p.cinfo);
    return !p.failed;
}

// The data bytes of a stretch, stuffed zeros taken out.
JpegBytes Unstuffed(const JpegBytes& j, size_t begin, size_t end) {
    JpegBytes out;
    for (size_t i = begin; i < end; ++i) {
        out.push_back(j[i]);
        if (j[i] == 0xFF) ++i;
    }
    return out;
}

}  // namespace

JpegBytes Repadded(const JpegBytes& jpeg, const Repadding& how, RepadCount* count) {
    RepadCount counted;
    const std::vector<Stretch> stretches = StretchesOf(jpeg);
    if (stretches.empty()) return {};
    auto probe = std::make_unique<Probe>();
    probe->file = &jpeg;
    const bool decoded = RunProbe(*probe);
    jpeg_destroy_decompress(&probe->cinfo);
    if (!decoded || probe->ends.size() != stretches.size()) return {};

    JpegBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(stretches[0].begin));
    size_t copied = stretches[0].begin;
    for (size_t s = 0; s < stretches.size(); ++s) {
        const Stretch& stretch = stretches[s];
        const StretchEnd& end = probe->ends[s];
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(stretch.begin));
        JpegBytes data = Unstuffed(jpeg, stretch.begin, stretch.end);
        // The bits after the last block: those left in the library's buffer and the bytes it
        // had not read yet.
        size_t after = static_cast<size_t>(end.left);
        if (end.next < stretch.end) after += 8 * Unstuffed(jpeg, end.next, stretch.end).size();
        if (after > 8 * data.size()) return {};
        const int partial = static_cast<int>(after % 8);
        const bool chosen = stretch.beforeRestart ? how.beforeRestarts : how.endOfScan;
        if (chosen) {
            ++counted.stretches;
            if (std::find(data.end() - static_cast<std::ptrdiff_t>(after / 8), data.end(), 0x00) !=
                data.end())
                ++counted.zeroBytesAfter;
            if (partial > 0) {
                uint8_t& byte = data[data.size() - 1 - after / 8];
                const auto mask = static_cast<uint8_t>((1u << partial) - 1);
                const auto bits = static_cast<uint8_t>(how.bits >> (8 - partial));
                const auto changed = static_cast<uint8_t>((byte & ~mask) | (bits & mask));
                if (changed != byte) {
                    ++counted.rewritten;
                    if (byte == 0xFF) ++counted.unstuffed;
                    if (changed == 0xFF) ++counted.stuffed;
                }
                byte = changed;
            }
        }
        for (uint8_t b : data) {
            out.push_back(b);
            if (b == 0xFF) out.push_back(0x00);
        }
        copied = stretch.end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    if (count) *count = counted;
    return out;
}

}  // namespace sk::test
