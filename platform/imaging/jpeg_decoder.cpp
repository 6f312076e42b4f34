// JPEG decoding with libjpeg-turbo: baseline and progressive, grey, RGB and CMYK/YCCK.

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/jpeg_error.h"

namespace platform::imaging::detail {

namespace {

void ErrorExit(j_common_ptr common) {
    auto* error = reinterpret_cast<JpegError*>(common->err);
    (*common->err->format_message)(common, error->message);
    longjmp(error->jump, 1);
}

// Warnings after which the decoder has filled part of the picture with made-up data. Extraneous
// bytes before a marker, which some cameras write, lose nothing.
bool LosesPictureData(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_JPEG_EOF:
            return true;
        default:
            return false;
    }
}

void EmitMessage(j_common_ptr common, int level) {
    auto* error = reinterpret_cast<JpegError*>(common->err);
    if (level >= 0) return;
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF) error->truncated = true;
    if (LosesPictureData(code) && error->damage[0] == '\0')
        (*common->err->format_message)(common, error->damage);
}

// A Huffman-coded scan spends at least one bit on every block it covers, and every picture has
// a scan covering all blocks of one component. A file with fewer bits than the smallest
// component has blocks cannot hold its declared picture: refused before the pixels' memory is
// taken, however large the declared size.
bool DataCanHoldPicture(const jpeg_decompress_struct& c, size_t fileBytes) {
    if (c.arith_code) return true;  // no such bound for arithmetic coding
    uint64_t fewest = UINT64_MAX;
    for (int i = 0; i < c.num_components; ++i) {
        const uint64_t blocks =
            uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
        fewest = std::min(fewest, blocks);
    }
    return fewest == UINT64_MAX || uint64_t{fileBytes} * 8 >= fewest;
}

void OutputMessage(j_common_ptr) {}

// Progressive files can carry any number of scans; a hostile one could keep the decoder busy.
constexpr int kMaxScans = 1000;

void ProgressMonitor(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(common);
    if (d->input_scan_number > kMaxScans) {
        auto* error = reinterpret_cast<JpegError*>(common->err);
        std::snprintf(error->message, sizeof error->message, "too many scans");
        longjmp(error->jump, 1);
    }
}

enum class Source { kRgb, kGray, kCmyk };

// Everything the decode keeps across the library calls; lives outside the frame that calls
// setjmp so that nothing with a destructor is skipped by a jump.
struct JpegJob {
    const FileBytes* file = nullptr;
    const DecodeOptions* options = nullptr;
    OutputStage* stage = nullptr;
    DecodeResult* result = nullptr;

