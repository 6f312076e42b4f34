// JPEG encoding with libjpeg-turbo; the source's APPn and COM segments are copied over, with
// the software tag and (where present) the XMP creator tool set.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/imaging/encoder_internal.h"
#include "platform/imaging/exif_tags.h"
#include "platform/imaging/jpeg_error.h"

namespace platform::imaging::detail {

namespace {

bool IsAdobeSegment(const JpegSegment& s) {
    return s.marker == 0xEE && s.payload.size() >= 5 &&
           std::memcmp(s.payload.data(), "Adobe", 5) == 0;
}

// Multi-picture index: it points at pictures after this one that a save does not write.
bool IsMpfSegment(const JpegSegment& s) {
    return s.marker == 0xE2 && s.payload.size() >= 4 &&
           std::memcmp(s.payload.data(), "MPF\0", 4) == 0;
}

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
    for (const JpegSegment& s : metadata->jpegSegments) {
        if (s.marker == 0xE0) *wantJfif = false;  // the source's own APP0 is copied
        if (IsAdobeSegment(s) || IsMpfSegment(s)) continue;
        if (IsIccSegment(s) && !options.profile) continue;
        JpegSegment copy = s;
        if (!exifDone && IsExifSegment(s)) {
            exifDone = true;
            SetExifSoftware(&copy.payload, options.creatorTool);
        } else if (IsXmpSegment(s)) {
            SetXmpCreatorTool(&copy.payload, options.creatorTool);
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
        if (s.payload.empty() || s.payload.size() > 65533) continue;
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
    const bool writeFailed = !encoded && job->cinfo.err && job->cinfo.err->msg_code == JERR_FILE_WRITE;
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (!flushed && writeError == 0) writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && writeError == 0) writeError = errno;
    if (!encoded || !flushed || !closed) {
        if (!job->pixels.Valid()) {
            *error = "no memory for the picture";
        } else if (writeFailed || !flushed || !closed) {
            *error = "the new file could not be written: " +
                     WriteFailure(writeError != 0 ? writeError : EIO);
        } else {
            *error = std::string("JPEG encoding failed: ") + job->error.message;
        }
        return false;
    }
    return true;
}

}  // namespace platform::imaging::detail
