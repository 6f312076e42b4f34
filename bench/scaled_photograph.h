#pragma once
// A sample photograph scaled to a given size and saved as a JPEG with the source's
// metadata and profile: the large pictures the whole-program benchmarks run on.
#include <filesystem>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/support/photos.h"

namespace sk::bench {

// Decodes the sample `name` (copied beside `to` first, since decoding wants a writable file),
// scales it to width x height and saves it as `to`; false when any step fails.
inline bool MakeScaledPhotograph(const std::string& name, int width, int height,
                                 const std::string& to) {
    namespace fs = std::filesystem;
    namespace img = platform::imaging;
    const std::string copy = (fs::path(to).parent_path() / name).string();
    std::error_code ec;
    fs::copy_file(sk::test::PhotoPath(name), copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
    img::PixelBuffer small, large;
    const img::DecodeResult r =
        img::DecodeFile(copy, {0, true}, [&](int w, int h, img::PixelLayout l) {
            return small.Allocate(w, h, l) ? small.View() : img::PixelView{};
        });
    if (!r.ok || !large.Allocate(width, height, r.layout)) return false;
    if (!img::OrientAndScale(small.View(), 1, large.View())) return false;
    img::SaveOptions options;
    options.metadata = r.metadata;
    options.profile = r.profile;
    return img::SaveFile(to, large.View(), options).ok;
}

}  // namespace sk::bench
