// PNG decoding with libpng (8- and 16-bit, grey, palette, alpha dropped) and WebP with libwebp.

#include <png.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

// Shared state for the libpng callbacks: it is the io pointer for PngRead and the error pointer
// for PngError. `offset` only grows by lengths PngRead has checked, so it never passes
// `file->size`.
struct PngReader {
    const FileBytes* file = nullptr;
    size_t offset = 0;
    std::string error;
    bool refused = false;  // `error` is a reason of ours, not a damage the library found
};

// The comparison subtracts `offset` from `size` rather than adding `length` to `offset`, so it
// cannot overflow. A short file ends in PngError through png_error.
void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->file->size - reader->offset) png_error(png, "the PNG file is truncated");
    std::memcpy(out, reader->file->data + reader->offset, length);
    reader->offset += length;
}

// Keeps only the first message. A reason set before png_error, as in the size check in ReadPng, is
// not replaced by the library's text. It then jumps back to the setjmp in ReadPng.
void PngError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    if (reader->error.empty()) reader->error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped: only errors end a decode.
void PngWarning(png_structp, png_const_charp) {}

enum class PngKind { kRgb, kGray };

// State that outlives the jump target frame (see the JPEG decoder for why).
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader reader;
    std::vector<uint8_t> samples;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> icc;
    PngKind kind = PngKind::kRgb;
    // 2 only for a 16-bit source decoded at full size. A preview strips 16-bit samples to 8.
    int bytesPerSample = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    bool eightBitSource = false;  // 8-bit RGB(A): the 8-bit picture
    const OutputStage* stage = nullptr;
};

// setjmp returns nonzero after PngError or the longjmp below. Everything that has to survive the
// jump lives in `job` on the heap, not in this frame.
bool ReadPng(PngJob& job, bool preview) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    // Above our own limit, so that a picture over it is named as too large (checked below, before
    // any row is read).
    png_set_user_limits(job.png, 1000000, 1000000);
    // Caps libpng's allocation for one ancillary chunk, such as the iCCP profile, at 64 MiB.
    png_set_chunk_malloc_max(job.png, 64u << 20);
    png_set_read_fn(job.png, &job.reader, PngRead);
    png_read_info(job.png, job.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(job.png, job.info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    // `refused` is set only when WhyTooLarge gives a reason. Otherwise the error is libpng's
    // message, and the caller prefixes it as damage.
    if (!SizeAllowed(w, h)) {
        job.reader.error = WhyTooLarge(w, h);
        job.reader.refused = !job.reader.error.empty();
        png_error(job.png, "picture size out of range");
    }
    // 8-bit RGB(A) gives the 8-bit picture, every other kind the 16-bit one.
    const bool eightBit =
        preview || (depth == 8 && (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA));
    // This jumps without png_error, so the message Affordable wrote into `error` stays and is
    // reported as is.
    if (!job.stage->Affordable(w, h, eightBit ? PixelLayout::kBgr8 : PixelLayout::kRgb16,
                               &job.reader.error)) {
        job.reader.refused = true;
        png_longjmp(job.png, 1);
    }
    job.width = w;
    job.height = h;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(job.png, job.info, &name, &compression, &profile, &profileSize) && profile) {
        job.icc.assign(profile, profile + profileSize);
    }
    // Unlike `eightBit`, this ignores `preview`. DecodePng uses it to choose the layout.
    job.eightBitSource =
        depth == 8 && (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA);
    // A palette type has the colour bit, so after png_set_palette_to_rgb it counts as kRgb. Grey
    // with alpha counts as kGray.
    job.kind = (type & PNG_COLOR_MASK_COLOR) ? PngKind::kRgb : PngKind::kGray;
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job.png);
    png_set_strip_alpha(job.png);
    if (depth == 16 && preview) png_set_strip_16(job.png);
    if (depth == 16 && !preview) png_set_swap(job.png);  // native order of 16-bit samples
    job.bytesPerSample = depth == 16 && !preview ? 2 : 1;
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    const size_t rowBytes = png_get_rowbytes(job.png, job.info);
    const size_t channels = job.kind == PngKind::kRgb ? 3 : 1;
    // Catches any transform result other than the expected one. For example, 100 pixels of 16-bit
    // RGB must give 100 x 3 x 2 = 600 bytes.
    if (rowBytes != w * channels * job.bytesPerSample) png_error(job.png, "unexpected row layout");
    // The whole picture is decoded here before the stage hands out its view, which interlaced
    // files need.
    job.samples.resize(rowBytes * h);
    job.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) job.rows[y] = job.samples.data() + rowBytes * y;
    png_read_image(job.png, job.rows.data());
    png_read_end(job.png, nullptr);
    return true;
}

