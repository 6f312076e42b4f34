// GIF decoding with giflib: the first picture of the file, through its palette.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

struct GifReader {
    const FileBytes* file = nullptr;
    size_t offset = 0;
};

// giflib's read callback: copies at most `wanted` bytes from the current offset (none for a
// negative count) and fewer at the file's end, returning the count copied so that a short read
// tells giflib the bytes ran out. The offset never passes the size, since it grows only by `n`,
// which is at most `left`.
int ReadGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
    auto* reader = static_cast<GifReader*>(gif->UserData);
    const size_t left = reader->file->size - reader->offset;
    const size_t n = std::min(left, static_cast<size_t>(std::max(wanted, 0)));
    std::memcpy(out, reader->file->data + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

// Closes the giflib handle when the unique_ptr lets go of it; the error code giflib reports on
// closing is not looked at.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Skips extension blocks up to the first picture's descriptor.
bool FindFirstPicture(GifFileType* gif) {
    // A record of any kind other than an extension before the first descriptor (the trailer
    // included) gives false, as does a file ending before one; DGifGetImageDesc fills gif->Image.
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(gif, &type) == GIF_OK) {
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
        if (type != EXTENSION_RECORD_TYPE) return false;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
        // Every sub-block of an extension is read through, because the next record type can only
        // be read after them; giflib sets `block` to null after the last.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
        }
    }
    return false;
}

// The palette indices of the picture, rows in display order.
bool ReadIndices(GifFileType* gif, int w, int h, uint8_t* indices) {
    if (!gif->Image.Interlace) {
        for (int y = 0; y < h; ++y) {
            if (DGifGetLine(gif, indices + static_cast<size_t>(y) * w, w) != GIF_OK) return false;
        }
        return true;
    }
    // Interlaced rows come in four passes: every eighth row from 0, every eighth from 4, every
    // fourth from 2, then the odd rows. For h = 5 the order is 0, 4, 2, 1, 3.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < h; y += kStep[pass]) {
            if (DGifGetLine(gif, indices + static_cast<size_t>(y) * w, w) != GIF_OK) return false;
        }
    }
    return true;
}

}  // namespace

bool DecodeGif(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
               DecodeResult* result) {
    GifReader reader{&file, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadGifBytes, &error));
    if (!gif || !FindFirstPicture(gif.get())) {
        result->error = "damaged GIF file";
        return false;
    }
    const int w = gif->Image.Width, h = gif->Image.Height;
    // The picture's own palette takes the place of the file's global one.
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!SizeAllowed(w, h) || !map || !map->Colors) {
        result->error = SizeRefusal(w, h, "GIF file without a usable picture");
        return false;
    }
    // Palette pictures are 16-bit in full, like every palette format.
    const PixelLayout layout = options.bound > 0 ? PixelLayout::kBgr8 : PixelLayout::kRgb16;
    // The memory check comes before the index block is allocated.
    if (!stage.Affordable(w, h, layout, &result->error)) return false;
    // One palette index a pixel; the product is taken in size_t so that a large width times height
    // does not overflow int.
    LargeBlock indices = AllocateLargeBlock(static_cast<size_t>(w) * h);
    if (!indices || !ReadIndices(gif.get(), w, h, indices.get())) {
        result->error = "damaged GIF file";
        return false;
    }
    PixelView view = stage.Begin(w, h, w, h, layout);
    if (!view.Valid()) {
        result->error = "no memory for the picture";
        return false;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = indices.get() + static_cast<size_t>(y) * w;
        uint8_t* out8 = view.Row(y);
        auto* out16 = reinterpret_cast<uint16_t*>(view.Row(y));
        for (int x = 0; x < w; ++x) {
            // An index past the palette's count gives black.
            const GifColorType c =
                in[x] < map->ColorCount ? map->Colors[in[x]] : GifColorType{0, 0, 0};
            if (layout == PixelLayout::kBgr8) {
                out8[3 * x] = c.Blue;
                out8[3 * x + 1] = c.Green;
                out8[3 * x + 2] = c.Red;
            } else {
                // Times 257 spreads 0..255 over the whole 16-bit range: 255 becomes 65535, 128
                // becomes 32896.
                out16[3 * x] = static_cast<uint16_t>(c.Red * 257);
                out16[3 * x + 1] = static_cast<uint16_t>(c.Green * 257);
                out16[3 * x + 2] = static_cast<uint16_t>(c.Blue * 257);
            }
        }
    }
    // The metadata holds only the format, so there are no tags to carry over.
    result->orientation = 1;
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kGif;
        result->metadata = std::move(metadata);
    }
    return stage.Finish(result);
}

}  // namespace platform::imaging::detail
