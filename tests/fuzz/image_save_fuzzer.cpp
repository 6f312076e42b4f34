// The save path: a picture decoded with its metadata (Exif, XMP, IPTC, ICC profile, image
// resources; mutated by the fuzzer) written back as JPEG and as TIFF into a scratch file, then
// decoded again.
#include <sys/stat.h>

#include <cstdint>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace im = platform::imaging;

bool DecodeInto(const std::string& path, bool metadata, im::PixelBuffer* buffer,
                im::DecodeResult* result) {
    im::DecodeOptions options;
    options.readMetadata = metadata;
    // Small pictures (up to about 700,000 pixels) keep each run fast; metadata is what this
    // target is about.
    options.memoryLimit = int64_t{8} << 20;
    *result = im::DecodeFile(path, options, [&](int w, int h, im::PixelLayout layout) {
        if (!buffer->Allocate(w, h, layout)) return im::PixelView{};
        return buffer->View();
    });
    return result->ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source = fuzz::WriteScratch("source", data, size);
    im::PixelBuffer pixels;
    im::DecodeResult decoded;
    if (!DecodeInto(source, true, &pixels, &decoded)) return 0;
    for (im::SaveFormat format : {im::SaveFormat::kJpeg, im::SaveFormat::kTiff}) {
        const std::string target = fuzz::WriteScratch("saved", data, size);
        im::SaveOptions options;
        options.format = format;
        options.jpegQuality = 0.5f;
        options.orientation = decoded.orientation;
        options.profile = decoded.profile;
        options.metadata = decoded.metadata;
        options.creatorTool = "creator";
        // The check that the file is still the one opened (it is: nothing changes it here).
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) options.opened = im::StampOf(st);
        const im::SaveResult saved =
            im::SaveFile(target, static_cast<const im::PixelBuffer&>(pixels).View(), options);
        if (!saved.ok) {
            if (saved.changedOnDisk) __builtin_trap();
            continue;
        }
        im::PixelBuffer again;
        im::DecodeResult reread;
        // A file the save reported as written decodes again.
        if (!DecodeInto(target, true, &again, &reread)) __builtin_trap();
    }
    return 0;
}
