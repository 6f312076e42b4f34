/*
 * Builds and draws the mask thumbnail. SetImage copies a thumbnail 1:1 into a source image and
 * makes a mask image on the same grid. Each Paint first calls RenderMask, which rewrites the mask
 * from the source through the show-mask renderer, using a copy of either the hover values or the
 * session's values. It then fills the client with the matte colour and draws the mask's tiles
 * through the viewer host, clipped to the aspect-fitted rect from GetImageRect.
 */
#include "viewer/mask/mask_view.h"

#include "compute/tile_import.h"
#include "engine/engine_settings.h"
#include "engine/values/value_list.h"
#include "viewer/display/view_image.h"
#include "viewer/mask/show_mask.h"
#include "viewer/viewer_host.h"

CImageMaskView::CImageMaskView(CGenericContainer* parent, const char16_t* text)
    : CGenericButton(parent, text) {
    SetWidth(150);
    SetHeight(150);
}

CImageMaskView::~CImageMaskView() = default;

void CImageMaskView::SetImage(const SKAPIEX::CImage* thumbnail) {
    // A null or tileless thumbnail leaves the current source and mask as they are.
    if (thumbnail == nullptr || thumbnail->tiles.empty()) return;
    const int32_t channels = thumbnail->channels == 4 ? 4 : 3;
    std::unique_ptr<SKAPIEX::CImage> source(MakeViewImage(channels));
    std::unique_ptr<SKAPIEX::CImage> mask(MakeViewImage(channels));
    // Both images take the thumbnail's pixel layout on a 1:1 grid (scale 1024). If either cannot
    // be created, the new pair is freed on return and the old pair stays.
    for (SKAPIEX::CImage* image : {source.get(), mask.get()}) {
        image->bitsPerPixel = thumbnail->bitsPerPixel;
        image->tileFormat = thumbnail->tileFormat;
        image->channels = thumbnail->channels;
        if (!image->CreateScaledFrom(thumbnail, 1024, 1024, false, false)) return;
    }
    int32_t scale = 1024;  // the tent reduction at 1:1 is an exact copy
    // Only source gets pixels here; mask is filled by RenderMask at the next paint.
    if (channels == 4)
        SKAPIEX::CScaleDownBilinearProcessor<4>().ProcessTilesInline(
            const_cast<SKAPIEX::CImage*>(thumbnail), source.get(), &scale, false);
    else
        SKAPIEX::CScaleDownBilinearProcessor<3>().ProcessTilesInline(
            const_cast<SKAPIEX::CImage*>(thumbnail), source.get(), &scale, false);
    // Both are stored together, only after both were built, so they share a grid.
    source_ = std::move(source);
    mask_ = std::move(mask);
}

void CImageMaskView::RenderMask() {
    CViewerHost* host = GetViewerHost();
    const CSDKValueList* session = host != nullptr ? host->GetCurrentValues() : nullptr;
    if (session == nullptr) return;
    // A copy, so neither values_ nor the session's list is changed; an empty values_ means the
    // session's values are shown.
    CSDKValueDataList values = values_;
    if (values.empty()) values.AssignFromValueList(*session);
    // A nonzero matte is remembered in matte_, and a 0 is replaced by the last remembered one (1
    // at first), so the copy handed to the renderer never carries matte 0.
    if (CSDKValueData* matte = values.Find(sk::param::skSa)) {
        const int32_t current = matte->GetValue();
        if (current != 0 && current != matte_) matte_ = current;
        matte->SetValue(matte_);
    }
    if (!source_) return;
    if (source_->channels == 4)
        RenderShowMaskRGBA(source_.get(), mask_.get(), &values, session);
    else
        RenderShowMaskRGB(source_.get(), mask_.get(), &values, session);
}

void CImageMaskView::RequestRender(bool forced) {
    // Clearing values_ makes RenderMask fall back to the session's values.
    if (forced) values_.Clear();
    Invalidate(true, false);
}

Rect CImageMaskView::GetImageRect() {
    const Rect client = GetClientRect();
    Rect r{client.left + border_, client.top + border_, client.right - border_,
           client.bottom - border_};
    if (!mask_ || mask_->width <= 0 || mask_->height <= 0) return r;
    const float W = static_cast<float>(mask_->width), H = static_cast<float>(mask_->height);
    const float w = static_cast<float>(r.Width()), h = static_cast<float>(r.Height());
    // Wider pictures keep the full width and are centred vertically, others keep the full height
    // and are centred horizontally. For a 146 by 146 inset at top 2 and a 200 by 100 mask, fitted
    // is 73, top is 2 + 36.5, truncated to 38, and bottom is 111.
    if (W > H) {
        const float fitted = w / W * H;
        r.top = static_cast<int32_t>((h - fitted) * 0.5f + static_cast<float>(r.top));
        r.bottom = r.top + static_cast<int32_t>(fitted);
    } else {
        const float fitted = W * (h / H);
        r.left = static_cast<int32_t>((w - fitted) * 0.5f + static_cast<float>(r.left));
        r.right = r.left + static_cast<int32_t>(fitted);
    }
    return r;
}

void CImageMaskView::DrawImage(ControlDraw& draw) {
    CViewerHost* host = GetViewerHost();
    if (host == nullptr) return;
    const Rect image = GetImageRect();
    draw.BeginBuffer();
    draw.SetClipRect(image);
    if (mask_) {
        // Null excepts no tile, so every tile's bitmap is dropped, as RenderMask has just
        // rewritten the pixels.
        AsViewImage(mask_.get())->ReleaseBitmapsExcept(nullptr);
        for (SKAPIEX::CImageTile* tile : mask_->tiles) {
            int32_t top = tile->top, bottom = tile->bottom;
            // Bottom-up rows are mirrored: with height 100, a tile over rows 0 to 64 is drawn over
            // 36 to 100.
            if (mask_->bottomUp) {
                top = mask_->height - tile->bottom;
                bottom = mask_->height - tile->top;
            }
            // Tiles are placed 1:1 at the image rect's origin plus one pixel; anything past the
            // rect is clipped.
            const float destination[4] = {static_cast<float>(tile->left + image.left + 1),
                                          static_cast<float>(top + image.top + 1),
                                          static_cast<float>(tile->right + image.left + 1),
                                          static_cast<float>(bottom + image.top + 1)};
            host->DrawTile(draw, AsViewTile(tile), nullptr, destination, true);
        }
    }
    draw.EndBuffer();
    draw.SetClipRect(GetClientRect());
}

void CImageMaskView::Paint(ControlDraw& draw) {
    // Renders first, so matte_ is current when the background is chosen: black for matte 2, white
    // otherwise.
    RenderMask();
    draw.BeginBuffer();
    const Rect client = GetClientRect();
    draw.FillRect(client, matte_ == 2 ? 0x000000 : 0xFFFFFF);
    draw.DrawSmoothRectOutline(client, draw.GetFallbackColor());
    if (mask_ && !mask_->tiles.empty()) DrawImage(draw);
    draw.EndBuffer();
}
