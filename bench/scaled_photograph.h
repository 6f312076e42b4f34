#pragma once
// Sample photographs, or parts of them, scaled to a given size, alone or tiled side by side,
// and saved as a JPEG with the first one's metadata and profile: the large pictures the
// whole-program benchmarks run on.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/support/photos.h"

namespace sk::bench {

// A sample photograph, or the part of it at (x, y) of width x height pixels (a width of 0: the
// whole photograph).
struct PhotoTile {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// Decodes the samples of `tiles` (each copied beside `to` first, since decoding wants a
// writable file), scales each into its cell of a grid of `columns` cells a row (as many rows as
// the tiles fill) over a width x height picture and saves it as `to` (a JPEG, or a TIFF
// without metadata when `to` ends in ".tif"); false when any step
// fails.
inline bool MakeTiledPhotograph(const std::vector<PhotoTile>& tiles, int columns, int width,
                                int height, const std::string& to) {
    namespace fs = std::filesystem;
    namespace img = platform::imaging;
    if (tiles.empty() || columns < 1) return false;
    const int rows = (int(tiles.size()) + columns - 1) / columns;
    img::PixelBuffer large;
    img::SaveOptions options;
    // A picture wider or taller than a JPEG can be goes into a plain TIFF.
    const bool tiff = fs::path(to).extension() == ".tif";
    if (tiff) options.format = img::SaveFormat::kTiff;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const PhotoTile& tile = tiles[i];
        const std::string copy = (fs::path(to).parent_path() / tile.name).string();
        std::error_code ec;
        fs::copy_file(sk::test::PhotoPath(tile.name), copy, fs::copy_options::overwrite_existing,
                      ec);
        if (ec) return false;
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
        img::PixelBuffer small;
        const img::DecodeResult r =
            img::DecodeFile(copy, {0, true}, [&](int w, int h, img::PixelLayout l) {
                return small.Allocate(w, h, l) ? small.View() : img::PixelView{};
            });
        if (!r.ok) return false;
        if (i == 0) {
            if (!large.Allocate(width, height, r.layout)) return false;
            if (!tiff) {
                options.metadata = r.metadata;
                options.profile = r.profile;
            }
        }
        img::ConstPixelView part = std::as_const(small).View();
        if (tile.width > 0) {
            if (tile.x < 0 || tile.y < 0 || tile.height <= 0 || tile.x + tile.width > part.width ||
                tile.y + tile.height > part.height)
                return false;
            part.data +=
                size_t(tile.y) * part.stride + size_t(tile.x) * img::BytesPerPixel(part.layout);
            part.width = tile.width;
            part.height = tile.height;
        }
        img::PixelView cell = large.View();
        if (cell.layout != part.layout) return false;
        const int c = int(i) % columns, row = int(i) / columns;
        const int x0 = width * c / columns, y0 = height * row / rows;
        cell.data = cell.Row(y0) + size_t(x0) * img::BytesPerPixel(cell.layout);
        cell.width = width * (c + 1) / columns - x0;
        cell.height = height * (row + 1) / rows - y0;
        if (!img::OrientAndScale(part, 1, cell)) return false;
    }
    return img::SaveFile(to, large.View(), options).ok;
}

inline bool MakeScaledPhotograph(const std::string& name, int width, int height,
                                 const std::string& to) {
    return MakeTiledPhotograph({{name}}, 1, width, height, to);
}

}  // namespace sk::bench