// 8-bit samples are widened by multiplying by 257, so 255 becomes 65535 exactly. Grey goes through
// the profile converter when there is one.
void PngRowToRgb16(const PngJob& job, const uint8_t* in, const RowsToSrgb16* toSrgb,
                   uint16_t* rgb) {
    const int w = static_cast<int>(job.width);
    if (job.kind == PngKind::kGray) {
        if (toSrgb) {
            toSrgb->Convert(w, in, rgb);
        } else if (job.bytesPerSample == 2) {
            Gray16ToRgb16(reinterpret_cast<const uint16_t*>(in), w, rgb);
        } else {
            GrayToRgb16(in, w, rgb);
        }
    } else if (job.bytesPerSample == 2) {
        // The samples are already 16-bit RGB in native order, so each row is a straight copy of 6
        // bytes per pixel.
        std::memcpy(rgb, in, static_cast<size_t>(w) * 6);
    } else {
        for (int i = 0; i < w * 3; ++i) rgb[i] = static_cast<uint16_t>(in[i] * 257);
    }
}

}  // namespace

bool DecodePng(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result) {
    auto job = std::make_unique<PngJob>();
    job->reader.file = &file;
    job->stage = &stage;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->reader, PngError, PngWarning);
    if (job->png) job->info = png_create_info_struct(job->png);
    if (!job->png || !job->info) {
        // When png_create_read_struct failed, a null pointer is passed so that there is nothing to
        // free.
        png_destroy_read_struct(job->png ? &job->png : nullptr, nullptr, nullptr);
        result->error = "no memory for the PNG reader";
        return false;
    }
    const bool ok = ReadPng(*job, options.bound > 0);
    // The rows point into `job->samples`, not into libpng memory, so they stay valid after the
    // reader is destroyed.
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    if (!ok) {
        result->error =
            job->reader.refused ? job->reader.error : "damaged PNG file: " + job->reader.error;
        return false;
    }
    const ProfileColorSpace space = ProfileSpaceOf(job->icc);
    std::unique_ptr<RowsToSrgb16> toSrgb;
    // An RGB profile (palette pictures included) goes with the result. A grey profile is applied
    // here instead. Any other pairing of picture and profile drops the profile.
    if (job->kind == PngKind::kRgb && space == ProfileColorSpace::kRgb) {
        result->profile = std::make_shared<ColorProfile>(std::move(job->icc));
    } else if (job->kind == PngKind::kGray && space == ProfileColorSpace::kGray) {
        toSrgb = std::make_unique<RowsToSrgb16>(job->icc, space, job->bytesPerSample, false);
        // When the converter cannot use the profile, grey is expanded plainly.
        if (!toSrgb->Valid()) toSrgb.reset();
    }
    const bool eightBit = options.bound > 0 || job->eightBitSource;
    const PixelLayout layout = eightBit ? PixelLayout::kBgr8 : PixelLayout::kRgb16;
    const int w = static_cast<int>(job->width), h = static_cast<int>(job->height);
    PixelView view = stage.Begin(w, h, w, h, layout);
    if (!view.Valid()) {
        result->error = "no memory for the picture";
        return false;
    }
    std::vector<uint16_t> rgb(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = job->rows[y];
        uint8_t* out = view.Row(y);
        // Fast path for 8-bit RGB output: with alpha stripped, each pixel step is 3 bytes, swapped
        // straight to BGR.
        if (layout == PixelLayout::kBgr8 && job->kind == PngKind::kRgb &&
            job->bytesPerSample == 1) {
            Rgb8ToBgr8(in, w, 3, out);
            continue;
        }
        // 16-bit output is written straight into the row. 8-bit output goes through the `rgb`
        // scratch row and is then narrowed.
        uint16_t* target =
            layout == PixelLayout::kRgb16 ? reinterpret_cast<uint16_t*>(out) : rgb.data();
        PngRowToRgb16(*job, in, toSrgb.get(), target);
        if (layout == PixelLayout::kBgr8) Rgb16ToBgr8(target, w, out);
    }
    // No EXIF orientation is read from PNG files, so the picture is taken as upright.
    result->orientation = 1;
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kPng;
        result->metadata = std::move(metadata);
    }
    return stage.Finish(result);
}

bool DecodeWebp(const FileBytes& file, OutputStage& stage, DecodeResult* result) {
    int w = 0, h = 0;
    if (!WebPGetInfo(file.data, file.size, &w, &h) || !SizeAllowed(w, h)) {
        result->error = SizeRefusal(w, h, "damaged WebP file");
        return false;
    }
    if (!stage.Affordable(w, h, PixelLayout::kBgr8, &result->error)) return false;
    PixelView view = stage.Begin(w, h, w, h, PixelLayout::kBgr8);
    if (!view.Valid()) {
        result->error = "no memory for the picture";
        return false;
    }
    // The buffer size runs from the first row's start to the last pixel of the last row, so no
    // padding is needed after the last row. For example, w=10, h=2 and stride 32 give 32 + 30 = 62
    // bytes.
    if (!WebPDecodeBGRInto(file.data, file.size, view.data, view.stride * (h - 1) + w * 3,
                           static_cast<int>(view.stride))) {
        result->error = "damaged WebP file";
        return false;
    }
    // WebP orientation is not read, so the picture is taken as upright.
    result->orientation = 1;
    return stage.Finish(result);
}

}  // namespace platform::imaging::detail
