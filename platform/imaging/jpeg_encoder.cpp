// JPEG encoding with libjpeg-turbo; the source's APPn and COM segments are copied over, with
// the software tag and (where present) the XMP creator tool set. What followed the source's
// picture is written after the new one, and a multi-picture index is moved to match.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

struct JpegWriteJob {
    jpeg_compress_struct cinfo{};
    JpegError error{};
    FILE* file = nullptr;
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
    jpeg_stdio_dest(&c, job.file);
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

// After the new picture (which ends the file so far): the bytes that followed the source's
// picture, unchanged, and the multi-picture index that the encoder copied rewritten for the
// new file, so that its later pictures are found where they now lie.
bool WriteWhatFollows(FILE* file, const SaveOptions& options,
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
    const int fd = ::fileno(file);
    errno = 0;
    const off_t end = std::fflush(file) == 0 ? ::lseek(fd, 0, SEEK_END) : -1;
    const auto failed = [&] {
        *error = "the new file could not be written: " +
                 platform::WriteIntoFileFailure(errno != 0 ? errno : EIO);
        return false;
    };
    if (end < 0) return failed();
    const uint64_t pictureEnd = static_cast<uint64_t>(end);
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
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        *error = "the temporary file could not be written";
        return false;
    }
    auto job = std::make_unique<JpegWriteJob>();
    PixelBuffer storage;
    job->pixels = StoredPixels(picture, options.orientation, true, &storage);
    job->file = file;
    job->segments = SegmentsToWrite(options, &job->wantJfif);
    job->quality = std::clamp(static_cast<int>(std::lround(options.jpegQuality * 100.0f)), 1, 100);
    job->profile = options.profile.get();
    if (options.metadata && options.metadata->format == FileFormat::kJpeg)
        std::memcpy(job->sampling, options.metadata->jpegSampling, sizeof job->sampling);
    InstallJpegError(reinterpret_cast<jpeg_common_struct*>(&job->cinfo), &job->error);
    errno = 0;
    const bool encoded = job->pixels.Valid() && RunEncode(*job);
    int writeError = errno;
    const bool writeFailed =
        !encoded && job->cinfo.err && job->cinfo.err->msg_code == JERR_FILE_WRITE;
    if (encoded && !WriteWhatFollows(file, options, job->segments, error)) {
        std::fclose(file);
        return false;
    }
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (!flushed && writeError == 0) writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && writeError == 0) writeError = errno;
    if (!encoded || !flushed || !closed) {
        if (!job->pixels.Valid()) {
            *error = "no memory for the picture";
        } else if (writeFailed || !flushed || !closed) {
            *error = "the new file could not be written: " +
                     platform::WriteIntoFileFailure(writeError != 0 ? writeError : EIO);
        } else {
            *error = std::string("JPEG encoding failed: ") + job->error.message;
        }
        return false;
    }
    return true;
}

}  // namespace platform::imaging::detail
