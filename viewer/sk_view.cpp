/*
 * Adds colour picking to the image viewer: the mouse handlers sample the averaged colour under the
 * cursor from the pyramid level matched to the zoom, pass it to the pick host, and otherwise defer
 * to the base viewer. A press on a skin hue applies the pick, sets pickDrag_ and snapshots the
 * mask-colour settings into saved_. Each drag step derives the pick from a copy of saved_ rather
 * than from the previous step, and a right click writes saved_ back. The release clears pickDrag_,
 * and hoverSkin_, set while hovering, chooses the cursor.
 */
#include "viewer/sk_view.h"

#include <algorithm>

#include "engine/engine_settings.h"
#include "viewer/mask/mask_view.h"
#include "viewer/viewer_host.h"

namespace {

// The only settings that SaveMaskColorValues and RestoreMaskColorValues copy; all other settings
// are left untouched by a drag or a right click.
const uint64_t kMaskColorIds[4] = {sk::param::skSh, sk::param::skSs, sk::param::skSt,
                                   sk::param::skSr};

}  // namespace

CImageSKView::CImageSKView(CGenericContainer* parent, const char16_t* text)
    : CImageViewer(parent, text) {}

// Uses the same mapping that SampleColorAt applies in the first pane, and returns false when there
// is no pyramid or no level 0.
bool CImageSKView::MapsInside(Point q) {
    SKAPIEX::CImagePyramid* pyramid = GetBeforePyramid();
    SKAPIEX::CImage* level0 = pyramid != nullptr ? pyramid->GetLevel(0) : nullptr;
    if (level0 == nullptr) return false;
    const Point p = ViewToImage(&q, false);
    return p.x >= 0 && p.y >= 0 && p.x < level0->width && p.y < level0->height;
}

bool CImageSKView::SampleColorAt(Point q, int32_t* colour) {
    const viewer::PaneLayout panes = Panes();
    Point p;
    // Containment is closed, so a point on a shared edge, or any point in the full view where both
    // panes are equal, uses the first pane's mapping.
    if (viewer::ContainsClosed(panes.first, q))
        p = ViewToImage(&q, false);
    else if (viewer::ContainsClosed(panes.second, q))
        p = ViewToImage(&q, true);
    else
        return false;
    SKAPIEX::CImagePyramid* pyramid = GetBeforePyramid();
    SKAPIEX::CImage* level0 = pyramid != nullptr ? pyramid->GetLevel(0) : nullptr;
    if (level0 == nullptr || p.x < 0 || p.y < 0 || p.x >= level0->width || p.y >= level0->height)
        return false;
    // Example: zoom 400 (39 %) with 4 levels picks level 1, factor 2, so picture point (1001, 600)
    // samples around (500, 300).
    const viewer::ViewLevel choice = viewer::SelectLevel(GetZoom(), pyramid->GetLevelCount());
    SKAPIEX::CImage* level = pyramid->GetLevel(choice.level);
    const int32_t cx = p.x / choice.factor, cy = p.y / choice.factor;
    const int32_t r = viewer::PatchRadius(choice.level, level0->width, level0->height);
    // Without a host, value stays 0, so every in-bounds pixel is averaged in as black.
    CViewerHost* host = GetViewerHost();
    int64_t sums[3] = {0, 0, 0};
    int64_t count = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        // Rows narrow away from the centre to form an octagon; for r = 4 the half-widths from dy =
        // -4 to 4 are 2, 3, 4, 4, 4, 4, 4, 3, 2.
        const int32_t half = viewer::PatchHalfWidth(r, dy);
        for (int32_t dx = -half; dx <= half; ++dx) {
            const int32_t x = cx + dx, y = cy + dy;
            // Off-level pixels are skipped, not counted, so near an edge only the part of the
            // patch inside the picture is averaged.
            if (x < 0 || y < 0 || x >= level->width || y >= level->height) continue;
            int32_t value = 0;
            if (host != nullptr && !host->PixelAt(level, x, y, &value)) value = 0;
            // Each byte position is averaged by itself and packed back in place.
            for (int b = 0; b < 3; ++b) sums[b] += (value >> (8 * b)) & 0xFF;
            ++count;
        }
    }
    if (count > 0 && colour != nullptr) {
        *colour = 0;
        // Each byte average truncates; for example, sums of 509 over 2 pixels give 254.
        for (int b = 0; b < 3; ++b) *colour |= static_cast<int32_t>(sums[b] / count) << (8 * b);
    }
    return true;
}

// Updates an existing snapshot entry in place, or adds a full copy of the host's entry the first
// time. Ids that the host lacks keep any earlier snapshot.
void CImageSKView::SaveMaskColorValues() {
    if (pickHost_ == nullptr) return;
    for (uint64_t id : kMaskColorIds) {
        const CSDKValue* entry = pickHost_->FindParameterEntry(id);
        if (entry == nullptr) continue;
        const int32_t value = entry->GetValue();
        if (CSDKValueData* saved = saved_.Find(id)) {
            saved->SetValue(value);
        } else {
            CSDKValueData copy;
            copy.AssignData(*entry);
            saved_.Add(copy);
        }
    }
}

