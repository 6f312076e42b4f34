// Image decoding through the program's own entry (every format it reads, full and preview
// decodes, metadata collected), within the program's size limits and a memory bound that suits
// a fuzzing process.
#include <cstdint>
#include <cstring>

#include "platform/imaging/decoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Decode(const std::string& path, int bound) {
    namespace im = platform::imaging;
    im::DecodeOptions options;
    options.bound = bound;
    options.readMetadata = bound == 0;
    options.memoryLimit = int64_t{256} << 20;
    im::PixelBuffer buffer;
    const im::DecodeResult result =
        im::DecodeFile(path, options, [&](int w, int h, im::PixelLayout layout) {
            if (!buffer.Allocate(w, h, layout)) return im::PixelView{};
            return buffer.View();
        });
    if (result.ok) {
        // Every row the decoder claims to have written is readable.
        const im::ConstPixelView view = static_cast<const im::PixelBuffer&>(buffer).View();
        volatile uint8_t sum = 0;
        for (int y = 0; y < view.height; ++y)
            sum = sum + view.Row(y)[view.width * im::BytesPerPixel(view.layout) - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteScratch("picture", data, size);
    Decode(path, 0);
    Decode(path, 480);
    return 0;
}
