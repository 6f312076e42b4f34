// JPEG encoding with libjpeg-turbo; the source's APPn and COM segments are copied over, with
// the software tag and (where present) the XMP creator tool set. What followed the source's
// picture is written after the new one, and a multi-picture index is moved to match.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/encoder_internal.h"
#include "platform/imaging/exif_software.h"
#include "platform/imaging/jpeg_error.h"
#include "platform/imaging/xmp_rewrite.h"
#include "platform/system/file_writes.h"

namespace platform::imaging::detail {

namespace {

// The segments to write after the start of the file, in the source's order.
std::vector<JpegSegment> SegmentsToWrite(const SaveOptions& options, bool* wantJfif) {
    std::vector<JpegSegment> out;
    *wantJfif = true;
    const SourceMetadata* metadata = options.metadata.get();
    if (!metadata || metadata->Empty()) return out;
    if (metadata->format != FileFormat::kJpeg) {
        out.push_back({0xE1, NewExifWithSoftware(options.creatorTool)});
        return out;
    }
    bool exifDone = false;
    const auto& readings = metadata->jpegXmpReadings;
    // Only the first XMP segment, the file's packet, gets the creator tool; the others are
    // written as they are. Its rewrite was made when the file was opened, for this creator tool.
    const size_t xmpAt = FirstXmpSegment(metadata->jpegSegments);
    const bool rewritten = !metadata->jpegXmpRewriteTool.empty() &&
                           metadata->jpegXmpRewriteTool == options.creatorTool &&
                           metadata->jpegXmpRewrites.size() == metadata->jpegSegments.size();
    for (size_t i = 0; i < metadata->jpegSegments.size(); ++i) {
        const JpegSegment& s = metadata->jpegSegments[i];
        if (s.marker == 0xE0) *wantJfif = false;  // the source's own APP0 is copied
        if (IsAdobeSegment(s)) continue;
        // A multi-picture index is kept with the pictures it lists, which follow the picture;
        // without them it would point at nothing.
        if (IsMpfSegment(s) && metadata->jpegTrailer.empty()) continue;
        if (IsIccSegment(s) && !options.profile) continue;
        JpegSegment copy = s;
        if (!exifDone && IsExifSegment(s)) {
            exifDone = true;
            SetExifSoftware(&copy.payload, options.creatorTool);
        } else if (i == xmpAt && rewritten) {
            if (metadata->jpegXmpRewrites[i]) copy.payload = *metadata->jpegXmpRewrites[i];
        } else if (i == xmpAt) {
            SetXmpCreatorTool(&copy.payload, options.creatorTool,
                              i < readings.size() ? readings[i].get() : nullptr);
        }
        out.push_back(std::move(copy));
    }
    if (!exifDone) {
        // After the leading APP0 segments, where an Exif block belongs.
        auto at = out.begin();
        while (at != out.end() && at->marker == 0xE0) ++at;
        out.insert(at, {0xE1, NewExifWithSoftware(options.creatorTool)});
    }
    return out;
}

bool HasIccSegments(const std::vector<JpegSegment>& segments) {
    for (const JpegSegment& s : segments) {
        if (IsIccSegment(s)) return true;
    }
    return false;
}

// libjpeg's destination: the new file, written through checked writes (platform::WriteAll) from
// a buffer of its own, so that a failed write is known by its cause and, on a FUSE file system,
// every byte written is kept for the comparison with what was stored.
struct FileDestination {
    static constexpr size_t kBuffer = size_t{64} << 10;

    jpeg_destination_mgr manager{};  // first, so that the library's pointer is also ours
    int fd = -1;
    uint64_t written = 0;  // the bytes in the file so far
    int error = 0;         // the errno value of a write that failed
    std::unique_ptr<JOCTET[]> buffer = std::make_unique_for_overwrite<JOCTET[]>(kBuffer);

    // Writes the first `n` bytes of the buffer; a failure ends the encoding (JERR_FILE_WRITE).
    static void Put(j_compress_ptr c, size_t n) {
        auto* self = reinterpret_cast<FileDestination*>(c->dest);
        if (n > 0 && !platform::WriteAll(self->fd, self->buffer.get(), n)) {
            self->error = errno != 0 ? errno : EIO;
            ERREXIT(c, JERR_FILE_WRITE);
        }
        self->written += n;
        self->manager.next_output_byte = self->buffer.get();
        self->manager.free_in_buffer = kBuffer;
    }
    static void Init(j_compress_ptr c) { Put(c, 0); }
    static boolean Empty(j_compress_ptr c) {
        Put(c, kBuffer);
        return TRUE;
    }
    static void Term(j_compress_ptr c) {
        auto* self = reinterpret_cast<FileDestination*>(c->dest);
        Put(c, kBuffer - self->manager.free_in_buffer);
    }