// Does not call OnValuesChanged, so each caller does that itself afterwards.
void CImageSKView::RestoreMaskColorValues(const CSDKValueDataList& list) {
    if (pickHost_ == nullptr) return;
    for (uint64_t id : kMaskColorIds) {
        CSDKValue* entry = pickHost_->FindParameterEntry(id);
        const CSDKValueData* stored = list.Find(id);
        if (entry != nullptr && stored != nullptr) entry->SetValue(stored->GetValue());
    }
}

// hoverSkin_ changes only when sampling succeeds and a thumbnail exists. Over a non-skin hue the
// preview list is left empty; over a skin hue it holds the session's values plus the pick.
void CImageSKView::OnMouseMove(Point q) {
    if (pickHost_ == nullptr || IsSpaceKeyDown() || pickMode_ == 0 || !pickHost_->IsPickingColor())
        return;
    CImageMaskView* thumbnail = pickHost_->GetMaskView();
    int32_t colour = 0;
    if (!SampleColorAt(q, &colour)) {
        if (thumbnail != nullptr) thumbnail->RequestRender(true);
        return;
    }
    if (thumbnail == nullptr) return;
    hoverSkin_ = pickHost_->IsSkinHue(colour);
    pickHost_->UpdateColorReadout(&colour);
    CSDKValueDataList& preview = thumbnail->GetValuesRef();
    preview.Clear();
    if (hoverSkin_) {
        if (const CSDKValueList* current = pickHost_->GetCurrentValues())
            preview.AssignFromValueList(*current);
        pickHost_->SetMaskColorFromPick(colour, pickMode_, &preview);
    }
    thumbnail->Invalidate(true, false);
}

void CImageSKView::OnLeftButtonDown(const Point* p) {
    const Point q = p != nullptr ? *p : lastMouse_;
    buttonDown_ = true;
    lastMouse_ = q;
    ClampScrollOffset();
    int32_t colour = 0;
    // MapsInside uses the first pane's mapping, while SampleColorAt uses the pane under q, so both
    // must pass before the press counts as a pick.
    if (pickHost_ == nullptr || IsSpaceKeyDown() || pickMode_ == 0 || !MapsInside(q) ||
        !SampleColorAt(q, &colour)) {
        CImageViewer::OnLeftButtonDown(&q);
        return;
    }
    if (pickHost_->IsSkinHue(colour)) {
        pickHost_->SetMaskColorFromPick(colour, pickMode_, nullptr);
        pickDrag_ = pickMode_;
        SaveMaskColorValues();
        // pickDrag_ is already 1, but the drag steps that follow pass pickMode_, which is now 2,
        // to the host.
        if (pickMode_ == 1 && pickHost_->AutoSwitchToExpand()) {
            pickHost_->SwitchToExpandMode();
            pickMode_ = 2;
        }
    }
    // Once, whether or not the colour was taken.
    pickHost_->OnValuesChanged();
}

void CImageSKView::OnMouseDrag(Point q) {
    if (pickDrag_ == 0 || pickHost_ == nullptr) {
        CImageViewer::OnMouseDrag(q);
        return;
    }
    if (IsSpaceKeyDown()) {
        pickDrag_ = 0;
        CImageViewer::OnLeftButtonDown(&q);
        CImageViewer::OnMouseDrag(q);
        return;
    }
    const Point p = ViewToImage(&q, false);
    // Points to the left of or above the picture change nothing; other off-picture points reach
    // SampleColorAt, which fails and clears the readout.
    if (p.x < 0 || p.y < 0) return;
    int32_t colour = 0;
    if (!SampleColorAt(q, &colour)) {
        pickHost_->UpdateColorReadout(nullptr);
    } else if (pickHost_->IsSkinHue(colour)) {
        CSDKValueDataList working = saved_;
        pickHost_->SetMaskColorFromPick(colour, pickMode_, &working);
        RestoreMaskColorValues(working);
    }
    pickHost_->OnValuesChanged();
}

void CImageSKView::OnLeftButtonUp(Point q) {
    buttonDown_ = false;
    const bool wasPicking = pickDrag_ != 0;
    pickDrag_ = 0;
    if (wasPicking && MapsInside(q) && !IsSpaceKeyDown() && pickMode_ != 0) return;
    CImageViewer::OnLeftButtonUp(q);
}

// pickDrag_ stays set, so later drag moves apply picks again on top of the restored values.
void CImageSKView::OnRightButtonDown(Point q) {
    if (pickDrag_ != 0 && pickHost_ != nullptr) {
        RestoreMaskColorValues(saved_);
        pickHost_->OnValuesChanged();
        return;
    }
    CImageViewer::OnRightButtonDown(q);
}

void CImageSKView::OnMouseLeave() {
    if (pickHost_ == nullptr) return;
    pickHost_->UpdateColorReadout(nullptr);
    if (CImageMaskView* thumbnail = pickHost_->GetMaskView()) thumbnail->RequestRender(true);
}

bool CImageSKView::OnSetCursor(Point q) {
    if (!MapsInside(q)) return CImageViewer::OnSetCursor(q);
    if (IsSpaceKeyDown() || pickMode_ == 0) {
        if (buttonDown_)
            SetGrabbingHandCursor();
        else
            SetOpenHandCursor();
        return CImageViewer::OnSetCursor(q);
    }
    if (!hoverSkin_)
        SetPickerBlockedCursor();
    else if (pickMode_ == 1)
        SetPickerCursor();
    else
        SetPickerAddCursor();
    return true;
}
