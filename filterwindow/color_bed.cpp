/*
 * Paints rectangles of per-pixel HSL colour through the viewer host's tile drawing, using one
 * display image that the bed owns. AssignImage rebuilds that image as a pixel copy of another
 * image. Paint keeps a single tile the size of the rectangle, asks GetHSLAt for every pixel,
 * converts the result to RGB and hands the tile to the host. CSkinColorSampleBox supplies one
 * constant colour from its 8-bit sample. It draws that colour inside a grey outline, or draws the
 * fallback colour instead while it has no skin colour.
 */
#include "filterwindow/color_bed.h"

#include <cstring>

#include "filterwindow/filter_sliders.h"
#include "viewer/viewer_host.h"

// The old tiles are deleted before the format fields are taken, so the bed never mixes its old
// tiles with the new layout.
void CGenericHSLColorBed::AssignImage(const CViewImageRGB& other) {
    image_.DeleteTiles();
    image_.width = other.width;
    image_.height = other.height;
    image_.bitsPerPixel = other.bitsPerPixel;
    image_.channels = other.channels;
    image_.tileFormat = other.tileFormat;
    image_.bottomUp = other.bottomUp;
    // The bed owns its tiles: the pixels are copied rather than the tiles shared, so that
    // neither image frees the other's tiles.
    for (const SKAPIEX::CImageTile* source : other.tiles) {
        // The descriptor carries the source tile's bounds, grid column and row and index, so each
        // copy sits where its source sat.
        SKAPIEX::TileDescriptor d;
        d.left = source->left;
        d.top = source->top;
        d.right = source->right;
        d.bottom = source->bottom;
        d.column = source->column;
        d.row = source->row;
        d.index = source->index;
        std::vector<SKAPIEX::CImageTile*> made;
        // A tile that cannot be created is skipped and the copy goes on, so the bed can end up
        // with fewer tiles than the source.
        if (!image_.CreateTiles(made, {d}, 1, false) || made.empty()) continue;
        SKAPIEX::CImageTile* tile = made.front();
        image_.tiles.push_back(tile);
        // A tile without a buffer on either side stays in the list, but it gets no pixels and its
        // ready flag is left unchanged.
        if (source->pixels == nullptr || tile->pixels == nullptr) continue;
        // Each row copies three bytes per destination pixel, and each side is addressed with its
        // own stride. For example, a tile 100 pixels wide copies 300 bytes per row, however wide
        // either stride is.
        const int64_t bytes = static_cast<int64_t>(tile->Width()) * 3;
        for (int32_t y = 0; y < tile->Height(); ++y)
            std::memcpy(tile->pixels + y * tile->GetStride(),
                        source->pixels + y * source->GetStride(), static_cast<size_t>(bytes));
        // The ready flag is taken only after every row has been copied.
        tile->ready = source->ready;
    }
    image_.tileColumns = other.tileColumns;
    image_.tileRows = other.tileRows;
}

// The current tile is reused only when the image holds exactly one tile and both the image and the
// tile measure w x h. Any other case deletes the tiles and creates a single tile of that size.
bool CGenericHSLColorBed::EnsureTile(int32_t w, int32_t h) {
    SKAPIEX::CImageTile* tile = image_.TileCount() == 1 ? image_.GetTile(0) : nullptr;
    // A rectangle of another size gets a tile and a buffer of its own size: the pixels written
    // below always fit the buffer.
    if (tile == nullptr || image_.width != w || image_.height != h || tile->Width() != w ||
        tile->Height() != h) {
        image_.DeleteTiles();
        image_.width = w;
        image_.height = h;
        if (!image_.CreateTilesOfSize(w, h, false) || image_.TileCount() != 1) return false;
        tile = image_.GetTile(0);
    }
    // A created tile may come without a buffer. One is allocated as h rows of RowBytes(w) and
    // marked as owned by the tile.
    if (tile->pixels == nullptr) {
        tile->pixels = new uint8_t[static_cast<size_t>(h * SKAPIEX::RRGGBB8Info::RowBytes(w))];
        tile->ownsPixels = true;
    }
    return true;
}