    void Attach(j_compress_ptr c) {
        manager.init_destination = Init;
        manager.empty_output_buffer = Empty;
        manager.term_destination = Term;
        c->dest = &manager;
    }
};

struct JpegWriteJob {
    jpeg_compress_struct cinfo{};
    JpegError error{};
    FileDestination destination;
    ConstPixelView pixels;
    std::vector<JpegSegment> segments;
    bool wantJfif = true;
    int quality = 95;
    const ColorProfile* profile = nullptr;
    int sampling[3][2] = {{0, 0}, {0, 0}, {0, 0}};  // the source's; 0: the library's default
};

// Sampling factors a YCbCr picture can be written with: 1 to 4 each, at most 10 blocks in a
// unit.
bool UsableSampling(const int (&f)[3][2]) {
    int blocks = 0;
    for (const auto& c : f) {
        if (c[0] < 1 || c[0] > 4 || c[1] < 1 || c[1] > 4) return false;
        blocks += c[0] * c[1];
    }
    return blocks <= 10;
}

bool RunEncode(JpegWriteJob& job) {
    jpeg_compress_struct& c = job.cinfo;
    if (setjmp(job.error.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    job.destination.Attach(&c);
    c.image_width = static_cast<JDIMENSION>(job.pixels.width);
    c.image_height = static_cast<JDIMENSION>(job.pixels.height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, job.quality, TRUE);
    // The source's chroma resolution is kept (a 4:4:4 picture stays 4:4:4).
    if (c.num_components == 3 && UsableSampling(job.sampling)) {
        for (int i = 0; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = job.sampling[i][0];
            c.comp_info[i].v_samp_factor = job.sampling[i][1];
        }
    }
    c.write_JFIF_header = job.wantJfif ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (const JpegSegment& s : job.segments) {
        if (s.payload.empty() || s.payload.size() > kMaxSegmentPayload) continue;
        jpeg_write_marker(&c, s.marker, s.payload.data(), static_cast<unsigned>(s.payload.size()));
    }
    if (job.profile && !HasIccSegments(job.segments)) {
        const auto& icc = job.profile->Bytes();
        jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
    }
    while (c.next_scanline < c.image_height) {
        auto row = const_cast<JSAMPROW>(job.pixels.Row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// After the new picture (which ends the file so far, `pictureEnd` bytes): the bytes that followed
// the source's picture, unchanged, and the multi-picture index that the encoder copied rewritten
// for the new file, so that its later pictures are found where they now lie.
bool WriteWhatFollows(int fd, uint64_t pictureEnd, const SaveOptions& options,
                      const std::vector<JpegSegment>& segments, std::string* error) {
    const SourceMetadata* metadata = options.metadata.get();
    if (!metadata || metadata->format != FileFormat::kJpeg) return true;
    const JpegSegment* mpf = nullptr;
    size_t head = 2 + 18 + 64;  // the start of image, a JFIF segment and room to spare
    for (const JpegSegment& s : segments) {
        head += 4 + s.payload.size();
        if (IsMpfSegment(s) && !mpf) mpf = &s;
    }
    if (!mpf && metadata->jpegTrailer.empty()) return true;
    errno = 0;
    const auto failed = [&] {
        *error = "the new file could not be written: " +
                 platform::WriteIntoFileFailure(errno != 0 ? errno : EIO);
        return false;
    };
    const auto end = static_cast<off_t>(pictureEnd);
    if (!metadata->jpegTrailer.empty() &&
        !platform::WriteAllAt(fd, metadata->jpegTrailer.data(), metadata->jpegTrailer.size(), end))
        return failed();
    if (!mpf) return true;
    // Where the encoder put the index: read back the new file's segments.
    std::vector<uint8_t> bytes(std::min<uint64_t>(pictureEnd, head));
    if (ReadAt(fd, 0, bytes.size(), bytes.data()) != bytes.size()) return failed();
    const std::vector<size_t> found = FindMpfPayloads(bytes.data(), bytes.size());
    std::vector<uint8_t> payload = mpf->payload;
    // The later pictures start where they did relative to the picture's end; the offsets count
    // from the index.
    const auto span = [](uint64_t from, uint64_t to) {
        return static_cast<int64_t>(to) - static_cast<int64_t>(from);
    };
    const int64_t shift = span(found.empty() ? 0 : found[0] + 4, pictureEnd) -
                          span(metadata->jpegMpfBase, metadata->jpegPictureEnd);
    const bool same = found.size() == 1 && found[0] + payload.size() <= bytes.size() &&
                      std::equal(payload.begin(), payload.end(), bytes.begin() + found[0]);
    if (!same || metadata->jpegMpfBase == 0 || !MoveMpfIndex(&payload, pictureEnd, shift)) {
        *error = "its multi-picture index could not be written";
        return false;
    }
    if (!platform::WriteAllAt(fd, payload.data(), payload.size(), static_cast<off_t>(found[0])))
        return failed();
    return true;
}

}  // namespace

bool EncodeJpeg(int fd, const ConstPixelView& picture, const SaveOptions& options,
                std::string* error) {
    // Closed here, as the TIFF encoder closes its own; one that throws closes it on the way.
    Fd file(fd);
    auto job = std::make_unique<JpegWriteJob>();
    PixelBuffer storage;
    job->pixels = StoredPixels(picture, options.orientation, true, &storage);
    job->destination.fd = fd;
    job->segments = SegmentsToWrite(options, &job->wantJfif);
    job->quality = std::clamp(static_cast<int>(std::lround(options.jpegQuality * 100.0f)), 1, 100);
    job->profile = options.profile.get();
    if (options.metadata && options.metadata->format == FileFormat::kJpeg)
        std::memcpy(job->sampling, options.metadata->jpegSampling, sizeof job->sampling);
    InstallJpegError(reinterpret_cast<jpeg_common_struct*>(&job->cinfo), &job->error);
    const bool encoded = job->pixels.Valid() && RunEncode(*job);
    if (!encoded) {
        if (!job->pixels.Valid()) {
            *error = "no memory for the picture";
        } else if (job->destination.error != 0) {
            *error = "the new file could not be written: " +
                     platform::WriteIntoFileFailure(job->destination.error);
        } else {
            *error = std::string("JPEG encoding failed: ") + job->error.message;
        }
        return false;
    }
    if (!WriteWhatFollows(fd, job->destination.written, options, job->segments, error))
        return false;
    if (::close(file.Release()) != 0) {
        *error = "the new file could not be written: " + platform::WriteIntoFileFailure(errno);
        return false;
    }
    return true;
}

}  // namespace platform::imaging::detail
