/*
 * Builds altered copies of a JPEG for decoder tests by walking its marker segments directly, and
 * recodes one losslessly through libjpeg. SegmentsOf is the shared parser: it lists each marker's
 * position and length field and skips over each scan's entropy-coded data. ScanSpans turns its
 * start-of-scan entries into data ranges that the damage functions cut, overwrite or splice.
 * Recode runs the library inside RunRecode under setjmp, so an error in libjpeg jumps back there
 * and Recode still destroys both library objects and frees the output buffer.
 */
#include "tests/support/jpeg_mutants.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>

namespace sk::test {

namespace {

struct Segment {
    uint8_t marker = 0;
    size_t at = 0;      // the 0xFF of the marker
    size_t length = 0;  // the segment's length field (0 for markers without one)
};

// The segments up to the end of image, scans' data skipped.
std::vector<Segment> SegmentsOf(const JpegBytes& j) {
    std::vector<Segment> out;
    // Starts past the start-of-image marker; the walk stops at the first byte that is not 0xFF, at
    // end of image, or where no length field fits.
    size_t i = 2;
    while (i + 1 < j.size() && j[i] == 0xFF) {
        const uint8_t marker = j[i + 1];
        if (marker == 0xD9 || i + 3 >= j.size()) {
            out.push_back({marker, i, 0});
            break;
        }
        const size_t length = size_t{j[i + 2]} << 8 | j[i + 3];
        out.push_back({marker, i, length});
        i += 2 + length;
        if (marker != 0xDA) continue;
        // Entropy data ends at 0xFF followed by anything but a stuffed 0x00 or a restart marker
        // (0xD0 to 0xD7), so restart markers stay inside the scan.
        while (i + 1 < j.size() &&
               !(j[i] == 0xFF && j[i + 1] != 0x00 && (j[i + 1] < 0xD0 || j[i + 1] > 0xD7)))
            ++i;
    }
    return out;
}

// jpeg_error_mgr comes first so that the library's err pointer can be cast back to the whole
// Failure in Jump.
struct Failure {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void Jump(j_common_ptr common) {
    longjmp(reinterpret_cast<Failure*>(common->err)->jump, 1);
}

// The library work of Recode; lives outside the frame that calls setjmp.
struct RecodeJob {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    Failure failure{};  // shared by both
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool RunRecode(RecodeJob& job, const JpegBytes& jpeg, const Recoding& how) {
    // The error manager must be set before the create calls, and setjmp taken before any call that
    // may fail; a longjmp makes RunRecode return false.
    job.in.err = job.out.err = jpeg_std_error(&job.failure.mgr);
    job.failure.mgr.error_exit = Jump;
    if (setjmp(job.failure.jump)) return false;
    jpeg_create_decompress(&job.in);
    jpeg_create_compress(&job.out);
    jpeg_mem_src(&job.in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // The library writes its own JFIF and Adobe segments; the others are copied.
    for (int m = 1; m < 16; ++m)
        if (m != 14) jpeg_save_markers(&job.in, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&job.in, JPEG_COM, 0xFFFF);
    jpeg_read_header(&job.in, TRUE);
    // Reading coefficients rather than pixels keeps the picture exactly; only the entropy coding
    // changes.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&job.in);
    jpeg_mem_dest(&job.out, &job.buffer, &job.size);
    jpeg_copy_critical_parameters(&job.in, &job.out);
    job.out.arith_code = how.arithmetic ? TRUE : FALSE;
    job.out.optimize_coding = how.optimize ? TRUE : FALSE;
    job.out.restart_in_rows = how.restartRows;
    if (how.progressive) jpeg_simple_progression(&job.out);
    jpeg_write_coefficients(&job.out, coefficients);
    // The saved segments are written only after jpeg_write_coefficients, which emits the library's
    // own start of image and header segments first.
    for (jpeg_saved_marker_ptr m = job.in.marker_list; m; m = m->next)
        jpeg_write_marker(&job.out, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&job.out);
    jpeg_finish_decompress(&job.in);
    return true;
}

}  // namespace

JpegBytes Recode(const JpegBytes& jpeg, const Recoding& how) {
    auto job = std::make_unique<RecodeJob>();
    JpegBytes result;
    if (RunRecode(*job, jpeg, how)) result.assign(job->buffer, job->buffer + job->size);
    // Both objects are destroyed on either path, including after a longjmp out of the library;
    // freeing a null buffer does nothing.
    jpeg_destroy_compress(&job->out);
    jpeg_destroy_decompress(&job->in);
    std::free(job->buffer);
    return result;
}

std::vector<ScanSpan> ScanSpans(const JpegBytes& jpeg) {
    std::vector<ScanSpan> spans;
    const std::vector<Segment> segments = SegmentsOf(jpeg);
    // Stops one short of the end because each scan's data ends where the following segment begins;
    // a scan with no segment after it gives no span.
    for (size_t s = 0; s + 1 < segments.size(); ++s) {
        if (segments[s].marker == 0xDA)
            spans.push_back({segments[s].at + 2 + segments[s].length, segments[s + 1].at});
    }
    return spans;
}

JpegBytes HuffmanValueSetToFF(const JpegBytes& jpeg, bool lastValue) {
    JpegBytes out = jpeg;
    for (const Segment& s : SegmentsOf(jpeg)) {
        if (s.marker != 0xC4) continue;
        // Tables one after another: class and index, 16 counts, then the values.
        for (size_t t = s.at + 4; t + 17 < s.at + 2 + s.length;) {
            size_t values = 0;
            for (size_t i = 1; i <= 16; ++i) values += jpeg[t + i];
            // Class 1 in the high nibble is an AC table; the first one found is changed and the
            // copy returned at once. Example: counts summing to 162 put its last value at t + 17 +
            // 161.
            if ((jpeg[t] >> 4) == 1) {
                out[t + 17 + (lastValue ? values - 1 : 0)] = 0xFF;
                return out;
            }
            t += 17 + values;
        }
    }
    return out;
}

JpegBytes RandomBytesMidScan(const JpegBytes& jpeg, size_t count, bool insert) {
    const ScanSpan scan = ScanSpans(jpeg).front();
    std::mt19937 random(400);
    JpegBytes bytes(count);
    // Modulo 0xFF gives 0 to 254, so the added bytes never form a marker or need stuffing.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() % 0xFF);
    size_t middle = (scan.begin + scan.end) / 2;
    while (jpeg[middle - 1] == 0xFF) ++middle;  // not between 0xFF and its stuffed zero
    JpegBytes out = jpeg;
    if (insert) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(middle), bytes.begin(), bytes.end());
    } else {
        // Over the scan's second half alone: a small picture's scan may be shorter than `count`.
        const size_t n = middle < scan.end ? std::min(count, scan.end - middle) : 0;
        std::copy_n(bytes.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(middle));
    }
    return out;
}

JpegBytes ScanCut(const JpegBytes& jpeg, double fraction, bool endOfImage) {
    const std::vector<ScanSpan> scans = ScanSpans(jpeg);
    size_t total = 0;
    for (const ScanSpan& s : scans) total += s.end - s.begin;
    // Example: scans of 1000 and 3000 bytes with fraction 0.5 give left 2000; the first scan uses
    // up 1000 and the cut falls 1000 bytes into the second. A fraction of 1 or more leaves the cut
    // at the end of the last scan.
    auto left = static_cast<size_t>(static_cast<double>(total) * fraction);
    size_t cut = scans.back().end;
    for (const ScanSpan& s : scans) {
        if (left < s.end - s.begin) {
            cut = s.begin + left;
            break;
        }
        left -= s.end - s.begin;
    }
    while (jpeg[cut - 1] == 0xFF) ++cut;
    JpegBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    if (endOfImage) out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

JpegBytes ScansDropped(const JpegBytes& jpeg, size_t keep) {
    // at throws std::out_of_range when keep is 0 or exceeds the number of scans.
    const ScanSpan last = ScanSpans(jpeg).at(keep - 1);
    JpegBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.end));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<size_t> RestartMarkers(const JpegBytes& jpeg) {
    const ScanSpan scan = ScanSpans(jpeg).front();
    std::vector<size_t> restarts;
    // Stuffed bytes are 0xFF 0x00, so each 0xFF followed by 0xD0 to 0xD7 here is a real marker.
    for (size_t i = scan.begin; i + 1 < scan.end; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) restarts.push_back(i);
    }
    return restarts;
}

JpegBytes RestartMarkersSwapped(const JpegBytes& jpeg) {
    const std::vector<size_t> restarts = RestartMarkers(jpeg);
    JpegBytes out = jpeg;
    // Only the marker numbers (the byte after 0xFF) are exchanged; with fewer than three markers
    // the copy is unchanged.
    if (restarts.size() >= 3) std::swap(out[restarts[1] + 1], out[restarts[2] + 1]);
    return out;
}

JpegBytes DeclaredSize(const JpegBytes& jpeg, int width, int height) {
    JpegBytes out = jpeg;
    for (const Segment& s : SegmentsOf(jpeg)) {
        // Frame headers are 0xC0 to 0xCF except DHT (0xC4), JPG (0xC8) and DAC (0xCC); only the
        // first one found is changed.
        if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 &&
            s.marker != 0xCC) {
            // Length, precision, then height and width.
            out[s.at + 5] = static_cast<unsigned char>(height >> 8);
            out[s.at + 6] = static_cast<unsigned char>(height);
            out[s.at + 7] = static_cast<unsigned char>(width >> 8);
            out[s.at + 8] = static_cast<unsigned char>(width);
            break;
        }
    }
    return out;
}

JpegBytes WithComment(const JpegBytes& jpeg, size_t bytes) {
    JpegBytes segments;
    while (bytes > 0) {
        // A length field counts its own two bytes and cannot pass 65535, so each segment holds at
        // most 65533. Example: 70000 bytes make segments of 65533 and 4467 with lengths 65535 and
        // 4469.
        const size_t part = std::min<size_t>(bytes, 65533);
        segments.insert(segments.end(), {0xFF, 0xFE, static_cast<unsigned char>((part + 2) >> 8),
                                         static_cast<unsigned char>(part + 2)});
        segments.insert(segments.end(), part, 'c');
        bytes -= part;
    }
    JpegBytes out = jpeg;
    // Offset 2 is just after the start of image; with bytes 0 the copy is unchanged.
    out.insert(out.begin() + 2, segments.begin(), segments.end());
    return out;
}

}  // namespace sk::test