void CGenericHSLColorBed::Paint(ControlDraw& draw, const Rect& rect) {
    CViewerHost* host = GetViewerHost();
    if (host == nullptr) return;
    const int32_t w = rect.Width(), h = rect.Height();
    // An empty or inverted rectangle returns before BeginBuffer, so nothing is buffered.
    if (w <= 0 || h <= 0) return;
    draw.BeginBuffer();
    // If no tile can be made, the buffer is still begun and ended but nothing is drawn.
    if (EnsureTile(w, h)) {
        SKAPIEX::CImageTile* tile = image_.GetTile(0);
        const int64_t stride = tile->GetStride();
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = tile->pixels + y * stride;
            for (int32_t x = 0; x < w; ++x) {
                uint32_t hue = 0, saturation = 0, luminance = 0;
                // Coordinates are relative to the rectangle, and GetHSLAt runs once per pixel: a
                // 20 x 20 rectangle makes 400 calls.
                GetHSLAt(rect, x, y, &hue, &saturation, &luminance);
                const COLORREF c = HslToRgb(hue, saturation, luminance);
                // Blue-green-red bytes, as display tiles hold them.
                row[x * 3 + 2] = static_cast<uint8_t>(c & 0xFF);
                row[x * 3 + 1] = static_cast<uint8_t>((c >> 8) & 0xFF);
                row[x * 3] = static_cast<uint8_t>((c >> 16) & 0xFF);
            }
        }
        tile->ready = true;
        // For a bottom-up image the tile's rows are mirrored. In an image of height 20, a tile
        // spanning rows 0..10 is drawn at 10..20. The result is then offset by the rectangle's
        // origin.
        int32_t top = tile->top, bottom = tile->bottom;
        if (image_.bottomUp) {
            top = image_.height - tile->bottom;
            bottom = image_.height - tile->top;
        }
        const float destination[4] = {
            static_cast<float>(tile->left + rect.left), static_cast<float>(top + rect.top),
            static_cast<float>(tile->right + rect.left), static_cast<float>(bottom + rect.top)};
        image_.ReleaseBitmapsExcept(nullptr);
        host->DrawTile(draw, AsViewTile(tile), nullptr, destination, true);
    }
    draw.EndBuffer();
}

CSkinColorSampleBox::CSkinColorSampleBox(CGenericContainer* parent, const char16_t* text)
    : CStaticBox(parent, text) {
    SetWidth(20);
    SetHeight(20);
}

// The rectangle and coordinates are ignored, so every pixel gets the same colour. Each 8-bit
// sample value is scaled by 256 to the 16-bit range: a hue of 128 becomes 32768.
void CSkinColorSampleBox::GetHSLAt(const Rect&, int32_t, int32_t, uint32_t* hue,
                                   uint32_t* saturation, uint32_t* luminance) {
    *hue = static_cast<uint32_t>(hue_) * 256;
    *saturation = static_cast<uint32_t>(saturation_) * 256;
    *luminance = static_cast<uint32_t>(luminance_) * 256;
}

void CSkinColorSampleBox::Paint(ControlDraw& draw) {
    if (!IsVisible()) return;
    draw.BeginBuffer();
    Rect r = GetClientRect();
    // The client rectangle is moved to the origin, so (5, 7, 25, 27) becomes (0, 0, 20, 20).
    r = r.Offset(-r.left, -r.top);
    draw.DrawSmoothRectOutline(r, draw.GetBrightnessGrey());
    // The one-pixel inset keeps the fill off the outline: 20 x 20 leaves 18 x 18 from (1, 1).
    r = Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    // noSkinColor_ starts true, so the fallback colour shows until SetSample clears it.
    if (noSkinColor_)
        draw.FillRect(r, draw.GetFallbackColor());
    else
        CGenericHSLColorBed::Paint(draw, r);
    draw.EndBuffer();
}