    jpeg_decompress_struct cinfo{};
    JpegError error{};
    jpeg_progress_mgr progress{};
    std::vector<JpegSegment> segments;
    int sampling[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    Source source = Source::kRgb;
    PixelLayout layout = PixelLayout::kBgr8;
    std::unique_ptr<RowsToSrgb16> toSrgb;  // grey or CMYK rows through their own profile
    std::vector<uint8_t> rowBuffer;        // decoded rows before conversion
    std::vector<uint16_t> rgb16;           // one converted row
    PixelView view;
};

void CollectSegments(JpegJob& job) {
    for (jpeg_saved_marker_ptr m = job.cinfo.marker_list; m; m = m->next) {
        JpegSegment s;
        s.marker = m->marker;
        s.payload.assign(m->data, m->data + m->data_length);
        job.segments.push_back(std::move(s));
    }
}

void SettleOrientationAndProfile(JpegJob& job) {
    int orientation = 0;
    for (const JpegSegment& s : job.segments) {
        if (IsExifSegment(s)) {
            orientation = ExifOrientation(s.payload);
            break;
        }
    }
    job.result->orientation = orientation == 0 ? 1 : orientation;
    job.stage->SetOrientation(job.result->orientation);

    std::vector<uint8_t> icc = JoinIccSegments(job.segments);
    const ProfileColorSpace space = ProfileSpaceOf(icc);
    if (job.source == Source::kRgb && space == ProfileColorSpace::kRgb) {
        job.result->profile = std::make_shared<ColorProfile>(std::move(icc));
    } else if ((job.source == Source::kGray && space == ProfileColorSpace::kGray) ||
               (job.source == Source::kCmyk && space == ProfileColorSpace::kCmyk)) {
        job.toSrgb = std::make_unique<RowsToSrgb16>(icc, space, 1, job.cinfo.saw_Adobe_marker);
        if (!job.toSrgb->Valid()) job.toSrgb.reset();
    }
}

void ChooseScale(JpegJob& job) {
    const int bound = job.options->bound;
    if (bound <= 0) return;
    const int longer = static_cast<int>(std::max(job.cinfo.image_width, job.cinfo.image_height));
    for (int denom : {8, 4, 2}) {
        if ((longer + denom - 1) / denom >= bound) {
            job.cinfo.scale_num = 1;
            job.cinfo.scale_denom = static_cast<unsigned>(denom);
            return;
        }
    }
}

// Converts one decoded grey or CMYK row into the picture's layout.
void ConvertRow(JpegJob& job, const uint8_t* in, uint8_t* out) {
    const int w = static_cast<int>(job.cinfo.output_width);
    uint16_t* rgb =
        job.layout == PixelLayout::kRgb16 ? reinterpret_cast<uint16_t*>(out) : job.rgb16.data();
    if (job.toSrgb) {
        job.toSrgb->Convert(w, in, rgb);
    } else if (job.source == Source::kGray) {
        GrayToRgb16(in, w, rgb);
    } else {
        CmykToRgb16(in, w, job.cinfo.saw_Adobe_marker, rgb);
    }
    if (job.layout == PixelLayout::kBgr8) Rgb16ToBgr8(rgb, w, out);
}

void ReadRows(JpegJob& job) {
    jpeg_decompress_struct& c = job.cinfo;
    const bool direct = job.source == Source::kRgb;
    constexpr int kBatch = 16;
    const size_t inRow = static_cast<size_t>(c.output_width) * c.output_components;
    if (!direct) job.rowBuffer.resize(inRow * kBatch);
    JSAMPROW rows[kBatch];
    while (c.output_scanline < c.output_height) {
        const int first = static_cast<int>(c.output_scanline);
        const int n = std::min<int>(kBatch, static_cast<int>(c.output_height) - first);
        for (int i = 0; i < n; ++i) {
            rows[i] = direct ? job.view.Row(first + i) : job.rowBuffer.data() + inRow * i;
        }
        const int got = static_cast<int>(jpeg_read_scanlines(&c, rows, static_cast<JDIMENSION>(n)));
        // Suspended, or the data ran out: stop before filling the rest of the picture.
        if (got <= 0 || job.error.truncated) break;
        if (!direct) {
            for (int i = 0; i < got; ++i) ConvertRow(job, rows[i], job.view.Row(first + i));
        }
    }
}

// The library calls; every failure inside them jumps back here.
bool RunDecode(JpegJob& job) {
    jpeg_decompress_struct& c = job.cinfo;
    if (setjmp(job.error.jump)) {
        jpeg_destroy_decompress(&c);
        job.result->error = std::string("damaged JPEG file: ") + job.error.message;
        return false;
    }
    jpeg_create_decompress(&c);
    c.mem->max_memory_to_use = 1L << 30;
    job.progress.progress_monitor = ProgressMonitor;
    c.progress = &job.progress;
    jpeg_mem_src(&c, job.file->data, static_cast<unsigned long>(job.file->size));
    const bool full = job.options->bound == 0;
    for (int m = 0; m < 16; ++m) {
        if (job.options->readMetadata || m == 1 || m == 2)
            jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
    }
    if (job.options->readMetadata) jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK ||
        !SizeAllowed(c.image_width, c.image_height)) {
        jpeg_destroy_decompress(&c);
        job.result->error = "JPEG file without a usable picture size";
        return false;
    }
    if (!DataCanHoldPicture(c, job.file->size)) {
        jpeg_destroy_decompress(&c);
        job.result->error = "damaged JPEG file: its data is far too short for a picture of " +
                            std::to_string(c.image_width) + " x " + std::to_string(c.image_height) +
                            " pixels";
        return false;
    }
    if (!job.stage->Affordable(c.image_width, c.image_height, &job.result->error)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    CollectSegments(job);
    if (c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1) {
        job.source = Source::kGray;
        c.out_color_space = JCS_GRAYSCALE;
    } else if ((c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) &&
               c.num_components == 4) {
        job.source = Source::kCmyk;
        c.out_color_space = JCS_CMYK;
    } else {
        job.source = Source::kRgb;
        c.out_color_space = JCS_EXT_BGR;
    }
    if (c.jpeg_color_space == JCS_YCbCr && c.num_components == 3) {
        for (int i = 0; i < 3; ++i) {
            job.sampling[i][0] = c.comp_info[i].h_samp_factor;
            job.sampling[i][1] = c.comp_info[i].v_samp_factor;
        }
    }
    job.layout = full && job.source != Source::kRgb ? PixelLayout::kRgb16 : PixelLayout::kBgr8;
    SettleOrientationAndProfile(job);
    ChooseScale(job);
    jpeg_start_decompress(&c);
    job.view = job.stage->Begin(static_cast<int>(c.image_width), static_cast<int>(c.image_height),
                                static_cast<int>(c.output_width), static_cast<int>(c.output_height),
                                job.layout);
    if (!job.view.Valid()) {
        jpeg_destroy_decompress(&c);
        job.result->error = "no memory for the picture";
        return false;
    }
    job.rgb16.resize(static_cast<size_t>(c.output_width) * 3);
    ReadRows(job);
    const bool complete = c.output_scanline == c.output_height && !job.error.truncated;
    if (complete) jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    if (!complete) {
        job.result->error = "the JPEG file is truncated";
        return false;
    }
    job.result->damage = job.error.damage;
    return true;
}

}  // namespace

void InstallJpegError(jpeg_common_struct* common, JpegError* error) {
    common->err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = ErrorExit;
    error->mgr.emit_message = EmitMessage;
    error->mgr.output_message = OutputMessage;
    error->message[0] = '\0';
    error->truncated = false;
    error->damage[0] = '\0';
}

bool DecodeJpeg(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
                DecodeResult* result) {
    auto job = std::make_unique<JpegJob>();
    job->file = &file;
    job->options = &options;
    job->stage = &stage;
    job->result = result;
    InstallJpegError(reinterpret_cast<jpeg_common_struct*>(&job->cinfo), &job->error);
    if (!RunDecode(*job)) return false;
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kJpeg;
        metadata->jpegSegments = std::move(job->segments);
        std::memcpy(metadata->jpegSampling, job->sampling, sizeof job->sampling);
        result->metadata = std::move(metadata);
    }
    return stage.Finish(result);
}

}  // namespace platform::imaging::detail
